#pragma once

// What the upload workflow tells the desktop once an upload is over.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform.h"

namespace ui {
class CSkyloftDlg;
}

namespace app {

// After a successful upload: that it was uploaded, what the link step placed on the clipboard
// (link: the link fetched, nothing for "don't copy"; placed: whether the clipboard took it), and
// an action that opens the photo's page (none without its address).
void NotifyUploaded(ui::CSkyloftDlg& dialog, desktop::INotifications* notifications,
                    const std::optional<std::string>& link, bool placed,
                    const std::string& pageUrl);

// What several captures' run came to.
struct BatchNotice {
  std::size_t uploaded = 0;
  std::size_t count = 0;
  std::string links;  // one a line; empty when none was fetched
  bool placed = false;
  std::vector<std::string> notUploaded;  // a line each: the capture and why
};

// Once several captures' run is over: how many were uploaded, where their links are, and which
// were not uploaded. A failure when none was.
void NotifyBatchUploaded(ui::CSkyloftDlg& dialog, desktop::INotifications* notifications,
                         const BatchNotice& notice);

// After a failed upload in a silent run, with the text of the message box that follows.
void NotifyUploadFailed(ui::CSkyloftDlg& dialog, desktop::INotifications* notifications,
                        const std::string& message);

}  // namespace app
