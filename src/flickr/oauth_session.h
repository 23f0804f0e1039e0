#pragma once

// The session's calls under OAuth: the parts of the REST, form and upload paths that differ
// from the old scheme. Each service method takes its own path and turns here only where the
// OAuth scheme needs something else.

#include <span>
#include <string>
#include <vector>

#include "flickr/oauth.h"
#include "flickr/request_url.h"
#include "flickr/xml.h"

namespace flickr {

class CFlickrSession;

// The parameters without the old scheme's credentials (api_key, auth_token): under OAuth the
// key travels as oauth_consumer_key and the token as oauth_token.
std::vector<RequestParam> WithoutLegacyCredentials(std::span<const RequestParam> params);

// RestGet under OAuth: the answer is read whatever its status, so a refusal that is not XML (a
// form-encoded oauth_problem, an HTML page, 429) reaches the session's error code and message.
// False, with the refusal in *refusal when given, on any failure.
bool RestGetOAuth(CFlickrSession& session, const std::string& url, XmlElement& root,
                  OAuthError* refusal = nullptr);

// The XML answer of a finished request under OAuth: a refusal that is not XML or an empty answer
// fails with its reason recorded; otherwise root is the document's (none when it is not XML).
bool ReadOAuthXmlAnswer(CFlickrSession& session, const HttpRequest& request, XmlElement& root,
                        OAuthError* refusal = nullptr);

// PostForm under OAuth: every parameter in an application/x-www-form-urlencoded body to
// /services/rest/, signed.
bool PostOAuthForm(CFlickrSession& session, std::span<const RequestParam> urlParams,
                   std::span<const RequestParam> fields, XmlElement& root);

// The upload's text fields, signed for the upload host; empty when they cannot be signed.
std::vector<RequestParam> SignedOAuthUploadFields(const CFlickrSession& session,
                                                  std::span<const RequestParam> fields);

// False, with the session's error code and message set, when a finished request's answer is a
// refusal. The request must have been told to read answers of any status.
bool AcceptOAuthAnswer(CFlickrSession& session, const HttpRequest& request,
                       OAuthError* refusal = nullptr);

// flickr.auth.oauth.checkToken for the stored token pair. A refusal that means the grant is gone
// (error 98, a token problem) fails quietly, so the caller sends the user to authorization; any
// other refusal is also shown.
bool CheckOAuthToken(CFlickrSession& session);

inline constexpr char kUploadPath[] = "/services/upload/";

}  // namespace flickr
