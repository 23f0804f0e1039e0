#pragma once

#include <memory>
#include <string>

#include "desktop/services.h"
#include "flickr/progress.h"

namespace ui {

class CDialog;

// The window that owns a message box or a dialog: one of the application's dialogs, or none.
using OwnerWindow = CDialog*;

// One rule for every message box: Error when something the user asked for did not happen (or
// happened only in part), Information when it tells how things went or what comes next.
enum class MessageIcon { Information, Error };

// Message boxes with an OK button. The application shows real ones; tests record them.
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // An empty caption means the program's title.
  virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                           OwnerWindow owner) = 0;
};

// Runs progress dialogs around a worker (see flickr/progress.h for what a worker may do).
class IProgressDialogs {
 public:
  virtual ~IProgressDialogs() = default;

  // Runs the dialog modally with that caption around worker, which gets userData through its
  // context; returns a flickr::ProgressResult. No owner (nullptr) gives a dialog of its own.
  virtual int RunProgressDialog(OwnerWindow owner, std::shared_ptr<void> userData,
                                const std::string& caption, flickr::WorkerFunction worker) = 0;
};

}  // namespace ui
