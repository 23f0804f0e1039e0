#pragma once

#include <string>

#include "ui/platform.h"

namespace ui {
class CSkyloftDlg;
}

namespace app {

// What one upload leaves behind for the program's exit status.
struct WorkflowState {
  bool uploaded = false;    // a capture reached the service
  bool textPlaced = false;  // a link is on the clipboard
  bool keyRefused = false;  // the service refused the program's API key or shared secret
  std::string link;         // the link fetched for the clipboard, placed or not
};

// The workflow's reach beyond the options dialog and its session.
struct WorkflowServices {
  desktop::IClipboard* clipboard = nullptr;
  WorkflowState* state = nullptr;
  // Tells the user about the outcome without a window; none: nobody is told.
  desktop::INotifications* notifications = nullptr;
  // The configuration file a message about the program's key points to.
  std::string configurationFile;
  // The progress dialogs the upload and the steps around it run behind.
  ui::IProgressDialogs* progressDialogs = nullptr;
  ui::IMessageBoxes* messageBoxes = nullptr;
  desktop::IWebPages* webPages = nullptr;
};

// The Upload command: takes the choices, uploads the capture, files the photo into a set, puts
// the chosen link on the clipboard and closes the dialog. In settings-only mode it saves the
// settings instead.
void OnUpload(ui::CSkyloftDlg& dialog, const WorkflowServices& services);

// The run without a window: checks (or obtains and stores) the authorization, loads what the
// dialog would have loaded, then uploads with the saved options. The checking and loading run
// behind a progress dialog that says it is connecting; cancelled there, the run ends without an
// upload.
void UploadSilently(ui::CSkyloftDlg& dialog, const WorkflowServices& services);

// Places one Unicode text on the clipboard; false when it could not be placed.
bool PutTextOnClipboard(desktop::IClipboard* clipboard, const std::string& text);

}  // namespace app
