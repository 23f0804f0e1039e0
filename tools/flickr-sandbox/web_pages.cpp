#include "flickr-sandbox/web_pages.h"

#include <vector>

namespace sandbox {
namespace {

const char* PermissionText(const std::string& perms) {
  if (perms == "read") return "see your photos, including private ones";
  if (perms == "write") return "upload photos, edit them and organize them in sets";
  return "upload, edit and delete your photos";
}

PageAnswer ErrorPage(const ApiAnswer& failure, const std::string& method) {
  PageAnswer page;
  page.status = 400;
  page.errorCode = failure.code;
  page.body = HtmlPage("Authorization failed",
                       "<h1>Oops! This authorization cannot go on</h1>\n<p>Error " +
                           std::to_string(failure.code) + ": " +
                           HtmlEscape(ErrorMessage(method, failure.code)) + "</p>\n");
  return page;
}

// The checks a browser request passes: the application's key, a valid signature over the
// page's parameters, a permission that exists and a frob still waiting for an answer.
Frob* CheckAuthorizationRequest(ApiContext& call, PageAnswer& error) {
  ApiAnswer failure;
  if (!CheckApiKey(call, failure) || !CheckSignature(call, true, failure)) {
    error = ErrorPage(failure, "/services/auth/");
    return nullptr;
  }
  if (PermsLevel(call.Param("perms")) == 0) {
    error = ErrorPage(FailAnswer(99, "Insufficient permissions"), "/services/auth/");
    return nullptr;
  }
  auto it = call.state.frobs.find(call.Param("frob"));
  if (it == call.state.frobs.end() || it->second.used) {
    error = ErrorPage(FailAnswer(108, "Invalid frob"), "/services/auth/");
    return nullptr;
  }
  return &it->second;
}

bool SplitPath(const std::string& path, std::vector<std::string>& pieces) {
  std::size_t pos = 1;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    if (slash > pos) pieces.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return !pieces.empty();
}

std::string PhotoBlock(const std::string& baseUrl, const Photo& photo, const char* sizeLabel) {
  std::string block;
  for (const auto& size : PhotoSizes(photo)) {
    if (std::string(size.label) != sizeLabel) continue;
    block += "<p><a href=\"" + HtmlEscape(PhotoPageUrl(baseUrl, photo)) + "\"><img src=\"" +
             HtmlEscape(ImageUrl(baseUrl, photo, size)) + "\" width=\"" +
             std::to_string(size.width) + "\" height=\"" + std::to_string(size.height) +
             "\" alt=\"" + HtmlEscape(photo.title) + "\" /></a></p>\n";
  }
  return block;
}

PageAnswer NotFound() {
  PageAnswer page;
  page.status = 404;
  page.body = HtmlPage("Page not found", "<h1>Page not found</h1>\n");
  return page;
}

PageAnswer ImageFile(ServiceState& state, const std::string& name) {
  // "<id>_<secret>[_x].jpg"
  std::size_t underscore = name.find('_');
  if (underscore == std::string::npos) return NotFound();
  Photo* photo = state.FindPhoto(name.substr(0, underscore));
  if (!photo || name.compare(underscore + 1, photo->secret.size(), photo->secret) != 0) {
    return NotFound();
  }
  PageAnswer page;
  page.contentType = photo->contentType.empty() ? "image/jpeg" : photo->contentType;
  page.body = photo->bytes;
  return page;
}

PageAnswer PhotoPage(const std::string& baseUrl, const Photo& photo) {
  std::string content = "<h1>" + HtmlEscape(photo.title.empty() ? photo.id : photo.title) +
                        "</h1>\n" + PhotoBlock(baseUrl, photo, "Medium");
  content += "<p>" + HtmlEscape(photo.description) + "</p>\n";
  if (!photo.tagList.empty()) {
    content += "<ul class=\"tags\">\n";
    for (const auto& tag : photo.tagList) content += "\t<li>" + HtmlEscape(tag) + "</li>\n";
    content += "</ul>\n";
  }
  content += "<p>Sizes:";
  for (const auto& size : PhotoSizes(photo)) {
    content += " <a href=\"" + HtmlEscape(ImageUrl(baseUrl, photo, size)) + "\">" + size.label +
               " (" + std::to_string(size.width) + " &times; " + std::to_string(size.height) +
               ")</a>";
  }
  content += "</p>\n";
  PageAnswer page;
  page.body = HtmlPage(photo.title.empty() ? photo.id : photo.title, content);
  return page;
}

}  // namespace

std::string HtmlEscape(const std::string& text) {
  std::string escaped = XmlEscape(text);
  std::string result;
  for (char c : escaped) {
    if (c == '\'') {
      result += "&#39;";
    } else {
      result.push_back(c);
    }
  }
  return result;
}

std::string AuthorizationForm(const std::string& action,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string form = "<form method=\"post\" action=\"" + HtmlEscape(action) + "\">\n";
  for (const auto& [name, value] : fields) {
    form += "\t<input type=\"hidden\" name=\"" + HtmlEscape(name) + "\" value=\"" +
            HtmlEscape(value) + "\" />\n";
  }
  form +=
      "\t<button type=\"submit\" name=\"decision\" value=\"allow\">Authorize</button>\n"
      "\t<button type=\"submit\" name=\"decision\" value=\"deny\">No thanks</button>\n"
      "</form>\n";
  return form;
}

std::string HtmlPage(const std::string& title, const std::string& content) {
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\" />\n<title>" +
         HtmlEscape(title) + " | Flickr Sandbox</title>\n</head>\n<body>\n" + content +
         "</body>\n</html>\n";
}

PageAnswer AuthorizationPage(ApiContext& call, const std::string& applicationName) {
  PageAnswer page;
  if (!CheckAuthorizationRequest(call, page)) return page;
  if (call.state.users.empty()) return ErrorPage(FailAnswer(98, ""), "");
  const User& user = call.state.users.front();
  const std::string perms = call.Param("perms");
  std::string content =
      "<h1>" + HtmlEscape(applicationName) + " would like to link to your Flickr account</h1>\n";
  content += "<p>You are signed in as <b>" + HtmlEscape(user.username) + "</b> (" +
             HtmlEscape(user.fullname) + ").</p>\n";
  content += "<p>By authorizing <b>" + HtmlEscape(applicationName) + "</b>, you give it <b>" +
             HtmlEscape(perms) + "</b> permission: it will be able to " + PermissionText(perms) +
             ".</p>\n";
  std::vector<std::pair<std::string, std::string>> fields;
  for (const char* name : {"api_key", "perms", "frob", "api_sig"}) {
    fields.emplace_back(name, call.Param(name));
  }
  content += AuthorizationForm("/services/auth/", fields);
  page.body = HtmlPage("Authorize " + applicationName, content);
  return page;
}

PageAnswer AuthorizationDecision(ApiContext& call, const std::string& applicationName) {
  // The form carries the page's own parameters back, plus the button pressed, which the
  // page's signature does not cover.
  Params signedParams = call.params;
  signedParams.erase("decision");
  ApiContext pageCall{.state = call.state, .params = signedParams, .baseUrl = call.baseUrl};
  PageAnswer page;
  Frob* frob = CheckAuthorizationRequest(pageCall, page);
  if (!frob) return page;
  if (call.Param("decision") == "deny") {
    page.body = HtmlPage("Not authorized",
                         "<h1>You did not authorize " + HtmlEscape(applicationName) +
                             "</h1>\n<p>It will not be able to reach your account. You can "
                             "close this window.</p>\n");
    return page;
  }
  if (call.state.users.empty()) return ErrorPage(FailAnswer(98, ""), "");
  frob->granted = true;
  frob->nsid = call.state.users.front().nsid;
  frob->perms = call.Param("perms");
  page.body = HtmlPage(
      "Authorized",
      "<h1>Success!</h1>\n<p>You have successfully authorized " + HtmlEscape(applicationName) +
          ". You can close this window and return to the application to finish.</p>\n");
  return page;
}

PageAnswer PhotoPages(ServiceState& state, const std::string& baseUrl, const std::string& path) {
  std::vector<std::string> pieces;
  if (!SplitPath(path, pieces)) return NotFound();
  if (pieces[0] == "static" && pieces.size() == 3) return ImageFile(state, pieces[2]);
  if (pieces[0] != "photos" || pieces.size() < 2) return NotFound();
  const User* user = state.FindUser(pieces[1]);
  if (!user) return NotFound();
  if (pieces.size() == 2) {
    std::string content = "<h1>" + HtmlEscape(user->username) + "'s photos</h1>\n";
    for (const auto& [id, photo] : state.photos) {
      if (photo.owner == user->nsid) content += PhotoBlock(baseUrl, photo, "Thumbnail");
    }
    PageAnswer page;
    page.body = HtmlPage(user->username, content);
    return page;
  }
  if (pieces[2] == "sets" && pieces.size() >= 4) {
    const Photoset* set = state.FindPhotoset(pieces[3]);
    if (!set || set->owner != user->nsid) return NotFound();
    std::string content =
        "<h1>" + HtmlEscape(set->title) + "</h1>\n<p>" + HtmlEscape(set->description) + "</p>\n";
    for (const auto& id : set->photoIds) {
      if (const Photo* photo = state.FindPhoto(id)) {
        content += PhotoBlock(baseUrl, *photo, "Thumbnail");
      }
    }
    PageAnswer page;
    page.body = HtmlPage(set->title, content);
    return page;
  }
  const Photo* photo = state.FindPhoto(pieces[2]);
  if (!photo || photo->owner != user->nsid) return NotFound();
  return PhotoPage(baseUrl, *photo);
}

}  // namespace sandbox
