// The form-encoded answers of the OAuth steps: decoding never fails on any bytes, what it gives
// encodes and decodes back to itself, and a refusal is read from any answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flickr/oauth.h"
#include "flickr/oauth_signing.h"
#include "flickr/request_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the answer's status, the rest is its body.
  const std::uint32_t statuses[] = {200, 400, 401, 429, 500, 503};
  const std::uint32_t status = statuses[data[0] % std::size(statuses)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto params = flickr::ParseFormEncoded(body);
  std::string encoded;
  for (const flickr::RequestParam& param : params) {
    if (!encoded.empty()) encoded += '&';
    encoded += flickr::PercentEncode(param.name) + "=" + flickr::PercentEncode(param.value);
  }
  const auto again = flickr::ParseFormEncoded(encoded);
  if (again.size() != params.size()) std::abort();
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (again[i].name != params[i].name || again[i].value != params[i].value) std::abort();
  }

  const flickr::OAuthError refusal = flickr::ReadOAuthRefusal(status, body);
  if (status != 200 && refusal.failure == flickr::OAuthFailure::None) std::abort();
  flickr::OAuthProblemNeedsAuthorization(refusal.problem);
  return 0;
}
