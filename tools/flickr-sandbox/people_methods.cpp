// flickr.people.getUploadStatus.

#include <algorithm>

#include "flickr-sandbox/api_call.h"

namespace sandbox {

ApiAnswer GetUploadStatus(ApiContext& call) {
  ApiAnswer failure;
  const Token* token = RequireToken(call, "read", failure);
  if (!token) return failure;
  const User* user = call.state.FindUser(token->nsid);
  const std::uint64_t used = call.state.BytesUploadedThisMonth(token->nsid);
  const std::uint64_t max = call.bandwidthMax;
  const std::uint64_t remaining = max > used ? max - used : 0;
  const int created = call.state.CountPhotosets(token->nsid);
  const std::string setsRemaining =
      call.setLimit < 0 ? "lots" : std::to_string(std::max(0, call.setLimit - created));
  auto text = [](std::uint64_t n) { return std::to_string(n); };

  std::string inner = "<user id=\"" + XmlEscape(token->nsid) + "\" ispro=\"" +
                      (user && user->isPro ? "1" : "0") + "\">\n";
  inner += "\t<username>" + XmlEscape(user ? user->username : token->nsid) + "</username>\n";
  // The shape the service documents: bytes and kilobytes, no other attributes.
  inner += "\t<bandwidth maxbytes=\"" + text(max) + "\" maxkb=\"" + text(max / 1024) +
           "\" usedbytes=\"" + text(used) + "\" usedkb=\"" + text(used / 1024) +
           "\" remainingbytes=\"" + text(remaining) + "\" remainingkb=\"" + text(remaining / 1024) +
           "\" />\n";
  inner += "\t<filesize maxbytes=\"" + text(call.fileSizeMax) + "\" maxkb=\"" +
           text(call.fileSizeMax / 1024) + "\" />\n";
  inner += "\t<sets created=\"" + std::to_string(created) + "\" remaining=\"" + setsRemaining +
           "\" />\n";
  inner += "\t<videos uploaded=\"0\" remaining=\"lots\" />\n";
  inner += "</user>\n";
  return OkAnswer(inner);
}

}  // namespace sandbox
