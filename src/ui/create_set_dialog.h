#pragma once

#include <string>

#include "ui/platform.h"
#include "resources/string_table.h"
#include "ui/dialog_framework.h"

namespace ui {

// Asks for the title and an optional description of a new set. The set is created later, by the
// upload, around the uploaded photo; this dialog calls nothing on the service.
class CFlickrCreateSetDlg : public CDialog {
 public:
  CFlickrCreateSetDlg(const res::StringTable& strings, IMessageBoxes* messageBoxes,
                      CDialog* owner = nullptr);

  std::string m_title;        // never empty after IDOK
  std::string m_description;  // may be empty and may hold line breaks

 protected:
  void DoDataExchange(CDataExchange& dx) override;

 private:
  void OnCreateSet();

  const res::StringTable& m_strings;
  IMessageBoxes* m_messageBoxes;
};

}  // namespace ui
