#pragma once

// The user's upload choices, as the settings file stores them.

#include <cstdint>
#include <string>

namespace settings {

// What is put on the clipboard after an upload.
// Markdown and BBCode came later: a build older than them reads 5 and 6 as unknown and keeps its
// default.
enum class ClipboardChoice : std::int32_t {
  None = 1,
  ImageUrl = 2,
  PageUrl = 3,
  HtmlForImage = 4,
  Markdown = 5,
  BBCode = 6,
};

// Who may see the photo (friends and family are separate flags for a private photo).
enum class Privacy : std::int32_t { Private = 1, Public = 2 };

// The options dialog owns one. Defaults are the built-in values used wherever the settings file
// holds none.
struct UploadOptions {
  std::string title = "Klipso Capture";
  std::string description = "Captured with Klipso";
  std::string tags = "Klipso, screenshot";
  // The set choice as last saved: the text the set list showed.
  std::string setName;
  // 1: show the options dialog on every run; 0: upload a given capture without a window.
  std::int32_t alwaysDisplay = 1;
  ClipboardChoice clipboard = ClipboardChoice::PageUrl;
  Privacy privacy = Privacy::Public;
  std::int32_t friends = 0;
  std::int32_t family = 0;
  // 1 once the account was seen to hold a screenshots set; only a file saying 0 clears it.
  std::int32_t hideScreenshotsSet = 0;

  bool operator==(const UploadOptions&) const = default;
};

}  // namespace settings
