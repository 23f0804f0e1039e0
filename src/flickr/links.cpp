// The user's upload limits and the three links to the photo just uploaded: its page, one of its
// image files, and an HTML snippet that shows the image and links to the page.

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "flickr/markup.h"
#include "flickr/rest.h"
#include "flickr/session.h"

namespace flickr {
namespace {

// The service's own size labels, most suitable for a web page first.
constexpr std::array<const char*, 6> kSnippetLabels{"Medium", "Large",     "Original",
                                                    "Small",  "Thumbnail", "Square"};

// The last size (from the end of the list) with that exact label, or none.
XmlElement FindSizeFromEnd(const XmlElement& sizes, int count, std::string_view label) {
  for (int i = count - 1; i >= 0; --i) {
    XmlElement size = GetChildElement(sizes, "size", i);
    if (GetAttributeText(size, "label") == label) return size;
  }
  return {};
}

// Asks for the sizes of the photo just uploaded. False on a failed call or an error answer (the
// service's code and message then stand in the session); on "ok", sizes is its "sizes" element.
bool GetPhotoSizes(CFlickrSession& session, XmlElement& sizes) {
  const std::array<RequestParam, 4> params{{
      {"method", "flickr.photos.getSizes"},
      {"api_key", session.m_apiKey},
      {"photo_id", session.m_photoId},
      {"auth_token", session.m_authToken},
  }};
  XmlElement root;
  if (!RestGet(session, session.MethodUrl(params, true), root)) return false;
  if (!IsAnswerOk(root)) {
    ReadServiceError(session, root);
    return false;
  }
  sizes = GetChildElement(root, "sizes", 0);
  return true;
}

// A figure of the upload status in bytes, as the service gives it: "maxbytes" (for prefix
// "max"), else "maxkb" in kilobytes of 1024 bytes; empty when it gives neither or not a number.
std::string BytesAttribute(const XmlElement& element, const std::string& prefix) {
  const std::string bytes = GetAttributeText(element, (prefix + "bytes").c_str());
  if (!bytes.empty()) return bytes;
  const std::string kilobytes = GetAttributeText(element, (prefix + "kb").c_str());
  std::uint64_t value = 0;
  const char* const end = kilobytes.data() + kilobytes.size();
  const auto [stop, error] = std::from_chars(kilobytes.data(), end, value);
  if (kilobytes.empty() || error != std::errc() || stop != end || value > UINT64_MAX / 1024)
    return {};
  return std::to_string(value * 1024);
}

}  // namespace

bool CFlickrSession::GetUploadStatus() {
  const std::array<RequestParam, 3> params{{
      {"api_key", m_apiKey},
      {"auth_token", m_authToken},
      {"method", "flickr.people.getUploadStatus"},
  }};
  XmlElement root;
  if (!RestGet(*this, MethodUrl(params, false), root)) return false;
  if (!IsAnswerOk(root)) {
    ReadServiceError(*this, root);
    return false;
  }
  const XmlElement user = GetChildElement(root, "user", 0);
  if (const XmlElement bandwidth = GetChildElement(user, "bandwidth", 0)) {
    m_bandwidthMax = BytesAttribute(bandwidth, "max");
    m_bandwidthUsed = BytesAttribute(bandwidth, "used");
  }
  if (const XmlElement fileSize = GetChildElement(user, "filesize", 0)) {
    m_fileSizeMax = BytesAttribute(fileSize, "max");
  }
  return true;
}

std::string CFlickrSession::GetPhotoPageUrl() {
  const std::array<RequestParam, 3> params{{
      {"method", "flickr.urls.getUserPhotos"},
      {"api_key", m_apiKey},
      {"auth_token", m_authToken},
  }};
  XmlElement root;
  if (!RestGet(*this, MethodUrl(params, true), root)) return {};
  if (!IsAnswerOk(root)) {
    ReadServiceError(*this, root);
    return {};
  }
  m_pageUrl = GetAttributeText(GetChildElement(root, "user", 0), "url") + m_photoId;
  return m_pageUrl;
}

std::string CFlickrSession::GetPhotoImageUrl() {
  XmlElement sizes;
  if (!GetPhotoSizes(*this, sizes)) return {};
  // The service lists the sizes from the smallest up; the last one is the original.
  const int count = CountChildElements(sizes, "size");
  m_imageUrl = GetAttributeText(GetChildElement(sizes, "size", count - 1), "source");
  return m_imageUrl;
}

std::string CFlickrSession::GetPhotoHtml() {
  // Refreshes m_pageUrl when it can; otherwise the snippet links to the page known before.
  GetPhotoPageUrl();

  XmlElement sizes;
  if (!GetPhotoSizes(*this, sizes)) return {};
  const int count = CountChildElements(sizes, "size");
  XmlElement chosen;
  for (const char* label : kSnippetLabels) {
    chosen = FindSizeFromEnd(sizes, count, label);
    if (chosen) break;
  }

  // The values go into the user's web page; a quote or "<" must not end the attribute.
  m_htmlSnippet = "<a href=\"" + EscapeMarkup(m_pageUrl) +
                  "\" title=\"Klipso Capture for Flickr\"><img src=\"" +
                  EscapeMarkup(GetAttributeText(chosen, "source")) + "\" width=\"" +
                  EscapeMarkup(GetAttributeText(chosen, "width")) + "\" height=\"" +
                  EscapeMarkup(GetAttributeText(chosen, "height")) + "\" /></a>";
  return m_htmlSnippet;
}

}  // namespace flickr
