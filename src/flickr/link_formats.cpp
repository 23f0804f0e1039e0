#include "flickr/link_formats.h"

#include <cstdio>

namespace flickr {
namespace {

// The addresses come from the service. A character that would end the link's markup early is
// written percent-encoded, which names the same address; everything else stays as sent.
std::string PercentEncodeAny(std::string_view url, std::string_view ending) {
  std::string encoded;
  encoded.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || ending.find(c) != std::string_view::npos) {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      encoded += escape;
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string MarkdownTitle(std::string_view title) {
  if (title.empty()) title = kDefaultLinkTitle;
  std::string escaped;
  escaped.reserve(title.size());
  for (std::size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    if (c == '\r' || c == '\n') {
      // CR LF is one line break, not two.
      if (c == '\r' && i + 1 < title.size() && title[i + 1] == '\n') ++i;
      escaped += ' ';
      continue;
    }
    if (c == '[' || c == ']' || c == '(' || c == ')' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string MarkdownImageLink(std::string_view title, std::string_view imageUrl,
                              std::string_view pageUrl) {
  constexpr std::string_view kEnding = "()<>";
  return "[![" + MarkdownTitle(title) + "](" + PercentEncodeAny(imageUrl, kEnding) + ")](" +
         PercentEncodeAny(pageUrl, kEnding) + ")";
}

std::string BBCodeImageLink(std::string_view imageUrl, std::string_view pageUrl) {
  constexpr std::string_view kEnding = "[]";
  return "[url=" + PercentEncodeAny(pageUrl, kEnding) + "][img]" +
         PercentEncodeAny(imageUrl, kEnding) + "[/img][/url]";
}

}  // namespace flickr
