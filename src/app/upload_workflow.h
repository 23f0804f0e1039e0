#pragma once

#include <string>

#include "flickr/platform.h"

namespace ui {
class CSkyloftDlg;
}

namespace app {

// What one upload leaves behind for the program's exit status.
struct WorkflowState {
  bool uploaded = false;    // a capture reached the service
  bool textPlaced = false;  // a link is on the clipboard
  std::string link;         // the link fetched for the clipboard, placed or not
};

// The workflow's reach beyond the options dialog and its session.
struct WorkflowServices {
  flickr::IClipboard* clipboard = nullptr;
  WorkflowState* state = nullptr;
};

// The Upload command: takes the choices, uploads the capture, files the photo into a set, puts
// the chosen link on the clipboard and closes the dialog. In settings-only mode it saves the
// settings instead.
void OnUpload(ui::CSkyloftDlg& dialog, const WorkflowServices& services);

// The run without a window: checks (or obtains and stores) the authorization, loads
// what the dialog would have loaded, then uploads with the saved options.
void UploadSilently(ui::CSkyloftDlg& dialog, const WorkflowServices& services);

// Places one Unicode text on the clipboard; false when it could not be placed.
bool PutTextOnClipboard(flickr::IClipboard* clipboard, const std::string& text);

}  // namespace app
