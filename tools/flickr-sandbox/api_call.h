#pragma once

// One call of the service's API as the method handlers see it, and what they answer: the
// XML envelope of the real service, with its layout (tabs, line breaks) and its error codes.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "flickr-sandbox/service_state.h"

namespace sandbox {

using Params = std::map<std::string, std::string>;

struct ApiAnswer {
  int code = 0;  // 0 for stat="ok"
  std::string xml;
  bool Ok() const { return code == 0; }
};

// Everything a method handler may use. The service's lock is held while it runs.
struct ApiContext {
  ServiceState& state;
  const Params& params;  // query and form together, decoded
  std::string baseUrl;   // "http://127.0.0.1:PORT"
  bool autoAuthorize = false;
  int setLimit = -1;
  std::uint64_t bandwidthMax = 0;
  std::uint64_t fileSizeMax = 0;
  bool changed = false;  // set by handlers that change what the data folder keeps
  // An OAuth-signed call that passed its checks: it needs no api_key or api_sig, and its
  // oauth_token (if any) stands for auth_token.
  bool oauthSigned = false;
  std::optional<Token> oauthToken;

  std::string Param(const std::string& name) const;
  bool Has(const std::string& name) const { return params.count(name) != 0; }
  // Whether the call names a user's token, in the scheme it was made in.
  bool SentToken() const { return oauthSigned ? oauthToken.has_value() : Has("auth_token"); }
};

std::string XmlEscape(std::string_view text);

// `inner` is the content of <rsp>, each line already indented the way the service does it.
ApiAnswer OkAnswer(std::string_view inner);
ApiAnswer FailAnswer(int code, std::string_view message);
// The service's usual text for a code answered by a method (or by upload / auth, by path).
std::string ErrorMessage(const std::string& method, int code);

// The service's own checks before a method runs. Each gives true when the call may go on, or
// fills the failure answer.
bool CheckApiKey(const ApiContext& call, ApiAnswer& failure);
// Every api_sig that arrives is verified; a missing one is refused only when `required`.
bool CheckSignature(const ApiContext& call, bool required, ApiAnswer& failure);
// The auth_token must be known and carry at least `perms`; nullptr and the failure otherwise.
const Token* RequireToken(const ApiContext& call, const std::string& perms, ApiAnswer& failure);

// REST methods; the method name is compared without regard to case.
ApiAnswer CallRestMethod(ApiContext& call, const std::string& method);

// The upload form, with `photo` the file part (nullptr when the form has none).
struct UploadedFile {
  std::string fileName;
  std::string contentType;
  std::string bytes;
};
ApiAnswer Upload(ApiContext& call, const UploadedFile* photo);

// Method families.
ApiAnswer GetFrob(ApiContext& call);
ApiAnswer GetToken(ApiContext& call);
ApiAnswer CheckToken(ApiContext& call);
ApiAnswer CheckOAuthToken(ApiContext& call);
ApiAnswer GetUploadStatus(ApiContext& call);
ApiAnswer GetPhotosetList(ApiContext& call);
ApiAnswer CreatePhotoset(ApiContext& call);
ApiAnswer AddPhotoToPhotoset(ApiContext& call);
ApiAnswer GetSizes(ApiContext& call);
ApiAnswer GetUserPhotos(ApiContext& call);

// Addresses the answers hand out.
std::string UserPhotosUrl(const std::string& baseUrl, const std::string& nsid);
std::string PhotoPageUrl(const std::string& baseUrl, const Photo& photo);

struct PhotoSize {
  const char* label;
  const char* suffix;      // in the image file name
  const char* pageSuffix;  // in the sizes page address
  int width;
  int height;
};
// Square, Thumbnail, Small, Medium, Large, Original, in that order.
std::vector<PhotoSize> PhotoSizes(const Photo& photo);
std::string ImageUrl(const std::string& baseUrl, const Photo& photo, const PhotoSize& size);

// Width and height from a JPEG, PNG or GIF header; false when the bytes are none of those.
bool ReadImageSize(std::string_view bytes, int& width, int& height);
// Whether the bytes start as one of the image formats the service takes for photos: JPEG, PNG,
// GIF, TIFF, BMP, WebP or HEIC. The real service refuses anything else with error 5.
bool IsPhotoFile(std::string_view bytes);

}  // namespace sandbox
