#include "ui/message_boxes.h"

#include <QMessageBox>

#include "ui/dialog_framework.h"

namespace ui {
namespace {

QMessageBox::Icon ToQtIcon(flickr::MessageIcon icon) {
  switch (icon) {
    case flickr::MessageIcon::Information:
      return QMessageBox::Information;
    case flickr::MessageIcon::Exclamation:
      return QMessageBox::Warning;
    case flickr::MessageIcon::Error:
      return QMessageBox::Critical;
    case flickr::MessageIcon::None:
      break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

void QtMessageBoxes::ShowMessage(const std::string& text, const std::string& caption,
                                 flickr::MessageIcon icon, flickr::OwnerWindow owner) {
  const std::string& title = caption.empty() ? std::string(kProgramTitle) : caption;
  QWidget* parent = owner ? owner->Window() : nullptr;
  QMessageBox box(ToQtIcon(icon), QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  // Service error messages are shown as they came, never interpreted as markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace ui
