#include "app/upload_workflow.h"

#include "flickr/session.h"
#include "resources/string_table.h"
#include "ui/auth_dialog.h"
#include "ui/skyloft_dialog.h"

namespace app {
namespace {

constexpr int IDOK = 1;

// Replaces each "%s" of a message text in turn.
std::string FormatMessage(std::string text, std::initializer_list<std::string> values) {
  std::size_t from = 0;
  for (const std::string& value : values) {
    const auto at = text.find("%s", from);
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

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

void ShowSetCreationFailure(ui::CSkyloftDlg& dialog) {
  flickr::CFlickrSession& session = dialog.Session();
  const res::StringTable& strings = dialog.Strings();
  if (session.m_setLimitReached) {
    session.ShowMessage(FormatMessage(strings.Load(res::IDS_SET_LIMIT_TEXT), {dialog.m_setChoice}),
                        strings.Load(res::IDS_SET_LIMIT_CAPTION), flickr::MessageIcon::Exclamation,
                        MessageOwner(dialog));
  } else {
    session.ShowMessage(strings.Load(res::IDS_CREATE_SET_FAILED), {}, flickr::MessageIcon::None,
                        MessageOwner(dialog));
  }
}

// Files the photo just uploaded into the chosen set; failures are shown and the run goes on.
void FileIntoSet(ui::CSkyloftDlg& dialog) {
  flickr::CFlickrSession& session = dialog.Session();
  const res::StringTable& strings = dialog.Strings();
  const std::string& choice = dialog.m_setChoice;
  if (choice.empty() || choice == strings.Load(res::IDS_NO_SET)) return;

  for (const flickr::CPhotoset& set : session.m_photosets) {
    if (set.title != choice) continue;
    if (!session.AddPhotoToPhotoset(set.id)) {
      session.ShowMessage(strings.Load(res::IDS_ADD_TO_SET_FAILED), {}, flickr::MessageIcon::None,
                          MessageOwner(dialog));
    }
    return;
  }

  std::string created;
  if (choice == strings.Load(res::IDS_SCREENSHOTS)) {
    created = session.CreatePhotoset(choice, strings.Load(res::IDS_SCREENSHOTS_DESCRIPTION));
  } else if (!dialog.m_silent) {
    created = session.CreatePhotoset(dialog.m_newSetTitle, dialog.m_newSetDescription);
  } else {
    return;  // a saved set that no longer exists: the photo stays outside any set
  }
  if (created.empty()) ShowSetCreationFailure(dialog);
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
      FormatMessage(dialog.Strings().Load(res::IDS_CLIPBOARD_FAILED), {reason, link}), {},
      flickr::MessageIcon::Exclamation, MessageOwner(dialog));
}

void LoadAccountData(flickr::CFlickrSession& session) {
  session.GetUploadStatus();
  session.GetPhotosets();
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
    session.ShowMessage(FormatMessage(dialog.Strings().Load(res::IDS_UPLOAD_FAILED),
                                      {session.m_errorCode, session.m_errorMessage}),
                        {}, flickr::MessageIcon::None, MessageOwner(dialog));
    return;  // an interactive dialog stays open for another try
  }
  if (services.state) services.state->uploaded = true;

  FileIntoSet(dialog);

  bool placed = false;
  if (const auto link = FetchLink(dialog)) {
    placed = PutTextOnClipboard(services.clipboard, *link);
    if (services.state) services.state->link = *link;
    if (!placed) ShowClipboardFailure(dialog, services.clipboard, *link);
  }
  if (services.state) services.state->textPlaced = placed;

  if (dialog.m_silent) return;
  // Whatever went to the clipboard, the run used the choice of showing this dialog: keep it.
  dialog.SaveSetting("dialog show");
  dialog.UpdateData(true);
  dialog.EndDialog(IDOK);
}

void UploadSilently(ui::CSkyloftDlg& dialog, const WorkflowServices& services) {
  dialog.m_silent = 1;
  flickr::CFlickrSession& session = dialog.Session();
  if (session.CheckToken()) {
    LoadAccountData(session);
  } else {
    ui::CFlickrAuthDlg authorization(session, nullptr);
    // No parent window, but whoever watches the options dialog's modal runs sees this one too.
    if (const ui::ModalHook* hook = dialog.EffectiveModalHook()) authorization.SetModalHook(*hook);
    if (authorization.DoModal() == IDOK) {
      // Kept for later runs, which would otherwise ask again every time; nothing else changes.
      dialog.StoreToken();
      LoadAccountData(session);
    }
  }
  OnUpload(dialog, services);
}

}  // namespace app
