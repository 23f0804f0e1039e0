#pragma once

#include <memory>
#include <string>

#include "flickr/progress.h"

namespace ui {

class CDialog;

// The window that owns a message box or a dialog: one of the application's dialogs, or none.
using OwnerWindow = CDialog*;

enum class MessageIcon { None, Information, Exclamation, Error };

// Message boxes with an OK button. The application shows real ones; tests record them.
class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // An empty caption means the program's title.
  virtual void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon,
                           OwnerWindow owner) = 0;
};

// Opens a web page in the user's browser and reports nothing back.
class IWebPages {
 public:
  virtual ~IWebPages() = default;
  virtual void OpenWebPage(const std::string& url) = 0;
  // The same, saying whether a program took the page (whether the user sees it is still the
  // user's to tell). Those that cannot know say it did.
  virtual bool TryOpenWebPage(const std::string& url) {
    OpenWebPage(url);
    return true;
  }
};

// Places one Unicode text on the clipboard.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  virtual bool PutText(const std::string& text) = 0;
  // Why the last PutText failed, for the user; empty when it succeeded or gave no reason.
  virtual std::string LastFailure() const { return {}; }
};

// One desktop notification: what happened, in a line and a few more.
struct Notification {
  std::string summary;
  std::string body;
  // The page an action of the notification opens; empty: no action.
  std::string actionUrl;
  std::string actionLabel;
  bool failure = false;
};

// Desktop notifications, which tell the user about an outcome without a window that waits for
// an answer. The application sends them to the desktop's notification server; tests record them.
// Sending never fails visibly and never waits: without a server nothing happens.
class INotifications {
 public:
  virtual ~INotifications() = default;
  // Whether a notification may reach anyone; the workflow fetches what only a notification
  // needs (the photo's page address) only then.
  virtual bool Available() const { return true; }
  virtual void Notify(const Notification& notification) = 0;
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
