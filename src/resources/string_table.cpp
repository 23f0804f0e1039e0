#include "resources/string_table.h"

#include <utility>

namespace res {

StringTable::StringTable(std::string webAddress, std::string helpHost)
    : m_webAddress(std::move(webAddress)), m_helpHost(std::move(helpHost)) {}

std::string StringTable::Load(int id) const {
  switch (id) {
    case IDS_SOCKETS_INIT_FAILED:
      return "Windows sockets initialization failed.";
    case IDS_AUTH_FAILED:
      return "Couldn't authorize with Flickr.";
    case IDS_AUTH_RETURN_HEADING:
      return "Return to this window after you have finished the authorization process on " +
             m_webAddress;
    case IDS_AUTH_RETURN_EXPLANATION:
      return "Once you have authorized in your web browser, click the Continue button below.  "
             "Then you can begin uploading.  You can revoke this authorization at any time on "
             "your account page on " +
             m_webAddress + ".";
    case IDS_AUTH_IN_PROGRESS:
      return "Authorization in progress";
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
    case IDS_SET_LIMIT_TEXT:
      return "Klipso to Flickr has uploaded your capture to " + m_webAddress +
             " but was unable to add %s because you have reached the maximum number of sets "
             "available to you.";
    case IDS_NOT_AUTHORIZED:
      return "Not authorized";
    case IDS_HELP_URL:
      if (m_helpHost.empty()) return {};
      return "http://" + m_helpHost +
             "/redirect.asp?target=Klipso2Flickr&product=Klipso2Flickr&lang=enu&verinst=1.0.0";
    case IDS_SAVE_SETTINGS:
      return "Save Settings";
    case IDS_TITLE_REQUIRED:
      return "You must enter a title.";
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
    case IDS_CLIPBOARD_FAILED:
      return "Klipso to Flickr has uploaded your capture but couldn't put the link on the "
             "clipboard: %s.\r\n\r\nThe link: %s";
    default:
      return {};
  }
}

}  // namespace res
