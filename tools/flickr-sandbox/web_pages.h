#pragma once

// What a browser sees: the authorization page with its Authorize button, the pages of the
// photos and the image files themselves.

#include <string>
#include <utility>
#include <vector>

#include "flickr-sandbox/api_call.h"

namespace sandbox {

struct PageAnswer {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  int errorCode = 0;         // the service error the page reports, if any
  std::string location;      // where a redirect (302) sends the browser
  std::string oauthProblem;  // the oauth_problem a refusal names
};

// GET /services/auth/ with api_key, perms, frob and api_sig.
PageAnswer AuthorizationPage(ApiContext& call, const std::string& applicationName);
// POST /services/auth/ from that page's form: grants the frob (or not, with "deny").
PageAnswer AuthorizationDecision(ApiContext& call, const std::string& applicationName);

// GET /photos/... and /static/...; status 404 when nothing is there.
PageAnswer PhotoPages(ServiceState& state, const std::string& baseUrl, const std::string& path);

std::string HtmlPage(const std::string& title, const std::string& content);
// The form of an authorization page: the fields it carries back, Authorize and No thanks.
std::string AuthorizationForm(const std::string& action,
                              const std::vector<std::pair<std::string, std::string>>& fields);
std::string HtmlEscape(const std::string& text);

}  // namespace sandbox
