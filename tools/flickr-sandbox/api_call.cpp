/*
 * Routes a REST call by its method name and wraps the result in the service's XML envelope.
 * CallRestMethod checks the API key, looks the name up in a table, checks the signature as that
 * entry demands and then runs the entry's handler. The checks read the key, secret and tokens from
 * the call's ServiceState, and on refusal they fill a ready-made failure answer for the caller to
 * return. RequireToken is a separate step that CallRestMethod does not take. ErrorMessage looks up
 * the text for a code without building an answer.
 */
#include "flickr-sandbox/api_call.h"

#include <array>
#include <vector>

#include "flickr-sandbox/form_data.h"
#include "flickr/markup.h"
#include "flickr/request_url.h"

namespace sandbox {
namespace {

constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";

// Codes are not unique on their own: 2 is "Photo not found" for flickr.photosets.create but "No
// photo specified" for /services/upload/, so the method is part of the key.
struct KnownError {
  const char* method;  // lower case; "" for every method
  int code;
  const char* message;
};

constexpr std::array kKnownErrors{
    KnownError{"flickr.photosets.addphoto", 1, "Photoset not found"},
    KnownError{"flickr.photosets.addphoto", 2, "Photo not found"},
    KnownError{"flickr.photosets.addphoto", 3, "Photo already in set"},
    KnownError{"flickr.photosets.create", 1, "No title specified"},
    KnownError{"flickr.photosets.create", 2, "Photo not found"},
    KnownError{"flickr.photosets.create", 3, "Can't create any more sets"},
    KnownError{"flickr.photos.getsizes", 1, "Photo not found"},
    KnownError{"flickr.photosets.getlist", 1, "User not found"},
    KnownError{"flickr.urls.getuserphotos", 1, "User not found"},
    KnownError{"/services/upload/", 2, "No photo specified"},
    KnownError{"/services/upload/", 3, "General upload failure"},
    KnownError{"/services/upload/", 4, "Filesize was zero"},
    KnownError{"/services/upload/", 5, "Filetype was not recognised"},
    KnownError{"/services/upload/", 6, "User exceeded upload limit"},
    KnownError{"/services/upload/", 7, "Video limit reached"},
    KnownError{"/services/upload/", 8, "Filesize was too large"},
    KnownError{"", 96, "Invalid signature"},
    KnownError{"", 97, "Missing signature"},
    KnownError{"", 98, "Invalid auth token"},
    KnownError{"", 99, "Insufficient permissions"},
    KnownError{"", 100, "Invalid API Key"},
    KnownError{"", 105, "Service currently unavailable"},
    KnownError{"", 108, "Invalid frob"},
    KnownError{"", 111, "Format not found"},
    KnownError{"", 112, "Method not found"},
    KnownError{"", 116, "Bad URL found"},
};

using Handler = ApiAnswer (*)(ApiContext&);

// The name must be stored in lower case, because only the caller's spelling is lowered before the
// comparison; an entry with a capital would never match.
struct RestMethod {
  const char* name;  // lower case
  Handler handler;
  bool signatureRequired;
};

constexpr std::array kRestMethods{
    RestMethod{"flickr.auth.getfrob", &GetFrob, true},
    RestMethod{"flickr.auth.gettoken", &GetToken, true},
    RestMethod{"flickr.auth.checktoken", &CheckToken, false},
    RestMethod{"flickr.auth.oauth.checktoken", &CheckOAuthToken, false},
    RestMethod{"flickr.people.getuploadstatus", &GetUploadStatus, false},
    RestMethod{"flickr.photosets.getlist", &GetPhotosetList, false},
    RestMethod{"flickr.photosets.create", &CreatePhotoset, false},
    RestMethod{"flickr.photosets.addphoto", &AddPhotoToPhotoset, false},
    RestMethod{"flickr.photos.getsizes", &GetSizes, false},
    RestMethod{"flickr.urls.getuserphotos", &GetUserPhotos, false},
};

}  // namespace

// An absent parameter and one sent empty both give an empty string; use Has where the difference
// matters.
std::string ApiContext::Param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string{} : it->second;
}

std::string XmlEscape(std::string_view text) {
  return flickr::EscapeMarkup(text);
}

