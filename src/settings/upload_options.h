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

// What the upload is, as the service files it; the numbers are the service's own. The service
// asks that screenshots be marked as such, hence the default.
enum class ContentType : std::int32_t { Photo = 1, Screenshot = 2, Other = 3 };

// Whether the photo shows in the service's public searches. AccountDefault sends nothing, so the
// user's own preference on the service applies; the others are the service's numbers.
enum class SearchVisibility : std::int32_t { AccountDefault = 0, Shown = 1, Hidden = 2 };

// The photo's safety level; AccountDefault sends nothing, as for SearchVisibility.
enum class SafetyLevel : std::int32_t {
  AccountDefault = 0,
  Safe = 1,
  Moderate = 2,
  Restricted = 3
};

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
  ContentType contentType = ContentType::Screenshot;
  SearchVisibility searchVisibility = SearchVisibility::AccountDefault;
  SafetyLevel safetyLevel = SafetyLevel::AccountDefault;

  bool operator==(const UploadOptions&) const = default;
};

}  // namespace settings
