#pragma once

#include <QFont>
#include <QObject>
#include <chrono>
#include <memory>
#include <string>

#include "flickr/oauth_callback.h"
#include "flickr/session.h"
#include "ui/dialog_framework.h"

namespace ui {

// Walks the user through the service's browser-based authorization in two phases: the first
// press asks for a frob (under OAuth: a request token) and opens the authorization page; the
// second exchanges it for a token. Ends with IDOK only when the token was obtained; storing it
// is the caller's business.
//
// Under OAuth the browser is sent back to a one-shot receiver on 127.0.0.1, and the second
// phase completes by itself the moment it arrives (Continue does the same by hand). When the
// receiver cannot listen, the service shows a code instead, which the user types into a box
// that appears above the buttons.
class CFlickrAuthDlg : public CDialog {
 public:
  explicit CFlickrAuthDlg(flickr::CFlickrSession& session, CDialog* owner = nullptr);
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
  void ShowFailure(res::StringId plain, res::StringId withReason);

  flickr::CFlickrSession& m_session;
  bool m_addressShown = false;
  bool m_outOfBand = false;
  int m_addedHeight = 0;  // dialog units
  int m_grownPixels = 0;  // what texts grew to fit, in pixels
  // Receives the receiver's wake-up on the UI thread. Declared before the receiver, so the
  // receiver (whose thread sends the wake-up) is stopped before this goes.
  std::unique_ptr<QObject> m_relay;
  std::unique_ptr<flickr::OAuthCallbackReceiver> m_receiver;
};

// Extra height, in dialog units, that the authorization address line adds to the dialog.
inline constexpr int kAuthAddressLineHeight = 16;
// The same for the line that says no browser could be started (more when its text wraps).
inline constexpr int kAuthNoticeLineHeight = 10;
// The same for the line with the code box.
inline constexpr int kAuthCodeLineHeight = 14;

}  // namespace ui
