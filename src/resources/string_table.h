#pragma once

#include <initializer_list>
#include <string>

namespace res {

// Numbers of the texts the program shows. They are the program's resource ids and stay stable.
enum StringId : int {
  IDS_SOCKETS_INIT_FAILED = 103,
  IDS_AUTH_FAILED = 104,
  IDS_AUTH_RETURN_HEADING = 105,
  IDS_AUTH_RETURN_EXPLANATION = 106,
  IDS_AUTH_IN_PROGRESS = 107,
  IDS_AUTH_CONTINUE = 108,
  IDS_AUTH_INCOMPLETE = 109,
  IDS_ERROR = 110,
  IDS_ALWAYS_DISPLAY_OFF_CAPTION = 111,
  IDS_UPLOAD_PROGRESS_CAPTION = 112,
  IDS_UPLOAD_INITIALIZING = 113,
  IDS_UPLOADING = 114,
  IDS_UPLOAD_COMPLETED = 115,
  IDS_CONNECT_FAILED = 116,
  IDS_NO_SET = 118,
  IDS_SCREENSHOTS = 119,
  IDS_SCREENSHOT_NAME_1 = 120,
  IDS_SCREENSHOT_NAME_2 = 121,
  IDS_SCREENSHOT_NAME_3 = 122,
  IDS_SCREENSHOT_NAME_4 = 123,
  IDS_UPLOAD_FAILED = 124,
  IDS_SCREENSHOTS_DESCRIPTION = 125,
  IDS_CREATE_SET_FAILED = 126,
  IDS_ADD_TO_SET_FAILED = 127,
  IDS_UPLOAD_CANCELING = 128,
  IDS_UPLOAD_CANCELED = 129,
  IDS_ALWAYS_DISPLAY_OFF_TEXT = 130,
  IDS_SET_LIMIT_CAPTION = 131,
  IDS_SET_LIMIT_TEXT = 132,
  IDS_NOT_AUTHORIZED = 133,
  IDS_HELP_URL = 134,
  IDS_SAVE_SETTINGS = 135,
  IDS_TITLE_REQUIRED = 136,
  // The authorization dialog under OAuth.
  IDS_AUTH_CODE_EXPLANATION = 140,
  IDS_AUTH_CALLBACK_EXPLANATION = 141,
  IDS_AUTH_CALLBACK_TIMED_OUT = 142,
  IDS_AUTH_CODE_LABEL = 143,
  // Waiting for the service.
  IDS_CONNECTING = 260,
  // Outcomes that say why: the messages, then the reasons that fill their last %s.
  IDS_UPLOAD_FAILED_BECAUSE = 200,
  IDS_LINK_NOT_FETCHED = 201,
  IDS_NOT_FILED_INTO_SET = 202,
  IDS_SERVICE_UNREACHABLE = 203,
  IDS_KEY_REFUSED = 204,
  IDS_SECRET_REFUSED = 205,
  IDS_TOKEN_NOT_CHECKED = 206,
  IDS_REASON_NO_CONNECTION = 210,
  IDS_REASON_REFUSED = 211,
  IDS_REASON_RESOLVE = 212,
  IDS_REASON_TIMEOUT = 213,
  IDS_REASON_TLS = 214,
  IDS_REASON_TRANSPORT = 215,
  IDS_REASON_HTTP_STATUS = 216,
  IDS_REASON_NO_LENGTH = 217,
  IDS_REASON_NOT_XML = 218,
  IDS_REASON_TRUNCATED = 219,
  IDS_REASON_TOO_LARGE = 220,
  IDS_REASON_SERVICE = 221,
  IDS_REASON_MALFORMED = 222,
  IDS_REASON_CANCELLED = 223,
  IDS_REASON_LOCAL_FILE = 224,
  IDS_REASON_UNSIGNED = 225,
  IDS_REASON_UNKNOWN = 226,
  IDS_AUTH_FAILED_BECAUSE = 227,
  IDS_AUTH_INCOMPLETE_BECAUSE = 228,
  // Why a capture cannot be uploaded; the first %s is always its path.
  IDS_CAPTURE_MISSING = 240,
  IDS_CAPTURE_FOLDER = 241,
  IDS_CAPTURE_NOT_REGULAR = 242,
  IDS_CAPTURE_UNREADABLE = 243,  // %s the system's reason
  IDS_CAPTURE_EMPTY = 244,
  IDS_CAPTURE_TOO_LARGE = 245,      // %s its size, %s the limit
  IDS_CAPTURE_READ_FAILED = 246,    // %s the system's reason
  IDS_CAPTURE_CHANGED = 247,        // %s the size it had when the upload started
  IDS_UPLOAD_FAILED_CAPTURE = 248,  // %s the sentence about the capture
  // The token's key file cannot be used (280 to 292), the settings could not be saved (293), and
  // the desktop keyring that holds the key cannot be used (294 to 296).
  IDS_KEY_UNUSABLE = 280,
  IDS_KEY_EXPOSED = 281,
  IDS_KEY_OTHER_OWNER = 282,
  IDS_KEY_LINK = 283,
  IDS_KEY_WRONG_SIZE = 284,
  IDS_KEY_NOT_A_FILE = 285,
  IDS_KEY_UNREADABLE = 286,
  IDS_KEY_NOT_CREATED = 287,
  IDS_KEY_FIX_MODE = 288,
  IDS_KEY_FIX_OWNER = 289,
  IDS_KEY_FIX_LINK = 290,
  IDS_KEY_FIX_MOVE_ASIDE = 291,
  IDS_KEY_FIX_FOLDER = 292,
  IDS_SETTINGS_NOT_SAVED = 293,
  IDS_KEYRING_LOCKED = 294,
  IDS_KEYRING_LOST = 295,
  IDS_KEYRING_FAILED = 296,  // %s the keyring's words
  // The authorization address and the upload's amount.
  IDS_AUTH_ADDRESS_LABEL = 300,
  IDS_AUTH_COPY_ADDRESS = 301,
  IDS_AUTH_NO_BROWSER = 302,
  IDS_AUTH_FINISH_IN_BROWSER = 303,
  IDS_UPLOAD_AMOUNT_MB = 304,
  IDS_UPLOAD_AMOUNT_KB = 305,
  // The link could not be placed on the clipboard.
  IDS_CLIPBOARD_FAILED = 320,
  // Desktop notifications after an upload.
  IDS_NOTIFY_UPLOADED = 360,
  IDS_NOTIFY_PAGE_URL_COPIED = 361,
  IDS_NOTIFY_IMAGE_URL_COPIED = 362,
  IDS_NOTIFY_HTML_COPIED = 363,
  IDS_NOTIFY_NOTHING_COPIED = 364,
  IDS_NOTIFY_NOT_COPIED = 365,
  IDS_NOTIFY_NO_LINK = 366,
  IDS_NOTIFY_OPEN_PAGE = 367,
  IDS_NOTIFY_UPLOAD_FAILED = 368,
  IDS_NOTIFY_MARKDOWN_COPIED = 369,
  IDS_NOTIFY_BBCODE_COPIED = 370,
  // The upload history.
  IDS_HISTORY_WRITE_FAILED = 340,
  // A silent run's progress after the upload: filing the photo, fetching and placing the link.
  IDS_FINISHING_UPLOAD = 380,
  IDS_PLACING_LINK = 381,
  // Upload asked for (Enter, Alt+U) while the options dialog is still connecting.
  IDS_UPLOAD_WHEN_CONNECTED = 382,
  // The options dialog's account line after a check that failed for a reason other than the
  // token, and the button that connects again.
  IDS_ACCOUNT_NOT_CONNECTED = 383,
  IDS_RETRY_CONNECTION = 384,
  // Why the link could not be placed on the clipboard (the %s of text 320), and the keeper's
  // note when it could not start.
  IDS_CLIPBOARD_NONE = 385,
  IDS_CLIPBOARD_NO_FOCUS = 386,
  IDS_CLIPBOARD_NO_INPUT_SERIAL = 387,
  IDS_CLIPBOARD_NOT_TAKEN = 388,
  IDS_CLIPBOARD_INSTALL_WL_COPY = 389,
  IDS_CLIPBOARD_DISPLAY_REFUSED = 390,
  IDS_CLIPBOARD_KEPT_BY_PROGRAM = 391,
  IDS_WL_COPY_NOT_STARTED = 392,
  IDS_WL_COPY_TIMED_OUT = 393,
  IDS_WL_COPY_FAILED = 394,
  // A request that could not be signed.
  IDS_REQUEST_NOT_SIGNED = 395,
  // A settings file that cannot be read whole, told as the run starts, and a capture that a
  // program saved again while it was being sent.
  IDS_SETTINGS_UNREADABLE = 400,      // %s the file, %s the reason
  IDS_SETTINGS_NOT_A_FILE = 401,      // the reason for a pipe, a device or a socket
  IDS_SETTINGS_DAMAGED = 402,         // %s the file, %s the byte, %s what is wrong
  IDS_SETTINGS_KEPT_BESIDE = 403,     // %s the file
  IDS_SETTINGS_FIX_MODE = 404,        // %s the file
  IDS_SETTINGS_FIX_MOVE_ASIDE = 405,  // %s the file, twice
  IDS_SETTINGS_TOKEN_TOO_LONG = 406,  // %s the file, %s its length in bytes
  IDS_CAPTURE_SAVED_AGAIN = 407,      // %s the capture
  // Why the X11 clipboard keeper did not take the link over (each in 391's %s).
  IDS_KEEPER_NOT_STARTED = 440,  // %s the system's reason
  IDS_KEEPER_ENDED = 441,        // %s how it ended
  IDS_KEEPER_TIMED_OUT = 442,
  IDS_CLIPBOARD_TIME_UNKNOWN = 443,
  // A capture whose content is no photo the service takes, the options dialog's short words for
  // a capture it cannot upload (each in 462's %s), and a silent run left without authorization.
  IDS_CAPTURE_NOT_A_PHOTO = 460,  // %s the capture
  IDS_NOT_AUTHORIZED_NOT_UPLOADED = 461,
  IDS_CANNOT_UPLOAD = 462,  // %s one of 463 to 469
  IDS_CAPTURE_SHORT_MISSING = 463,
  IDS_CAPTURE_SHORT_FOLDER = 464,
  IDS_CAPTURE_SHORT_NOT_REGULAR = 465,
  IDS_CAPTURE_SHORT_UNREADABLE = 466,
  IDS_CAPTURE_SHORT_EMPTY = 467,
  IDS_CAPTURE_SHORT_TOO_LARGE = 468,
  IDS_CAPTURE_SHORT_NOT_A_PHOTO = 469,
  // A set the service listed under an id that is no set id (in 222's %s).
  IDS_SET_ID_NOT_VALID = 480,
  // The command line's --help and --version.
  IDS_USAGE = 500,
  IDS_VERSION_LINE = 501,  // %s the version
  // A capture taken from standard input or the clipboard, and why it could not be.
  IDS_STDIN_IS_TERMINAL = 600,
  IDS_STDIN_UNREADABLE = 601,  // %s the system's reason
  IDS_STDIN_EMPTY = 602,
  IDS_STDIN_TOO_LARGE = 603,  // %s the limit
  IDS_STDIN_NOT_A_PHOTO = 604,
  IDS_CLIPBOARD_NO_IMAGE = 605,
  IDS_CLIPBOARD_NO_WL_PASTE = 606,  // added to 605 on Wayland without wl-paste
  IDS_CLIPBOARD_UNREADABLE = 607,   // %s the reason
  IDS_CLIPBOARD_TOO_LARGE = 608,    // %s the image's size, %s the limit
  IDS_CLIPBOARD_NOT_A_PHOTO = 609,
  IDS_CAPTURE_NOT_HELD = 610,  // %s the system's reason
  IDS_WL_PASTE_FAILED = 611,   // %s how wl-paste ended
  // Several captures in one run: the progress line, what was not uploaded, the notification.
  IDS_BATCH_STEP = 620,              // %s the capture's number, %s how many, %s the step
  IDS_BATCH_NOT_UPLOADED = 621,      // %s how many were not, %s how many in all, %s the reasons
  IDS_BATCH_NOT_UPLOADED_ONE = 622,  // %s the capture, %s why
  IDS_NOTIFY_BATCH_UPLOADED = 623,   // %s how many
  IDS_NOTIFY_BATCH_PARTLY = 624,     // %s how many were, %s how many in all
  IDS_NOTIFY_LINKS_COPIED = 625,
  IDS_NOTIFY_LINKS_NOT_COPIED = 626,
  IDS_NOTIFY_BATCH_FAILED = 627,
  // The options dialog's choices of how the service files and lists the upload.
  IDS_CONTENT_SCREENSHOT = 540,
  IDS_CONTENT_PHOTO = 541,
  IDS_CONTENT_OTHER = 542,
  IDS_ACCOUNT_DEFAULT = 543,
  IDS_SEARCH_SHOWN = 544,
  IDS_SEARCH_HIDDEN = 545,
  IDS_SAFETY_SAFE = 546,
  IDS_SAFETY_MODERATE = 547,
  IDS_SAFETY_RESTRICTED = 548,
  // The service refused the upload with one of its own upload codes: what happened and what to
  // do (5xx for code xx), in 560's first %s.
  IDS_UPLOAD_REFUSED = 560,              // %s the sentence, %s the code, %s the service's message
  IDS_REFUSED_NO_PHOTO = 562,            // code 2
  IDS_REFUSED_GENERAL = 563,             // code 3
  IDS_REFUSED_EMPTY = 564,               // code 4
  IDS_REFUSED_FILE_TYPE = 565,           // code 5
  IDS_REFUSED_UPLOAD_LIMIT = 566,        // code 6
  IDS_REFUSED_VIDEO_LIMIT = 567,         // code 7
  IDS_REFUSED_TOO_LARGE = 568,           // code 8: %s the capture's size, %s the account's limit
  IDS_REFUSED_DUPLICATE = 569,           // code 9
  IDS_REFUSED_TOO_LARGE_NO_LIMIT = 570,  // code 8: %s the capture's size
  IDS_REFUSED_TOO_LARGE_NO_SIZE = 571,   // code 8, neither size known
  // Trying a call again after a failure that passes by itself: the progress window's status
  // while it waits (%s the seconds left, %s the next attempt, %s the attempts in all), and the
  // sentence a failure ends with after several attempts (%s how many).
  IDS_RETRY_CONNECTION_LOST = 680,
  IDS_RETRY_SERVICE_TROUBLE = 681,
  IDS_RETRY_SERVICE_BUSY = 682,
  IDS_TRIED_TIMES = 683,
  // The user cancelled the upload once the whole capture had gone out.
  IDS_CANCELLED_AFTER_SENDING = 684,
};

// The program's string table (texts 103 to 136, 140 on for the OAuth authorization, 200 on for
// the reasons of failures, 240 on for the capture checks, 260 for connecting, 280 on for the
// settings' problems, 300 on for the dialogs' additions, 320 on for the clipboard, 340 for the
// upload history, 360 on for notifications, 380 on for later additions, 500 on for the command
// line, 540 on for the upload's listing choices, 560 on for the service's upload refusals, 600 on
// for captures from standard input or the clipboard, 620 on for several captures, 680 on for trying
// a call again), UTF-8. A few texts name the service's web address or the maker's help host, which
// are configuration; the table is built with them.
class StringTable {
 public:
  explicit StringTable(std::string webAddress = "www.flickr.com", std::string helpHost = {});

  // The text with that number; empty for a number the table does not hold. Text 134 (the help
  // page) is empty when no help host is configured.
  std::string Load(int id) const;

  const std::string& WebAddress() const { return m_webAddress; }
  const std::string& HelpHost() const { return m_helpHost; }

 private:
  std::string m_webAddress;
  std::string m_helpHost;
};

// The text with each "%s" replaced, in turn, by the next value; "%s" left over stay as they are.
std::string FormatText(std::string text, std::initializer_list<std::string> values);

}  // namespace res
