// The upload's listing choices (content type, visibility in public searches, safety level) in the
// settings file, beside the items earlier releases know: a file of theirs reads with the choices
// at their defaults, and a file with the choices still reads in a release that knows only its own
// items, which finds each of them by name among the root's children.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <array>
#include <string>

#include "settings/folders.h"
#include "settings/settings_file.h"
#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;

// A file as the release before the choices writes it, every item unlike the built-in values.
const char kEarlierReleaseFile[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
    "<userdefaults>\r\n"
    "\t<authtoken>72157623456789012-0123456789abcdef</authtoken>\r\n"
    "\t<title>Desk</title>\r\n"
    "\t<description>My desk</description>\r\n"
    "\t<tags>desk, office</tags>\r\n"
    "\t<set>Holidays</set>\r\n"
    "\t<dialog show=\"0\" />\r\n"
    "\t<clipboard type=\"5\" />\r\n"
    "\t<privacy type=\"1\" friends=\"1\" family=\"0\" />\r\n"
    "\t<screenshotsset hide=\"1\" />\r\n"
    "</userdefaults>\r\n";

// The items that release reads, by element name.
constexpr std::array kEarlierItems{"authtoken", "title",     "description", "tags",          "set",
                                   "dialog",    "clipboard", "privacy",     "screenshotsset"};

struct Choices {
  ContentType contentType;
  SearchVisibility searchVisibility;
  SafetyLevel safetyLevel;
  const char* lines;  // as the file holds them
};

const Choices kChoices[] = {
    {ContentType::Screenshot, SearchVisibility::AccountDefault, SafetyLevel::AccountDefault,
     "\t<content type=\"2\" />\r\n\t<search hidden=\"0\" />\r\n\t<safety level=\"0\" />\r\n"},
    {ContentType::Photo, SearchVisibility::Hidden, SafetyLevel::Restricted,
     "\t<content type=\"1\" />\r\n\t<search hidden=\"2\" />\r\n\t<safety level=\"3\" />\r\n"},
    {ContentType::Other, SearchVisibility::Shown, SafetyLevel::Safe,
     "\t<content type=\"3\" />\r\n\t<search hidden=\"1\" />\r\n\t<safety level=\"1\" />\r\n"},
    {ContentType::Screenshot, SearchVisibility::AccountDefault, SafetyLevel::Moderate,
     "\t<content type=\"2\" />\r\n\t<search hidden=\"0\" />\r\n\t<safety level=\"2\" />\r\n"},
};

class SettingsListing : public ::testing::Test {
 protected:
  struct Dialog {
    UploadOptions options;
    std::string setChoice;
    std::string token;

    SettingsDialog View() {
      return {.options = options, .setChoice = setChoice, .authToken = token};
    }
  };

  Dialog Load() const {
    Dialog dialog;
    SettingsDialog view = dialog.View();
    EXPECT_TRUE(LoadSettings(view, location));
    return dialog;
  }

  std::string Text() const { return ReadFile(location.SettingsFile()); }

  void WriteEarlierReleaseFile() const {
    ASSERT_TRUE(CreateFolderPath(location.settingsFolder));
    WriteFile(location.SettingsFile(), kEarlierReleaseFile);
  }

  TempFolder temp;
  SettingsLocation location{.settingsFolder = temp / "config/", .keyFolder = temp / "share/"};
};

// The file as that release would have written it: the choices' lines taken out.
std::string WithoutChoices(std::string text, const char* lines) {
  const std::size_t at = text.find(lines);
  if (at == std::string::npos) return "(the choices are not where they belong) " + text;
  return text.erase(at, std::string(lines).size());
}

// Each item as a reader that looks it up by name finds it: its text, or its attributes in order.
std::string ItemAsFound(const pugi::xml_node root, const char* name) {
  const pugi::xml_node item = root.child(name);
  std::string found = item.text().get();
  for (const pugi::xml_attribute attribute : item.attributes())
    found += std::string(" ") + attribute.name() + "=" + attribute.value();
  return found;
}

TEST_F(SettingsListing, AFileOfAnEarlierReleaseReadsWithTheChoicesAtTheirDefaults) {
  WriteEarlierReleaseFile();
  const Dialog loaded = Load();
  EXPECT_EQ(loaded.options.contentType, ContentType::Screenshot);
  EXPECT_EQ(loaded.options.searchVisibility, SearchVisibility::AccountDefault);
  EXPECT_EQ(loaded.options.safetyLevel, SafetyLevel::AccountDefault);
  // Its own items as before.
  EXPECT_EQ(loaded.options.title, "Desk");
  EXPECT_EQ(loaded.options.clipboard, ClipboardChoice::Markdown);
  EXPECT_EQ(loaded.options.privacy, Privacy::Private);
  EXPECT_EQ(loaded.options.hideScreenshotsSet, 1);
  EXPECT_EQ(loaded.token, "72157623456789012-0123456789abcdef");
}

// Whatever the choices, the file keeps today's items line for line as the earlier release wrote
// them, and its reader finds each of them as before: the choices come after them, as elements of
// names it does not look for.
TEST_F(SettingsListing, AFileWithTheChoicesKeepsTheEarlierItemsAsTheyWere) {
  for (const Choices& c : kChoices) {
    SCOPED_TRACE(c.lines);
    WriteEarlierReleaseFile();
    Dialog dialog = Load();
    dialog.options.contentType = c.contentType;
    dialog.options.searchVisibility = c.searchVisibility;
    dialog.options.safetyLevel = c.safetyLevel;
    dialog.setChoice = dialog.options.setName;
    SettingsDialog view = dialog.View();
    SaveSettings(view, location);
    const std::string written = Text();

    // The token is protected now; everything else reads as the earlier file had it.
    std::string earlier = kEarlierReleaseFile;
    const std::size_t tokenStart = written.find("<authtoken>");
    const std::size_t tokenEnd = written.find("</authtoken>");
    ASSERT_NE(tokenEnd, std::string::npos);
    earlier.replace(earlier.find("<authtoken>"),
                    earlier.find("</authtoken>") - earlier.find("<authtoken>"),
                    written.substr(tokenStart, tokenEnd - tokenStart));
    EXPECT_EQ(WithoutChoices(written, c.lines), earlier);
    EXPECT_NE(written.find(std::string(c.lines) + "</userdefaults>\r\n"), std::string::npos)
        << "last, before the end tag: " << written;

    pugi::xml_document before;
    pugi::xml_document after;
    ASSERT_TRUE(before.load_string(earlier.c_str()));
    ASSERT_TRUE(after.load_string(written.c_str()));
    for (const char* name : kEarlierItems) {
      EXPECT_EQ(ItemAsFound(after.document_element(), name),
                ItemAsFound(before.document_element(), name))
          << name;
    }

    const Dialog again = Load();
    EXPECT_EQ(again.options.contentType, c.contentType);
    EXPECT_EQ(again.options.searchVisibility, c.searchVisibility);
    EXPECT_EQ(again.options.safetyLevel, c.safetyLevel);
    EXPECT_EQ(again.options.title, "Desk");
  }
}

}  // namespace
