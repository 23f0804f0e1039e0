/*
 * Maps numeric message ids to English user texts and fills in their placeholders. Load picks a
 * text by id, splicing in the web address where the text names the site. A text containing "%s" is
 * still a template at that point and goes through FormatText next, which puts the caller's values
 * in from left to right. The two strings given at construction are the table's only inputs besides
 * the id, and Load leaves them unchanged. An id without a case gives an empty string, not an
 * error.
 */
#include "resources/string_table.h"

#include <utility>

namespace res {

StringTable::StringTable(std::string webAddress, std::string helpHost)
    : m_webAddress(std::move(webAddress)), m_helpHost(std::move(helpHost)) {}

// Each call builds a new string, so the caller may change the result freely. The number and order
// of the "%s" marks in a text are a contract with the code that fills it: swapping two marks in a
// rewording swaps the values on screen without any compile error. The web address is already in
// place when FormatText runs, so it must not contain "%s" itself, or it would take a value meant
// for a later mark.
std::string StringTable::Load(int id) const {
  switch (id) {
    case IDS_SOCKETS_INIT_FAILED:
      return "Windows sockets initialization failed.";
    case IDS_AUTH_FAILED:
      return "Couldn't authorize with Flickr.";
    case IDS_AUTH_RETURN_HEADING:
      return "Return to this window after you have finished the authorization process on " +
             m_webAddress;
    // Neighbouring literals are joined at compile time before the + is applied, so this is one
    // long literal plus the address. A + between two of the literals would not compile, since
    // neither side would be a std::string. Each piece has to carry its own blank at the end, or
    // the words at the seam run together.
    case IDS_AUTH_RETURN_EXPLANATION:
      return "Once you have authorized in your web browser, click the Continue button below.  "
             "Then you can begin uploading.  You can revoke this authorization at any time on "
             "your account page on " +
             m_webAddress + ".";
    case IDS_AUTH_IN_PROGRESS:
      return "Authorization in progress";
    // In a button or label text, "&" marks the next letter as its keyboard shortcut, here Alt+C,
    // and is not displayed. The authorization labels further down take other letters: O for the
    // code, D for the address, P for copying it. A new label shown beside them needs a letter that
    // is still free.
    case IDS_AUTH_CONTINUE:
      return "&Continue...";
    case IDS_AUTH_INCOMPLETE:
      return "Authorization did not complete properly.";
    case IDS_ERROR:
      return "Error";
    case IDS_ALWAYS_DISPLAY_OFF_CAPTION:
      return "Always Display Klipso to Flickr Options Off";
    case IDS_UPLOAD_PROGRESS_CAPTION:
      return "Klipso to Flickr Upload Progress";
    case IDS_UPLOAD_INITIALIZING:
      return "Initializing Upload...";
    case IDS_UPLOADING:
      return "Uploading...";
    case IDS_UPLOAD_COMPLETED:
      return "Upload Completed";
    case IDS_CONNECT_FAILED:
      return "Couldn't connect to Flickr.";
    case IDS_NO_SET:
      return "Don't add to a set";
    case IDS_SCREENSHOTS:
      return "Screenshots";
    case IDS_SCREENSHOT_NAME_1:
      return "screenshots";
    case IDS_SCREENSHOT_NAME_2:
      return "screen shots";
    case IDS_SCREENSHOT_NAME_3:
      return "screenshot";
    case IDS_SCREENSHOT_NAME_4:
      return "screen shot";
    // The values go before and after the dash, in that order. With just one value, the second "%s"
    // would stay visible in the message.
    case IDS_UPLOAD_FAILED:
      return "Couldn't upload file. \r\n\r\n %s - %s";
    case IDS_SCREENSHOTS_DESCRIPTION:
      return "Klipso Screenshots";
    case IDS_CREATE_SET_FAILED:
      return "Couldn't create new set";
    case IDS_ADD_TO_SET_FAILED:
      return "Couldn't add photo to set";
    case IDS_UPLOAD_CANCELING:
      return "Upload Canceling...";
    case IDS_UPLOAD_CANCELED:
      return "Upload Canceled...";
    case IDS_ALWAYS_DISPLAY_OFF_TEXT:
      return "You have turned off \u201CAlways display Klipso to Flickr options.\u201D To view or "
             "change your upload options, run the Klipso to Flickr program.";
    case IDS_SET_LIMIT_CAPTION:
      return "Maximum Flickr Sets Exceeded";
    // This text is completed in two stages: the address is spliced in here, while "%s" stays for
    // the name of the set, which FormatText fills in later.
    case IDS_SET_LIMIT_TEXT:
      return "Klipso to Flickr has uploaded your capture to " + m_webAddress +
             " but was unable to add %s because you have reached the maximum number of sets "
             "available to you.";
    case IDS_NOT_AUTHORIZED:
      return "Not authorized";
    // Without the check, an empty host would give a link with nothing between the scheme and the
    // path. The empty result means that there is no help page, so callers have to test for it
    // before opening the link.
    case IDS_HELP_URL:
      if (m_helpHost.empty()) return {};
      return "http://" + m_helpHost +
             "/redirect.asp?target=Klipso2Flickr&product=Klipso2Flickr&lang=enu&verinst=1.0.0";
    case IDS_SAVE_SETTINGS:
      return "Save Settings";
    case IDS_TITLE_REQUIRED:
      return "You must enter a title.";
    // One of three explanations for the same step: IDS_AUTH_RETURN_EXPLANATION just asks for the
    // Continue button, this one asks for a code to be typed in, and the next one expects the
    // browser to come back by itself. The sentence on revoking the authorization is repeated in
    // all three, so a change to it has to be made three times.
    case IDS_AUTH_CODE_EXPLANATION:
      return "Once you have authorized in your web browser, Flickr shows a code.  Type it into "
             "the box below and click the Continue button.  You can revoke this authorization at "
             "any time on your account page on " +
             m_webAddress + ".";
    case IDS_AUTH_CALLBACK_EXPLANATION:
      return "Once you have authorized in your web browser, this window continues by itself; if "
             "it does not, click the Continue button below.  You can revoke this authorization at "
             "any time on your account page on " +
             m_webAddress + ".";
    case IDS_AUTH_CALLBACK_TIMED_OUT:
      return "Your web browser did not return to Klipso to Flickr in time. Please start the "
             "authorization again.";
    case IDS_AUTH_CODE_LABEL:
      return "Flickr's c&ode:";
    case IDS_CONNECTING:
      return "Connecting to Flickr...";
    // The value is a clause that continues "because", without a capital or a full stop, as the
    // IDS_REASON_ texts are written. A reason with a mark of its own must be completed first. With
    // "30 s", IDS_REASON_TIMEOUT becomes "it timed out (30 s)", and this text then reads "Couldn't
    // upload file, because it timed out (30 s)." In the reverse order the inner "%s" would remain,
    // since FormatText does not search the text it has inserted.
    case IDS_UPLOAD_FAILED_BECAUSE:
      return "Couldn't upload file, because %s.";
    case IDS_LINK_NOT_FETCHED:
      return "Klipso to Flickr has uploaded your capture to " + m_webAddress +
             ", but the link could not be fetched, because %s.";
    // The name of the set comes first and the reason second. A set name that itself contains "%s"
    // does no harm, because the search for the second mark starts after the inserted name.
    case IDS_NOT_FILED_INTO_SET:
      return "Klipso to Flickr has uploaded your capture to " + m_webAddress +
             ", but could not add it to the set \"%s\", because %s.";
    case IDS_AUTH_FAILED_BECAUSE:
      return "Couldn't authorize with Flickr, because %s.";
    case IDS_AUTH_INCOMPLETE_BECAUSE:
      return "Authorization did not complete properly, because %s.";
    case IDS_SERVICE_UNREACHABLE:
      return "Flickr could not be reached, because %s. Your authorization is kept; please try "
             "again later.";
    // The first value is the detail of the refusal, the second the place where the setting is
    // found. The setting and the environment variable are spelled out in the text, here and in
    // IDS_SECRET_REFUSED, so renaming either one means editing these sentences as well.
    case IDS_KEY_REFUSED:
      return "Flickr does not accept the program's API key (%s). Please check the setting "
             "api_key (or KLIPSO2FLICKR_API_KEY) in %s.";
    case IDS_SECRET_REFUSED:
      return "Flickr does not accept the program's signature (%s). Please check the setting "
             "shared_secret (or KLIPSO2FLICKR_SHARED_SECRET) in %s.";
    // Unlike the "because" templates, this one takes a complete sentence with its own capital and
    // full stop, such as IDS_REQUEST_NOT_SIGNED. A bare reason clause would run into "Your
    // authorization is kept."
    case IDS_TOKEN_NOT_CHECKED:
      return "The authorization could not be checked. %s Your authorization is kept.";
    // From here to IDS_REASON_UNKNOWN the texts are fragments for the "because %s." templates.
    // They start in lower case and have no final full stop, since the surrounding sentence
    // supplies it. Adding one here would print two.
    case IDS_REASON_NO_CONNECTION:
      return "the API host setting is not a valid address";
    case IDS_REASON_REFUSED:
      return "the connection was refused (%s)";
    case IDS_REASON_RESOLVE:
      return "the server's name could not be found (%s)";
    case IDS_REASON_TIMEOUT:
      return "it timed out (%s)";
    case IDS_REASON_TLS:
      return "the secure connection could not be set up (%s)";
    case IDS_REASON_TRANSPORT:
      return "the connection failed (%s)";
    case IDS_REASON_HTTP_STATUS:
      return "Flickr answered HTTP %s";
    case IDS_REASON_NO_LENGTH:
      return "Flickr's answer did not say how long it is";
    case IDS_REASON_NOT_XML:
      return "Flickr's answer was not one of its XML answers (perhaps a web page, or nothing)";
    case IDS_REASON_TRUNCATED:
      return "Flickr's answer was cut off";
    // The value must bring its unit along, because the text adds none.
    case IDS_REASON_TOO_LARGE:
      return "Flickr's answer was larger than %s";
    case IDS_REASON_SERVICE:
      return "Flickr reported error %s: %s";
    case IDS_REASON_MALFORMED:
      return "Flickr's answer could not be used: %s";
    case IDS_SET_ID_NOT_VALID:
      return "it lists the set under an id that is not a valid set id";
    case IDS_REASON_CANCELLED:
      return "it was cancelled";
    case IDS_REASON_LOCAL_FILE:
      return "the capture \"%s\" could not be read";
    case IDS_REASON_UNSIGNED:
      return "the request could not be signed (the system's random number source failed)";
    // This one has no verb and reads properly only straight after "because", giving "because of an
    // unknown error". After a colon, as in IDS_CANNOT_UPLOAD, it would not make sense.
    case IDS_REASON_UNKNOWN:
      return "of an unknown error";
    // The messages about a capture are whole sentences that can stand alone, and they take its
    // path as the first value. The IDS_CAPTURE_SHORT_ texts below name several of the same
    // conditions without the path, as fragments to follow IDS_CANNOT_UPLOAD.
    case IDS_CAPTURE_MISSING:
      return "The capture \"%s\" does not exist.";
    case IDS_CAPTURE_FOLDER:
      return "The capture \"%s\" is a folder, not an image file.";
    case IDS_CAPTURE_NOT_REGULAR:
      return "The capture \"%s\" is not a regular file (it is a pipe, a device or a socket).";
    case IDS_CAPTURE_UNREADABLE:
      return "The capture \"%s\" cannot be read: %s.";
    case IDS_CAPTURE_EMPTY:
      return "The capture \"%s\" is empty.";
    // The order is path, actual size, limit. Both sizes need their units in the value.
    case IDS_CAPTURE_TOO_LARGE:
      return "The capture \"%s\" is %s, more than the %s that Flickr accepts for one photo.";
    case IDS_CAPTURE_READ_FAILED:
      return "The capture \"%s\" could not be read while it was being sent: %s.";
    case IDS_CAPTURE_CHANGED:
      return "The capture \"%s\" changed while it was being sent: it is no longer %s.";
    case IDS_UPLOAD_FAILED_CAPTURE:
      return "Couldn't upload file.\r\n\r\n%s";
    // The first value stands alone on an indented line, and the other two are paragraphs of their
    // own. The IDS_KEY_ sentences below fit the second place and the IDS_KEY_FIX_ texts the third.
    // Each of those has marks of its own and must be filled before it is passed in here.
    case IDS_KEY_UNUSABLE:
      return "Klipso to Flickr cannot use the key that protects your Flickr authorization:\n"
             "    %s\n\n%s\n\n%s\n\nUntil then the authorization stored in your settings is "
             "kept as it is, but it cannot be read, and a new authorization is used for this run "
             "only.";
    // The value has to be the permissions in octal digits, to match the 600 beside it (read and
    // write for the owner, nothing for others). Mode 0644 printed as a decimal number would show
    // as 420, since 6*64 + 4*8 + 4 = 420, and the comparison would mislead the reader.
    case IDS_KEY_EXPOSED:
      return "Other users may read or change it: its permissions are %s, and they must be 600.";
    case IDS_KEY_OTHER_OWNER:
      return "It belongs to another user account (user id %s).";
    case IDS_KEY_LINK:
      return "It is a symbolic link to %s; the key must be a file of its own.";
    // The actual length comes first, the required length second.
    case IDS_KEY_WRONG_SIZE:
      return "It is %s bytes long, but a key is %s bytes long.";
    case IDS_KEY_NOT_A_FILE:
      return "It is not a plain file.";
    case IDS_KEY_UNREADABLE:
      return "It cannot be read: %s.";
    case IDS_KEY_NOT_CREATED:
      return "It could not be created: %s.";
    case IDS_KEY_FIX_MODE:
      return "To mend it, run:\n    chmod 600 %s";
    // The values are the user, the path, and the path once more. Marks are filled purely by
    // position, so a path that appears in two commands has to be passed twice; otherwise the last
    // command would read "chmod 600 %s".
    case IDS_KEY_FIX_OWNER:
      return "If it is your key, make it yours and private again:\n    sudo chown %s %s\n"
             "    chmod 600 %s";
    // The values are the target of the link, the link's own path, and that path again.
    // --remove-destination deletes the link before copying. Without it, cp would follow the link
    // and find source and destination to be the same file. The chmod comes last because the copy
    // need not end up with mode 600.
    case IDS_KEY_FIX_LINK:
      return "To mend it, put a copy of the key in place of the link:\n"
             "    cp --remove-destination %s %s\n    chmod 600 %s";
    // The path is needed twice here too; ".old" is fixed text attached directly to the second one.
    case IDS_KEY_FIX_MOVE_ASIDE:
      return "To mend it, move it aside; Klipso to Flickr then makes a new key and asks you to "
             "authorize again:\n    mv %s %s.old";
    // The value is the folder, not the key file. With -p, mkdir accepts a folder that exists
    // already, and -m 700 keeps a newly made one private to its owner.
    case IDS_KEY_FIX_FOLDER:
      return "To mend it, make sure that you can write to its folder, for example:\n"
             "    mkdir -p -m 700 %s";
    case IDS_SETTINGS_NOT_SAVED:
      return "Your settings were not saved: %s could not be written (%s).\n\nThe settings "
             "file was left as it was, so the changes apply to this run only.";
    case IDS_KEYRING_LOCKED:
      return "The keyring is locked: the stored authorization cannot be read.\n\nKlipso to "
             "Flickr keeps the key that protects your Flickr authorization in your desktop's "
             "keyring, and it was not unlocked. Unlock it (by logging in again, or in your "
             "passwords and keys program) and start Klipso to Flickr again.\n\nUntil then the "
             "authorization stored in your settings is kept as it is, and a new authorization is "
             "used for this run only.";
    case IDS_KEYRING_LOST:
      return "Your desktop's keyring holds no key that opens the stored Flickr authorization: "
             "the keyring may have been reset, or your settings come from another computer.\n\n"
             "Authorize Klipso to Flickr again. The stored authorization is kept until a new one "
             "takes its place.";
    case IDS_KEYRING_FAILED:
      return "Klipso to Flickr cannot use your desktop's keyring, which keeps the key that "
             "protects your Flickr authorization:\n    %s\n\nUntil it can, the authorization "
             "stored in your settings is kept as it is, but it cannot be read, and a new "
             "authorization is used for this run only.";
    case IDS_SETTINGS_UNREADABLE:
      return "Klipso to Flickr cannot read your settings file:\n    %s\n(%s)\n\nThis run "
             "starts from the built-in settings.";
    case IDS_SETTINGS_NOT_A_FILE:
      return "it is not a plain file, but a pipe, a device or a socket";
    // The order is path, the byte offset reached, and the parser's reason. The offset must already
    // be converted to text.
    case IDS_SETTINGS_DAMAGED:
      return "Your settings file is damaged:\n    %s\nIt could be read only up to byte %s (%s). "
             "The settings it holds whole up to there are used; the others are the built-in "
             "ones.";
    // Just the path is filled in. The parts in angle brackets are shown literally, as a pattern
    // for the name of the kept file.
    case IDS_SETTINGS_KEPT_BESIDE:
      return "The file stays as it is. Before your settings are saved over it, it is kept beside "
             "them as %s.damaged-<date>-<time>, so nothing in it is lost.";
    case IDS_SETTINGS_FIX_MODE:
      return "To mend it, make it yours to read and write:\n    chmod 600 %s";
    case IDS_SETTINGS_FIX_MOVE_ASIDE:
      return "Nothing can be saved there until it is moved out of the way:\n    mv %s %s.old";
    case IDS_SETTINGS_TOKEN_TOO_LONG:
      return "The authorization stored in your settings file is damaged:\n    %s\nIt is %s "
             "bytes long, far longer than any Flickr gives, so it is not used. Authorize Klipso "
             "to Flickr again; the new authorization replaces it.";
    case IDS_CAPTURE_SAVED_AGAIN:
      return "The capture \"%s\" was saved again while it was being sent, so what was sent "
             "would have been part old and part new. Upload it again to send it as it is now.";
    case IDS_AUTH_ADDRESS_LABEL:
      return "A&ddress:";
    case IDS_AUTH_COPY_ADDRESS:
      return "Co&py Address";
    case IDS_AUTH_NO_BROWSER:
      return "No web browser could be started. Open the address below in your web browser, "
             "authorize Klipso to Flickr there, and come back to this window.";
    case IDS_AUTH_FINISH_IN_BROWSER:
      return "Please finish the authorization in your web browser first: agree there to let "
             "Klipso to Flickr upload, then click the Continue button.";
    // %1: the percentage; %2 and %3: what was sent and the whole (MB with one decimal).
    case IDS_UPLOAD_AMOUNT_MB:
      // These two templates use numbered marks in the style of Qt's QString::arg, which FormatText
      // would leave untouched because it looks for "%s" alone. The second "%" is followed by a
      // blank and so stays a plain percent sign: 40, 1.2 and 3.0 give "40 % — 1.2 of 3.0 MB". The
      // unit is written once for both amounts, so both have to be given in that unit.
      return "%1 % \u2014 %2 of %3 MB";
    case IDS_UPLOAD_AMOUNT_KB:
      return "%1 % \u2014 %2 of %3 KB";
    // The reason comes first, the link second. Showing the link lets the user still copy it by
    // hand after the clipboard has failed.
    case IDS_CLIPBOARD_FAILED:
      return "Klipso to Flickr has uploaded your capture but couldn't put the link on the "
             "clipboard: %s.\r\n\r\nThe link: %s";
    case IDS_FINISHING_UPLOAD:
      return "Filing the photo and fetching its link...";
    case IDS_PLACING_LINK:
      return "Putting the link on the clipboard...";
    case IDS_UPLOAD_WHEN_CONNECTED:
      return "Connecting, then uploading...";
    case IDS_ACCOUNT_NOT_CONNECTED:
      return "Not connected: %s";
    // The clipboard reasons that follow are again fragments without a final full stop, to fit in
    // front of the one in IDS_CLIPBOARD_FAILED.
    case IDS_CLIPBOARD_NONE:
      return "there is no clipboard";
    case IDS_CLIPBOARD_NO_FOCUS:
      return "no window of Klipso2Flickr had the keyboard focus, which a Wayland compositor asks "
             "for";
    case IDS_CLIPBOARD_NO_INPUT_SERIAL:
      return "without a key press or click in Klipso2Flickr, Qt cannot ask the Wayland compositor "
             "for the clipboard in a way that sway or GNOME accept";
    case IDS_CLIPBOARD_NOT_TAKEN:
      return "the Wayland compositor did not take the text";
    // %s: one of 386 to 388.
    case IDS_CLIPBOARD_INSTALL_WL_COPY:
      // This wraps a reason and is itself still a fragment, so up to three texts nest: the reason
      // goes in here, and the result goes into the first mark of IDS_CLIPBOARD_FAILED. They have
      // to be filled from the innermost outwards.
      return "%s; install wl-clipboard, whose wl-copy places the link in any case";
    case IDS_CLIPBOARD_DISPLAY_REFUSED:
      return "the display server did not give Klipso2Flickr the clipboard";
    // %s: why the keeper did not start.
    case IDS_CLIPBOARD_KEPT_BY_PROGRAM:
      return "Klipso2Flickr: %s; the program keeps the link itself";
    case IDS_WL_COPY_NOT_STARTED:
      return "wl-copy could not be started: %s";
    case IDS_WL_COPY_TIMED_OUT:
      return "wl-copy did not finish within %s seconds (the Wayland compositor does not answer)";
    // %s: how it ended, as "ended with status 1".
    case IDS_WL_COPY_FAILED:
      return "wl-copy %s";
    case IDS_KEEPER_NOT_STARTED:
      return "the clipboard keeper did not start: %s";
    // The value is a verb phrase, as for IDS_WL_COPY_FAILED: "ended with status 1" gives "the
    // clipboard keeper ended with status 1 without taking the clipboard". A noun or a bare number
    // would break the sentence.
    case IDS_KEEPER_ENDED:
      return "the clipboard keeper %s without taking the clipboard";
    case IDS_KEEPER_TIMED_OUT:
      return "the clipboard keeper did not take the clipboard in time";
    case IDS_CLIPBOARD_TIME_UNKNOWN:
      return "the program could not learn since when it holds the clipboard";
    case IDS_CAPTURE_NOT_A_PHOTO:
      return "The capture \"%s\" is not an image Flickr accepts: it holds none of JPEG, PNG, GIF, "
             "TIFF, BMP, WebP or HEIC.";
    case IDS_NOT_AUTHORIZED_NOT_UPLOADED:
      return "Klipso to Flickr is not authorized to upload to your account on " + m_webAddress +
             ", so your capture was not uploaded. Run Klipso to Flickr again and complete the "
             "authorization in your web browser.";
    case IDS_CANNOT_UPLOAD:
      return "Can't upload: %s";
    case IDS_CAPTURE_SHORT_MISSING:
      return "the file does not exist";
    case IDS_CAPTURE_SHORT_FOLDER:
      return "it is a folder";
    case IDS_CAPTURE_SHORT_NOT_REGULAR:
      return "it is not a regular file";
    case IDS_CAPTURE_SHORT_UNREADABLE:
      return "the file cannot be read";
    case IDS_CAPTURE_SHORT_EMPTY:
      return "the file is empty";
    case IDS_CAPTURE_SHORT_TOO_LARGE:
      return "too large for Flickr";
    case IDS_CAPTURE_SHORT_NOT_A_PHOTO:
      return "not an image Flickr accepts";
    case IDS_REQUEST_NOT_SIGNED:
      return "The request to Flickr could not be signed: the system's random number source "
             "failed.";
    case IDS_RETRY_CONNECTION:
      return "Tr&y Again";
    case IDS_NOTIFY_UPLOADED:
      return "Capture uploaded to Flickr";
    case IDS_NOTIFY_PAGE_URL_COPIED:
      return "The link to its page is on the clipboard:\n%s";
    case IDS_NOTIFY_IMAGE_URL_COPIED:
      return "The link to the image is on the clipboard:\n%s";
    // The texts for HTML, Markdown and BBCode have no mark, unlike the two for links above.
    // Passing the link to FormatText with them is harmless: it finds no "%s" and returns the text
    // as it is.
    case IDS_NOTIFY_HTML_COPIED:
      return "HTML for the image is on the clipboard.";
    case IDS_NOTIFY_MARKDOWN_COPIED:
      return "Markdown for the image is on the clipboard.";
    case IDS_NOTIFY_BBCODE_COPIED:
      return "BBCode for the image is on the clipboard.";
    case IDS_NOTIFY_NOTHING_COPIED:
      return "Nothing was copied to the clipboard.";
    case IDS_NOTIFY_NOT_COPIED:
      return "The link could not be put on the clipboard:\n%s";
    case IDS_NOTIFY_NO_LINK:
      return "Flickr did not give the link, so the clipboard holds nothing.";
    case IDS_NOTIFY_OPEN_PAGE:
      return "Open Photo Page";
    case IDS_NOTIFY_UPLOAD_FAILED:
      return "Capture not uploaded";
    case IDS_HISTORY_WRITE_FAILED:
      return "Your capture was uploaded, but it could not be added to the upload history.\r\n\r\n"
             "%s - %s";
    // Each source piece ends in \n and is one line on the terminal, with its blanks aligning the
    // columns; dropping a \n would join two lines. The text states the argument rules, the exit
    // statuses and the configuration paths as facts, so a change in that behaviour has to be
    // repeated here.
    case IDS_USAGE:
      return "Usage: Klipso2Flickr [CAPTURE...]\n"
             "       Klipso2Flickr - | --clipboard\n"
             "       Klipso2Flickr --help | --version\n"
             "\n"
             "Publishes screen captures on Flickr and puts their links on the clipboard.\n"
             "\n"
             "  Klipso2Flickr CAPTURE  upload the capture: through the options dialog, or\n"
             "                         silently with the saved defaults when \"Always display\n"
             "                         Klipso to Flickr options\" is off. The link is also\n"
             "                         printed on standard output.\n"
             "  Klipso2Flickr CAPTURE CAPTURE...\n"
             "                         upload each file in turn with the same options; the\n"
             "                         links go to the clipboard and standard output, one a\n"
             "                         line, in order.\n"
             "  Klipso2Flickr -        upload the image read from standard input:\n"
             "                         grim - | Klipso2Flickr -\n"
             "  Klipso2Flickr --clipboard\n"
             "                         upload the image on the clipboard (on Wayland read\n"
             "                         with wl-paste).\n"
             "  Klipso2Flickr          settings only: authorize and save your defaults.\n"
             "  --help                 print this text and end.\n"
             "  --version              print the version and end.\n"
             "\n"
             "All arguments together are the capture's path, so a path with blanks needs no\n"
             "quotes; they are several captures when each names a file and together they\n"
             "name none. A file named --help, --version or --clipboard in the current folder\n"
             "is uploaded; a file named - is given as ./-.\n"
             "\n"
             "Exit status: 0 uploaded (every capture, of several) or the settings saved,\n"
             "1 nothing uploaded (or not every capture), 2 the configuration is missing or\n"
             "malformed, or Flickr refused the key or secret.\n"
             "\n"
             "Configuration: /etc/klipso2flickr.conf,\n"
             "~/.config/Vantorix/Klipso/klipso2flickr.conf and KLIPSO2FLICKR_* variables.\n"
             "The manual: man klipso2flickr\n";
    case IDS_VERSION_LINE:
      return "Klipso2Flickr (Klipso to Flickr) %s\n";
    case IDS_STDIN_IS_TERMINAL:
      return "Klipso2Flickr - reads the capture from standard input, but nothing is piped in: "
             "standard input is a terminal. Pipe an image in, as in: grim - | Klipso2Flickr -";
    case IDS_STDIN_UNREADABLE:
      return "The capture could not be read from standard input: %s.";
    case IDS_STDIN_EMPTY:
      return "Nothing came on standard input: there is no capture to upload.";
    case IDS_STDIN_TOO_LARGE:
      return "What came on standard input is more than the %s that Flickr accepts for one "
             "photo.";
    case IDS_STDIN_NOT_A_PHOTO:
      return "What came on standard input is not an image Flickr accepts: it is none of JPEG, "
             "PNG, GIF, TIFF, BMP, WebP or HEIC.";
    case IDS_CLIPBOARD_NO_IMAGE:
      return "There is no image on the clipboard. Copy a capture to the clipboard first (in "
             "most capture tools: Copy to Clipboard), then run Klipso2Flickr --clipboard again.";
    // The leading blank is deliberate: it lets this sentence be appended directly to another one,
    // such as IDS_CLIPBOARD_NO_IMAGE, without the two running together.
    case IDS_CLIPBOARD_NO_WL_PASTE:
      return " On Wayland the clipboard is read with wl-paste: install wl-clipboard.";
    case IDS_CLIPBOARD_UNREADABLE:
      return "The clipboard could not be read: %s.";
    case IDS_CLIPBOARD_TOO_LARGE:
      return "The image on the clipboard is %s, more than the %s that Flickr accepts for one "
             "photo.";
    case IDS_CLIPBOARD_NOT_A_PHOTO:
      return "The image on the clipboard is in none of the formats Flickr accepts (JPEG, PNG, "
             "GIF, TIFF, BMP, WebP or HEIC), and it could not be converted.";
    case IDS_CAPTURE_NOT_HELD:
      return "The capture could not be kept in a temporary file: %s.";
    case IDS_WL_PASTE_FAILED:
      return "wl-paste %s";
    // The order is position, total, then the text for this step: "2", "5" and "a.png" give "2 of
    // 5: a.png".
    case IDS_BATCH_STEP:
      return "%s of %s: %s";
    // The first number counts the failures, not the successes, whereas IDS_NOTIFY_BATCH_PARTLY
    // starts with the captures that were uploaded. With 5 captures and 2 failures this one takes 2
    // and 5, the other 3 and 5. The third value is the list of failures, for which
    // IDS_BATCH_NOT_UPLOADED_ONE gives the form of an entry. The wording supposes that at least
    // one capture got through.
    case IDS_BATCH_NOT_UPLOADED:
      return "%s of the %s captures were not uploaded; the others were.\r\n\r\n%s";
    case IDS_BATCH_NOT_UPLOADED_ONE:
      return "%s: %s";
    case IDS_NOTIFY_BATCH_UPLOADED:
      return "%s captures uploaded to Flickr";
    case IDS_NOTIFY_BATCH_PARTLY:
      return "%s of %s captures uploaded to Flickr";
    case IDS_NOTIFY_LINKS_COPIED:
      return "Their links are on the clipboard, one a line.";
    case IDS_NOTIFY_LINKS_NOT_COPIED:
      return "Their links could not be put on the clipboard.";
    case IDS_NOTIFY_BATCH_FAILED:
      return "Captures not uploaded";
    case IDS_CONTENT_SCREENSHOT:
      return "Screenshot";
    case IDS_CONTENT_PHOTO:
      return "Photo";
    case IDS_CONTENT_OTHER:
      return "Other";
    case IDS_ACCOUNT_DEFAULT:
      return "Account default";
    case IDS_SEARCH_SHOWN:
      return "Shown";
    case IDS_SEARCH_HIDDEN:
      return "Hidden";
    case IDS_SAFETY_SAFE:
      return "Safe";
    case IDS_SAFETY_MODERATE:
      return "Moderate";
    case IDS_SAFETY_RESTRICTED:
      return "Restricted";
    // The first value is the advice, for which the IDS_REFUSED_ texts below are written as whole
    // sentences; then come the service's error code and its message. Advice with size marks must
    // be filled before it goes in here.
    case IDS_UPLOAD_REFUSED:
      return "Couldn't upload file.\r\n\r\n%s\r\n\r\nFlickr's answer: error %s - %s";
    case IDS_REFUSED_NO_PHOTO:
      return "Flickr received the upload without the capture in it. Upload it again; if this "
             "keeps happening, a proxy or security program between this computer and Flickr may "
             "be removing the file from the upload.";
    case IDS_REFUSED_GENERAL:
      return "Flickr could not store the capture because of a problem on its side. Wait a few "
             "minutes, then upload it again.";
    case IDS_REFUSED_EMPTY:
      return "Flickr received the capture as an empty file. Make sure the program that saved it "
             "has finished writing it, then upload it again.";
    case IDS_REFUSED_FILE_TYPE:
      return "Flickr does not accept the capture as an image: its file type is not one Flickr "
             "takes. Save the capture as PNG, JPEG or GIF and upload that file.";
    case IDS_REFUSED_UPLOAD_LIMIT:
      return "Your Flickr account has reached its upload limit: all it may upload this month, or "
             "all the photos it may hold. Nothing more can be uploaded until the limit is lifted; "
             "your account's upload options are at https://" +
             m_webAddress + "/account/upgrade";
    case IDS_REFUSED_VIDEO_LIMIT:
      return "Flickr took the capture for a video, and your account cannot hold more videos. "
             "Save the capture as a PNG or JPEG image and upload that file.";
    // Three wordings cover what is known about the sizes: this one needs the capture's size and
    // the limit, the next needs the size alone, and the last needs neither. Choosing by the values
    // at hand avoids a sentence with a gap or a leftover "%s".
    case IDS_REFUSED_TOO_LARGE:
      return "The capture is %s, more than the %s your Flickr account takes for one photo. Make "
             "it smaller (save it as JPEG, or capture a smaller area) and upload it again.";
    case IDS_REFUSED_TOO_LARGE_NO_LIMIT:
      return "The capture is %s, more than Flickr takes for one photo. Make it smaller (save it "
             "as JPEG, or capture a smaller area) and upload it again.";
    case IDS_REFUSED_TOO_LARGE_NO_SIZE:
      return "The capture is larger than Flickr takes for one photo. Make it smaller (save it as "
             "JPEG, or capture a smaller area) and upload it again.";
    case IDS_REFUSED_DUPLICATE:
      return "Flickr found the same photo in your account already, so it did not store it "
             "again. Look for it in your photostream on " +
             m_webAddress + ".";
    // This text and the next two take the same values in the same order: seconds to wait, number
    // of the attempt, and total. "4", "2" and "3" end each of them with "trying again in 4 s
    // (attempt 2 of 3)", so one list of values serves whichever cause applies. Keep the order
    // alike when rewording.
    case IDS_RETRY_CONNECTION_LOST:
      return "Connection lost \u2014 trying again in %s s (attempt %s of %s)";
    case IDS_RETRY_SERVICE_TROUBLE:
      return "Flickr could not take the request \u2014 trying again in %s s (attempt %s of %s)";
    case IDS_RETRY_SERVICE_BUSY:
      return "Flickr asks to wait \u2014 trying again in %s s (attempt %s of %s)";
    case IDS_TRIED_TIMES:
      return "Klipso to Flickr tried %s times.";
    case IDS_CANCELLED_AFTER_SENDING:
      return "You cancelled after the whole capture had been sent, while Klipso to Flickr waited "
             "for Flickr's answer: Flickr may have stored the photo all the same. Look for it in "
             "your photostream on " +
             m_webAddress + ".";
    // The id is a plain int, so the compiler does not point out an id that has no case; the sign
    // of it is an empty text on screen. Two ids with the same number, on the other hand, do not
    // compile, as a switch rejects duplicate cases.
    default:
      return {};
  }
}

// Works on its own copy of the text and returns it, so the caller's template can be used again.
// Values must already be strings: numbers are converted by the caller, and a null char pointer
// must not be passed, since a std::string cannot be built from one. Too few values leave the
// remaining "%s" in the text; surplus ones are ignored.
std::string FormatText(std::string text, std::initializer_list<std::string> values) {
  std::size_t from = 0;
  for (const std::string& value : values) {
    // The search starts behind the last insertion, so a "%s" inside a value is kept as plain text.
    // For "a %s b %s" with the values "%s" and "x", the first mark is at 2 and the next search
    // starts at 4, which gives "a %s b x". Searching from 0 again would put the x into the
    // inserted value and leave the second mark unfilled.
    const auto at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    // The position counts the length of the value, not the two characters of the mark, because the
    // text has grown or shrunk by the difference. An empty value simply removes the mark, and the
    // search goes on from the same place. The position is at most the length of the text, where
    // find reports no match.
    from = at + value.size();
  }
  return text;
}

}  // namespace res
