#pragma once

// The multipart/form-data bodies the program posts (the photo upload and the set methods):
// text fields as UTF-8, each behind its delimiter line and a Content-Type line, and the header
// block that announces the body.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "flickr/http.h"

namespace flickr {

// The form boundary the program has always sent.
inline constexpr std::string_view kFormBoundary = "--MULTI-PARTS-FORM-DATA-BOUNDARY";

// Appends one text field: "--" boundary CRLF, the text/plain Content-Type line, the
// Content-Disposition line for name, an empty line, the value as it is, CRLF.
void AppendTextPart(std::string& body, std::string_view boundary, std::string_view name,
                    std::string_view value);

// Appends the closing delimiter "--" boundary "--", with no line break after it.
void AppendClosingDelimiter(std::string& body, std::string_view boundary);

// The header lines of a form post: Content-Type with the boundary, Host for the endpoint and
// Content-Length of the body, each ending in CRLF.
std::string FormHeaderBlock(std::string_view boundary, const ApiEndpoint& endpoint,
                            std::uint64_t bodyLength);

// A boundary made of the fixed one's stem and random letters and digits, for a form whose
// content holds the fixed one.
std::string RandomBoundary();

// The boundary for a form whose text content is texts: fixed, unless one of the texts holds it;
// then a random one that none of them holds. A file's bytes are checked separately, with
// StreamSearch, because they are never all in memory.
std::string BoundaryForTexts(std::string_view fixed, std::span<const std::string_view> texts);

// Finds one text (of two bytes or more) in a stream of chunks, also where it is split between two
// chunks. Quick on bytes that hold the text's neighbouring byte pairs only by chance, such as
// image data: it looks at one pair of bytes in every text length and checks only the places
// whose pair the text holds.
class StreamSearch {
 public:
  explicit StreamSearch(std::string needle);

  // Looks through the next chunk; true once the text has occurred in all chunks so far.
  bool Feed(const char* data, std::size_t size);
  bool Found() const { return m_found; }

 private:
  bool FoundWithin(const char* data, std::size_t size) const;
  bool HoldsPair(unsigned char first, unsigned char second) const {
    const unsigned pair = first * 256u + second;
    return (m_pairs[pair / 64] >> (pair % 64)) & 1u;
  }

  std::string m_needle;
  // One bit for each pair of neighbouring bytes the needle holds.
  std::array<std::uint64_t, 65536 / 64> m_pairs{};
  // The end of the chunks so far, one byte shorter than the needle.
  std::string m_tail;
  bool m_found = false;
};

}  // namespace flickr
