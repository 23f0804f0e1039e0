// What the user is told when a step of the run fails: the user's own Cancel is no error, every
// failure says why, a photo that is on the service is never reported as lost, and a token check
// that could not reach the service (or was refused for the program's key) sends no one into
// authorization and keeps the stored token.

#include <gtest/gtest.h>

#include <fstream>

#include "app/program_fixture.h"
#include "ui/skyloft_dialog.h"

namespace {

using app::testing::ReadFile;
using ui::CDialog;
using ui::testing::ModalScript;
using ui::testing::Press;

// The user presses Cancel before a byte is sent.
class CancellingDialogs : public ui::IProgressDialogs {
 public:
  int RunProgressDialog(ui::OwnerWindow, std::shared_ptr<void>, const std::string&,
                        flickr::WorkerFunction) override {
    ++runs;
    return flickr::kProgressCancelled;
  }
  int runs = 0;
};

class OutcomeWorkflowTest : public app::testing::SignedInProgramTest {
 protected:
  static constexpr char kSilent[] = "<dialog show=\"0\" />\r\n";
};

TEST_F(OutcomeWorkflowTest, CancelIsNoError) {
  CancellingDialogs cancelling;
  progressDialogs = &cancelling;
  // Silent: nothing to say, and the run ends without an upload.
  WriteSettings(std::string(kSilent) + "<clipboard type=\"3\" />\r\n");
  EXPECT_EQ(Run({capture.c_str()}, nullptr), app::kExitNoUpload);
  EXPECT_EQ(cancelling.runs, 1);
  EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front().text;

  // Interactive: the dialog stays open for another try.
  WriteSettings("<clipboard type=\"3\" />\r\n");
  ModalScript script;
  script.Then(ui::IDD_SKYLOFT_DIALOG, [this](CDialog& dialog) {
    dialog.ClickDlgButton(ui::IDC_UPLOAD);
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_TRUE(boxes.messages.empty());
    dialog.ClickDlgButton(ui::IDCANCEL);
  });
  EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitNoUpload);
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(clipboard.texts.empty());
}

