#pragma once

// The session's calls under OAuth: the parts of the REST, form and upload paths that differ
// from the old scheme. Each service method takes its own path and turns here only where the
// OAuth scheme needs something else.

#include <span>
#include <string>
#include <vector>

#include "flickr/oauth.h"
#include "flickr/outcome.h"
#include "flickr/request_url.h"
#include "flickr/xml.h"

namespace flickr {

class CFlickrSession;
struct AuthUser;

// The parameters without the old scheme's credentials (api_key, auth_token): under OAuth the
// key travels as oauth_consumer_key and the token as oauth_token.
std::vector<RequestParam> WithoutLegacyCredentials(std::span<const RequestParam> params);

// A REST GET under OAuth: the answer is read whatever its status, so a refusal that is not XML
// (a form-encoded oauth_problem, an HTML page, 429) comes back with its reason. An empty url is
// one that could not be signed.
Outcome<XmlElement> RestGetOAuth(const HttpConnection* connection, const std::string& url);

// The XML answer of a finished request under OAuth: a refusal that is not XML or an empty answer
// fails with its reason; otherwise the document's root (none when it is not XML).
Outcome<XmlElement> ReadOAuthXmlAnswer(const HttpRequest& request);

// A form post under OAuth: every parameter in an application/x-www-form-urlencoded body to
// /services/rest/, signed.
Outcome<XmlElement> PostOAuthForm(const CFlickrSession& session,
                                  std::span<const RequestParam> urlParams,
                                  std::span<const RequestParam> fields);

// The upload's text fields, signed for the upload host; empty when they cannot be signed.
std::vector<RequestParam> SignedOAuthUploadFields(const CFlickrSession& session,
                                                  std::span<const RequestParam> fields);

// Why a finished request's answer is a refusal (kind None when it is not). The request must have
// been told to read answers of any status.
CallError OAuthAnswerRefusal(const HttpRequest& request);

// flickr.auth.oauth.checkToken for the session's token pair. A refusal that means the grant is
// gone (error 98, a token problem) comes back as the service's; the caller sends the user to
// authorization.
Outcome<AuthUser> CheckOAuthToken(const CFlickrSession& session);

inline constexpr char kUploadPath[] = "/services/upload/";

}  // namespace flickr
