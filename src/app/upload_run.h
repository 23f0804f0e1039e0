#pragma once

// One run of the program: what it knows and what happens next. The service's side of it (the
// credentials, the account) is the ui::RunState the dialogs show; the run adds the photo, what
// each step after the upload did, and the outcome, from which it alone decides the exit status.
// The options dialog hands the user's Upload to it; the silent mode is driven by it.

#include <string>
#include <vector>

#include "app/batch_upload.h"
#include "app/capture_sources.h"
#include "app/upload_workflow.h"
#include "flickr/call_error.h"

namespace ui {
class CSkyloftDlg;
}

namespace app {

// Exit status of the program.
enum ExitStatus : int {
  kExitDone = 0,          // the capture (every one) was uploaded, or the settings-only run ended
  kExitNoUpload = 1,      // no upload happened (of several, not all did): it failed, was
                          // cancelled, or the dialog was
  kExitConfiguration = 2  // the configuration is missing or malformed
};

// What a run leaves behind when it ends.
struct RunOutcome {
  bool uploaded = false;    // the capture reached the service; of several, every one
  bool textPlaced = false;  // a link is on the clipboard
  bool keyRefused = false;  // the service refused the program's API key or shared secret
  std::string link;         // the links fetched for the clipboard, placed or not, a line each
};

class UploadRun {
 public:
  // dialog is the options dialog object (shown or not); it outlives the run's use of it.
  UploadRun(ui::CSkyloftDlg& dialog, WorkflowServices services);

  // The run's captures, when they are several or came without a file of their own; without them
  // the run uploads the dialog's capture, named by its path.
  void SetCaptures(std::vector<Capture> captures) { m_captures = std::move(captures); }

  // The Upload command: takes the choices, uploads the capture, files the photo into a set, puts
  // the chosen link on the clipboard and closes the dialog. In settings-only mode it saves the
  // settings instead.
  void OnUpload();

  // The run without a window: checks (or obtains and stores) the authorization, loads what the
  // dialog would have loaded, then uploads with the saved options. The checking and loading run
  // behind a progress dialog that says it is connecting; cancelled there, the run ends without an
  // upload.
  void UploadSilently();

  const RunOutcome& Outcome() const { return m_outcome; }
  // The program's exit status once the run is over.
  int ExitStatus() const;

 private:
  // The window that owns the run's messages and progress dialogs: none in a silent run.
  ui::OwnerWindow Owner() const;
  ProgressPlace Progress() const;
  // Every message of the run tells of something that did not happen as asked.
  void ShowFailure(const std::string& text, const std::string& caption = {}) const;
  // Loads the account behind a progress dialog; false when the user cancelled. What it found
  // becomes the run's.
  bool LoadAccount(flickr::AccountSteps steps);
  void TakeChoices();
  flickr::PhotoDetails Details() const;
  AfterUploadChoices ChoicesFor(const std::string& photoId) const;
  // A run that uploaded nothing says why in a message box, and a silent one to the desktop too,
  // since no window of it was watched.
  void TellNotUploaded(const std::string& message);
  // The old scheme checks the token unsigned, so a wrong shared secret shows only at the first
  // signed call (the set list, the upload). Then it is told like a refused key, and the run ends.
  bool TellIfKeyRefused(const flickr::CallError& error);
  // A token check that failed for a reason other than the token: the user hears why, and no
  // authorization is started for it. False when the token itself was not accepted.
  bool TellWhyTokenWasNotChecked();
  // A capture that cannot be uploaded as it is now, told as a failed upload; false when it can.
  bool TellIfCaptureRefused();
  void TellUploadFailed(const flickr::CallError& error);
  // What the steps after the upload did, told to the user and the desktop.
  void TellAfterUpload(const AfterUpload& done);
  void ShowNotFiled(const AfterUpload& done) const;
  void ShowClipboardFailure(const std::string& link) const;
  // Every successful upload leaves a line in the upload history. A history that cannot be
  // written is reported; the upload stands.
  void RecordUpload(const std::string& photoId, const AfterUpload& done,
                    const std::string& captureName);
  // The dialog's capture as the run names it.
  Capture TheCapture() const;
  bool IsBatch() const { return m_captures.size() > 1; }
  // Several captures in turn, behind one progress window; what was not uploaded is told once the
  // window is gone, with the others' outcome.
  void UploadBatch();
  void TellBatchOutcome(const BatchOutcome& batch);
  void TellStepsAfterUploads(const BatchOutcome& batch) const;
  std::string WhyNotUploaded(const CaptureOutcome& capture) const;

  ui::CSkyloftDlg& m_dialog;
  WorkflowServices m_services;
  RunOutcome m_outcome;
  std::vector<Capture> m_captures;
};

}  // namespace app
