#pragma once

// What the program asks of the desktop: web pages, the clipboard and notifications. The
// application supplies the real ones (this folder); tests supply their own.

#include <string>

namespace desktop {

// Opens a web page in the user's browser.
class IWebPages {
 public:
  virtual ~IWebPages() = default;
  // Reports nothing back and returns without waiting for the program that shows the page, so a
  // window may call it.
  virtual void OpenWebPage(const std::string& url) = 0;
  // The same, saying whether a program took the page (whether the user sees it is still the
  // user's to tell). Those that cannot know say it did. It waits for the desktop's handler, so
  // it is called off the window's thread.
  virtual bool TryOpenWebPage(const std::string& url) {
    OpenWebPage(url);
    return true;
  }
};

// What placing a text off the window's thread came to.
enum class OffWindowPlacing { Placed, Failed, LeftToWindow };

// Places one Unicode text on the clipboard. A worker first calls PutTextOffWindow, which does
// what waits on another process (a helper that serves the text on its own); only when that
// leaves the text to the window's thread is PutText called there, while a window of the program
// is up, since some desktops give the clipboard only to a program with the keyboard focus.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // Any thread. Failed gives LastFailure its reason, as PutText does.
  virtual OffWindowPlacing PutTextOffWindow(const std::string&) {
    return OffWindowPlacing::LeftToWindow;
  }
  // The window's thread: the text that PutTextOffWindow left to it.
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
