// The user's upload limits and the three links to the photo just uploaded: its page, one of its
// image files, and an HTML snippet that shows the image and links to the page.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flickr/markup.h"
#include "flickr/rest.h"
#include "flickr/service_values.h"
#include "flickr/session.h"

namespace flickr {
namespace {

// The service's own size labels, most suitable for a web page first.
constexpr std::array<const char*, 6> kSnippetLabels{"Medium", "Large",     "Original",
                                                    "Small",  "Thumbnail", "Square"};

// The last size (from the end of the list) with that exact label, or none.
XmlElement FindSizeFromEnd(const std::vector<XmlElement>& sizes, std::string_view label) {
  for (auto size = sizes.rbegin(); size != sizes.rend(); ++size) {
    if (GetAttributeText(*size, "label") == label) return *size;
  }
  return {};
}

// Whatever the service sends goes onto the user's clipboard or into a web page: only a real web
// address may.
bool RecordIfNotWebUrl(CFlickrSession& session, const std::string& url, const char* what) {
  if (IsWebUrl(url)) return false;
  RecordFailure(session,
                {.kind = ErrorKind::Malformed,
                 .detail = url.empty() ? std::string("no ") + what
                                       : std::string("a ") + what + " that is not a web address"});
  return true;
}

// Asks for the sizes of the photo just uploaded. False on a failed call or an error answer (the
// service's code and message then stand in the session); on "ok", sizes is its "sizes" element.
bool GetPhotoSizes(CFlickrSession& session, XmlElement& sizes) {
  BeginCall(session, "flickr.photos.getSizes");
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
  const std::optional<std::uint64_t> kilobytes =
      ParseCount(GetAttributeText(element, (prefix + "kb").c_str()));
  if (!kilobytes || *kilobytes > UINT64_MAX / 1024) return {};
  return std::to_string(*kilobytes * 1024);
}

}  // namespace

bool CFlickrSession::GetUploadStatus() {
  BeginCall(*this, "flickr.people.getUploadStatus");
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
  BeginCall(*this, "flickr.urls.getUserPhotos");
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
  const std::string photosUrl = GetAttributeText(GetChildElement(root, "user", 0), "url");
  if (RecordIfNotWebUrl(*this, photosUrl, "photos address")) return {};
  m_pageUrl = photosUrl + m_photoId;
  return m_pageUrl;
}

std::string CFlickrSession::GetPhotoImageUrl() {
  XmlElement sizes;
  if (!GetPhotoSizes(*this, sizes)) return {};
  // The service lists the sizes from the smallest up; the last one is the original.
  const std::vector<XmlElement> all = ChildElements(sizes, "size");
  const std::string source = all.empty() ? std::string() : GetAttributeText(all.back(), "source");
  if (RecordIfNotWebUrl(*this, source, "image address")) return {};
  m_imageUrl = source;
  return m_imageUrl;
}

std::string CFlickrSession::GetPhotoHtml() {
  // The image of an earlier snippet must not pass for this photo's.
  m_snippetImageUrl.clear();
  // Without this photo's page the snippet would link to another photo, or to nothing.
  if (GetPhotoPageUrl().empty()) return {};

  XmlElement sizes;
  if (!GetPhotoSizes(*this, sizes)) return {};
  const std::vector<XmlElement> all = ChildElements(sizes, "size");
  XmlElement chosen;
  for (const char* label : kSnippetLabels) {
    chosen = FindSizeFromEnd(all, label);
    if (chosen) break;
  }
  if (RecordIfNotWebUrl(*this, GetAttributeText(chosen, "source"), "image address")) return {};

  m_snippetImageUrl = GetAttributeText(chosen, "source");
  // The values go into the user's web page; a quote or "<" must not end the attribute.
  m_htmlSnippet = "<a href=\"" + EscapeMarkup(m_pageUrl) +
                  "\" title=\"Klipso Capture for Flickr\"><img src=\"" +
                  EscapeMarkup(GetAttributeText(chosen, "source")) + "\" width=\"" +
                  EscapeMarkup(GetAttributeText(chosen, "width")) + "\" height=\"" +
                  EscapeMarkup(GetAttributeText(chosen, "height")) + "\" /></a>";
  return m_htmlSnippet;
}

}  // namespace flickr
