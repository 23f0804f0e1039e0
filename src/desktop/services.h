#pragma once

// What the program asks of the desktop: web pages, the clipboard and notifications. The
// application supplies the real ones (this folder); tests supply their own.

#include <string>

namespace desktop {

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

}  // namespace desktop
