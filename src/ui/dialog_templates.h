#pragma once

#include <span>
#include <string_view>

namespace ui {

// Template numbers of the program's dialogs.
enum DialogId : int {
  IDD_SKYLOFT_DIALOG = 102,
  IDD_FLICKR_AUTH = 130,
  IDD_CREATE_SET = 131,
  IDD_UPLOAD_PROGRESS = 132,
};

// Command and control ids. They are the program's resource ids and stay stable.
enum ControlId : int {
  IDC_STATIC = -1,  // a control nobody addresses
  IDOK = 1,
  IDCANCEL = 2,
  IDHELP = 9,
  IDC_CHANGE_AUTHORIZATION = 1002,
  IDC_UPLOAD = 1003,
  IDC_SAVE_DEFAULTS = 1004,
  IDC_ACCOUNT = 1005,
  IDC_TITLE = 1006,
  IDC_DESCRIPTION = 1007,
  IDC_TAGS = 1008,
  IDC_SET_LIST = 1009,
  IDC_NEW_SET = 1010,
  IDC_ALWAYS_DISPLAY = 1011,
  IDC_PRIVATE = 1013,
  IDC_PUBLIC = 1014,
  IDC_FRIENDS = 1015,
  IDC_FAMILY = 1016,
  IDC_PRIVACY_GROUP = 1017,
  IDC_CLIPBOARD_GROUP = 1018,
  IDC_CLIPBOARD_NONE = 1019,
  IDC_CLIPBOARD_IMAGE_URL = 1020,
  IDC_CLIPBOARD_HTML = 1021,
  IDC_CLIPBOARD_PAGE_URL = 1022,
  IDC_AUTHORIZE = 1024,
  IDC_AUTH_STATUS = 1025,
  IDC_AUTH_HEADING = 1030,
  IDC_AUTH_EXPLANATION = 1031,
  IDC_PREVIEW_BOX = 1032,
  IDC_NO_PREVIEW = 1033,
  IDC_UPLOAD_PROGRESS = 1034,
  IDC_UPLOAD_STATUS = 1035,
  IDC_AUTH_URL = 1036,   // the authorization address, for users whose browser did not open
  IDC_AUTH_CODE = 1037,  // the code the service shows when it cannot send the browser back
  IDC_CLIPBOARD_MARKDOWN = 1038,
  IDC_CLIPBOARD_BBCODE = 1039,
  // Added at run time: copying the authorization address, the line that says no browser came
  // up, and the amount an upload has sent.
  IDC_AUTH_COPY_ADDRESS = 1041,
  IDC_AUTH_NO_BROWSER = 1042,
  IDC_UPLOAD_AMOUNT = 1044,
  // Added at run time to the options dialog when the account could not be loaded.
  IDC_RETRY_CONNECTION = 1045,
  // How the service files and lists the upload.
  IDC_LISTING_GROUP = 1046,
  IDC_CONTENT_TYPE = 1047,
  IDC_SEARCH_VISIBILITY = 1048,
  IDC_SAFETY_LEVEL = 1049,
  ID_HELP = 57670,
};

enum class ControlKind {
  Static,
  GroupBox,
  Edit,           // one line, scrolls horizontally, bordered
  MultiLineEdit,  // scrolls, bordered, keeps line breaks
  DropDownList,   // a combo box without typing
  PushButton,
  DefPushButton,
  AutoCheckBox,
  AutoRadioButton,
  ProgressBar,
  SelectableText,  // read-only text the user can select and copy
};

// Flags of a control.
enum ControlFlag : unsigned {
  kNoFlags = 0,
  kCentred = 1u << 0,
  kHidden = 1u << 1,
  kBold = 1u << 2,
  kStartsGroup = 1u << 3,  // a radio button that starts a new group
};

// One control of a template; position and size in dialog units.
struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view text;
  int x, y, cx, cy;
  unsigned flags = kNoFlags;
};

// One dialog: size in dialog units, caption, font, and the controls in tab order.
struct DialogTemplate {
  int id;
  std::string_view caption;
  std::string_view fontFace;  // "MS Shell Dlg" stands for the desktop's general UI font
  int pointSize;
  int cx, cy;
  bool appWindow;  // has its own taskbar entry
  std::span<const ControlTemplate> controls;
};

// The template with that number, or null when the program has none.
const DialogTemplate* FindDialogTemplate(int id);

// The control with that id in a template, or null.
const ControlTemplate* FindControlTemplate(const DialogTemplate& dialog, int id);

}  // namespace ui
