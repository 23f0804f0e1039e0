// POST /services/upload/: the signed multipart form with the photo.

#include <optional>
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

// One of the service's numbered choices from 1 to last. Like the service, a value that is none
// of them is no refusal: the account's default (1) applies, as when nothing was sent.
int NumberedChoice(const ApiContext& call, const std::string& name, int last) {
  const std::string text = call.Param(name);
  if (text.size() != 1 || text[0] < '1' || text[0] > '0' + last) return 1;
  return text[0] - '0';
}

// The answer to an upload with dedup_check of bytes the user has uploaded before: error 9 naming
// that photo and whether it is still there. With 1 a deleted photo counts too, with 2 only one
// the account still holds; anything else asks for no check.
std::optional<ApiAnswer> DuplicateAnswer(const ApiContext& call, const std::string& nsid,
                                         const std::string& bytes) {
  const std::string check = call.Param("dedup_check");
  if (check != "1" && check != "2") return std::nullopt;
  bool deleted = false;
  const Photo* photo = call.state.FindDuplicate(nsid, bytes, check == "1", deleted);
  if (!photo) return std::nullopt;
  ApiAnswer answer = FailAnswer(9, "Duplicate photo/video detected");
  const std::string named = "\t<duplicate_photo_id>" + photo->id +
                            "</duplicate_photo_id>\n\t<duplicate_photo_status>" +
                            (deleted ? "DELETED" : "ACTIVE") + "</duplicate_photo_status>\n";
  answer.xml.insert(answer.xml.rfind("</rsp>"), named);
  return answer;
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
  if (file->bytes.size() > call.fileSizeMax) return FailAnswer(8, "Filesize was too large");
  if (!IsPhotoFile(file->bytes)) return FailAnswer(5, "Filetype was not recognised");
  if (call.state.BytesUploadedThisMonth(token->nsid) + file->bytes.size() > call.bandwidthMax) {
    return FailAnswer(6, "User exceeded upload limit");
  }
  if (std::optional<ApiAnswer> duplicate = DuplicateAnswer(call, token->nsid, file->bytes))
    return *duplicate;
  Photo photo;
  photo.owner = token->nsid;
  photo.title = call.Param("title");
  photo.description = call.Param("description");
  photo.tags = call.Param("tags");
  photo.tagList = SplitTags(photo.tags);
  photo.isPublic = Flag(call, "is_public", true);
  photo.isFriend = Flag(call, "is_friend", false);
  photo.isFamily = Flag(call, "is_family", false);
  photo.contentTypeCode = NumberedChoice(call, "content_type", 3);
  photo.hidden = NumberedChoice(call, "hidden", 2);
  photo.safetyLevel = NumberedChoice(call, "safety_level", 3);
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
