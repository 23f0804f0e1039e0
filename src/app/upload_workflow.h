#pragma once

// The steps of a run that talk to the service, each behind a progress dialog whose worker runs it
// on a thread of its own and makes its own client from the run's inputs: loading the account, the
// upload, and the steps after it. What a step did comes back as a value; the run object words it.

#include <optional>
#include <string>
#include <vector>

#include "desktop/services.h"
#include "flickr/account.h"
#include "flickr/session.h"
#include "settings/upload_options.h"
#include "ui/platform.h"
#include "ui/run_state.h"

namespace app {

// What the run reaches beyond the options dialog.
struct WorkflowServices {
  desktop::IClipboard* clipboard = nullptr;
  // Tells the user about the outcome without a window; none: nobody is told.
  desktop::INotifications* notifications = nullptr;
  // The configuration file a message about the program's key points to.
  std::string configurationFile;
  // The progress dialogs the upload and the steps around it run behind.
  ui::IProgressDialogs* progressDialogs = nullptr;
  ui::IMessageBoxes* messageBoxes = nullptr;
  desktop::IWebPages* webPages = nullptr;
};

// Where a step's progress dialog goes: the dialogs (none: the step runs on the calling thread),
// its owner window (none in a silent run) and its caption.
struct ProgressPlace {
  ui::IProgressDialogs* dialogs = nullptr;
  ui::OwnerWindow owner = nullptr;
  std::string caption;
};

// Loads the account behind a progress dialog that says it is connecting and can be cancelled
// from the start; nothing when the user cancelled it.
std::optional<flickr::Account> LoadAccountBehindProgress(const ProgressPlace& place,
                                                         const ui::RunState& run,
                                                         flickr::AccountSteps steps);

// Uploads the capture behind the progress dialog; the new photo's id.
flickr::Outcome<std::string> UploadBehindProgress(const ProgressPlace& place,
                                                  const ui::RunState& run, const std::string& path,
                                                  const flickr::PhotoDetails& details);

// What the steps after an upload need, copied: they run on a progress dialog's worker thread.
struct AfterUploadChoices {
  std::string photoId;
  std::string setChoice;
  std::string newSetTitle;
  std::string newSetDescription;
  bool silent = false;
  settings::ClipboardChoice clipboard = settings::ClipboardChoice::None;
  std::string title;  // the photo's, for the Markdown link
  // The account's sets as the dialog listed them, and why they could not be listed.
  std::vector<flickr::CPhotoset> photosets;
  flickr::CallError photosetsError;
  // The sets listed with an id that is no set id.
  std::vector<flickr::CPhotoset> unusablePhotosets;
  // Whether the steps place the link themselves; several captures' links go there together.
  bool placeLink = true;
};

// What the steps after an upload did, for the window's thread to tell the user.
struct AfterUpload {
  std::string filedSet;
  std::string filedSetId;
  // The set the photo did not go into, and why (kind None: it was not meant for one).
  std::string notFiledSet;
  flickr::CallError setError;
  bool setLimitReached = false;
  std::optional<std::string> link;  // nothing for "don't copy"; empty when it was not fetched
  flickr::CallError linkError;
  std::string pageUrl;
  std::string imageUrl;
  bool placed = false;
  bool placingTried = false;
  bool cancelled = false;  // the user called the steps off
};

// The steps after the upload (the set, the link on the clipboard, the page for the history)
// behind a progress dialog that stays up until the link is on the clipboard, so that no window
// waits on the service meanwhile. They run once, whatever the dialog returns; cancelled there,
// the photo stays as uploaded, without set or link.
AfterUpload FinishBehindProgress(const ProgressPlace& place, const ui::RunState& run,
                                 const AfterUploadChoices& choices, desktop::IClipboard* clipboard);

// Places one Unicode text on the clipboard, both steps on the calling thread (for steps that
// ran without a progress dialog); false when it could not be placed.
bool PutTextOnClipboard(desktop::IClipboard* clipboard, const std::string& text);

}  // namespace app
