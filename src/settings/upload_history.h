#pragma once

// The upload history: one line per successful upload, appended to
// "<data home>/Vantorix/Klipso/upload-history.jsonl" (data home is $XDG_DATA_HOME or
// ~/.local/share), so a link can be found again after the clipboard has moved on.
//
// Each line is one JSON object (JSON Lines), UTF-8, ending in "\n", always with these members:
//   "time"          the upload's end in UTC, ISO 8601: "2026-12-15T06:01:02Z"
//   "capture_path"  the capture file, as an absolute path; "(standard input)" or "(clipboard)"
//                   for a capture that came from there
//   "title"         the title the photo was uploaded with
//   "photo_id"      the service's id of the photo
//   "page_url"      the photo's page, or null when the service did not give it
//   "image_url"     the image the clipboard link used, or null when the link used none
//   "set_title"     the set the photo went into, or null when it went into none
//   "privacy"       "public", "private", "friends", "family" or "friends and family"
// Nothing in it is a credential: the history never holds a token or secret of the program.
//
// Each line is appended under the file's lock, so runs that finish at the same moment never mix
// their lines. A line that cannot be written whole (a full disk) is taken back, leaving the file
// exactly as it was; a line is never appended to one that something else left without its end.
// The file is created with mode 0600: the address of a private photo's image lets anyone who has
// it see the image.

#include <chrono>
#include <cstdint>
#include <string>

#include "settings/settings_file.h"
#include "settings/upload_options.h"

namespace settings {

struct UploadRecord {
  std::chrono::system_clock::time_point time;
  std::string capturePath;
  std::string title;
  std::string photoId;
  std::string pageUrl;   // empty: not known
  std::string imageUrl;  // empty: none was fetched
  std::string setTitle;  // empty: in no set
  Privacy privacy = Privacy::Public;
  std::int32_t friends = 0;
  std::int32_t family = 0;
};

// The history file in the user's data folder (the folder the token's key lives in).
std::string UploadHistoryFile(const SettingsLocation& location);

// The record as its line, "\n" included. Texts that are not valid UTF-8 (a file name can be any
// bytes) have each invalid byte replaced by U+FFFD, so every line is valid JSON.
std::string UploadHistoryLine(const UploadRecord& record);

// Appends the record's line, creating the folder (0700) and the file (0600) when missing. True
// when the whole line was written; otherwise false, with the file as it was and the reason in
// `reason` when given.
bool AppendUploadRecord(const std::string& historyFile, const UploadRecord& record,
                        std::string* reason = nullptr);

}  // namespace settings
