#include "ui/dialog_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace ui {
namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Dialog-unit conversion rounds to the nearest pixel, halves away from zero.
int MulDivRound(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

// What the window manager's frame (title bar, borders) adds around a client area, generously.
constexpr QSize kWindowFrameAllowance(16, 64);

// A group box drawn the way the templates place them: the frame's top line runs through the
// middle of the title, so controls placed just below the title sit inside the frame. Qt's own
// styles put the title above the frame line instead, which pushes the frame onto the controls.
class TemplateGroupBox final : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int line = metrics.height() / 2;
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(0.5, line + 0.5, width() - 1.0, height() - line - 1.0));
    if (title().isEmpty()) return;
    const int indent = metrics.averageCharWidth();
    const int gap = metrics.horizontalAdvance(QLatin1Char(' ')) / 2 + 1;
    const int textWidth = metrics.horizontalAdvance(StripMnemonics(title()));
    const QRect band(indent, 0, std::min(textWidth + 2 * gap, width() - 2 * indent),
                     metrics.height());
    painter.fillRect(band, palette().brush(backgroundRole()));
    style()->drawItemText(&painter, band, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), title(), QPalette::WindowText);
  }
};

// The height of the mark (box or circle) a check box or radio button draws, centred on its
// height; 0 for other controls.
int MarkHeight(const QWidget& widget) {
  if (qobject_cast<const QCheckBox*>(&widget))
    return widget.style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &widget);
  if (qobject_cast<const QRadioButton*>(&widget))
    return widget.style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, &widget);
  return 0;
}

// A template's check box or radio button is as tall as a line of text. The style's mark does not
// shrink with the font, so a dialog shrunk to fit a small screen (or a large scale factor) would
// cut it off at the top and bottom: such a control grows to the mark's height, as much above as
// below, which keeps its text on its line.
void MakeRoomForTheMark(QWidget& widget) {
  const QRect place = widget.geometry();
  const int missing = MarkHeight(widget) - place.height();
  if (missing > 0)
    widget.setGeometry(place.x(), place.y() - missing / 2, place.width(), place.height() + missing);
}

bool TakesFocus(ControlKind kind) {
  return kind != ControlKind::Static && kind != ControlKind::GroupBox &&
         kind != ControlKind::ProgressBar;
}

QWidget* CreateStatic(QWidget& parent, const ControlTemplate& control) {
  auto* label = new QLabel(&parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  const Qt::Alignment horizontal = (control.flags & kCentred) ? Qt::AlignHCenter : Qt::AlignLeft;
  label->setAlignment(horizontal | Qt::AlignTop);
  label->setText(ToQString(control.text));
  return label;
}

QWidget* CreateWidget(QWidget& parent, const ControlTemplate& control) {
  const QString text = ToQString(control.text);
  switch (control.kind) {
    case ControlKind::Static:
      return CreateStatic(parent, control);
    case ControlKind::GroupBox:
      return new TemplateGroupBox(text, &parent);
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(text, &parent);
      return edit;
    }
    case ControlKind::MultiLineEdit: {
      auto* edit = new QPlainTextEdit(text, &parent);
      edit->setTabChangesFocus(true);
      return edit;
    }
    case ControlKind::DropDownList: {
      auto* combo = new QComboBox(&parent);
      combo->setEditable(false);
      return combo;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
      auto* button = new QPushButton(text, &parent);
      button->setAutoDefault(true);
      button->setDefault(control.kind == ControlKind::DefPushButton);
      return button;
    }
    case ControlKind::AutoCheckBox:
      return new QCheckBox(text, &parent);
    case ControlKind::AutoRadioButton:
      return new QRadioButton(text, &parent);
    case ControlKind::ProgressBar: {
      auto* bar = new QProgressBar(&parent);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
    case ControlKind::SelectableText: {
      auto* edit = new QLineEdit(text, &parent);
      edit->setReadOnly(true);
      edit->setFrame(false);
      edit->setStyleSheet("QLineEdit { background: transparent; }");
      return edit;
    }
  }
  return new QWidget(&parent);
}

// A static's mnemonic moves the focus to the next control in tab order that takes the focus.
void SetMnemonicBuddies(const DialogTemplate& dialog, const TemplateControls& controls) {
  const auto& list = dialog.controls;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].kind != ControlKind::Static) continue;
    auto* label = qobject_cast<QLabel*>(controls.ordered[i].second);
    if (!label || !label->text().contains('&')) continue;
    QWidget* buddy = nullptr;
    for (std::size_t j = i + 1; j < list.size() && !buddy; ++j) {
      if (TakesFocus(list[j].kind)) buddy = controls.ordered[j].second;
    }
    if (buddy) {
      label->setBuddy(buddy);
    } else {
      label->setText(StripMnemonics(label->text()));
    }
  }
}

