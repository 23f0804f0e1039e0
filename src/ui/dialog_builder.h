#pragma once

#include <QFont>
#include <QRect>
#include <map>
#include <vector>

#include "ui/dialog_templates.h"

class QDialog;
class QWidget;

namespace ui {

// The dialog base units of a font: pixels per 4 horizontal and per 8 vertical dialog units.
struct DialogUnits {
  int baseX = 0;
  int baseY = 0;
};

// Horizontal base = the rounded average width of the font's 52 Latin letters; vertical base = the
// font's height. Dialogs therefore keep their proportions with any font and scale.
DialogUnits DialogBaseUnits(const QFont& font);

// A rectangle in dialog units converted to pixels, rounding the way dialog templates always have.
QRect MapDialogRect(const DialogUnits& units, int x, int y, int cx, int cy);
QRect MapDialogRect(const DialogUnits& units, const ControlTemplate& control);

// The font a template asks for. "MS Shell Dlg" is the desktop's general UI font family.
QFont DialogFont(const DialogTemplate& dialog);

// The controls of a template as created inside one window.
struct TemplateControls {
  DialogUnits units;
  // Every control in tab order, with its id (IDC_STATIC for the anonymous ones).
  std::vector<std::pair<int, QWidget*>> ordered;
  // The first control of each id other than IDC_STATIC.
  std::map<int, QWidget*> byId;

  QWidget* Find(int id) const;
};

// Creates the controls of a template inside a dialog window: font, caption, fixed client size,
// positions, tab order, mnemonic buddies, radio groups and the default button. Usable for any
// QDialog, whether or not a CDialog drives it.
TemplateControls CreateTemplateControls(QDialog& window, const DialogTemplate& dialog);

// Creates one control of a template kind inside a window, at its place; the caller inserts it
// into the tab order. Used for controls a dialog adds at run time.
QWidget* CreateControl(QWidget& parent, const ControlTemplate& control, const DialogUnits& units);

// Text with the "&" mnemonic markers removed ("&&" stays a single "&").
QString StripMnemonics(const QString& text);

}  // namespace ui
