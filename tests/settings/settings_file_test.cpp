/*
 * Checks how the program's settings are read from and written to one XML file. The fixture gives
 * each test its own temporary settings folder and key folder, and PlainDialog plays the program's
 * side: its view is what LoadSettings fills and what SaveSettings and SaveSetting read. A test
 * puts a file in place or has a dialog save one, then compares the raw text with the token cut
 * out, or loads the file into a fresh dialog and compares the fields. The token is compared apart
 * because its stored form depends on the key in the key folder.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "settings/folders.h"
#include "settings/token_protection.h"
#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;

// Long and distinctive, so that searching the whole file for it shows whether it was written in
// clear text.
const std::string kToken = "72157623456789012-0123456789abcdef";

// WriteSettings puts a test's elements between these two, so the result has the same declaration,
// root and line ends as a file the program writes.
const char kFileStart[] = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<userdefaults>\r\n";
const char kFileEnd[] = "</userdefaults>\r\n";

// The first file a fresh installation writes, with the token's stored form left out.
const char kBuiltInFile[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
    "<userdefaults>\r\n"
    "\t<authtoken>…</authtoken>\r\n"
    "\t<title>Klipso Capture</title>\r\n"
    "\t<description>Captured with Klipso</description>\r\n"
    "\t<tags>Klipso, screenshot</tags>\r\n"
    "\t<set></set>\r\n"
    "\t<dialog show=\"1\" />\r\n"
    "\t<clipboard type=\"3\" />\r\n"
    "\t<privacy type=\"2\" friends=\"0\" family=\"0\" />\r\n"
    "\t<screenshotsset hide=\"0\" />\r\n"
    "\t<content type=\"2\" />\r\n"
    "\t<search hidden=\"0\" />\r\n"
    "\t<safety level=\"0\" />\r\n"
    "</userdefaults>\r\n";

// What the options dialog's controls show; their data exchange copies it into the fields.
struct Controls {
  std::string title;
  std::string description;
  std::string tags;
  // Ends up in the dialog's setChoice, not in options.setName.
  std::string set;
  std::int32_t friends = 0;
  std::int32_t family = 0;
};

// A stand-in for the options dialog: its fields, and controls when it has a window.
struct PlainDialog {
  UploadOptions options;
  // The set a save writes. A load fills options.setName instead, so tests that save and load
  // compare the one with the other.
  std::string setChoice;
  bool noCapture = false;
  std::string authToken;
  // Empty stands for a dialog without a window: its view then has no exchange callback.
  std::optional<Controls> controls;
  // Counts the data exchanges, so a test can tell whether a save read the controls at all.
  int exchanges = 0;

  // The view stays tied to this dialog: a load through it changes these fields, and a save sees
  // values assigned after the view was made. The dialog must therefore outlive the view and stay
  // where it is.
  SettingsDialog View() {
    SettingsDialog view{.options = options,
                        .setChoice = setChoice,
                        .noCapture = noCapture,
                        .authToken = authToken,
                        .exchangeFromControls = {}};
    // Decided when the view is made, so a test has to fill the controls before it calls View().
    if (controls) view.exchangeFromControls = [this] { ExchangeFromControls(); };
    return view;
  }

  // Needs controls to hold a value. It overwrites six fields, also with empty texts and zeros the
  // test left unset; the clipboard, privacy type and the other options keep what the fields had.
  void ExchangeFromControls() {
    ++exchanges;
    options.title = controls->title;
    options.description = controls->description;
    options.tags = controls->tags;
    setChoice = controls->set;
    options.friends = controls->friends;
    options.family = controls->family;
  }
};

class SettingsFile : public ::testing::Test {
 protected:
  std::string Path() const { return location.SettingsFile(); }
  std::string Text() const { return ReadFile(Path()); }

  // The children go in as raw text, unescaped, so a test can also write broken XML. A failed
  // ASSERT leaves only this helper: the test is marked failed but its body goes on.
  void WriteSettings(const std::string& children) const {
    ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
    WriteFile(Path(), kFileStart + children + kFileEnd);
  }

  // The file with the stored token replaced by "…", and the stored token itself.
  static std::string WithoutToken(std::string text, std::string* stored = nullptr) {
    // The text must hold both the opening and the closing tag, since a failed find is not checked.
    // For "<authtoken>abc</authtoken>" the start is 0 + 11 = 11 and the end 14, so the three
    // characters between them are replaced.
    const std::string open = "<authtoken>";
    const std::size_t start = text.find(open) + open.size();
    const std::size_t end = text.find("</authtoken>");
    // Copied out before the replace below overwrites it; the offsets are only good for the
    // unchanged text.
    if (stored) *stored = text.substr(start, end - start);
    return text.replace(start, end - start, "…");
  }

  // Gives the element's text as it stands in the file, still protected; UnprotectToken with the
  // right key folder turns it back into the token.
  std::string StoredToken() const {
    std::string stored;
    WithoutToken(Text(), &stored);
    return stored;
  }

  // Loads into a new dialog, so an item the file lacks shows the default and not something an
  // earlier step left. It also expects the load to succeed, so it is no use for a missing or
  // broken file.
  PlainDialog Loaded() const {
    PlainDialog dialog;
    SettingsDialog view = dialog.View();
    EXPECT_TRUE(LoadSettings(view, location));
    return dialog;
  }

  // Has to be declared before location, whose initializer uses it: members are initialized in the
  // order they are declared.
  TempFolder temp;
  // Neither folder exists when a test begins, so a save has to create them. The key has a folder
  // of its own, which lets a test swap the key while the settings file stays. Not const for that
  // reason.
  SettingsLocation location{.settingsFolder = temp / "config/Vantorix/Klipso/",
                            .keyFolder = temp / "share/Vantorix/Klipso/"};
};

TEST_F(SettingsFile, FirstRunWritesTheBuiltInValuesWithTheToken) {
  PlainDialog dialog;
  SettingsDialog view = dialog.View();
  EXPECT_FALSE(LoadSettings(view, location));
  // With no file to read, the fields stay as they were, here at their defaults.
  EXPECT_EQ(dialog.options, UploadOptions{});
  // Reading never creates the folders.
  EXPECT_FALSE(PathExists(temp / "config"));

  dialog.authToken = kToken;
  // Names only the token, yet a whole file is written: with no file to take the other items from,
  // they get the built-in values.
  SaveSetting(view, "authtoken", location);

  std::string stored;
  EXPECT_EQ(WithoutToken(Text(), &stored), kBuiltInFile);
  EXPECT_EQ(UnprotectToken(stored, location.keyFolder), kToken);
  // The folder, its parent and grandparent were all missing.
  EXPECT_TRUE(IsFolder(location.settingsFolder));
  EXPECT_EQ(ModeOf(Path()), 0600);

  const PlainDialog again = Loaded();
  EXPECT_EQ(again.authToken, kToken);
  // Also shows that the built-in texts and numbers in the file and the defaults of UploadOptions
  // agree.
  EXPECT_EQ(again.options, UploadOptions{});
}

// Every case starts from options unlike the defaults, so "kept" and "set" can be told apart.
UploadOptions StartOptions() {
  UploadOptions options;
  options.title = "Start title";
  options.setName = "Start set";
  // The cases on the dialog element turn this off, so it has to start as 1 for the change to show.
  options.alwaysDisplay = 1;
  options.clipboard = ClipboardChoice::ImageUrl;
  options.privacy = Privacy::Private;
  options.friends = 1;
  options.family = 1;
  options.hideScreenshotsSet = 1;
  options.contentType = ContentType::Other;
  options.searchVisibility = SearchVisibility::Shown;
  options.safetyLevel = SafetyLevel::Moderate;
  return options;
}

TEST_F(SettingsFile, InterpretsEachItemAsTheFileHasIt) {
  struct Case {
    const char* what;
    std::string children;
    std::function<void(UploadOptions&)> expect;
  };
  // Two rules run through the cases. A flag is 1 only for the exact text "1" and 0 for other text,
  // so show="01" turns the option off, as does a dialog element without show. A numbered choice is
  // taken only as an exact number within its range, so type="01", type="3 " or a missing attribute
  // leaves the earlier value.
  const Case cases[] = {
      {"dialog without show turns the option off", "<dialog />",
       [](UploadOptions& o) { o.alwaysDisplay = 0; }},
      {"no dialog element leaves it on", "<title>T</title>",
       [](UploadOptions& o) { o.title = "T"; }},
      {"show with a leading zero is not 1", "<dialog show=\"01\" />",
       [](UploadOptions& o) { o.alwaysDisplay = 0; }},
      {"show with a leading blank is not 1", "<dialog show=\" 1\" />",
       [](UploadOptions& o) { o.alwaysDisplay = 0; }},
      {"clipboard 4 is taken", "<clipboard type=\"4\" />",
       [](UploadOptions& o) { o.clipboard = ClipboardChoice::HtmlForImage; }},
      {"clipboard 5 is Markdown", "<clipboard type=\"5\" />",
       [](UploadOptions& o) { o.clipboard = ClipboardChoice::Markdown; }},
      {"clipboard 6 is BBCode", "<clipboard type=\"6\" />",
       [](UploadOptions& o) { o.clipboard = ClipboardChoice::BBCode; }},
      {"clipboard 0 is kept", "<clipboard type=\"0\" />", [](UploadOptions&) {}},
      {"clipboard 7 is kept", "<clipboard type=\"7\" />", [](UploadOptions&) {}},
      {"clipboard with a blank is kept", "<clipboard type=\"3 \" />", [](UploadOptions&) {}},
      {"clipboard without type is kept", "<clipboard />", [](UploadOptions&) {}},
      {"privacy 0 is public", "<privacy type=\"0\" friends=\"1\" family=\"1\" />",
       [](UploadOptions& o) { o.privacy = Privacy::Public; }},
      {"privacy flags other than 1 are 0", "<privacy type=\"1\" friends=\"yes\" family=\"01\" />",
       [](UploadOptions& o) { o.friends = o.family = 0; }},
      {"screenshots hide other than 1 is 0", "<screenshotsset hide=\"true\" />",
       [](UploadOptions& o) { o.hideScreenshotsSet = 0; }},
      {"content type 1 is a photo", "<content type=\"1\" />",
       [](UploadOptions& o) { o.contentType = ContentType::Photo; }},
      {"content type 2 is a screenshot", "<content type=\"2\" />",
       [](UploadOptions& o) { o.contentType = ContentType::Screenshot; }},
      {"content type 0 is kept", "<content type=\"0\" />", [](UploadOptions&) {}},
      {"content type 4 is kept", "<content type=\"4\" />", [](UploadOptions&) {}},
      {"content type with a leading zero is kept", "<content type=\"01\" />",
       [](UploadOptions&) {}},
      {"search hidden 0 is the account's default", "<search hidden=\"0\" />",
       [](UploadOptions& o) { o.searchVisibility = SearchVisibility::AccountDefault; }},
      {"search hidden 2 is hidden", "<search hidden=\"2\" />",
       [](UploadOptions& o) { o.searchVisibility = SearchVisibility::Hidden; }},
      {"search hidden 3 is kept", "<search hidden=\"3\" />", [](UploadOptions&) {}},
      {"search without hidden is kept", "<search />", [](UploadOptions&) {}},
      {"safety level 0 is the account's default", "<safety level=\"0\" />",
       [](UploadOptions& o) { o.safetyLevel = SafetyLevel::AccountDefault; }},
      {"safety level 3 is restricted", "<safety level=\"3\" />",
       [](UploadOptions& o) { o.safetyLevel = SafetyLevel::Restricted; }},
      {"safety level 4 is kept", "<safety level=\"4\" />", [](UploadOptions&) {}},
      {"safety level with a blank is kept", "<safety level=\" 1\" />", [](UploadOptions&) {}},
      {"empty texts are kept", "<title></title><set/><tags>   </tags>", [](UploadOptions&) {}},
      {"texts are taken whole", "<title> Two  words </title><set>Trip</set>",
       [](UploadOptions& o) {
         // Blanks around and inside a text survive, while a text of nothing but blanks, as in the
         // case above, counts as empty and changes nothing.
         o.title = " Two  words ";
         o.setName = "Trip";
       }},
      {"only the first of a name counts", "<title>First</title><title>Second</title>",
       [](UploadOptions& o) { o.title = "First"; }},
      {"only direct children count", "<group><title>Inner</title><dialog show=\"0\"/></group>",
       [](UploadOptions&) {}},
      {"names are case-sensitive", "<Title>T</Title><DIALOG show=\"0\" />", [](UploadOptions&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteSettings(c.children);
    PlainDialog dialog;
    dialog.options = StartOptions();
    SettingsDialog view = dialog.View();
    EXPECT_TRUE(LoadSettings(view, location));
    UploadOptions expected = StartOptions();
    // The case changes only the fields it names in a fresh copy of the start values. Comparing the
    // whole struct then also catches an item that spills over into another field.
    c.expect(expected);
    EXPECT_EQ(dialog.options, expected);
    EXPECT_EQ(dialog.exchanges, 0);
  }
}

// The two later link forms are stored as 5 and 6 and come back from every writer; nothing else in
// the file changes with them.
TEST_F(SettingsFile, MarkdownAndBBCodeChoicesSurviveEveryWrite) {
  for (const ClipboardChoice choice : {ClipboardChoice::Markdown, ClipboardChoice::BBCode}) {
    const std::string number = std::to_string(static_cast<int>(choice));
    SCOPED_TRACE(number);
    PlainDialog dialog;
    dialog.options.clipboard = choice;
    dialog.authToken = kToken;
    SettingsDialog view = dialog.View();
    SaveSettings(view, location);
    std::string expected = kBuiltInFile;
    const std::string defaultLine = "<clipboard type=\"3\" />";
    // Swaps one line of the built-in file, "3" for "5" or "6", and compares the full text, so a
    // change to another line or to the order would fail too.
    expected.replace(expected.find(defaultLine), defaultLine.size(),
                     "<clipboard type=\"" + number + "\" />");
    EXPECT_EQ(WithoutToken(Text()), expected);
    EXPECT_EQ(Loaded().options.clipboard, choice);

    // A writer that takes another item from the program keeps the file's choice.
    PlainDialog other;
    // This dialog has not loaded the file and still holds the default clipboard choice. Had the
    // save below taken more than the token from it, the file would be back at 3.
    other.authToken = "another-token";
    SettingsDialog otherView = other.View();
    SaveSetting(otherView, "authtoken", location);
    EXPECT_EQ(WithoutToken(Text()), expected);
    const PlainDialog again = Loaded();
    EXPECT_EQ(again.options.clipboard, choice);
    EXPECT_EQ(again.authToken, "another-token");

    // And "clipboard type" from the program goes back to an older choice.
    other.options.clipboard = ClipboardChoice::ImageUrl;
    // The same view serves again: it sees the choice assigned just above.
    SaveSetting(otherView, "clipboard type", location);
    EXPECT_EQ(Loaded().options.clipboard, ClipboardChoice::ImageUrl);
  }
}

TEST_F(SettingsFile, AnyRootNameIsRead) {
  ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
  // There is no XML declaration either, and no line ends between the elements.
  WriteFile(Path(), "<other><title>T</title></other>");
  EXPECT_EQ(Loaded().options.title, "T");
}

TEST_F(SettingsFile, AFileThatDoesNotParseCountsAsNone) {
  // The title is still open when the root's closing tag comes, so the tags do not match and the
  // parser gives up inside the title.
  WriteSettings("<title>unclosed</userdefaults>");
  PlainDialog dialog;
  dialog.options = StartOptions();
  dialog.authToken = "kept";
  SettingsDialog view = dialog.View();
  EXPECT_FALSE(LoadSettings(view, location));
  EXPECT_EQ(dialog.options, StartOptions());
  EXPECT_EQ(dialog.authToken, "kept");

  // The next write replaces it with the built-in values and the program's item.
  dialog.authToken = kToken;
  // The dialog still holds the start options, but only the named item is taken from it: the title
  // written is the built-in one, not "Start title".
  SaveSetting(view, "authtoken", location);
  EXPECT_EQ(WithoutToken(Text()), kBuiltInFile);
}

TEST_F(SettingsFile, AKeyNamingNoItemRewritesTheFileFromItsOwnValues) {
  // Mixes values that are good, out of range and missing, so that the expected text below shows
  // what a rewrite does with each kind.
  const std::string children =
      "<authtoken>clear-token</authtoken><title>Mine</title><set>Holidays</set>"
      "<dialog show=\"0\" /><clipboard type=\"7\" />"
      "<privacy type=\"0\" friends=\"yes\" family=\"1\" /><screenshotsset hide=\"1\" />";
  // Title, set, show, family and hide come through as they were. Clipboard 7 becomes the built-in
  // 3, privacy type 0 comes out as 2, friends="yes" becomes 0, and the items the file lacks get
  // their built-in values.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
      "<userdefaults>\r\n"
      "\t<authtoken>…</authtoken>\r\n"
      "\t<title>Mine</title>\r\n"
      "\t<description>Captured with Klipso</description>\r\n"
      "\t<tags>Klipso, screenshot</tags>\r\n"
      "\t<set>Holidays</set>\r\n"
      "\t<dialog show=\"0\" />\r\n"
      "\t<clipboard type=\"3\" />\r\n"
      "\t<privacy type=\"2\" friends=\"0\" family=\"1\" />\r\n"
      "\t<screenshotsset hide=\"1\" />\r\n"
      "\t<content type=\"2\" />\r\n"
      "\t<search hidden=\"0\" />\r\n"
      "\t<safety level=\"0\" />\r\n"
      "</userdefaults>\r\n";
  // Whole, case-sensitive keys: none of these names an item.
  for (const char* key : {"no such key", "Title", "authtoken ", "dialog", ""}) {
    SCOPED_TRACE(key);
    // Put back for each key, because the save before has already replaced these children with the
    // rewritten form.
    WriteSettings(children);
    PlainDialog dialog;
    // The program's options, set and token differ from the file's, so any of them that slipped
    // into the file would show in the comparison.
    dialog.options = StartOptions();
    dialog.setChoice = "Other set";
    dialog.authToken = "program-token";
    SettingsDialog view = dialog.View();
    SaveSetting(view, key, location);

    EXPECT_EQ(WithoutToken(Text()), expected);
    // The token stood in the file in clear text; the rewrite stores it protected but keeps its
    // value.
    EXPECT_EQ(UnprotectToken(StoredToken(), location.keyFolder), "clear-token");
    // The save reads the file's values for its own use and leaves the program's fields alone.
    EXPECT_EQ(dialog.options, StartOptions());
  }
}

TEST_F(SettingsFile, EachKeyTakesExactlyItsItemFromTheProgram) {
  // What the file holds before each case. Fields not set here keep their defaults, and the
  // program's values below differ from those as well.
  PlainDialog saved;
  saved.options.title = "Saved title";
  saved.options.description = "Saved description";
  saved.options.tags = "saved, tags";
  saved.setChoice = "Saved set";
  saved.authToken = "saved-token";
  saved.options.clipboard = ClipboardChoice::ImageUrl;
  saved.options.privacy = Privacy::Private;
  saved.options.friends = 1;

  // The program differs from the file in every item. With the option off and a capture given
  // there is no data exchange, so the fields are what the program holds.
  PlainDialog program;
  // The setName "ignored" must not reach the file: the "set" key takes setChoice, so "New set" is
  // what a load gives back.
  program.options = {.title = "New title",
                     .description = "New description",
                     .tags = "new",
                     .setName = "ignored",
                     .alwaysDisplay = 0,
                     .clipboard = ClipboardChoice::HtmlForImage,
                     .privacy = Privacy::Public,
                     .friends = 0,
                     .family = 1,
                     .hideScreenshotsSet = 1,
                     .contentType = ContentType::Photo,
                     .searchVisibility = SearchVisibility::Hidden,
                     .safetyLevel = SafetyLevel::Restricted};
  program.setChoice = "New set";
  program.authToken = "new-token";

  struct Case {
    const char* key;
    // Applies to the expected dialog the one change that saving under this key should make.
    std::function<void(PlainDialog&)> take;
  };
  const UploadOptions& from = program.options;
  const Case cases[] = {
      {"authtoken", [&](PlainDialog& d) { d.authToken = program.authToken; }},
      {"title", [&](PlainDialog& d) { d.options.title = from.title; }},
      {"description", [&](PlainDialog& d) { d.options.description = from.description; }},
      {"tags", [&](PlainDialog& d) { d.options.tags = from.tags; }},
      {"set", [&](PlainDialog& d) { d.options.setName = program.setChoice; }},
      {"dialog show", [&](PlainDialog& d) { d.options.alwaysDisplay = from.alwaysDisplay; }},
      {"clipboard type", [&](PlainDialog& d) { d.options.clipboard = from.clipboard; }},
      {"privacy type", [&](PlainDialog& d) { d.options.privacy = from.privacy; }},
      {"privacy friends", [&](PlainDialog& d) { d.options.friends = from.friends; }},
      {"privacy family", [&](PlainDialog& d) { d.options.family = from.family; }},
      {"screenshotsset hide",
       [&](PlainDialog& d) { d.options.hideScreenshotsSet = from.hideScreenshotsSet; }},
      {"content type", [&](PlainDialog& d) { d.options.contentType = from.contentType; }},
      {"search hidden",
       [&](PlainDialog& d) { d.options.searchVisibility = from.searchVisibility; }},
      {"safety level", [&](PlainDialog& d) { d.options.safetyLevel = from.safetyLevel; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    SettingsDialog savedView = saved.View();
    // Writes the whole baseline again, so one case's change does not reach the next. After the
    // "authtoken" case, for example, the file holds "new-token" and this puts "saved-token" back.
    SaveSettings(savedView, location);
    SettingsDialog programView = program.View();
    SaveSetting(programView, c.key, location);

    PlainDialog expected;
    expected.options = saved.options;
    // A load reports the set in setName, so the choice that was saved is expected there. For the
    // key "title" it stays "Saved set"; for "set" the case replaces it with "New set".
    expected.options.setName = saved.setChoice;
    expected.authToken = saved.authToken;
    c.take(expected);
    const PlainDialog loaded = Loaded();
    EXPECT_EQ(loaded.options, expected.options);
    EXPECT_EQ(loaded.authToken, expected.authToken);
  }
}

TEST_F(SettingsFile, ControlsAreReadWhenTheDialogCanHaveThem) {
  struct Case {
    const char* what;
    std::int32_t alwaysDisplay;
    bool noCapture;
    bool exchanges;
  };
  // The controls are read if the options are shown on every run or if there is no capture. Only
  // with both conditions false, as in a silent upload, does the save use the fields as they are.
  const Case cases[] = {
      {"options shown on every run", 1, false, true},
      {"settings-only mode", 0, true, true},
      {"silent upload", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the next case would start from the file the last one wrote. The key folder lies
    // elsewhere and is not touched.
    std::filesystem::remove_all(temp / "config");
    PlainDialog dialog;
    dialog.options.alwaysDisplay = c.alwaysDisplay;
    dialog.noCapture = c.noCapture;
    dialog.options.title = "Field title";
    // All three cases have controls, even the silent one, so that "Field title" in the file proves
    // they were passed over, not that there were none.
    dialog.controls = Controls{.title = "Typed title", .set = "Typed set"};
    SettingsDialog view = dialog.View();
    SaveSetting(view, "title", location);

    // Exactly one exchange for a save, not one for each item written.
    EXPECT_EQ(dialog.exchanges, c.exchanges ? 1 : 0);
    EXPECT_EQ(Loaded().options.title, c.exchanges ? "Typed title" : "Field title");
  }
}

TEST_F(SettingsFile, SaveSettingsWritesTheControlsAndTheSetChoice) {
  PlainDialog dialog;
  // Differs from the choice made in the controls, which has to win over it.
  dialog.options.setName = "Loaded set";
  dialog.options.privacy = Privacy::Private;
  dialog.authToken = kToken;
  dialog.controls = Controls{.title = "Typed",
                             .description = "Typed description",
                             .tags = "a, b",
                             .set = "Chosen set",
                             .friends = 1,
                             .family = 1};
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);
  EXPECT_EQ(dialog.exchanges, 1);

  const PlainDialog loaded = Loaded();
  // Copied after the save, so it already has the typed texts and flags the exchange brought in.
  // The exchange leaves setName alone, hence the next line.
  UploadOptions expected = dialog.options;
  expected.setName = "Chosen set";
  EXPECT_EQ(loaded.options, expected);
  EXPECT_EQ(loaded.authToken, kToken);
}

TEST_F(SettingsFile, TextsRoundTripEscapedAndInUtf8) {
  PlainDialog dialog;
  // Ends in text that already looks like an escape. Its ampersand must be escaped again, to
  // "&amp;amp;", or a read would give back a bare "&".
  dialog.options.title = "Fish & chips <b>bold</b> > 3 &amp;";
  // The c is written as \x63 because a plain c after \xa9 would be read as one more hex digit of
  // that escape.
  dialog.options.description =
      "Capture d\xe2\x80\x99\xc3\xa9\x63ran \xe2\x80\x94 \xe6\x9d\xb1\xe4\xba\xac";
  dialog.options.tags =
      "\xe6\x97\xa5\xe6\x9c\xac, \xf0\x9f\x93\xb7 screenshot, \"quoted\" 'single'";
  dialog.setChoice = "Ferien 2026 \xe2\x80\x93 Z\xc3\xbcrich";
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);

  // The raw text is checked as well, since a round trip alone does not show how the characters
  // were escaped.
  const std::string text = Text();
  EXPECT_NE(text.find("\t<title>Fish &amp; chips &lt;b&gt;bold&lt;/b&gt; &gt; 3 &amp;amp;</title>"
                      "\r\n"),
            std::string::npos);
  // Nothing but the three characters is changed.
  EXPECT_NE(text.find("\"quoted\" 'single'</tags>"), std::string::npos);

  const PlainDialog loaded = Loaded();
  EXPECT_EQ(loaded.options.title, dialog.options.title);
  EXPECT_EQ(loaded.options.description, dialog.options.description);
  EXPECT_EQ(loaded.options.tags, dialog.options.tags);
  EXPECT_EQ(loaded.options.setName, dialog.setChoice);
}

TEST_F(SettingsFile, CharactersXmlForbidsAreLeftOut) {
  PlainDialog dialog;
  dialog.authToken = kToken;
  // The literal is split so that the b and the c are not taken as further hex digits. It has eight
  // characters, of which \x01 and \x1f are forbidden in XML 1.0; tab and \x7f are allowed, so six
  // remain.
  dialog.options.title = std::string(
      "a\x01"
      "b\x1f"
      "c\td\x7f",
      8);
  // The length is given because the text holds a zero byte; without it the string would end after
  // the x.
  dialog.options.tags = std::string("x\0y", 3);
  dialog.setChoice = "\x0bSet\x0c";
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);

  // The file stays readable, so the token survives.
  const PlainDialog loaded = Loaded();
  EXPECT_EQ(loaded.authToken, kToken);
  EXPECT_EQ(loaded.options.title, "abc\td\x7f");
  EXPECT_EQ(loaded.options.tags, "xy");
  EXPECT_EQ(loaded.options.setName, "Set");
}

// A write leaves those characters out of the token's text too, so a read takes that text the
// same way: a token does not appear in the file only because it was saved once.
TEST_F(SettingsFile, ATokenTextWithCharactersXmlForbidsReadsAsAWriteWouldKeepIt) {
  PlainDialog dialog;
  dialog.authToken = kToken;
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);
  std::string stored;
  const std::string text = WithoutToken(Text(), &stored);
  // Three control characters are put inside the stored form, as if the file had been edited badly.
  std::string marred = stored;
  marred.insert(4, "\x1c\x1c\x01");
  const std::size_t dots = text.find("…");
  // The mark that stands for the token is several bytes long in UTF-8, so its size is taken from
  // the string and not counted as one character.
  WriteFile(Path(), std::string(text).replace(dots, std::string("…").size(), marred));

  PlainDialog loaded = Loaded();
  EXPECT_EQ(loaded.authToken, kToken);
  SettingsDialog loadedView = loaded.View();
  SaveSettings(loadedView, location);
  // Saving the loaded token brings back the very text stored at first, without the marks.
  EXPECT_EQ(StoredToken(), stored);
  EXPECT_EQ(Loaded().authToken, kToken);
}

TEST_F(SettingsFile, TheTokenIsNeverStoredInClearText) {
  PlainDialog dialog;
  dialog.authToken = kToken;
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);
  // Searches the whole file, not just the token's element.
  EXPECT_EQ(Text().find(kToken), std::string::npos);
  EXPECT_EQ(ModeOf(Path()), 0600);
  EXPECT_EQ(ModeOf(location.keyFolder), 0700);
  // The key opens the stored token, so both it and its folder are closed to other users.
  EXPECT_EQ(ModeOf(location.keyFolder + kTokenKeyFileName), 0600);
  EXPECT_EQ(Loaded().authToken, kToken);

  // Storing no token never empties the stored one, whichever writer runs.
  const std::string stored = StoredToken();
  dialog.authToken.clear();
  SaveSetting(view, "authtoken", location);
  // Unlike the call above this one writes all the items from the program, and the empty token
  // still does not replace the stored one.
  SaveSettings(view, location);
  EXPECT_EQ(StoredToken(), stored);
  EXPECT_EQ(Loaded().authToken, kToken);
}

TEST_F(SettingsFile, AClearTextTokenIsReadAndThenStoredProtected) {
  WriteSettings("<authtoken>" + kToken + "</authtoken><dialog show=\"1\" />");
  PlainDialog dialog = Loaded();
  EXPECT_EQ(dialog.authToken, kToken);

  dialog.options.alwaysDisplay = 0;
  SettingsDialog view = dialog.View();
  // Names an item that has nothing to do with the token; the rewrite protects the clear text all
  // the same.
  SaveSetting(view, "dialog show", location);
  EXPECT_EQ(Text().find(kToken), std::string::npos);
  EXPECT_EQ(Loaded().authToken, kToken);
  EXPECT_EQ(Loaded().options.alwaysDisplay, 0);
}

// The stored form is never mistaken for a token in clear text: it is no token until a key that
// opens it is back, and it stays in the file until a new token replaces it.
TEST_F(SettingsFile, ATokenProtectedUnderAnotherKeyIsNoTokenAndStaysStored) {
  PlainDialog dialog;
  dialog.authToken = kToken;
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);
  const std::string stored = StoredToken();

  const SettingsLocation original = location;
  // Only the key folder changes. The settings file is the same one, now read by a run that lacks
  // the key its token was protected with.
  location.keyFolder = temp / "another-account/";
  PlainDialog other = Loaded();
  EXPECT_EQ(other.authToken, "");
  SettingsDialog otherView = other.View();
  SaveSetting(otherView, "title", location);
  SaveSettings(otherView, location);
  // Both writers carried the stored text over byte for byte, though they could not open it. That
  // is what lets the first key read it again below.
  EXPECT_EQ(StoredToken(), stored);

  location = original;
  EXPECT_EQ(Loaded().authToken, kToken);
  location.keyFolder = temp / "another-account/";
  other.authToken = "new-token";
  // A new token does replace the old form, protected with the key of the folder now in use.
  SaveSetting(otherView, "authtoken", location);
  EXPECT_EQ(Loaded().authToken, "new-token");
}

TEST_F(SettingsFile, AKeyOthersCanReadIsNotUsedAndNoClearTokenIsWritten) {
  // Called for its side effect: it creates the key file whose mode the next line loosens.
  ASSERT_FALSE(ProtectToken("anything", location.keyFolder).empty());
  ASSERT_EQ(chmod((location.keyFolder + kTokenKeyFileName).c_str(), 0644), 0);

  PlainDialog dialog;
  dialog.authToken = kToken;
  SettingsDialog view = dialog.View();
  SaveSetting(view, "authtoken", location);
  // The other items are still written. Only the token is left out, and its element stays empty.
  EXPECT_EQ(WithoutToken(Text()), kBuiltInFile);
  EXPECT_EQ(StoredToken(), "");
}

TEST_F(SettingsFile, AnOldFileOthersCouldReadIsReplacedByAPrivateOne) {
  WriteSettings("<title>Old</title>");
  ASSERT_EQ(chmod(Path().c_str(), 0644), 0);
  PlainDialog dialog;
  SettingsDialog view = dialog.View();
  // The dialog holds no token, so this save brings nothing new; the file is rewritten anyway, and
  // that is what gives it the private mode.
  SaveSetting(view, "authtoken", location);
  EXPECT_EQ(ModeOf(Path()), 0600);
  EXPECT_EQ(Loaded().options.title, "Old");
}

TEST_F(SettingsFile, AWriteThatFailsLeavesTheOldFileAsItWas) {
  PlainDialog dialog;
  dialog.authToken = kToken;
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);
  const std::string before = Text();

  // Makes the new file far larger than the 100 bytes allowed below, so the write cannot finish.
  dialog.options.title = std::string(2000, 'x');
  {
    // Lives only inside this block, so the checks that follow run after it is gone.
    const FileSizeLimit diskFull(100);
    SaveSettings(view, location);
  }
  EXPECT_EQ(Text(), before);
  int entries = 0;
  // The settings file should be the one entry. The key is in another folder and does not count.
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(location.settingsFolder)) {
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
  EXPECT_EQ(Loaded().authToken, kToken);
}

TEST_F(SettingsFile, AFolderThatCannotBeCreatedGetsNothingWritten) {
  // A plain file takes the place of a parent folder, so the path below it cannot be created.
  WriteFile(temp / "config", "a file where the folder should be");
  PlainDialog dialog;
  dialog.authToken = kToken;
  SettingsDialog view = dialog.View();
  SaveSettings(view, location);
  SaveSetting(view, "authtoken", location);

  EXPECT_EQ(ReadFile(temp / "config"), "a file where the folder should be");
  EXPECT_FALSE(PathExists(temp / "share")) << "no key is made for a file that is not written";
  // The failed saves leave the program's values as they were, so the run can go on with them.
  EXPECT_EQ(dialog.authToken, kToken);
  EXPECT_EQ(dialog.options, UploadOptions{});
}

TEST_F(SettingsFile, TheDefaultLocationFollowsTheUsersFolders) {
  EnvironmentGuard config("XDG_CONFIG_HOME");
  EnvironmentGuard data("XDG_DATA_HOME");
  EnvironmentGuard home("HOME");
  config.Set(temp / "cfg");
  data.Set(temp / "data");
  SettingsLocation defaults = DefaultSettingsLocation();
  EXPECT_EQ(defaults.SettingsFile(), temp / "cfg/Vantorix/Klipso/flickrsettings.xml");
  EXPECT_EQ(defaults.keyFolder, temp / "data/Vantorix/Klipso/");
  // The per-user folder itself is made at once, the program's folders only by a write.
  EXPECT_TRUE(IsFolder(temp / "cfg"));
  EXPECT_FALSE(PathExists(temp / "cfg/Vantorix"));

  config.Unset();
  // The XDG rules want an absolute path here, so a relative one is ignored and the folder falls
  // back to .local/share under HOME, just as the unset variable above falls back to .config.
  data.Set("not/absolute");
  home.Set(temp / "home");
  defaults = DefaultSettingsLocation();
  EXPECT_EQ(defaults.settingsFolder, temp / "home/.config/Vantorix/Klipso/");
  EXPECT_EQ(defaults.keyFolder, temp / "home/.local/share/Vantorix/Klipso/");
}

}  // namespace
