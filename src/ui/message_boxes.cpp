#include "ui/message_boxes.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <algorithm>

#include "ui/dialog_framework.h"

namespace ui {
namespace {

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Error:
      return QMessageBox::Critical;
  }
  return QMessageBox::Information;
}

// The width a title bar needs to show the caption whole: window managers draw it in a bold
// font, with the window's icon and buttons beside it (up to three font heights on each side).
int TitleBarWidth(const QMessageBox& box) {
  QFont font = box.font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(box.windowTitle()) + 6 * metrics.height();
}

// A box for a short text would be narrower than its title bar needs, and the window manager
// would cut the caption short. The box sizes itself to its layout, so the layout gets a line
// as wide as the title (never wider than the screen).
void MakeRoomForTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  int width = TitleBarWidth(box);
  if (const QScreen* screen = box.screen())
    width = std::min(width, screen->availableSize().width());
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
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
  MakeRoomForTitle(box);
  box.exec();
}

}  // namespace ui
