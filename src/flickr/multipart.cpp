#include "flickr/multipart.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace flickr {
namespace {

bool AnyHolds(std::span<const std::string_view> texts, std::string_view boundary) {
  return std::any_of(texts.begin(), texts.end(), [boundary](std::string_view text) {
    return text.find(boundary) != std::string_view::npos;
  });
}

}  // namespace

void AppendTextPart(std::string& body, std::string_view boundary, std::string_view name,
                    std::string_view value) {
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Type: text/plain; charset=\"utf-8\"\r\n");
  body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  body.append(value).append("\r\n");
}

void AppendClosingDelimiter(std::string& body, std::string_view boundary) {
  body.append("--").append(boundary).append("--");
}

std::string FormHeaderBlock(std::string_view boundary, const ApiEndpoint& endpoint,
                            std::uint64_t bodyLength) {
  std::string block = "Content-Type: multipart/form-data; boundary=";
  block.append(boundary).append("\r\n");
  block.append("Host: ").append(endpoint.HostHeader()).append("\r\n");
  block.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
  return block;
}

std::string RandomBoundary() {
  static constexpr char kCharacters[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kCharacters - 2);
  // 24 characters out of 62: far more ways than any body could rule out.
  std::string boundary = "--MULTI-PARTS-FORM-DATA-";
  for (int i = 0; i < 24; ++i) boundary += kCharacters[pick(random)];
  return boundary;
}

std::string BoundaryForTexts(std::string_view fixed, std::span<const std::string_view> texts) {
  if (!AnyHolds(texts, fixed)) return std::string(fixed);
  std::string boundary = RandomBoundary();
  while (AnyHolds(texts, boundary)) boundary = RandomBoundary();
  return boundary;
}

StreamSearch::StreamSearch(std::string needle) : m_needle(std::move(needle)) {
  for (std::size_t i = 0; i + 1 < m_needle.size(); ++i) {
    const unsigned pair = static_cast<unsigned char>(m_needle[i]) * 256u +
                          static_cast<unsigned char>(m_needle[i + 1]);
    m_pairs[pair / 64] |= std::uint64_t{1} << (pair % 64);
  }
}

bool StreamSearch::Feed(const char* data, std::size_t size) {
  const std::size_t n = m_needle.size();
  if (m_found || size == 0) return m_found;
  // Across the join: the old tail followed by the chunk's first bytes.
  std::string join = m_tail;
  join.append(data, std::min(size, n - 1));
  if (join.find(m_needle) != std::string::npos || FoundWithin(data, size)) return m_found = true;
  join = m_tail;
  join.append(data + size - std::min(size, n - 1), std::min(size, n - 1));
  m_tail = join.substr(join.size() - std::min(join.size(), n - 1));
  return false;
}

// Every occurrence of the needle, n bytes long, holds a whole pair of bytes that starts at one of
// n-2, 2n-3, 3n-4 ... (every n-1 bytes); a pair there that the needle does not hold rules out all
// occurrences through it at once.
bool StreamSearch::FoundWithin(const char* data, std::size_t size) const {
  const std::size_t n = m_needle.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  for (std::size_t i = n - 2; i + 1 < size; i += n - 1) {
    if (!HoldsPair(bytes[i], bytes[i + 1])) continue;
    for (std::size_t j = 0; j + 1 < n && j <= i; ++j) {
      if (m_needle[j] != data[i] || m_needle[j + 1] != data[i + 1]) continue;
      const std::size_t start = i - j;
      if (start + n <= size && std::memcmp(data + start, m_needle.data(), n) == 0) return true;
    }
  }
  return false;
}

}  // namespace flickr
