#include "ui/create_set_dialog.h"

namespace ui {

CFlickrCreateSetDlg::CFlickrCreateSetDlg(const res::StringTable& strings,
                                         IMessageBoxes* messageBoxes, CDialog* owner)
    : CDialog(IDD_CREATE_SET, owner), m_strings(strings), m_messageBoxes(messageBoxes) {
  OnCommand(IDOK, [this] { OnCreateSet(); });
}

void CFlickrCreateSetDlg::DoDataExchange(CDataExchange& dx) {
  DDX_Text(dx, IDC_TITLE, m_title);
  DDX_Text(dx, IDC_DESCRIPTION, m_description);
}

void CFlickrCreateSetDlg::OnCreateSet() {
  UpdateData(true);
  // Blanks make a title: the user may want exactly that, and the service accepts it.
  if (!m_title.empty()) {
    OnOK();
    return;
  }
  if (m_messageBoxes) {
    m_messageBoxes->ShowMessage(m_strings.Load(res::IDS_TITLE_REQUIRED), {}, MessageIcon::Error,
                                this);
  }
}

}  // namespace ui
