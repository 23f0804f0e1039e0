#include "ui/auth_dialog.h"

#include <QDialog>
#include <QLineEdit>

namespace ui {

CFlickrAuthDlg::CFlickrAuthDlg(flickr::CFlickrSession& session, CDialog* owner)
    : CDialog(IDD_FLICKR_AUTH, owner), m_session(session) {
  OnCommand(IDC_AUTHORIZE, [this] { OnAuthorize(); });
  OnCommand(IDHELP, [this] { OnHelp(); });
}

bool CFlickrAuthDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (QWidget* heading = GetDlgItem(IDC_AUTH_HEADING)) {
    m_boldFont = heading->font();
    m_boldFont.setWeight(QFont::Bold);
    heading->setFont(m_boldFont);
    heading->update();
  }
  return true;
}

void CFlickrAuthDlg::OnAuthorize() {
  const res::StringTable& strings = m_session.m_strings;
  if (m_authStarted == 0) {
    if (!m_session.GetFrobAndAuthorize()) {
      m_session.ShowMessage(strings.Load(res::IDS_AUTH_FAILED), {}, flickr::MessageIcon::None,
                            this);
      return;
    }
    SetDlgItemText(IDC_AUTH_HEADING, strings.Load(res::IDS_AUTH_RETURN_HEADING));
    SetDlgItemText(IDC_AUTH_EXPLANATION, strings.Load(res::IDS_AUTH_RETURN_EXPLANATION));
    SetDlgItemText(IDC_AUTH_STATUS, strings.Load(res::IDS_AUTH_IN_PROGRESS));
    SetDlgItemText(IDC_AUTHORIZE, strings.Load(res::IDS_AUTH_CONTINUE));
    m_authStarted = 1;
    ShowAuthorizationAddress();
    return;
  }
  if (m_session.GetToken()) {
    EndDialog(IDOK);
    return;
  }
  m_session.ShowMessage(strings.Load(res::IDS_AUTH_INCOMPLETE), {}, flickr::MessageIcon::None,
                        this);
}

void CFlickrAuthDlg::OnHelp() {
  const std::string url = m_session.m_strings.Load(res::IDS_HELP_URL);
  if (!url.empty() && m_session.m_services.webPages)
    m_session.m_services.webPages->OpenWebPage(url);
}

// Desktops without a default browser open nothing; the address, selectable below the status
// line, lets the user take it to a browser by hand. The dialog grows to make room for it.
void CFlickrAuthDlg::ShowAuthorizationAddress() {
  const std::string& url = m_session.m_authPageUrl;
  if (url.empty() || !Window()) return;
  if (!m_addressShown) {
    const ControlTemplate line{IDC_AUTH_URL, ControlKind::SelectableText, "", 13, 82,
                               223,          kAuthAddressLineHeight};
    AddControl(line);
    const QRect grown = MapDialogRect(Units(), 0, 0, 0, kAuthAddressLineHeight);
    const int extra = grown.height();
    for (const int id : {IDC_AUTHORIZE, IDCANCEL, IDHELP}) {
      if (QWidget* button = GetDlgItem(id)) button->move(button->x(), button->y() + extra);
    }
    for (QObject* child : Window()->children()) {
      auto* frame = qobject_cast<QWidget*>(child);
      // The "Account Information" frame surrounds the new line.
      if (frame && frame->inherits("QGroupBox"))
        frame->resize(frame->width(), frame->height() + extra);
    }
    Window()->setFixedSize(Window()->width(), Window()->height() + extra);
    m_addressShown = true;
  }
  SetDlgItemText(IDC_AUTH_URL, url);
}

}  // namespace ui
