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
  for (std::size_t i = 0; i < m_needle.size(); ++i) {
    m_positions[static_cast<unsigned char>(m_needle[i])].push_back(i);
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

// Every occurrence of the needle covers exactly one of the bytes at n-1, 2n-1, 3n-1 ...; a byte
// there that the needle does not hold rules out all occurrences through it at once.
bool StreamSearch::FoundWithin(const char* data, std::size_t size) const {
  const std::size_t n = m_needle.size();
  for (std::size_t i = n - 1; i < size; i += n) {
    for (const std::size_t j : m_positions[static_cast<unsigned char>(data[i])]) {
      const std::size_t start = i - j;
      if (start + n <= size && std::memcmp(data + start, m_needle.data(), n) == 0) return true;
    }
  }
  return false;
}

}  // namespace flickr