// The content goes in as it is, so callers must escape values with XmlEscape first and end it with
// a line break if </rsp> is to start its own line.
ApiAnswer OkAnswer(std::string_view inner) {
  std::string xml(kXmlDeclaration);
  xml += "<rsp stat=\"ok\">\n";
  xml += inner;
  xml += "</rsp>\n";
  return ApiAnswer{.code = 0, .xml = std::move(xml)};
}

// The message is escaped here, so pass plain text. The code must not be 0, or Ok() would report
// success for a stat="fail" envelope.
ApiAnswer FailAnswer(int code, std::string_view message) {
  std::string xml(kXmlDeclaration);
  xml += "<rsp stat=\"fail\">\n\t<err code=\"" + std::to_string(code) + "\" msg=\"" +
         XmlEscape(message) + "\" />\n</rsp>\n";
  return ApiAnswer{.code = code, .xml = std::move(xml)};
}

// A method's own entries win over the general ones, hence two passes. Code 3 for
// "flickr.photosets.addPhoto" is found in the first as "Photo already in set"; code 98 for the
// same method falls to the second as "Invalid auth token"; code 42 is in neither and gives "Error
// 42".
std::string ErrorMessage(const std::string& method, int code) {
  const std::string lower = ToLower(method);
  for (const auto& known : kKnownErrors) {
    if (known.code == code && lower == known.method) return known.message;
  }
  for (const auto& known : kKnownErrors) {
    if (known.code == code && std::string_view(known.method).empty()) return known.message;
  }
  return "Error " + std::to_string(code);
}

bool CheckApiKey(const ApiContext& call, ApiAnswer& failure) {
  // The consumer key of an OAuth call was checked with its signature; an api_key beside it
  // must still be the same application's.
  if (call.oauthSigned && !call.Has("api_key")) return true;
  // A missing api_key is compared as an empty string, so it gets the same error 100 as a wrong
  // one.
  if (call.Param("api_key") == call.state.apiKey) return true;
  failure = FailAnswer(100, "Invalid API Key");
  return false;
}

// An OAuth call returns early because its signature was checked before it got here. For others the
// signature is computed again from the parameters and the shared secret, then compared with
// api_sig as exact text.
bool CheckSignature(const ApiContext& call, bool required, ApiAnswer& failure) {
  if (call.oauthSigned) return true;
  auto sig = call.params.find("api_sig");
  if (sig == call.params.end()) {
    if (!required) return true;
    failure = FailAnswer(97, "Missing signature");
    return false;
  }
  std::vector<flickr::RequestParam> signedParams;
  for (const auto& [name, value] : call.params) {
    // The signature cannot cover itself, and the photo field is left out of signing too. Since
    // params is a map, the remaining pairs are passed on sorted by name.
    if (name != "api_sig" && name != "photo") signedParams.push_back({name, value});
  }
  if (flickr::SignParameters(call.state.sharedSecret, signedParams) == sig->second) return true;
  failure = FailAnswer(96, "Invalid signature");
  return false;
}

// For an OAuth call the result points into call.oauthToken, so it must not be used after the
// context is gone or that token is replaced.
const Token* RequireToken(const ApiContext& call, const std::string& perms, ApiAnswer& failure) {
  // The two schemes do not mix: an OAuth call without a token is refused with 98 even if it also
  // carries an auth_token.
  const Token* token = call.oauthSigned ? (call.oauthToken ? &*call.oauthToken : nullptr)
                                        : call.state.FindToken(call.Param("auth_token"));
  if (!token) {
    failure = FailAnswer(98, "Invalid auth token");
    return nullptr;
  }
  if (PermsLevel(token->perms) < PermsLevel(perms)) {
    failure = FailAnswer(99, "Insufficient permissions");
    return nullptr;
  }
  return token;
}

// The order decides which error is seen. A wrong key gives 100 even for an unknown method, and an
// unknown method gives 112 whatever its api_sig, since the signature rule is known only once the
// entry is found.
ApiAnswer CallRestMethod(ApiContext& call, const std::string& method) {
  ApiAnswer failure;
  if (!CheckApiKey(call, failure)) return failure;
  const std::string lower = ToLower(method);
  for (const auto& known : kRestMethods) {
    if (lower != known.name) continue;
    if (!CheckSignature(call, known.signatureRequired, failure)) return failure;
    return known.handler(call);
  }
  return FailAnswer(112, "Method not found");
}

}  // namespace sandbox
