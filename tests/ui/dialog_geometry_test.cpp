#include <QDialog>
#include <QFont>
#include <QLabel>

#include "ui/dialog_builder.h"
#include "ui/dialog_framework.h"
#include "ui/dialog_test_support.h"

namespace ui {
namespace {

struct PlacedControl {
  int templateId;
  int controlId;
  int x, y, cx, cy;    // dialog units, as the templates give them
  QRect pixelsAt7x13;  // the same for base units 7 x 13 (DejaVu Sans 8 pt at 96 dpi)
};

const PlacedControl kPlaced[] = {
    {IDD_SKYLOFT_DIALOG, IDC_CHANGE_AUTHORIZATION, 287, 16, 92, 17, QRect(502, 26, 161, 28)},
    {IDD_SKYLOFT_DIALOG, IDC_PREVIEW_BOX, 18, 58, 80, 57, QRect(32, 94, 140, 93)},
    {IDD_SKYLOFT_DIALOG, IDC_SET_LIST, 192, 107, 128, 13, QRect(336, 174, 224, 21)},
    {IDD_SKYLOFT_DIALOG, IDC_UPLOAD, 209, 274, 56, 16, QRect(366, 445, 98, 26)},
    {IDD_SKYLOFT_DIALOG, ID_HELP, 329, 274, 56, 16, QRect(576, 445, 98, 26)},
    {IDD_SKYLOFT_DIALOG, IDC_SAFETY_LEVEL, 264, 151, 116, 13, QRect(462, 245, 203, 21)},
    {IDD_FLICKR_AUTH, IDC_AUTH_HEADING, 24, 17, 204, 20, QRect(42, 28, 357, 33)},
    {IDD_FLICKR_AUTH, IDC_AUTH_STATUS, 86, 70, 150, 10, QRect(151, 114, 263, 16)},
    {IDD_FLICKR_AUTH, IDHELP, 167, 90, 77, 16, QRect(292, 146, 135, 26)},
    {IDD_CREATE_SET, IDC_DESCRIPTION, 52, 50, 108, 35, QRect(91, 81, 189, 57)},
    {IDD_CREATE_SET, IDOK, 54, 97, 50, 14, QRect(95, 158, 88, 23)},
    {IDD_UPLOAD_PROGRESS, IDCANCEL, 85, 64, 50, 14, QRect(149, 104, 88, 23)},
    {IDD_UPLOAD_PROGRESS, IDC_UPLOAD_PROGRESS, 31, 41, 158, 8, QRect(54, 67, 277, 13)},
    {IDD_UPLOAD_PROGRESS, IDC_UPLOAD_STATUS, 7, 25, 208, 8, QRect(12, 41, 364, 13)},
};

TEST(DialogGeometryTest, BaseUnitsOfAKnownFont) {
  testing::TestApplication();
  QFont font("DejaVu Sans");
  font.setPointSize(8);
  const DialogUnits units = DialogBaseUnits(font);
  EXPECT_EQ(units.baseX, 7);
  EXPECT_EQ(units.baseY, 13);
}

TEST(DialogGeometryTest, DialogUnitsConvertWithRounding) {
  for (const PlacedControl& placed : kPlaced) {
    SCOPED_TRACE(placed.controlId);
    EXPECT_EQ(MapDialogRect({7, 13}, placed.x, placed.y, placed.cx, placed.cy),
              placed.pixelsAt7x13);
  }
}

// Each template's controls land where their dialog units say, for the font the dialog uses.
TEST(DialogGeometryTest, ControlsLandWhereTheirTemplateSays) {
  testing::TestApplication();
  for (int templateId :
       {IDD_SKYLOFT_DIALOG, IDD_FLICKR_AUTH, IDD_CREATE_SET, IDD_UPLOAD_PROGRESS}) {
    SCOPED_TRACE(templateId);
    const DialogTemplate* dialog = FindDialogTemplate(templateId);
    ASSERT_NE(dialog, nullptr);
    QDialog window;
    const TemplateControls controls = CreateTemplateControls(window, *dialog);
    const DialogUnits units = DialogBaseUnits(DialogFont(*dialog));
    EXPECT_EQ(controls.units.baseX, units.baseX);
    EXPECT_EQ(controls.units.baseY, units.baseY);
    EXPECT_EQ(window.size(), MapDialogRect(units, 0, 0, dialog->cx, dialog->cy).size());
    EXPECT_EQ(window.windowTitle().toStdString(), dialog->caption);
    for (const PlacedControl& placed : kPlaced) {
      if (placed.templateId != templateId) continue;
      QWidget* widget = controls.Find(placed.controlId);
      ASSERT_NE(widget, nullptr) << placed.controlId;
      const QRect expected = MapDialogRect(units, placed.x, placed.y, placed.cx, placed.cy);
      if (qobject_cast<QLabel*>(widget)) {
        // A label may give the label before it a few pixels of its left for that one's text.
        EXPECT_GE(widget->x(), expected.x()) << placed.controlId;
        EXPECT_LE(widget->x(), expected.x() + units.baseX) << placed.controlId;
        EXPECT_EQ(widget->geometry().right(), expected.right()) << placed.controlId;
        EXPECT_EQ(widget->y(), expected.y()) << placed.controlId;
        EXPECT_EQ(widget->height(), expected.height()) << placed.controlId;
      } else {
        EXPECT_EQ(widget->geometry(), expected) << placed.controlId;
      }
    }
  }
}

}  // namespace
}  // namespace ui
