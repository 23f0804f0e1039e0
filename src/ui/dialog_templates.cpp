/*
 * Holds the layouts of the program's dialogs as constant tables and finds a dialog, or a control
 * within one, by its id. Each entry of kTemplates views one of the control arrays above it through
 * a span, so nothing is copied or allocated. All of this has static storage, which is why the
 * lookups can hand out plain pointers that callers such as CDialog keep without owning them.
 */
#include "ui/dialog_templates.h"

#include <array>

namespace ui {
namespace {

using K = ControlKind;

// Each label stands directly before its field. The "&" letters are all different, and only J, Q
// and X are still free, so a new control can hardly get a mnemonic. kStartsGroup marks the first
// of the six clipboard choices and then "Private", which keeps Private and Public from joining the
// clipboard buttons; a new radio button has to be placed among its own group. The frames run from
// 7 to 7 + 378 = 385, which leaves the same margin of 7 in the width of 392.
constexpr std::array kOptionsControls{
    ControlTemplate{IDC_STATIC, K::GroupBox, "Flickr account information", 7, 7, 378, 32},
    ControlTemplate{IDC_STATIC, K::Static, "Authorized as:", 16, 19, 48, 8},
    ControlTemplate{IDC_ACCOUNT, K::Static, "Not authorized", 66, 19, 160, 8},
    ControlTemplate{IDC_CHANGE_AUTHORIZATION, K::PushButton, "Change Authori&zation...", 287, 16,
                    92, 17},
    ControlTemplate{IDC_STATIC, K::GroupBox, "Klipso capture information", 7, 42, 378, 83},
    ControlTemplate{IDC_PREVIEW_BOX, K::GroupBox, "", 18, 58, 80, 57},
    ControlTemplate{IDC_NO_PREVIEW, K::Static, "No capture preview available", 25, 79, 65, 19,
                    kCentred | kHidden},
    ControlTemplate{IDC_STATIC, K::Static, "T&itle:", 140, 53, 17, 8},
    ControlTemplate{IDC_TITLE, K::Edit, "", 192, 50, 188, 15},
    ControlTemplate{IDC_STATIC, K::Static, "Des&cription:", 140, 72, 39, 8},
    ControlTemplate{IDC_DESCRIPTION, K::Edit, "", 192, 69, 188, 15},
    ControlTemplate{IDC_STATIC, K::Static, "&Tags:", 140, 91, 19, 8},
    ControlTemplate{IDC_TAGS, K::Edit, "", 192, 88, 188, 15},
    ControlTemplate{IDC_STATIC, K::Static, "Ad&d to set:", 140, 109, 37, 8},
    ControlTemplate{IDC_SET_LIST, K::DropDownList, "", 192, 107, 128, 13},
    ControlTemplate{IDC_NEW_SET, K::PushButton, "&New Set...", 324, 106, 56, 16},
    // Between the capture's details and the choices below: what the upload is, and who finds it.
    ControlTemplate{IDC_LISTING_GROUP, K::GroupBox, "Flickr listing", 7, 129, 378, 40},
    ControlTemplate{IDC_STATIC, K::Static, "Content t&ype:", 16, 141, 116, 8},
    ControlTemplate{IDC_CONTENT_TYPE, K::DropDownList, "", 16, 151, 116, 13},
    ControlTemplate{IDC_STATIC, K::Static, "Visibi&lity in public searches:", 140, 141, 116, 8},
    ControlTemplate{IDC_SEARCH_VISIBILITY, K::DropDownList, "", 140, 151, 116, 13},
    // Every letter of its name is another control's already; Tab reaches it.
    ControlTemplate{IDC_STATIC, K::Static, "Safety level:", 264, 141, 116, 8},
    ControlTemplate{IDC_SAFETY_LEVEL, K::DropDownList, "", 264, 151, 116, 13},
    ControlTemplate{IDC_CLIPBOARD_GROUP, K::GroupBox, "Copy to Clipboard", 7, 173, 184, 98},
    ControlTemplate{IDC_CLIPBOARD_NONE, K::AutoRadioButton, "D&on't copy to Clipboard", 13, 185, 91,
                    10, kStartsGroup},
    ControlTemplate{IDC_CLIPBOARD_IMAGE_URL, K::AutoRadioButton, "I&mage URL", 13, 199, 51, 10},
    ControlTemplate{IDC_CLIPBOARD_PAGE_URL, K::AutoRadioButton, "Pa&ge URL", 13, 214, 47, 10},
    ControlTemplate{IDC_CLIPBOARD_HTML, K::AutoRadioButton, "&HTML for image", 13, 228, 65, 10},
    ControlTemplate{IDC_CLIPBOARD_MARKDOWN, K::AutoRadioButton, "Mar&kdown", 13, 242, 50, 10},
    ControlTemplate{IDC_CLIPBOARD_BBCODE, K::AutoRadioButton, "&BBCode", 13, 256, 45, 10},
    ControlTemplate{IDC_PRIVACY_GROUP, K::GroupBox, "Privacy settings", 196, 173, 189, 70},
    ControlTemplate{IDC_PRIVATE, K::AutoRadioButton, "Pri&vate", 205, 186, 39, 10, kStartsGroup},
    ControlTemplate{IDC_FRIENDS, K::AutoCheckBox, "Visible to f&riends", 221, 200, 68, 10},
    ControlTemplate{IDC_FAMILY, K::AutoCheckBox, "Visible to &family", 221, 213, 65, 10},
    ControlTemplate{IDC_PUBLIC, K::AutoRadioButton, "&Public", 205, 226, 34, 10},
    ControlTemplate{IDC_ALWAYS_DISPLAY, K::AutoCheckBox, "Al&ways display Klipso to Flickr options",
                    7, 276, 163, 12},
    ControlTemplate{IDC_SAVE_DEFAULTS, K::PushButton, "Save &Settings As Default", 288, 249, 97,
                    16},
    ControlTemplate{IDC_UPLOAD, K::DefPushButton, "&Upload", 209, 274, 56, 16},
    ControlTemplate{IDCANCEL, K::PushButton, "C&ancel", 269, 274, 56, 16},
    ControlTemplate{ID_HELP, K::PushButton, "H&elp", 329, 274, 56, 16},
};

// The explanation ends at 40 + 27 = 67, just above the status line at 70, so a longer text needs
// more height here or a call to GrowToFitText at run time. The buttons are 77 wide with gaps of 3:
// 7, 87 and 167. Help has the id IDHELP here but ID_HELP in the options dialog, so a handler must
// be registered for the one its own dialog uses.
constexpr std::array kAuthControls{
    ControlTemplate{IDC_STATIC, K::GroupBox, "Account Information", 7, 7, 236, 78},
    ControlTemplate{IDC_AUTH_HEADING, K::Static,
                    "Klipso to Flickr requires your authorization before it can upload images to "
                    "Flickr.",
                    24, 17, 204, 20, kCentred | kBold},
    ControlTemplate{IDC_AUTH_EXPLANATION, K::Static,
                    "Authorization takes place in your web browser.  When you see the \"success\" "
                    "page return to this window and click the Continue button to complete "
                    "Authorization and start uploading.",
                    13, 40, 223, 27},
    ControlTemplate{IDC_STATIC, K::Static, "Authorization status:", 13, 70, 68, 8},
    // Ends where the texts above it end, inside the frame.
    ControlTemplate{IDC_AUTH_STATUS, K::Static, "(not authorized)", 86, 70, 150, 10},
    ControlTemplate{IDC_AUTHORIZE, K::PushButton, "Start A&uthorization...", 7, 90, 77, 16},
    ControlTemplate{IDCANCEL, K::PushButton, "C&ancel", 87, 90, 77, 16},
    ControlTemplate{IDHELP, K::PushButton, "&Help", 167, 90, 77, 16},
};

// IDC_TITLE and IDC_DESCRIPTION also occur in the options dialog; they do not clash, because each
// running dialog looks ids up among its own controls. Create carries IDOK, so without a handler of
// its own it ends in OnOK. Fields and buttons share the right edge: 52 + 108 = 160 and 110 + 50 =
// 160.
constexpr std::array kCreateSetControls{
    ControlTemplate{IDC_STATIC, K::Static,
                    "To create a new set please give it a title and an optional description.", 7, 7,
                    131, 21},
    ControlTemplate{IDC_STATIC, K::Static, "&Title:", 7, 33, 17, 8},
    ControlTemplate{IDC_TITLE, K::Edit, "", 52, 31, 108, 14},
    ControlTemplate{IDC_STATIC, K::Static, "&Description:", 7, 52, 39, 8},
    ControlTemplate{IDC_DESCRIPTION, K::MultiLineEdit, "", 52, 50, 108, 35},
    // The buttons end where the fields end.
    ControlTemplate{IDOK, K::DefPushButton, "&Create", 54, 97, 50, 14},
    ControlTemplate{IDCANCEL, K::PushButton, "C&ancel", 110, 97, 50, 14},
};

// Cancel comes first in tab order although it is lowest on the screen. From top to bottom the rows
// are status 25 to 33, bar 41 to 49, amount 51 to 59 and button 64 to 78, which leaves 7 units
// below in a height of 85.
constexpr std::array kProgressControls{
    // Lower than it used to be, leaving room for the amount line below the bar.
    ControlTemplate{IDCANCEL, K::PushButton, "Cancel", 85, 64, 50, 14},
    ControlTemplate{IDC_UPLOAD_PROGRESS, K::ProgressBar, "", 31, 41, 158, 8},
    ControlTemplate{IDC_UPLOAD_STATUS, K::Static, "Uploading", 7, 25, 208, 8, kCentred},
    // How much is sent, shown once the worker tells the whole.
    ControlTemplate{IDC_UPLOAD_AMOUNT, K::Static, "", 7, 51, 208, 8, kCentred | kHidden},
};

// The control arrays have to be defined before this table, which refers to them. The only entry
// with appWindow set is the options dialog, and DoModal heeds the flag only when there is no owner
// window. A new dialog needs a DialogId and an entry here; otherwise FindDialogTemplate returns
// null and DoModal gives -1.
constexpr std::array kTemplates{
    DialogTemplate{IDD_SKYLOFT_DIALOG, "Klipso to Flickr Output Options", "MS Shell Dlg", 8, 392,
                   298, true, kOptionsControls},
    DialogTemplate{IDD_FLICKR_AUTH, "Klipso to Flickr Authorization", "MS Shell Dlg", 8, 250, 113,
                   false, kAuthControls},
    DialogTemplate{IDD_CREATE_SET, "Create Set", "MS Shell Dlg", 8, 178, 118, false,
                   kCreateSetControls},
    DialogTemplate{IDD_UPLOAD_PROGRESS, "Klipso to Flickr Upload Progress", "MS Shell Dlg", 8, 222,
                   85, false, kProgressControls},
};

}  // namespace

const DialogTemplate* FindDialogTemplate(int id) {
  // Iterates by reference because the address of the entry is returned; the address of a copy
  // would dangle.
  for (const DialogTemplate& dialog : kTemplates) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}

// The result points into the array the span views, so it stays valid even if the DialogTemplate
// passed in was a copy. Controls that AddControl creates at run time are not found here.
// IDC_STATIC would give just the first anonymous control.
const ControlTemplate* FindControlTemplate(const DialogTemplate& dialog, int id) {
  for (const ControlTemplate& control : dialog.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

}  // namespace ui
