#pragma once

// What the upload workflow tells the desktop once an upload is over.

#include <optional>
#include <string>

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

// After a failed upload in a silent run, with the text of the message box that follows.
void NotifyUploadFailed(ui::CSkyloftDlg& dialog, desktop::INotifications* notifications,
                        const std::string& message);

}  // namespace app
