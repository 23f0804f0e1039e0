#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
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
// font's height, rounded up. Dialogs therefore keep their proportions with any font and scale.
DialogUnits DialogBaseUnits(const QFont& font);

// A rectangle in dialog units converted to pixels, rounding the way dialog templates always have.
QRect MapDialogRect(const DialogUnits& units, int x, int y, int cx, int cy);
QRect MapDialogRect(const DialogUnits& units, const ControlTemplate& control);

// The font a template asks for: the desktop's general UI font at the desktop's own size ("MS Shell
// Dlg" 8 pt was the desktop's font and size when the templates were drawn); a template asking
// for another size keeps its proportion to the desktop's.
QFont DialogFont(const DialogTemplate& dialog);

// The font, made smaller when the dialog would not fit into room (no smaller than
// kSmallestDialogPointSize). An empty room takes the font as it is.
inline constexpr double kSmallestDialogPointSize = 6.0;
QFont FitDialogFont(const DialogTemplate& dialog, QFont font, const QSize& room);

// The room a window's client area has on its screen: the screen's available area less the
// window manager's frame around it. Empty without a screen.
QSize RoomOnScreen(const QWidget& window);

// The controls of a template as created inside one window.
struct TemplateControls {
  DialogUnits units;
  // Every control in tab order, with its id (IDC_STATIC for the anonymous ones).
  std::vector<std::pair<int, QWidget*>> ordered;
  // The first control of each id other than IDC_STATIC.
  std::map<int, QWidget*> byId;

  QWidget* Find(int id) const;
};

// Creates the controls of a template inside a dialog window: font (fitted to the window's screen),
// caption, fixed client size, positions, tab order, mnemonic buddies, radio groups and the
// default button. Usable for any QDialog, whether or not a CDialog drives it.
TemplateControls CreateTemplateControls(QDialog& window, const DialogTemplate& dialog);

// Creates one control of a template kind inside a window, at its place; the caller inserts it
// into the tab order. Used for controls a dialog adds at run time.
QWidget* CreateControl(QWidget& parent, const ControlTemplate& control, const DialogUnits& units);

// The height a word-wrapping static needs to show all of its text at its width.
int TextHeightAtWidth(const QWidget& label);

// Text with the "&" mnemonic markers removed ("&&" stays a single "&").
QString StripMnemonics(const QString& text);

}  // namespace ui
