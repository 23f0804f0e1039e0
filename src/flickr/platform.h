#pragma once

#include <string>

namespace ui {
class CDialog;
class CSkyloftDlg;
}  // namespace ui

namespace flickr {

// The window that owns a message box or a dialog: one of the application's dialogs, or none.
// The Flickr client never looks inside it; the UI that implements the services below does.
using OwnerWindow = ui::CDialog*;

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

}  // namespace flickr