// Each failing step of a silent run, and the one message that says what happened and why.
TEST_F(OutcomeWorkflowTest, EachFailureSaysWhatHappenedAndWhy) {
  struct Case {
    const char* what;
    const char* faultTarget;
    sandbox::Fault fault;
    const char* set;       // the saved set
    const char* existing;  // a set of the account with that title, or none
    int exitCode;
    std::size_t photos;  // uploaded by the run
    std::string text;
    bool linkPlaced;
  };
  const std::string uploaded = "Klipso to Flickr has uploaded your capture to www.flickr.com, ";
  const Case cases[] = {
      {"upload answered 503",
       "/services/upload/",
       {.httpStatus = 503},
       "",
       nullptr,
       app::kExitNoUpload,
       0,
       "Couldn't upload file, because Flickr answered HTTP 503 Service Unavailable.",
       false},
      {"upload answer without a length",
       "/services/upload/",
       {.noContentLength = true},
       "",
       nullptr,
       app::kExitDone,
       1,
       "",
       true},
      {"page link answered 502",
       "flickr.urls.getUserPhotos",
       {.httpStatus = 502},
       "",
       nullptr,
       app::kExitDone,
       1,
       uploaded + "but the link could not be fetched, because Flickr answered HTTP 502 Bad "
                  "Gateway.",
       false},
      {"link refused by the service",
       "flickr.urls.getUserPhotos",
       {.errorCode = 1},
       "",
       nullptr,
       app::kExitDone,
       1,
       uploaded + "but the link could not be fetched, because Flickr reported error 1: ",
       false},
      {"set list answered 500",
       "flickr.photosets.getList",
       {.httpStatus = 500},
       "Trips",
       "Trips",
       app::kExitDone,
       1,
       uploaded + "but could not add it to the set \"Trips\", because Flickr answered HTTP 500 "
                  "Internal Server Error.",
       true},
      {"set list answered 500, screenshots not made twice",
       "flickr.photosets.getList",
       {.httpStatus = 500},
       "Screenshots",
       "Screenshots",
       app::kExitDone,
       1,
       uploaded + "but could not add it to the set \"Screenshots\", because Flickr answered HTTP "
                  "500 Internal Server Error.",
       true},
      {"adding to the set refused",
       "flickr.photosets.addPhoto",
       {.errorCode = 1},
       "Trips",
       "Trips",
       app::kExitDone,
       1,
       uploaded + "but could not add it to the set \"Trips\", because Flickr reported error 1: ",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service->ClearFaults();
    if (c.existing) service->AddPhotoset(service->DefaultUser().nsid, c.existing);
    service->SetFault(c.faultTarget, c.fault);
    WriteSettings(std::string(kSilent) + "<set>" + c.set +
                  "</set>\r\n<clipboard type=\"3\" />\r\n");
    boxes.messages.clear();
    clipboard.texts.clear();
    const std::size_t photosBefore = service->Photos().size();
    const std::size_t setsBefore = service->Photosets().size();

    EXPECT_EQ(Run({capture.c_str()}, nullptr), c.exitCode);
    EXPECT_EQ(service->Photos().size(), photosBefore + c.photos);
    EXPECT_EQ(service->Photosets().size(), setsBefore);
    if (c.text.empty()) {
      EXPECT_TRUE(boxes.messages.empty()) << boxes.messages.front().text;
    } else {
      ASSERT_EQ(boxes.messages.size(), 1u);
      EXPECT_TRUE(boxes.messages[0].text.starts_with(c.text)) << boxes.messages[0].text;
      EXPECT_EQ(boxes.messages[0].icon, ui::MessageIcon::Error);
      EXPECT_EQ(boxes.messages[0].caption, "") << "the program's title";
    }
    EXPECT_EQ(clipboard.texts.size(), c.linkPlaced ? 1u : 0u);
    for (const std::string& text : clipboard.texts) {
      EXPECT_NE(text.find(service->Photos().back().id), std::string::npos) << text;
    }
  }
}

// A set the service lists under an id that is no set id: the photo is uploaded and the user
// hears why it is not in the set, in both modes; no second set of that title is made.
TEST_F(OutcomeWorkflowTest, SetListedUnderAnIdThatIsNoSetIdIsToldAndNotMadeAgain) {
  const char* const ids[] = {"-7001", "70&#10;01", "../../7001"};
  for (const std::string set : {"Trips", "Screenshots"}) {
    for (const bool silent : {true, false}) {
      for (const char* id : ids) {
        SCOPED_TRACE(set + (silent ? ", silent, " : ", interactive, ") + id);
        service->SetFault(
            "flickr.photosets.getList",
            {.answer = std::string("<photosets cancreate=\"1\"><photoset id=\"") + id +
                       "\" photos=\"4\"><title>" + set + "</title></photoset></photosets>"});
        WriteSettings(std::string(silent ? kSilent : "") + "<set>" + set +
                      "</set>\r\n<clipboard type=\"3\" />\r\n");
        boxes.messages.clear();
        clipboard.texts.clear();
        const std::size_t photosBefore = service->Photos().size();
        ModalScript script;
        if (!silent) script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDC_UPLOAD));

        EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitDone);
        EXPECT_TRUE(script.Finished());
        EXPECT_EQ(service->Photos().size(), photosBefore + 1);
        EXPECT_TRUE(service->Photosets().empty());
        ASSERT_EQ(boxes.messages.size(), 1u);
        EXPECT_EQ(boxes.messages[0].text,
                  "Klipso to Flickr has uploaded your capture to www.flickr.com, but could not "
                  "add it to the set \"" +
                      set +
                      "\", because Flickr's answer could not be used: it lists the set under an "
                      "id that is not a valid set id.");
        EXPECT_EQ(boxes.messages[0].icon, ui::MessageIcon::Error);
        EXPECT_EQ(clipboard.texts.size(), 1u) << "the link follows";
      }
    }
  }
}