// Tab into a group of radio buttons lands on its checked button (on the first while none is),
// as in the dialogs the templates come from; the arrow keys reach the others. Qt would land on
// whichever button of the group last had the focus: a button gets it without being checked when
// a mouse press on it is let go beside it, and Qt makes it the group's one stop on focus in.
void MakeTheCheckedButtonTheTabStop(const QButtonGroup& group) {
  const QList<QAbstractButton*> buttons = group.buttons();
  QAbstractButton* stop = group.checkedButton();
  if (!stop && !buttons.isEmpty()) stop = buttons.first();
  for (QAbstractButton* button : buttons) {
    const int policy = button->focusPolicy();
    button->setFocusPolicy(
        Qt::FocusPolicy(button == stop ? policy | Qt::TabFocus : policy & ~Qt::TabFocus));
  }
}

// Radio buttons form a group from one that starts a group to the next one that does.
void GroupRadioButtons(QDialog& window, const DialogTemplate& dialog,
                       const TemplateControls& controls) {
  QButtonGroup* group = nullptr;
  std::vector<QButtonGroup*> groups;
  for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
    const ControlTemplate& control = dialog.controls[i];
    if (control.kind != ControlKind::AutoRadioButton) continue;
    if (!group || (control.flags & kStartsGroup)) {
      group = new QButtonGroup(&window);
      group->setExclusive(true);
      groups.push_back(group);
    }
    group->addButton(qobject_cast<QAbstractButton*>(controls.ordered[i].second), control.id);
  }
  for (QButtonGroup* made : groups) {
    MakeTheCheckedButtonTheTabStop(*made);
    QObject::connect(made, &QButtonGroup::buttonToggled, made,
                     [made] { MakeTheCheckedButtonTheTabStop(*made); });
    // Qt makes a button that gets the focus the group's one stop, checked or not; once the focus
    // has left it (focusChanged comes after the focus events), the stop is the checked one again.
    QObject::connect(qApp, &QApplication::focusChanged, made, [made](QWidget* old, QWidget*) {
      auto* button = qobject_cast<QAbstractButton*>(old);
      if (button && button->group() == made) MakeTheCheckedButtonTheTabStop(*made);
    });
  }
}

// The width a label of one line, a check box or a radio button needs for its whole text; 0 for
// other controls and for labels of several lines, which wrap.
int WidthForText(const QWidget& widget, const DialogUnits& units) {
  if (auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (label->text().isEmpty() || widget.height() >= 2 * units.baseY) return 0;
    const qreal advance =
        QFontMetricsF(widget.font()).horizontalAdvance(StripMnemonics(label->text()));
    return static_cast<int>(std::ceil(advance));
  }
  if (qobject_cast<const QCheckBox*>(&widget) || qobject_cast<const QRadioButton*>(&widget))
    return widget.sizeHint().width();
  return 0;
}

// Fonts differ in their proportions: a text that the template's box held with the font it was
// drawn for may need a little more width with the desktop's. Such a control grows to the right,
// into free room only: up to the next control on its line, the inside of its frame, or the
// dialog's margin. A label next on the line whose own text leaves it room gives some of it up.
void WidenControlsToTheirTexts(QDialog& window, const TemplateControls& controls) {
  // Two dialog units, the least room Windows dialogs leave between a text and a line.
  const int gap = std::max(1, MapDialogRect(controls.units, 0, 0, 2, 0).width());
  for (const auto& [id, widget] : controls.ordered) {
    const int needed = WidthForText(*widget, controls.units);
    if (needed <= widget->width()) continue;
    const QRect place = widget->geometry();
    int limit = window.width() - MapDialogRect(controls.units, 0, 0, 7, 0).width();
    QWidget* next = nullptr;
    for (const auto& [otherId, other] : controls.ordered) {
      if (other == widget || other->isHidden()) continue;
      const QRect there = other->geometry();
      const bool sameLine = there.top() <= place.bottom() && there.bottom() >= place.top();
      if (!sameLine) continue;
      if (qobject_cast<QGroupBox*>(other) && there.contains(place)) {
        limit = std::min(limit, there.right() - gap);
      } else if (there.left() > place.right() && there.left() - gap < limit) {
        limit = there.left() - gap;
        next = other;
      }
    }
    const int missing = place.left() + needed - limit;
    if (missing > 0 && qobject_cast<QLabel*>(next)) {
      const int spare = next->width() - WidthForText(*next, controls.units);
      const int shift = std::min(missing, spare);
      if (shift > 0) {
        next->setGeometry(next->geometry().adjusted(shift, 0, 0, 0));
        limit += shift;
      }
    }
    const int width = std::min(needed, limit - place.left());
    if (width > widget->width()) widget->resize(width, place.height());
  }
}

}  // namespace

DialogUnits DialogBaseUnits(const QFont& font) {
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(kLetters);
  // The height rounded up, not to the nearest pixel: a one-line static shows its whole text.
  const int height = static_cast<int>(std::ceil(QFontMetricsF(font).height()));
  return DialogUnits{(width / 26 + 1) / 2, height};
}

QRect MapDialogRect(const DialogUnits& units, int x, int y, int cx, int cy) {
  return QRect(MulDivRound(x, units.baseX, 4), MulDivRound(y, units.baseY, 8),
               MulDivRound(cx, units.baseX, 4), MulDivRound(cy, units.baseY, 8));
}

