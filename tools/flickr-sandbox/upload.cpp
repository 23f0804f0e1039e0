// POST /services/upload/: the signed multipart form with the photo.

#include <string>
#include <vector>

#include "flickr-sandbox/api_call.h"

namespace sandbox {
namespace {

// Tags are separated by blanks; a tag of several words is written in double quotes.
std::vector<std::string> SplitTags(const std::string& tags) {
  std::vector<std::string> list;
  std::size_t i = 0;
  while (i < tags.size()) {
    while (i < tags.size() && (tags[i] == ' ' || tags[i] == ',')) ++i;
    if (i >= tags.size()) break;
    std::string tag;
    if (tags[i] == '"') {
      std::size_t close = tags.find('"', i + 1);
      if (close == std::string::npos) close = tags.size();
      tag = tags.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      std::size_t end = tags.find_first_of(" ,", i);
      if (end == std::string::npos) end = tags.size();
      tag = tags.substr(i, end - i);
      i = end;
    }
    if (!tag.empty()) list.push_back(std::move(tag));
  }
  return list;
}

bool Flag(const ApiContext& call, const std::string& name, bool fallback) {
  if (!call.Has(name)) return fallback;
  return call.Param(name) == "1";
}

}  // namespace

ApiAnswer Upload(ApiContext& call, const UploadedFile* file) {
  ApiAnswer failure;
  if (!CheckApiKey(call, failure)) return failure;
  if (!CheckSignature(call, true, failure)) return failure;
  const Token* token = RequireToken(call, "write", failure);
  if (!token) return failure;
  if (!file) return FailAnswer(2, "No photo specified");
  if (file->bytes.empty()) return FailAnswer(4, "Filesize was zero");
  if (file->bytes.size() > call.fileSizeMax) return FailAnswer(3, "General upload failure");
  if (!IsPhotoFile(file->bytes)) return FailAnswer(5, "Filetype was not recognised");
  if (call.state.BytesUploadedThisMonth(token->nsid) + file->bytes.size() > call.bandwidthMax) {
    return FailAnswer(6, "User exceeded upload limit");
  }
  Photo photo;
  photo.owner = token->nsid;
  photo.title = call.Param("title");
  photo.description = call.Param("description");
  photo.tags = call.Param("tags");
  photo.tagList = SplitTags(photo.tags);
  photo.isPublic = Flag(call, "is_public", true);
  photo.isFriend = Flag(call, "is_friend", false);
  photo.isFamily = Flag(call, "is_family", false);
  photo.fileName = file->fileName;
  photo.contentType = file->contentType;
  photo.bytes = file->bytes;
  // Whatever the part claims, the sandbox serves what it got; sizes come from the bytes when
  // they are an image it can read.
  if (!ReadImageSize(photo.bytes, photo.width, photo.height)) {
    photo.width = 640;
    photo.height = 480;
  }
  const Photo& stored = call.state.AddPhoto(std::move(photo));
  call.changed = true;
  return OkAnswer("<photoid>" + stored.id + "</photoid>\n");
}

}  // namespace sandbox
