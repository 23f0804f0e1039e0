#include "flickr/request_url.h"

#include <algorithm>
#include <vector>

#include "flickr/md5.h"

namespace flickr {
namespace {

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      encoded += ch;
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0x0f];
    }
  }
  return encoded;
}

std::string SignParameters(std::string_view sharedSecret, std::span<const RequestParam> params) {
  // Sorting a copy keeps the caller's order for the URL. Byte order of UTF-8 names equals the
  // code-unit order for the ASCII names the service uses.
  std::vector<const RequestParam*> sorted;
  sorted.reserve(params.size());
  for (const RequestParam& param : params) sorted.push_back(&param);
  std::stable_sort(sorted.begin(), sorted.end(), [](const RequestParam* a, const RequestParam* b) {
    return std::string_view(a->name) < std::string_view(b->name);
  });

  std::string text(sharedSecret);
  for (const RequestParam* param : sorted) {
    text += param->name;
    text += param->value;
  }
  return Md5Hex(text);
}

std::string AppendQuery(std::string url, std::span<const RequestParam> params) {
  bool first = url.find('?') == std::string::npos;
  for (const RequestParam& param : params) {
    url += first ? '?' : '&';
    first = false;
    url += PercentEncode(param.name);
    url += '=';
    url += PercentEncode(param.value);
  }
  return url;
}

std::string BuildRequestUrl(std::string_view sharedSecret, std::span<const RequestParam> params,
                            bool authPage, bool sign) {
  std::string url = AppendQuery(authPage ? "/services/auth/" : "/services/rest/", params);
  if (!sign) return url;
  const RequestParam signature{"api_sig", SignParameters(sharedSecret, params)};
  return AppendQuery(std::move(url), std::span(&signature, 1));
}

}  // namespace flickr
