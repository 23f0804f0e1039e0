// flickr.photosets.getList, flickr.photosets.create and flickr.photosets.addPhoto.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include "flickr-sandbox/api_call.h"

namespace sandbox {
namespace {

// The most sets one page of the list holds, and the page size when none is asked for.
constexpr std::uint64_t kMostSetsPerPage = 500;

// The user whose sets are listed: user_id, else the token's user. A token that is sent must
// be valid even where none is needed.
const User* ListedUser(const ApiContext& call, ApiAnswer& failure) {
  std::string nsid = call.Param("user_id");
  if (call.SentToken()) {
    const Token* token = RequireToken(call, "read", failure);
    if (!token) return nullptr;
    if (nsid.empty()) nsid = token->nsid;
  }
  const User* user = call.state.FindUser(nsid);
  if (!user) failure = FailAnswer(1, "User not found");
  return user;
}

std::string PhotosetElement(const Photoset& set) {
  std::string photos = std::to_string(set.photoIds.size());
  std::string element = "\t<photoset id=\"" + XmlEscape(set.id) + "\" primary=\"" +
                        XmlEscape(set.primary) + "\" secret=\"" + XmlEscape(set.secret) +
                        "\" server=\"" + XmlEscape(set.server) + "\" farm=\"1\" photos=\"" +
                        photos + "\" videos=\"0\" count_views=\"0\" count_comments=\"0\"" +
                        " can_comment=\"1\">\n";
  element += "\t\t<title>" + XmlEscape(set.title) + "</title>\n";
  element += "\t\t<description>" + XmlEscape(set.description) + "</description>\n";
  element += "\t</photoset>\n";
  return element;
}

// The number a paging parameter asks for, at most `most`; the default when it is missing or no
// whole number above 0, as the service takes it.
std::uint64_t PositiveParam(const ApiContext& call, const std::string& name, std::uint64_t fallback,
                            std::uint64_t most) {
  const std::string text = call.Param(name);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0)
    return fallback;
  return std::min(value, most);
}

bool CanCreate(const ApiContext& call, const std::string& nsid) {
  return call.setLimit < 0 || call.state.CountPhotosets(nsid) < call.setLimit;
}

}  // namespace

ApiAnswer GetPhotosetList(ApiContext& call) {
  ApiAnswer failure;
  const User* user = ListedUser(call, failure);
  if (!user) return failure;
  std::vector<const Photoset*> owned;
  for (const auto& set : call.state.photosets) {
    if (set.owner == user->nsid) owned.push_back(&set);
  }
  const std::uint64_t perPage = PositiveParam(call, "per_page", kMostSetsPerPage, kMostSetsPerPage);
  const std::uint64_t page = PositiveParam(call, "page", 1, UINT64_MAX);
  const std::uint64_t total = owned.size();
  const std::uint64_t pages = total / perPage + (total % perPage != 0 ? 1 : 0);
  std::string sets;
  // A page past the end holds no sets.
  if (page <= pages) {
    const std::uint64_t first = (page - 1) * perPage;
    for (std::uint64_t index = first; index < std::min(first + perPage, total); ++index)
      sets += PhotosetElement(*owned[index]);
  }
  std::string inner = "<photosets cancreate=\"" +
                      std::string(CanCreate(call, user->nsid) ? "1" : "0") + "\" page=\"" +
                      std::to_string(page) + "\" pages=\"" + std::to_string(pages) +
                      "\" perpage=\"" + std::to_string(perPage) + "\" total=\"" +
                      std::to_string(total) + "\">\n" + sets + "</photosets>\n";
  return OkAnswer(inner);
}

ApiAnswer CreatePhotoset(ApiContext& call) {
  ApiAnswer failure;
  const Token* token = RequireToken(call, "write", failure);
  if (!token) return failure;
  const std::string title = call.Param("title");
  if (title.empty()) return FailAnswer(1, "No title specified");
  const Photo* primary = call.state.FindPhoto(call.Param("primary_photo_id"));
  if (!primary || primary->owner != token->nsid) return FailAnswer(2, "Photo not found");
  if (!CanCreate(call, token->nsid)) return FailAnswer(3, "Can't create any more sets");
  const Photoset& set =
      call.state.AddPhotoset(token->nsid, title, call.Param("description"), primary->id);
  call.changed = true;
  return OkAnswer("<photoset id=\"" + XmlEscape(set.id) + "\" url=\"" +
                  XmlEscape(UserPhotosUrl(call.baseUrl, token->nsid) + "sets/" + set.id + "/") +
                  "\" />\n");
}

ApiAnswer AddPhotoToPhotoset(ApiContext& call) {
  ApiAnswer failure;
  const Token* token = RequireToken(call, "write", failure);
  if (!token) return failure;
  Photoset* set = call.state.FindPhotoset(call.Param("photoset_id"));
  if (!set || set->owner != token->nsid) return FailAnswer(1, "Photoset not found");
  const Photo* photo = call.state.FindPhoto(call.Param("photo_id"));
  if (!photo || photo->owner != token->nsid) return FailAnswer(2, "Photo not found");
  for (const auto& id : set->photoIds) {
    if (id == photo->id) return FailAnswer(3, "Photo already in set");
  }
  set->photoIds.push_back(photo->id);
  call.changed = true;
  return OkAnswer("");
}

}  // namespace sandbox