QRect MapDialogRect(const DialogUnits& units, const ControlTemplate& control) {
  return MapDialogRect(units, control.x, control.y, control.cx, control.cy);
}

QFont DialogFont(const DialogTemplate& dialog) {
  // The application font is the desktop's general font (the platform theme's), unless the user
  // chose another for the program.
  QFont font = QApplication::font();
  if (dialog.fontFace != "MS Shell Dlg") font.setFamily(ToQString(dialog.fontFace));
  constexpr int kTemplateDesktopPointSize = 8;
  if (dialog.pointSize != kTemplateDesktopPointSize) {
    const double scale = static_cast<double>(dialog.pointSize) / kTemplateDesktopPointSize;
    if (font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * scale);
    else
      font.setPixelSize(std::max(1, static_cast<int>(font.pixelSize() * scale + 0.5)));
  }
  font.setBold(false);
  font.setItalic(false);
  return font;
}

QFont FitDialogFont(const DialogTemplate& dialog, QFont font, const QSize& room) {
  if (room.isEmpty()) return font;
  // A pixel-sized font shrinks by pixels; the smallest size is the same either way at 96 dpi.
  const int smallestPixels = static_cast<int>(kSmallestDialogPointSize * 96.0 / 72.0 + 0.5);
  for (;;) {
    const QSize size = MapDialogRect(DialogBaseUnits(font), 0, 0, dialog.cx, dialog.cy).size();
    if (size.width() <= room.width() && size.height() <= room.height()) return font;
    if (font.pointSizeF() > 0) {
      if (font.pointSizeF() - 0.5 < kSmallestDialogPointSize) return font;
      font.setPointSizeF(font.pointSizeF() - 0.5);
    } else {
      if (font.pixelSize() - 1 < smallestPixels) return font;
      font.setPixelSize(font.pixelSize() - 1);
    }
  }
}

QSize RoomOnScreen(const QWidget& window) {
  const QWidget* parent = window.parentWidget() ? window.parentWidget()->window() : nullptr;
  QScreen* screen = parent ? parent->screen() : window.screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return (screen->availableGeometry().size() - kWindowFrameAllowance).expandedTo(QSize(1, 1));
}

int TextHeightAtWidth(const QWidget& label) {
  const auto* text = qobject_cast<const QLabel*>(&label);
  if (!text || text->text().isEmpty()) return 0;
  const QFontMetrics metrics(label.font());
  const int flags = Qt::TextWordWrap | Qt::TextShowMnemonic;
  const int lines =
      metrics.boundingRect(QRect(0, 0, label.width(), 1 << 20), flags, text->text()).height();
  // The leading below the last line is empty space; a one-line static is one font height tall.
  return lines - std::max(0, metrics.leading());
}

QString StripMnemonics(const QString& text) {
  QString result;
  result.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size())
      ++i;
    else if (text[i] == '&')
      continue;
    result += text[i];
  }
  return result;
}

QWidget* TemplateControls::Find(int id) const {
  const auto found = byId.find(id);
  return found == byId.end() ? nullptr : found->second;
}

QWidget* CreateControl(QWidget& parent, const ControlTemplate& control, const DialogUnits& units) {
  QWidget* widget = CreateWidget(parent, control);
  widget->setGeometry(MapDialogRect(units, control));
  MakeRoomForTheMark(*widget);
  if (control.flags & kBold) {
    QFont bold = widget->font();
    bold.setBold(true);
    widget->setFont(bold);
  }
  if (!TakesFocus(control.kind)) widget->setFocusPolicy(Qt::NoFocus);
  if (control.flags & kHidden) widget->hide();
  return widget;
}

TemplateControls CreateTemplateControls(QDialog& window, const DialogTemplate& dialog) {
  TemplateControls controls;
  const QFont font = FitDialogFont(dialog, DialogFont(dialog), RoomOnScreen(window));
  window.setFont(font);
  window.setWindowTitle(ToQString(dialog.caption));
  controls.units = DialogBaseUnits(font);
  window.setFixedSize(MapDialogRect(controls.units, 0, 0, dialog.cx, dialog.cy).size());

  QWidget* previous = nullptr;
  for (const ControlTemplate& control : dialog.controls) {
    QWidget* widget = CreateControl(window, control, controls.units);
    controls.ordered.emplace_back(control.id, widget);
    if (control.id != IDC_STATIC) controls.byId.emplace(control.id, widget);
    if (TakesFocus(control.kind)) {
      if (previous) QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
  }
  // Later controls lie on top; group boxes are frames and must not hide what they surround.
  for (const auto& [id, widget] : controls.ordered) {
    if (qobject_cast<QGroupBox*>(widget)) widget->lower();
  }
  SetMnemonicBuddies(dialog, controls);
  GroupRadioButtons(window, dialog, controls);
  WidenControlsToTheirTexts(window, controls);
  return controls;
}

}  // namespace ui
