#pragma once

#include <QFont>

#include "flickr/session.h"
#include "ui/dialog_framework.h"

namespace ui {

// Walks the user through the service's browser-based authorization in two phases: the first
// press asks for a frob and opens the authorization page; the second exchanges the frob for a
// token. Ends with IDOK only when the token was obtained; storing it is the caller's business.
class CFlickrAuthDlg : public CDialog {
 public:
  explicit CFlickrAuthDlg(flickr::CFlickrSession& session, CDialog* owner = nullptr);

  // 0: nothing asked yet, or the last attempt failed; 1: the page is open, the button continues.
  int m_authStarted = 0;
  QFont m_boldFont;

 protected:
  bool OnInitDialog() override;

 private:
  void OnAuthorize();
  void OnHelp();
  void ShowAuthorizationAddress();

  flickr::CFlickrSession& m_session;
  bool m_addressShown = false;
};

// Extra height, in dialog units, that the authorization address line adds to the dialog.
inline constexpr int kAuthAddressLineHeight = 12;

}  // namespace ui
