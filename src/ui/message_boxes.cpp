#include "ui/message_boxes.h"

#include <QMessageBox>

#include "ui/dialog_framework.h"

namespace ui {
namespace {

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Exclamation:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void QtMessageBoxes::ShowMessage(const std::string& text, const std::string& caption,
                                 MessageIcon icon, OwnerWindow owner) {
  const std::string& title = caption.empty() ? std::string(kProgramTitle) : caption;
  QWidget* parent = owner ? owner->Window() : nullptr;
  QMessageBox box(ToQtIcon(icon), QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  // Service error messages are shown as they came, never interpreted as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace ui