TEST_F(OutcomeWorkflowTest, UnreachableServiceAtTheTokenCheckKeepsTheToken) {
  service->SetFault("flickr.auth.checkToken", {.httpStatus = 503});
  const std::string reason =
      "Flickr could not be reached, because Flickr answered HTTP 503 Service Unavailable. Your "
      "authorization is kept; please try again later.";
  // Silent: one message, no authorization, nothing uploaded.
  WriteSettings(std::string(kSilent) + "<clipboard type=\"3\" />\r\n");
  const std::string fileBefore = ReadFile(SettingsFile());
  ModalScript none;
  EXPECT_EQ(Run({capture.c_str()}, &none), app::kExitNoUpload);
  EXPECT_TRUE(none.Finished());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{reason});
  EXPECT_TRUE(pages.urls.empty());
  EXPECT_TRUE(service->Photos().empty());
  EXPECT_EQ(ReadFile(SettingsFile()), fileBefore);

  // Interactive: the same message over the options dialog, which opens without authorization
  // and keeps the token when it closes.
  boxes.messages.clear();
  WriteSettings("<clipboard type=\"3\" />\r\n");
  const std::string interactiveBefore = ReadFile(SettingsFile());
  ModalScript script;
  script.Then(ui::IDD_SKYLOFT_DIALOG, Press(ui::IDCANCEL));
  EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitNoUpload);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{reason});
  EXPECT_TRUE(pages.urls.empty());
  EXPECT_EQ(ReadFile(SettingsFile()), interactiveBefore);
}

TEST_F(OutcomeWorkflowTest, RefusedKeyOrSecretNamesTheSettingAndEndsWithStatusTwo) {
  struct Case {
    const char* what;
    bool silent;
    bool wrongKey;  // else the shared secret is wrong
    std::string start;
    const char* setting;
  };
  const Case cases[] = {
      // The key is refused at the token check: no authorization, nothing to upload.
      {"key, silent", true, true, "Flickr does not accept the program's API key (100 - ",
       "api_key"},
      {"key, interactive", false, true, "Flickr does not accept the program's API key (100 - ",
       "api_key"},
      // The token check goes unsigned: the secret shows at the first signed call, the set list.
      {"secret, silent", true, false, "Flickr does not accept the program's signature (96 - ",
       "shared_secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure = [&c](app::Configuration& configuration) {
      if (c.wrongKey) {
        configuration.apiKey = "00000000000000000000000000000000";
      } else {
        configuration.sharedSecret = "0000000000000000";
      }
      configuration.userFile = "/home/someone/.config/Vantorix/Klipso/klipso2flickr.conf";
    };
    boxes.messages.clear();
    WriteSettings(std::string(c.silent ? kSilent : "") + "<clipboard type=\"3\" />\r\n");
    ModalScript script;
    if (!c.silent) {
      script.Then(ui::IDD_SKYLOFT_DIALOG, [](CDialog& dialog) {
        EXPECT_FALSE(dialog.GetDlgItem(ui::IDC_UPLOAD)->isEnabled());
        dialog.ClickDlgButton(ui::IDCANCEL);
      });
    }
    EXPECT_EQ(Run({capture.c_str()}, &script), app::kExitConfiguration);
    EXPECT_TRUE(script.Finished());
    ASSERT_EQ(boxes.messages.size(), 1u);
    const std::string& text = boxes.messages[0].text;
    EXPECT_TRUE(text.starts_with(c.start)) << text;
    EXPECT_NE(text.find(c.setting), std::string::npos) << text;
    EXPECT_NE(text.find("/home/someone/.config/Vantorix/Klipso/klipso2flickr.conf"),
              std::string::npos)
        << text;
    EXPECT_TRUE(pages.urls.empty());
    EXPECT_TRUE(service->Photos().empty());
  }
}

}  // namespace
