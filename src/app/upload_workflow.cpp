#include "app/upload_workflow.h"

#include <filesystem>

#include "app/upload_notifications.h"
#include "flickr/account.h"
#include "flickr/link_formats.h"
#include "flickr/session.h"
#include "resources/string_table.h"
#include "settings/upload_history.h"
#include "ui/auth_dialog.h"
#include "ui/error_reasons.h"
#include "ui/skyloft_dialog.h"

namespace app {
namespace {

constexpr int IDOK = 1;

flickr::OwnerWindow MessageOwner(ui::CSkyloftDlg& dialog) {
  return dialog.m_silent ? nullptr : &dialog;
}

void TakeChoices(ui::CSkyloftDlg& dialog) {
  if (dialog.m_silent) {
    dialog.m_setChoice = dialog.m_options.setName;
  } else {
    dialog.UpdateData(true);
  }
}

flickr::PhotoDetails DetailsFrom(const ui::CSkyloftDlg& dialog) {
  flickr::PhotoDetails details;
  details.title = dialog.m_options.title;
  details.description = dialog.m_options.description;
  details.tags = dialog.m_options.tags;
  details.isFriend = dialog.m_options.friends;
  details.isFamily = dialog.m_options.family;
  details.isPublic = dialog.m_options.privacy == settings::Privacy::Private ? 0 : 1;
  return details;
}

// The photo is on the service but not in the set the user chose, and why.
void ShowNotFiled(ui::CSkyloftDlg& dialog, const std::string& set, const flickr::CallError& why) {
  const res::StringTable& strings = dialog.Strings();
  dialog.Session().ShowMessage(ui::FormatText(strings.Load(res::IDS_NOT_FILED_INTO_SET),
                                              {set, ui::ReasonText(why, strings)}),
                               {}, flickr::MessageIcon::None, MessageOwner(dialog));
}

void ShowSetCreationFailure(ui::CSkyloftDlg& dialog, const std::string& title) {
  flickr::CFlickrSession& session = dialog.Session();
  const res::StringTable& strings = dialog.Strings();
  if (session.m_setLimitReached) {
    session.ShowMessage(ui::FormatText(strings.Load(res::IDS_SET_LIMIT_TEXT), {dialog.m_setChoice}),
                        strings.Load(res::IDS_SET_LIMIT_CAPTION), flickr::MessageIcon::Exclamation,
                        MessageOwner(dialog));
  } else {
    ShowNotFiled(dialog, title, session.m_lastError);
  }
}

// Files the photo just uploaded into the chosen set; failures are shown and the run goes on.
// The title of the set the photo went into, or nothing.
std::string FileIntoSet(ui::CSkyloftDlg& dialog) {
  flickr::CFlickrSession& session = dialog.Session();
  const res::StringTable& strings = dialog.Strings();
  const std::string& choice = dialog.m_setChoice;
  if (choice.empty() || choice == strings.Load(res::IDS_NO_SET)) return {};

  for (const flickr::CPhotoset& set : session.m_photosets) {
    if (set.title != choice) continue;
    if (!session.AddPhotoToPhotoset(set.id)) {
      ShowNotFiled(dialog, choice, session.m_lastError);
      return {};
    }
    return set.title;
  }

  const bool screenshots = choice == strings.Load(res::IDS_SCREENSHOTS);
  // Without the list the set may well exist: it cannot be found, and creating "Screenshots"
  // again would make a second one.
  if (session.m_photosetsError && (screenshots || dialog.m_silent)) {
    ShowNotFiled(dialog, choice, session.m_photosetsError);
    return {};
  }
  std::string created;
  std::string title = choice;
  if (screenshots) {
    created = session.CreatePhotoset(choice, strings.Load(res::IDS_SCREENSHOTS_DESCRIPTION));
  } else if (!dialog.m_silent) {
    title = dialog.m_newSetTitle;
    created = session.CreatePhotoset(dialog.m_newSetTitle, dialog.m_newSetDescription);
    title = dialog.m_newSetTitle;
  } else {
    return {};  // a saved set that no longer exists: the photo stays outside any set
  }
  if (created.empty()) {
    ShowSetCreationFailure(dialog, title);
    return {};
  }
  return title;
}

// An image that links to the photo's page, as Markdown or BBCode: the image and the page of the
// HTML snippet, with the snippet's calls. Nothing unless both were fetched.
std::string FetchImageLink(ui::CSkyloftDlg& dialog) {
  flickr::CFlickrSession& session = dialog.Session();
  if (session.GetPhotoHtml().empty() || session.m_pageUrl.empty() ||
      session.m_snippetImageUrl.empty())
    return {};
  if (dialog.m_options.clipboard == settings::ClipboardChoice::BBCode)
    return flickr::BBCodeImageLink(session.m_snippetImageUrl, session.m_pageUrl);
  return flickr::MarkdownImageLink(dialog.m_options.title, session.m_snippetImageUrl,
                                   session.m_pageUrl);
}

// The links of an earlier photo must not pass for this one's.
void ForgetEarlierLinks(flickr::CFlickrSession& session) {
  session.m_pageUrl.clear();
  session.m_imageUrl.clear();
  session.m_snippetImageUrl.clear();
}

// The link for the clipboard choice; nothing for "don't copy".
std::optional<std::string> FetchLink(ui::CSkyloftDlg& dialog) {
  flickr::CFlickrSession& session = dialog.Session();
  switch (dialog.m_options.clipboard) {
    case settings::ClipboardChoice::None:
      return std::nullopt;
    case settings::ClipboardChoice::ImageUrl:
      return session.GetPhotoImageUrl();
    case settings::ClipboardChoice::PageUrl:
      return session.GetPhotoPageUrl();
    case settings::ClipboardChoice::HtmlForImage:
      return session.GetPhotoHtml();
    case settings::ClipboardChoice::Markdown:
    case settings::ClipboardChoice::BBCode:
      return FetchImageLink(dialog);
  }
  return std::string();
}

// A clipboard that says why it failed is reported with the link, which the user may still copy
// from the message.
void ShowClipboardFailure(ui::CSkyloftDlg& dialog, const flickr::IClipboard* clipboard,
                          const std::string& link) {
  const std::string reason = clipboard ? clipboard->LastFailure() : std::string();
  if (reason.empty()) return;
  dialog.Session().ShowMessage(
      ui::FormatText(dialog.Strings().Load(res::IDS_CLIPBOARD_FAILED), {reason, link}), {},
      flickr::MessageIcon::Exclamation, MessageOwner(dialog));
}

// Loads the account behind a progress dialog that shows the run has started; false when the
// user cancelled it. The job's result is written into the session here, on the window's thread.
bool LoadAccountData(flickr::CFlickrSession& session, flickr::AccountJob::Steps steps,
                     bool* tokenAccepted = nullptr) {
  const std::optional<flickr::AccountSnapshot> snapshot =
      flickr::LoadAccountWithProgress(session, steps);
  if (!snapshot) return false;
  flickr::ApplyAccountSnapshot(session, *snapshot);
  if (tokenAccepted) *tokenAccepted = snapshot->calls.tokenAccepted;
  return true;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// Every successful upload leaves a line in the upload history. The page address is asked for
// only when the link step did not already fetch it, and after the link was placed, so the
// clipboard never waits for it. A history that cannot be written is reported; the upload stands.
void RecordUpload(ui::CSkyloftDlg& dialog, const std::string& filedSet) {
  flickr::CFlickrSession& session = dialog.Session();
  if (session.m_pageUrl.empty()) session.GetPhotoPageUrl();
  const settings::UploadOptions& options = dialog.m_options;
  const settings::UploadRecord record{
      .time = std::chrono::system_clock::now(),
      .capturePath = AbsolutePath(dialog.Services().capturePath),
      .title = options.title,
      .photoId = session.m_photoId,
      .pageUrl = session.m_pageUrl,
      .imageUrl = session.m_imageUrl.empty() ? session.m_snippetImageUrl : session.m_imageUrl,
      .setTitle = filedSet,
      .privacy = options.privacy,
      .friends = options.friends,
      .family = options.family,
  };
  const std::string history = settings::UploadHistoryFile(dialog.SettingsLocation());
  std::string reason;
  if (!settings::AppendUploadRecord(history, record, &reason)) {
    session.ShowMessage(
        ui::FormatText(dialog.Strings().Load(res::IDS_HISTORY_WRITE_FAILED), {history, reason}), {},
        flickr::MessageIcon::Exclamation, MessageOwner(dialog));
  }
}

// The link is fetched after the upload: a failure leaves the photo uploaded, and says so.
void ShowLinkNotFetched(ui::CSkyloftDlg& dialog) {
  const res::StringTable& strings = dialog.Strings();
  flickr::CFlickrSession& session = dialog.Session();
  session.ShowMessage(ui::FormatText(strings.Load(res::IDS_LINK_NOT_FETCHED),
                                     {ui::ReasonText(session.m_lastError, strings)}),
                      {}, flickr::MessageIcon::None, MessageOwner(dialog));
}

// A token check that failed for a reason other than the token: the user hears why, and no
// authorization is started for it. False when the token itself was not accepted.
bool TellWhyTokenWasNotChecked(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  flickr::CFlickrSession& session = dialog.Session();
  const std::string text =
      ui::TokenCheckFailureText(session.m_lastError, dialog.Strings(), services.configurationFile);
  if (text.empty()) return false;
  if (services.state && flickr::IsKeyRefused(session.m_lastError))
    services.state->keyRefused = true;
  session.ShowMessage(text, {}, flickr::MessageIcon::Error, nullptr);
  return true;
}

// The old scheme checks the token unsigned, so a wrong shared secret shows only at the first
// signed call (the set list, the upload). Then it is told like a refused key, and the run ends.
bool TellIfKeyRefused(ui::CSkyloftDlg& dialog, const WorkflowServices& services,
                      const flickr::CallError& error) {
  if (!flickr::IsKeyRefused(error)) return false;
  if (services.state) services.state->keyRefused = true;
  dialog.Session().ShowMessage(
      ui::KeyRefusedText(error, dialog.Strings(), services.configurationFile), {},
      flickr::MessageIcon::Error, MessageOwner(dialog));
  return true;
}

}  // namespace

bool PutTextOnClipboard(flickr::IClipboard* clipboard, const std::string& text) {
  return clipboard != nullptr && clipboard->PutText(text);
}

void OnUpload(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  if (dialog.m_noCapture) {
    dialog.SaveSettings();
    dialog.EndDialog(IDOK);
    return;
  }

  TakeChoices(dialog);
  flickr::CFlickrSession& session = dialog.Session();
  if (!session.UploadPhoto(dialog.Services().capturePath, DetailsFrom(dialog),
                           dialog.m_silent != 0)) {
    // The user's own Cancel needs no message.
    if (session.m_lastError.kind != flickr::ErrorKind::Cancelled &&
        !TellIfKeyRefused(dialog, services, session.m_lastError)) {
      const std::string message = ui::UploadFailureText(session.m_lastError, dialog.Strings());
      NotifyUploadFailed(dialog, services.notifications, message);
      session.ShowMessage(message, {}, flickr::MessageIcon::None, MessageOwner(dialog));
    }
    return;  // an interactive dialog stays open for another try
  }
  if (services.state) services.state->uploaded = true;

  const std::string filedSet = FileIntoSet(dialog);

  ForgetEarlierLinks(session);
  bool placed = false;
  const auto link = FetchLink(dialog);
  if (link) {
    // An empty text would only wipe what the user had on the clipboard.
    if (link->empty()) {
      ShowLinkNotFetched(dialog);
    } else {
      placed = PutTextOnClipboard(services.clipboard, *link);
      if (services.state) services.state->link = *link;
      if (!placed) ShowClipboardFailure(dialog, services.clipboard, *link);
    }
  }
  if (services.state) services.state->textPlaced = placed;
  NotifyUploaded(dialog, services.notifications, link, placed);
  RecordUpload(dialog, filedSet);

  if (dialog.m_silent) return;
  // Whatever went to the clipboard, the run used the choice of showing this dialog: keep it.
  dialog.SaveSetting("dialog show");
  dialog.UpdateData(true);
  dialog.EndDialog(IDOK);
}

void UploadSilently(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  dialog.m_silent = 1;
  flickr::CFlickrSession& session = dialog.Session();
  bool tokenAccepted = false;
  // Cancelled while connecting: the user has called the run off; nothing is uploaded.
  if (!LoadAccountData(session, flickr::AccountJob::Steps::CheckTokenFirst, &tokenAccepted)) return;
  if (tokenAccepted) {
    if (TellIfKeyRefused(dialog, services, session.m_photosetsError)) return;
  } else if (TellWhyTokenWasNotChecked(dialog, services)) {
    return;  // nothing can be uploaded without the service, or with a key it refuses
  } else {
    ui::CFlickrAuthDlg authorization(session, nullptr);
    // No parent window, but whoever watches the options dialog's modal runs sees this one too.
    if (const ui::ModalHook* hook = dialog.EffectiveModalHook()) authorization.SetModalHook(*hook);
    if (authorization.DoModal() == IDOK) {
      // Kept for later runs, which would otherwise ask again every time; nothing else changes.
      dialog.StoreToken();
      if (!LoadAccountData(session, flickr::AccountJob::Steps::LimitsAndSets)) return;
    }
  }
  OnUpload(dialog, services);
}

}  // namespace app
