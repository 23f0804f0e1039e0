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
#include "flickr/side_by_side.h"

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
// address may. The failure for one that is not, or none.
CallError NotWebUrl(std::string_view call, const std::string& url, const char* what) {
  if (IsWebUrl(url)) return {};
  return {.kind = ErrorKind::Malformed,
          .call = std::string(call),
          .detail = url.empty() ? std::string("no ") + what
                                : std::string("a ") + what + " that is not a web address"};
}

// The sizes of a photo: its "sizes" element on "ok".
Outcome<XmlElement> GetPhotoSizes(const CFlickrSession& session, const std::string& photoId) {
  constexpr std::string_view kCall = "flickr.photos.getSizes";
  const std::array<RequestParam, 4> params{{
      {"method", "flickr.photos.getSizes"},
      {"api_key", session.GetCredentials().apiKey},
      {"photo_id", photoId},
      {"auth_token", session.GetCredentials().token},
  }};
  const Outcome<XmlElement> root =
      session.ReadMethod(kCall, [&] { return session.MethodUrl(params, true); });
  if (!root) return root.Error();
  return GetChildElement(*root, "sizes", 0);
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

Outcome<UploadStatus> CFlickrSession::GetUploadStatus() const {
  constexpr std::string_view kCall = "flickr.people.getUploadStatus";
  const std::array<RequestParam, 3> params{{
      {"api_key", m_credentials.apiKey},
      {"auth_token", m_credentials.token},
      {"method", "flickr.people.getUploadStatus"},
  }};
  const Outcome<XmlElement> root = ReadMethod(kCall, [&] { return MethodUrl(params, false); });
  if (!root) return root.Error();
  UploadStatus status;
  const XmlElement user = GetChildElement(*root, "user", 0);
  if (const XmlElement bandwidth = GetChildElement(user, "bandwidth", 0)) {
    status.bandwidthMax = BytesAttribute(bandwidth, "max");
    status.bandwidthUsed = BytesAttribute(bandwidth, "used");
  }
  if (const XmlElement fileSize = GetChildElement(user, "filesize", 0)) {
    status.fileSizeMax = BytesAttribute(fileSize, "max");
  }
  return status;
}

Outcome<std::string> CFlickrSession::GetPhotoPageUrl(const std::string& photoId) const {
  constexpr std::string_view kCall = "flickr.urls.getUserPhotos";
  const std::array<RequestParam, 3> params{{
      {"method", "flickr.urls.getUserPhotos"},
      {"api_key", m_credentials.apiKey},
      {"auth_token", m_credentials.token},
  }};
  const Outcome<XmlElement> root = ReadMethod(kCall, [&] { return MethodUrl(params, true); });
  if (!root) return root.Error();
  const std::string photosUrl = GetAttributeText(GetChildElement(*root, "user", 0), "url");
  if (CallError error = NotWebUrl(kCall, photosUrl, "photos address")) return error;
  return photosUrl + photoId;
}

Outcome<std::string> CFlickrSession::GetPhotoImageUrl(const std::string& photoId) const {
  Outcome<XmlElement> sizes = GetPhotoSizes(*this, photoId);
  if (!sizes) return sizes.Error();
  // The service lists the sizes from the smallest up; the last one is the original.
  const std::vector<XmlElement> all = ChildElements(*sizes, "size");
  const std::string source = all.empty() ? std::string() : GetAttributeText(all.back(), "source");
  if (CallError error = NotWebUrl("flickr.photos.getSizes", source, "image address")) return error;
  return source;
}

Outcome<HtmlSnippet> CFlickrSession::GetPhotoHtml(const std::string& photoId) const {
  // The page and the sizes go out side by side; the snippet needs both.
  Outcome<std::string> pageUrl = CallError{};
  Outcome<XmlElement> sizes = CallError{};
  RunSideBySide({[&] { pageUrl = ForAnotherThread()->GetPhotoPageUrl(photoId); },
                 [&] { sizes = GetPhotoSizes(*ForAnotherThread(), photoId); }});
  // Without this photo's page the snippet would link to another photo, or to nothing.
  if (!pageUrl) return pageUrl.Error();
  if (!sizes) return sizes.Error();
  const std::vector<XmlElement> all = ChildElements(*sizes, "size");
  XmlElement chosen;
  for (const char* label : kSnippetLabels) {
    chosen = FindSizeFromEnd(all, label);
    if (chosen) break;
  }
  const std::string source = GetAttributeText(chosen, "source");
  if (CallError error = NotWebUrl("flickr.photos.getSizes", source, "image address")) return error;

  HtmlSnippet snippet;
  snippet.pageUrl = std::move(*pageUrl);
  snippet.imageUrl = source;
  // The values go into the user's web page; a quote or "<" must not end the attribute.
  snippet.html = "<a href=\"" + EscapeMarkup(snippet.pageUrl) +
                 "\" title=\"Klipso Capture for Flickr\"><img src=\"" + EscapeMarkup(source) +
                 "\" width=\"" + EscapeMarkup(GetAttributeText(chosen, "width")) + "\" height=\"" +
                 EscapeMarkup(GetAttributeText(chosen, "height")) + "\" /></a>";
  return snippet;
}

}  // namespace flickr
