/*
 * Turns the result of an upload run into desktop notifications: one for a single success, one for
 * a batch and one for a failure in a silent run. Each function first makes sure that a notifier is
 * present and available, then fills a fresh notification with texts from the dialog's string table
 * and hands it over. The body for a single success depends on both the link step's result and the
 * clipboard choice in the dialog's options, so those options must still be the ones the link was
 * fetched with.
 */
#include "app/upload_notifications.h"

#include "resources/string_table.h"
#include "ui/skyloft_dialog.h"

namespace app {
namespace {

// What the success notification says about the clipboard, by the link step's outcome.
std::string ClipboardOutcome(const ui::CSkyloftDlg& dialog, const std::optional<std::string>& link,
                             bool placed) {
  const res::StringTable& strings = dialog.Strings();
  // Tested before the link is dereferenced below: no value means no link was asked for, while an
  // empty string means it was asked for but not obtained.
  if (!link) return strings.Load(res::IDS_NOTIFY_NOTHING_COPIED);
  if (link->empty()) return strings.Load(res::IDS_NOTIFY_NO_LINK);
  // The text carries the link itself, so the user still has it when the clipboard did not take it.
  if (!placed) return res::FormatText(strings.Load(res::IDS_NOTIFY_NOT_COPIED), {*link});
  switch (dialog.m_options.clipboard) {
    case settings::ClipboardChoice::PageUrl:
      return res::FormatText(strings.Load(res::IDS_NOTIFY_PAGE_URL_COPIED), {*link});
    case settings::ClipboardChoice::ImageUrl:
      return res::FormatText(strings.Load(res::IDS_NOTIFY_IMAGE_URL_COPIED), {*link});
    case settings::ClipboardChoice::Markdown:
      return strings.Load(res::IDS_NOTIFY_MARKDOWN_COPIED);
    case settings::ClipboardChoice::BBCode:
      return strings.Load(res::IDS_NOTIFY_BBCODE_COPIED);
    case settings::ClipboardChoice::HtmlForImage:
    case settings::ClipboardChoice::None:
      break;
  }
  return strings.Load(res::IDS_NOTIFY_HTML_COPIED);
}

}  // namespace

void NotifyUploaded(ui::CSkyloftDlg& dialog, desktop::INotifications* notifications,
                    const std::optional<std::string>& link, bool placed,
                    const std::string& pageUrl) {
  if (!notifications || !notifications->Available()) return;
  desktop::Notification notification;
  notification.summary = dialog.Strings().Load(res::IDS_NOTIFY_UPLOADED);
  notification.body = ClipboardOutcome(dialog, link, placed);
  notification.actionUrl = pageUrl;
  // Without a page address the action gets no label either.
  if (!notification.actionUrl.empty())
    notification.actionLabel = dialog.Strings().Load(res::IDS_NOTIFY_OPEN_PAGE);
  notifications->Notify(notification);
}

void NotifyBatchUploaded(ui::CSkyloftDlg& dialog, desktop::INotifications* notifications,
                         const BatchNotice& notice) {
  if (!notifications || !notifications->Available()) return;
  const res::StringTable& strings = dialog.Strings();
  desktop::Notification notification;
  // Zero uploads is tested first, so a count of zero would also be a failure. Of three captures, 0
  // uploaded gives the failed text, 3 the uploaded text and 2 the partly text with "2" and "3".
  notification.failure = notice.uploaded == 0;
  if (notification.failure) {
    notification.summary = strings.Load(res::IDS_NOTIFY_BATCH_FAILED);
  } else if (notice.uploaded == notice.count) {
    notification.summary = res::FormatText(strings.Load(res::IDS_NOTIFY_BATCH_UPLOADED),
                                           {std::to_string(notice.count)});
  } else {
    notification.summary =
        res::FormatText(strings.Load(res::IDS_NOTIFY_BATCH_PARTLY),
                        {std::to_string(notice.uploaded), std::to_string(notice.count)});
  }
  // After a failure the body stays empty here, so it starts directly with the reasons added below.
  if (!notification.failure) {
    if (notice.links.empty()) {
      notification.body = strings.Load(dialog.m_options.clipboard == settings::ClipboardChoice::None
                                           ? res::IDS_NOTIFY_NOTHING_COPIED
                                           : res::IDS_NOTIFY_NO_LINK);
    } else {
      notification.body = strings.Load(notice.placed ? res::IDS_NOTIFY_LINKS_COPIED
                                                     : res::IDS_NOTIFY_LINKS_NOT_COPIED);
    }
  }
  for (const std::string& line : notice.notUploaded) {
    if (!notification.body.empty()) notification.body += '\n';
    notification.body += line;
  }
  notifications->Notify(notification);
}

// A silent run has no window the user watches: the failure is told the way a success is.
void NotifyUploadFailed(ui::CSkyloftDlg& dialog, desktop::INotifications* notifications,
                        const std::string& message) {
  if (!dialog.m_silent || !notifications || !notifications->Available()) return;
  desktop::Notification notification;
  notification.summary = dialog.Strings().Load(res::IDS_NOTIFY_UPLOAD_FAILED);
  // The message box's text with plain line breaks, without the blanks around them.
  std::size_t from = 0;
  // The bound is inclusive so that text ending in a line break still yields its last, empty line.
  // "A\r\n\r\nB" becomes "A\n\nB".
  while (from <= message.size()) {
    std::size_t end = message.find('\n', from);
    if (end == std::string::npos) end = message.size();
    std::string line = message.substr(from, end - from);
    // On a line of blanks alone the search gives npos, which erases the whole line; in the next
    // statement npos + 1 wraps to 0, harmless on an empty string.
    line.erase(0, line.find_first_not_of(" \r"));
    line.erase(line.find_last_not_of(" \r") + 1);
    // Tests the position, not the body, so that empty lines at the start are kept.
    if (from > 0) notification.body += '\n';
    notification.body += line;
    from = end + 1;
  }
  notification.failure = true;
  notifications->Notify(notification);
}

}  // namespace app
