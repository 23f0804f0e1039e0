// The listing choices on their way from the settings file and the options dialog to the service:
// a silent run sends the saved ones, an interactive run the ones the dialog shows when Upload is
// pressed.

#include <gtest/gtest.h>

#include <QComboBox>
#include <string>

#include "app/program_fixture.h"
#include "ui/skyloft_dialog.h"

namespace {

using ui::CDialog;
using ui::testing::ModalScript;

class ListingWorkflowTest : public app::testing::SignedInProgramTest {};

TEST_F(ListingWorkflowTest, TheUploadCarriesTheChoicesOfTheRun) {
  struct Case {
    const char* what;
    bool silent;
    int contentType, hidden, safetyLevel;  // what the service stores
    const char* sentHidden;
  };
  const Case cases[] = {
      {"silent, the saved choices", true, 3, 2, 1, "2"},
      // The dialog opens on the saved ones; the user picks a photo, shown, restricted.
      {"interactive, the picked choices", false, 1, 1, 3, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(
        std::string("<dialog show=\"") + (c.silent ? "0" : "1") +
        "\" />\r\n<set>Don't add to a set</set>\r\n<clipboard type=\"3\" />\r\n"
        "<content type=\"3\" />\r\n<search hidden=\"2\" />\r\n<safety level=\"1\" />\r\n");
    ModalScript script;
    script.Then(ui::IDD_SKYLOFT_DIALOG, [](CDialog& dialog) {
      const std::pair<int, int> picks[] = {
          {ui::IDC_CONTENT_TYPE, 1}, {ui::IDC_SEARCH_VISIBILITY, 1}, {ui::IDC_SAFETY_LEVEL, 3}};
      for (const auto& [id, index] : picks) {
        auto* combo = dialog.GetDlgItemAs<QComboBox>(id);
        ASSERT_NE(combo, nullptr);
        combo->setCurrentIndex(index);
      }
      dialog.ClickDlgButton(ui::IDC_UPLOAD);
    });
    const std::size_t before = service->Photos().size();
    ASSERT_EQ(Run({capture.c_str()}, c.silent ? nullptr : &script), app::kExitDone);
    const std::vector<sandbox::Photo> photos = service->Photos();
    ASSERT_EQ(photos.size(), before + 1);
    const sandbox::Photo& photo = photos.back();  // ids grow with every upload
    EXPECT_EQ(photo.contentTypeCode, c.contentType);
    EXPECT_EQ(photo.hidden, c.hidden);
    EXPECT_EQ(photo.safetyLevel, c.safetyLevel);

    const sandbox::LoggedRequest* upload = nullptr;
    const std::vector<sandbox::LoggedRequest> requests = service->Requests();
    for (const sandbox::LoggedRequest& request : requests) {
      if (request.path == "/services/upload/") upload = &request;
    }
    ASSERT_NE(upload, nullptr);
    const sandbox::LoggedRequest::Part* hidden = upload->FindPart("hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_EQ(hidden->value, c.sentHidden);
  }
}

}  // namespace
