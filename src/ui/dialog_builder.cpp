#include "ui/dialog_builder.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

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
      return new QGroupBox(text, &parent);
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

// Radio buttons form a group from one that starts a group to the next one that does.
void GroupRadioButtons(QDialog& window, const DialogTemplate& dialog,
                       const TemplateControls& controls) {
  QButtonGroup* group = nullptr;
  for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
    const ControlTemplate& control = dialog.controls[i];
    if (control.kind != ControlKind::AutoRadioButton) continue;
    if (!group || (control.flags & kStartsGroup)) {
      group = new QButtonGroup(&window);
      group->setExclusive(true);
    }
    group->addButton(qobject_cast<QAbstractButton*>(controls.ordered[i].second), control.id);
  }
}

}  // namespace

DialogUnits DialogBaseUnits(const QFont& font) {
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(kLetters);
  return DialogUnits{(width / 26 + 1) / 2, metrics.height()};
}

QRect MapDialogRect(const DialogUnits& units, int x, int y, int cx, int cy) {
  return QRect(MulDivRound(x, units.baseX, 4), MulDivRound(y, units.baseY, 8),
               MulDivRound(cx, units.baseX, 4), MulDivRound(cy, units.baseY, 8));
}

QRect MapDialogRect(const DialogUnits& units, const ControlTemplate& control) {
  return MapDialogRect(units, control.x, control.y, control.cx, control.cy);
}

QFont DialogFont(const DialogTemplate& dialog) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (dialog.fontFace != "MS Shell Dlg") font.setFamily(ToQString(dialog.fontFace));
  font.setPointSize(dialog.pointSize);
  font.setBold(false);
  font.setItalic(false);
  return font;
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
  const QFont font = DialogFont(dialog);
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
  return controls;
}

}  // namespace ui
