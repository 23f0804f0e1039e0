#include "flickr/oauth_signing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <utility>

namespace flickr {
namespace {

constexpr std::string_view kSignatureName = "oauth_signature";

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string Base64(const unsigned char* data, std::size_t length) {
  std::string encoded(4 * ((length + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data,
                                      static_cast<int>(length));
  encoded.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return encoded;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string DecodeFormComponent(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      decoded += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      // A lone "%" is taken as it stands rather than failing the whole answer.
      decoded += c;
    }
  }
  return decoded;
}

}  // namespace

std::optional<OAuthStamp> OAuthStamp::Fresh() {
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  OAuthStamp stamp;
  for (unsigned char byte : random) {
    stamp.nonce += kHex[byte >> 4];
    stamp.nonce += kHex[byte & 0x0f];
  }
  stamp.timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
  return stamp;
}

std::string OAuthBaseStringUri(const ApiEndpoint& endpoint, std::string_view path) {
  const std::string scheme = Lowercase(endpoint.scheme);
  std::string uri = scheme + "://" + Lowercase(endpoint.host);
  const unsigned defaultPort = scheme == "http" ? 80 : 443;
  if (endpoint.port != defaultPort) uri += ":" + std::to_string(endpoint.port);
  uri += path.empty() ? std::string_view("/") : path;
  return uri;
}

std::string NormalizeOAuthParameters(std::span<const RequestParam> params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size());
  for (const RequestParam& param : params) {
    if (param.name == kSignatureName) continue;
    encoded.emplace_back(PercentEncode(param.name), PercentEncode(param.value));
  }
  // Byte order of the encoded texts, name first, then value for repeated names.
  std::sort(encoded.begin(), encoded.end());
  std::string normalized;
  for (const auto& [name, value] : encoded) {
    if (!normalized.empty()) normalized += '&';
    normalized += name;
    normalized += '=';
    normalized += value;
  }
  return normalized;
}

std::string OAuthSignatureBaseString(std::string_view method, std::string_view baseUri,
                                     std::span<const RequestParam> params) {
  std::string text = PercentEncode(method);
  text += '&';
  text += PercentEncode(baseUri);
  text += '&';
  text += PercentEncode(NormalizeOAuthParameters(params));
  return text;
}

std::string OAuthSigningKey(std::string_view consumerSecret, std::string_view tokenSecret) {
  return PercentEncode(consumerSecret) + "&" + PercentEncode(tokenSecret);
}

std::string HmacSha1Base64(std::string_view key, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data(),
            &length)) {
    return {};
  }
  return Base64(digest.data(), length);
}

std::string OAuthSignature(std::string_view method, std::string_view baseUri,
                           std::span<const RequestParam> params, std::string_view consumerSecret,
                           std::string_view tokenSecret) {
  return HmacSha1Base64(OAuthSigningKey(consumerSecret, tokenSecret),
                        OAuthSignatureBaseString(method, baseUri, params));
}

std::vector<RequestParam> SignOAuthRequest(std::string_view method, std::string_view baseUri,
                                           std::span<const RequestParam> requestParams,
                                           const OAuthCredentials& credentials,
                                           const OAuthStamp& stamp, const OAuthExtras& extras) {
  std::vector<RequestParam> protocol;
  if (!extras.callback.empty()) protocol.push_back({"oauth_callback", extras.callback});
  protocol.push_back({"oauth_consumer_key", credentials.consumerKey});
  protocol.push_back({"oauth_nonce", stamp.nonce});
  protocol.push_back({"oauth_signature_method", "HMAC-SHA1"});
  protocol.push_back({"oauth_timestamp", stamp.timestamp});
  if (!credentials.token.empty()) protocol.push_back({"oauth_token", credentials.token});
  if (!extras.verifier.empty()) protocol.push_back({"oauth_verifier", extras.verifier});
  protocol.push_back({"oauth_version", "1.0"});

  std::vector<RequestParam> all(requestParams.begin(), requestParams.end());
  all.insert(all.end(), protocol.begin(), protocol.end());
  std::string signature =
      OAuthSignature(method, baseUri, all, credentials.consumerSecret, credentials.tokenSecret);
  if (signature.empty()) return {};
  protocol.push_back({std::string(kSignatureName), std::move(signature)});
  return protocol;
}

bool VerifyOAuthSignature(std::string_view method, std::string_view baseUri,
                          std::span<const RequestParam> params, std::string_view consumerSecret,
                          std::string_view tokenSecret) {
  const auto received = FindParam(params, kSignatureName);
  if (!received) return false;
  const std::string expected = OAuthSignature(method, baseUri, params, consumerSecret, tokenSecret);
  if (expected.empty() || expected.size() != received->size()) return false;
  return CRYPTO_memcmp(expected.data(), received->data(), expected.size()) == 0;
}

std::vector<RequestParam> ParseFormEncoded(std::string_view text) {
  std::vector<RequestParam> params;
  while (!text.empty()) {
    const auto end = text.find('&');
    const std::string_view piece = text.substr(0, end);
    if (!piece.empty()) {
      const auto equals = piece.find('=');
      if (equals == std::string_view::npos) {
        params.push_back({DecodeFormComponent(piece), {}});
      } else {
        params.push_back({DecodeFormComponent(piece.substr(0, equals)),
                          DecodeFormComponent(piece.substr(equals + 1))});
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return params;
}

std::optional<std::string> FindParam(std::span<const RequestParam> params, std::string_view name) {
  for (const RequestParam& param : params) {
    if (param.name == name) return param.value;
  }
  return std::nullopt;
}

}  // namespace flickr
