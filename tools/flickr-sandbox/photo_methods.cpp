// flickr.photos.getSizes and flickr.urls.getUserPhotos, and the addresses they hand out.

#include <algorithm>
#include <cmath>

#include "flickr-sandbox/api_call.h"

namespace sandbox {
namespace {

// The caller's user when a token is sent; a token that is sent must be valid.
bool CallerNsid(const ApiContext& call, std::string& nsid, ApiAnswer& failure) {
  if (!call.SentToken()) return true;
  const Token* token = RequireToken(call, "read", failure);
  if (!token) return false;
  nsid = token->nsid;
  return true;
}

PhotoSize Scaled(const char* label, const char* suffix, const char* pageSuffix, int longest,
                 const Photo& photo) {
  int width = std::max(photo.width, 1);
  int height = std::max(photo.height, 1);
  double scale = std::min(1.0, static_cast<double>(longest) / std::max(width, height));
  return PhotoSize{label, suffix, pageSuffix,
                   std::max(1, static_cast<int>(std::lround(width * scale))),
                   std::max(1, static_cast<int>(std::lround(height * scale)))};
}

}  // namespace

std::string UserPhotosUrl(const std::string& baseUrl, const std::string& nsid) {
  return baseUrl + "/photos/" + nsid + "/";
}

std::string PhotoPageUrl(const std::string& baseUrl, const Photo& photo) {
  return UserPhotosUrl(baseUrl, photo.owner) + photo.id + "/";
}

std::vector<PhotoSize> PhotoSizes(const Photo& photo) {
  return {
      PhotoSize{"Square", "_s", "sq", 75, 75},
      Scaled("Thumbnail", "_t", "t", 100, photo),
      Scaled("Small", "_m", "s", 240, photo),
      Scaled("Medium", "", "m", 500, photo),
      Scaled("Large", "_b", "l", 1024, photo),
      PhotoSize{"Original", "_o", "o", std::max(photo.width, 1), std::max(photo.height, 1)},
  };
}

std::string ImageUrl(const std::string& baseUrl, const Photo& photo, const PhotoSize& size) {
  return baseUrl + "/static/" + photo.server + "/" + photo.id + "_" + photo.secret + size.suffix +
         ".jpg";
}

ApiAnswer GetSizes(ApiContext& call) {
  ApiAnswer failure;
  std::string caller;
  if (!CallerNsid(call, caller, failure)) return failure;
  const Photo* photo = call.state.FindPhoto(call.Param("photo_id"));
  // Another user's private photo does not exist as far as the caller can tell.
  if (!photo || (!photo->isPublic && photo->owner != caller)) {
    return FailAnswer(1, "Photo not found");
  }
  std::string inner = "<sizes canblog=\"1\" canprint=\"1\" candownload=\"1\">\n";
  for (const auto& size : PhotoSizes(*photo)) {
    inner += "\t<size label=\"" + std::string(size.label) + "\" width=\"" +
             std::to_string(size.width) + "\" height=\"" + std::to_string(size.height) +
             "\" source=\"" + XmlEscape(ImageUrl(call.baseUrl, *photo, size)) + "\" url=\"" +
             XmlEscape(PhotoPageUrl(call.baseUrl, *photo) + "sizes/" + size.pageSuffix + "/") +
             "\" media=\"photo\" />\n";
  }
  inner += "</sizes>\n";
  return OkAnswer(inner);
}

ApiAnswer GetUserPhotos(ApiContext& call) {
  ApiAnswer failure;
  std::string nsid;
  if (!CallerNsid(call, nsid, failure)) return failure;
  if (call.Has("user_id")) nsid = call.Param("user_id");
  if (!call.state.FindUser(nsid)) return FailAnswer(1, "User not found");
  return OkAnswer("<user nsid=\"" + XmlEscape(nsid) + "\" url=\"" +
                  XmlEscape(UserPhotosUrl(call.baseUrl, nsid)) + "\" />\n");
}

bool IsPhotoFile(std::string_view bytes) {
  auto at = [&](std::size_t offset, std::string_view signature) {
    return bytes.size() >= offset + signature.size() &&
           bytes.substr(offset, signature.size()) == signature;
  };
  if (at(0, "\xFF\xD8\xFF") || at(0, "\x89PNG\r\n\x1A\n") || at(0, "GIF87a") || at(0, "GIF89a"))
    return true;
  if (at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4))) return true;
  if (at(0, "RIFF") && at(8, "WEBP")) return true;
  // A bitmap names the size of its info header; "BM" alone starts many a text.
  if (at(0, "BM") && bytes.size() >= 18) {
    const unsigned header = static_cast<unsigned char>(bytes[14]) |
                            static_cast<unsigned char>(bytes[15]) << 8 |
                            static_cast<unsigned char>(bytes[16]) << 16 |
                            static_cast<unsigned>(static_cast<unsigned char>(bytes[17])) << 24;
    for (const unsigned known : {12u, 40u, 52u, 56u, 64u, 108u, 124u})
      if (header == known) return true;
  }
  if (at(4, "ftyp")) {
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
      if (at(8, brand)) return true;
  }
  return false;
}

bool ReadImageSize(std::string_view bytes, int& width, int& height) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 24 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n") {
    width = (byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19);
    height = (byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23);
    return width > 0 && height > 0;
  }
  if (bytes.size() >= 10 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) {
    width = byte(6) | (byte(7) << 8);
    height = byte(8) | (byte(9) << 8);
    return width > 0 && height > 0;
  }
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  // JPEG: walk the marker segments up to the first start-of-frame.
  std::size_t pos = 2;
  while (pos + 9 < bytes.size()) {
    if (byte(pos) != 0xFF) return false;
    unsigned marker = byte(pos + 1);
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    std::size_t length = (byte(pos + 2) << 8) | byte(pos + 3);
    bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      height = (byte(pos + 5) << 8) | byte(pos + 6);
      width = (byte(pos + 7) << 8) | byte(pos + 8);
      return width > 0 && height > 0;
    }
    if (length < 2) return false;
    pos += 2 + length;
  }
  return false;
}

}  // namespace sandbox
