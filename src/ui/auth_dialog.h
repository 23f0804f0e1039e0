#pragma once

#include <QFont>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "flickr/oauth_callback.h"
#include "flickr/session.h"
#include "ui/background_call.h"
#include "ui/dialog_framework.h"
#include "ui/platform.h"
#include "ui/run_state.h"

namespace ui {

// What the authorization dialog reaches outside itself.
struct AuthDialogServices {
  IMessageBoxes* messageBoxes = nullptr;
  desktop::IWebPages* webPages = nullptr;
};

// Walks the user through the service's browser-based authorization in two phases: the first
// press asks for a frob (under OAuth: a request token) and opens the authorization page; the
// second exchanges it for a token. The service's answers are awaited off the window's thread:
// the window stays responsive and Cancel ends it at once. Ends with IDOK only when the grant was
// obtained, which is then the run's (its token and user); storing it is the caller's business.
//
// Under OAuth the browser is sent back to a one-shot receiver on 127.0.0.1, and the second
// phase completes by itself the moment it arrives (Continue does the same by hand). When the
// receiver cannot listen, the service shows a code instead, which the user types into a box
// that appears above the buttons.
class CFlickrAuthDlg : public CDialog {
 public:
  CFlickrAuthDlg(RunState& run, AuthDialogServices services, CDialog* owner = nullptr);
  ~CFlickrAuthDlg() override;

  // 0: nothing asked yet, or the last attempt failed; 1: the page is open, the button continues.
  int m_authStarted = 0;
  QFont m_boldFont;

  // Under OAuth: how long the receiver waits for the browser. When it runs out, the dialog goes
  // back to phase one.
  std::chrono::milliseconds m_callbackLifetime = std::chrono::minutes(15);

  // Under OAuth: the code box is shown because no callback can arrive.
  bool IsOutOfBand() const { return m_outOfBand; }
  // Under OAuth: the receiver the browser returns to; null without one.
  flickr::OAuthCallbackReceiver* CallbackReceiver() const { return m_receiver.get(); }
  // A step waits for the service's answer, or for the program that opens the page.
  bool IsWaitingForService() const { return m_call.IsBusy(); }
  // The authorization page's address, once a step has made one.
  const std::string& AuthorizationPageUrl() const { return m_pageUrl; }

 protected:
  bool OnInitDialog() override;

 private:
  void OnAuthorize();
  void OnHelp();
  void OnCopyAddress();
  void ShowAuthorizationAddress();
  void StartOAuth();
  void ContinueOAuth();
  void OnCallbackFinished();
  void ShowPhaseOne();
  void ShowCodeBox();
  void StopReceiver();
  // Makes room for a line of controls below the status line (and any line added before) and
  // returns its top, in dialog units: the buttons move down, the frame and the window grow.
  int AddLineAboveButtons(int height);
  // Adds a control of such a line, below whatever texts grew to fit.
  QWidget* AddLineControl(const ControlTemplate& control);
  void ShowAuthStarted(const std::string& explanation);
  // The failure's message: with the reason the session recorded, when no message has given it.
  void ShowFailure(const flickr::CallError& error, res::StringId plain, res::StringId withReason);
  void ShowMessage(const std::string& text, MessageIcon icon);
  // Runs work off the window's thread; what it returns runs on the window's thread, unless the
  // dialog has ended by then. The Authorize button waits meanwhile.
  void RunOffWindow(BackgroundCall<std::function<void()>>::Work work);
  // Runs a service step off the window's thread; done gets its outcome on the window's thread,
  // unless the dialog has ended by then. The Authorize button waits meanwhile.
  template <typename T>
  void CallService(std::function<flickr::Outcome<T>(const flickr::CFlickrSession&)> step,
                   std::function<void(flickr::Outcome<T>)> done);
  void OnFrob(flickr::Outcome<std::string> frob);
  void OnGrant(flickr::Outcome<flickr::Grant> grant);
  void OnOAuthRequest(flickr::Outcome<flickr::OAuthRequest> request);
  // Opens the page in the browser off the window's thread, then runs then on it, with
  // whether a program took the page known.
  void OpenAuthorizationPage(const std::string& url, std::function<void()> then);
  const res::StringTable& Strings() const { return m_run.strings; }
  bool IsOAuth() const { return m_run.credentials.scheme == flickr::AuthScheme::OAuth; }

  RunState& m_run;
  AuthDialogServices m_services;
  std::string m_frob;
  flickr::OAuthRequest m_oauthRequest;
  std::string m_pageUrl;
  bool m_pageOpened = false;
  bool m_addressShown = false;
  bool m_outOfBand = false;
  int m_addedHeight = 0;  // dialog units
  int m_grownPixels = 0;  // what texts grew to fit, in pixels
  // The step under way. Its result reaches the window's thread through the same inbox as the
  // receiver's wake-up.
  BackgroundCall<std::function<void()>> m_call;
  // Receives the receiver's wake-up on the UI thread. Declared before the receiver, so the
  // receiver (whose thread sends the wake-up) is stopped before the inbox goes.
  ResultInbox m_inbox;
  std::unique_ptr<flickr::OAuthCallbackReceiver> m_receiver;
  // Sees Enter in the code box.
  std::unique_ptr<QObject> m_codeKeys;
};

// Extra height, in dialog units, that the authorization address line adds to the dialog.
inline constexpr int kAuthAddressLineHeight = 16;
// The same for the line that says no browser could be started (more when its text wraps).
inline constexpr int kAuthNoticeLineHeight = 10;
// The same for the line with the code box.
inline constexpr int kAuthCodeLineHeight = 14;

}  // namespace ui
