/*
 * Holds what the sandbox service remembers (users, tokens of both schemes, frobs, photos,
 * photosets) and carries most of it to and from a data folder. Lookups hand out pointers into the
 * stored records, null when nothing matches, while the creating methods make up ids and secrets
 * and return the stored record or its text. Load reads sandbox.xml and the photo files back into
 * the containers that Save writes out, so the two must change together. Frobs, request tokens and
 * deleted photos are not saved and last only for the run. No lock is taken here, so callers must
 * serialize access.
 */
#include "flickr-sandbox/service_state.h"

#include <pugixml.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace sandbox {
namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Compares in UTC, so the month turns at the same instant whatever the machine's time zone. The
// year counts too: December of one year and December of the next differ.
bool SameMonth(std::int64_t a, std::int64_t b) {
  auto ta = static_cast<std::time_t>(a);
  auto tb = static_cast<std::time_t>(b);
  std::tm ma{};
  std::tm mb{};
  gmtime_r(&ta, &ma);
  gmtime_r(&tb, &mb);
  return ma.tm_year == mb.tm_year && ma.tm_mon == mb.tm_mon;
}

// Writes to a sibling file and renames it over the target, so a reader finds the old content or
// the new, not half of it: sandbox.xml goes through sandbox.xml.tmp. The sibling lies in the same
// folder because a rename cannot cross file systems. On failure the target stays as it was.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& bytes,
                         std::string* error) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    // The block closes the stream before the rename. A failed open needs no test of its own: it
    // leaves the stream in a failed state, which the check after the flush catches.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      if (error) *error = "cannot write " + temp.string();
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    if (error) *error = "cannot replace " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// False when the file cannot be opened or reading breaks off; an empty file is a success with
// empty bytes.
bool ReadFile(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Load and Save both take the path from here: photo 42 lies in photos/42.img, whatever its image
// format.
std::filesystem::path PhotoFile(const std::filesystem::path& dir, const std::string& id) {
  return dir / "photos" / (id + ".img");
}

}  // namespace

std::string RandomHex(std::size_t digits) {
  static const char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string text;
  for (std::size_t i = 0; i < digits; ++i) text.push_back(kHex[device() % 16]);
  return text;
}

// Ranks the permissions so they can be compared by number. Any other text, including an empty one
// or "Write" with a capital, gives 0, below all three.
int PermsLevel(const std::string& perms) {
  if (perms == "read") return 1;
  if (perms == "write") return 2;
  if (perms == "delete") return 3;
  return 0;
}

// The pointer reaches into the user list, so do not hold it across AddUser, which may grow that
// list.
const User* ServiceState::FindUser(const std::string& nsid) const {
  for (const auto& user : users) {
    if (user.nsid == nsid) return &user;
  }
  return nullptr;
}

const Token* ServiceState::FindToken(const std::string& token) const {
  auto it = tokens.find(token);
  return it == tokens.end() ? nullptr : &it->second;
}

Photo* ServiceState::FindPhoto(const std::string& id) {
  auto it = photos.find(id);
  return it == photos.end() ? nullptr : &it->second;
}

// Do not keep the pointer across AddPhotoset or DeletePhoto, which add and remove entries of the
// same list.
Photoset* ServiceState::FindPhotoset(const std::string& id) {
  for (auto& set : photosets) {
    if (set.id == id) return &set;
  }
  return nullptr;
}

int ServiceState::CountPhotosets(const std::string& nsid) const {
  int count = 0;
  for (const auto& set : photosets) count += set.owner == nsid ? 1 : 0;
  return count;
}

// Adds up the stored photo bytes afresh on each call. DeletePhoto moves a photo out of this
// container, so a deleted one no longer counts.
std::uint64_t ServiceState::BytesUploadedThisMonth(const std::string& nsid) const {
  std::uint64_t total = 0;
  const std::int64_t now = Now();
  for (const auto& [id, photo] : photos) {
    if (photo.owner == nsid && SameMonth(photo.uploaded, now)) total += photo.bytes.size();
  }
  return total;
}

// The nsid is the key: a known one has its whole record replaced in place, so no user is listed
// twice.
void ServiceState::AddUser(const User& user) {
  for (auto& existing : users) {
    if (existing.nsid == user.nsid) {
      existing = user;
      return;
    }
  }
  users.push_back(user);
}

std::string ServiceState::NewFrob() {
  // The second part stays at 12 digits, since a 32-bit draw added to 100000000000 gives at most
  // 104294967295. The last part runs from 100000 to 999998, always six digits.
  std::string frob = "72157" +
                     std::to_string(100000000000 + std::random_device{}() % 899999999999) + "-" +
                     RandomHex(16) + "-" + std::to_string(100000 + std::random_device{}() % 899999);
  frobs[frob] = Frob{.frob = frob};
  return frob;
}

// Reuses a token the user already holds with exactly these permissions, so repeated calls give the
// same text. A "delete" token is not handed out for "write"; that makes a new one.
std::string ServiceState::TokenFor(const std::string& nsid, const std::string& perms) {
  for (const auto& [text, token] : tokens) {
    if (token.nsid == nsid && token.perms == perms) return text;
  }
  std::string text = "72157" +
                     std::to_string(100000000000 + std::random_device{}() % 899999999999) + "-" +
                     RandomHex(16);
  return AddToken(text, nsid, perms);
}

const OAuthToken* ServiceState::FindOAuthToken(const std::string& token) const {
  auto it = oauthTokens.find(token);
  return it == oauthTokens.end() ? nullptr : &it->second;
}

// The pointer is writable because the authorization steps change the request token in place, as
// GrantRequestToken does.
OAuthRequestToken* ServiceState::FindRequestToken(const std::string& token) {
  for (auto& request : requestTokens) {
    if (request.token == token) return &request;
  }
  return nullptr;
}

// Makes a new token and secret on every call, unlike TokenFor, which looks for one to reuse. An
// unknown nsid becomes a user first, so a token made here has an owner on record.
const OAuthToken& ServiceState::NewOAuthToken(const std::string& nsid, const std::string& perms) {
  if (!FindUser(nsid)) AddUser(User{.nsid = nsid, .username = nsid, .fullname = nsid});
  std::string text = "72157" +
                     std::to_string(100000000000 + std::random_device{}() % 899999999999) + "-" +
                     RandomHex(16);
  auto [it, inserted] = oauthTokens.insert_or_assign(
      text, OAuthToken{.token = text, .secret = RandomHex(16), .nsid = nsid, .perms = perms});
  return it->second;
}

// The token starts neither granted, denied nor used, and has no verifier until GrantRequestToken
// sets one. The reference points at the end of the list, so copy what you need before issuing
// another.
const OAuthRequestToken& ServiceState::NewRequestToken(const std::string& callback) {
  OAuthRequestToken request;
  request.token = "72157" + std::to_string(100000000000 + std::random_device{}() % 899999999999) +
                  "-" + RandomHex(16);
  request.secret = RandomHex(16);
  request.callback = callback;
  requestTokens.push_back(std::move(request));
  return requestTokens.back();
}

// Does not look at denied or used; the caller must rule those out first. Granting again replaces
// the earlier verifier.
std::string ServiceState::GrantRequestToken(OAuthRequestToken& request, const std::string& nsid,
                                            const std::string& perms) {
  request.granted = true;
  request.nsid = nsid;
  request.perms = perms;
  if (request.callback == "oob") {
    // The code the user reads off the page and types, in the service's 123-456-789 form.
    std::random_device device;
    // Clearing first keeps a second grant from appending to the old code. Dashes go in before the
    // digits at index 3 and 6, giving 11 characters in all.
    request.verifier.clear();
    for (int i = 0; i < 9; ++i) {
      if (i == 3 || i == 6) request.verifier += '-';
      request.verifier += static_cast<char>('0' + device() % 10);
    }
  } else {
    request.verifier = RandomHex(16);
  }
  return request.verifier;
}

// Stores the given text as it is, so Load can bring back saved tokens through it. The same text
// given twice keeps the later owner and permissions.
std::string ServiceState::AddToken(const std::string& token, const std::string& nsid,
                                   const std::string& perms) {
  if (!FindUser(nsid)) AddUser(User{.nsid = nsid, .username = nsid, .fullname = nsid});
  tokens[token] = Token{.token = token, .nsid = nsid, .perms = perms};
  return token;
}

// Id, secret and server are overwritten whatever the caller filled in; the server falls between
// 1000 and 8999. Ids come from a counter that only goes up and is saved, so a deleted photo's id
// is not given out again.
Photo& ServiceState::AddPhoto(Photo photo) {
  photo.id = std::to_string(nextPhotoId++);
  photo.secret = RandomHex(10);
  photo.server = std::to_string(1000 + std::random_device{}() % 8000);
  // Zero means not set, so a caller may supply a time of its own.
  if (photo.uploaded == 0) photo.uploaded = Now();
  auto [it, inserted] = photos.insert_or_assign(photo.id, std::move(photo));
  return it->second;
}

// Pass an id held outside the photo record: the move below takes that record's strings, and id is
// still needed afterwards to clean up the sets.
bool ServiceState::DeletePhoto(const std::string& id) {
  auto found = photos.find(id);
  if (found == photos.end()) return false;
  // The record must be moved out before the erase destroys it. FindDuplicate searches this list
  // later.
  deletedPhotos.push_back(std::move(found->second));
  photos.erase(found);
  for (Photoset& set : photosets) {
    std::erase(set.photoIds, id);
    // The first photo left takes over as primary: with photos 7, 8, 9 and primary 7, deleting 7
    // makes it 8. The id was erased from the list just before, so it cannot be picked again.
    if (set.primary == id) set.primary = set.photoIds.empty() ? std::string() : set.photoIds[0];
  }
  std::erase_if(photosets, [](const Photoset& set) { return set.photoIds.empty(); });
  return true;
}

// Compares the full bytes and only among this user's own photos. Live photos are searched first,
// so a copy still in the account wins over a deleted one. The deleted flag is written only on a
// match; read it only when the result is not null.
const Photo* ServiceState::FindDuplicate(const std::string& nsid, const std::string& bytes,
                                         bool includeDeleted, bool& deleted) const {
  for (const auto& [id, photo] : photos) {
    if (photo.owner == nsid && photo.bytes == bytes) {
      deleted = false;
      return &photo;
    }
  }
  if (!includeDeleted) return nullptr;
  for (const Photo& photo : deletedPhotos) {
    if (photo.owner == nsid && photo.bytes == bytes) {
      deleted = true;
      return &photo;
    }
  }
  return nullptr;
}

Photoset& ServiceState::AddPhotoset(const std::string& nsid, const std::string& title,
                                    const std::string& description, const std::string& primary) {
  Photoset set;
  set.id = std::to_string(nextPhotosetId++);
  set.owner = nsid;
  set.title = title;
  set.description = description;
  // An empty or unknown primary id gives a set without photos. Otherwise the set takes over the
  // photo's secret and server and holds it as its first member.
  if (Photo* photo = FindPhoto(primary)) {
    set.primary = photo->id;
    set.secret = photo->secret;
    set.server = photo->server;
    set.photoIds.push_back(photo->id);
  }
  photosets.push_back(std::move(set));
  return photosets.back();
}

// Meant for a fresh state: photosets are appended without a check for ones already there. On a
// false return, whatever was read before the failure stays in place.
bool ServiceState::Load(const std::filesystem::path& dir, std::string* error) {
  const auto file = dir / "sandbox.xml";
  std::error_code ec;
  // No state file means a new data folder, which is a success that leaves the state as it was.
  if (!std::filesystem::exists(file, ec)) return true;
  pugi::xml_document doc;
  auto result = doc.load_file(file.c_str());
  if (!result) {
    if (error) *error = "cannot read " + file.string() + ": " + result.description();
    return false;
  }
  auto root = doc.child("sandbox");
  // The current counter serves as the fallback, so a file without the attribute does not reset
  // numbering to zero.
  nextPhotoId = root.attribute("next_photo").as_ullong(nextPhotoId);
  nextPhotosetId = root.attribute("next_photoset").as_ullong(nextPhotosetId);
  auto app = root.child("application");
  apiKey = app.attribute("api_key").as_string();
  sharedSecret = app.attribute("shared_secret").as_string();
  for (auto node : root.children("user")) {
    AddUser(User{.nsid = node.attribute("nsid").as_string(),
                 .username = node.attribute("username").as_string(),
                 .fullname = node.attribute("fullname").as_string(),
                 .isPro = node.attribute("ispro").as_bool()});
  }
  for (auto node : root.children("token")) {
    AddToken(node.attribute("token").as_string(), node.attribute("nsid").as_string(),
             node.attribute("perms").as_string());
  }
  // Stored directly, since NewOAuthToken would make up a new text and secret instead of keeping
  // the saved ones.
  for (auto node : root.children("oauth_token")) {
    OAuthToken token{.token = node.attribute("token").as_string(),
                     .secret = node.attribute("secret").as_string(),
                     .nsid = node.attribute("nsid").as_string(),
                     .perms = node.attribute("perms").as_string()};
    oauthTokens[token.token] = std::move(token);
  }
  for (auto node : root.children("photo")) {
    Photo photo;
    photo.id = node.attribute("id").as_string();
    photo.owner = node.attribute("owner").as_string();
    photo.secret = node.attribute("secret").as_string();
    photo.server = node.attribute("server").as_string();
    photo.title = node.child_value("title");
    photo.description = node.child_value("description");
    photo.tags = node.child_value("tags");
    // The split tags are saved one per element beside the text as sent, so nothing has to be split
    // again here.
    for (auto tag : node.children("tag")) photo.tagList.emplace_back(tag.child_value());
    photo.isPublic = node.attribute("is_public").as_bool();
    photo.isFriend = node.attribute("is_friend").as_bool();
    photo.isFamily = node.attribute("is_family").as_bool();
    // A data folder from before these were kept holds photos with the account's defaults.
    photo.contentTypeCode = node.attribute("flickr_content_type").as_int(1);
    photo.hidden = node.attribute("hidden").as_int(1);
    photo.safetyLevel = node.attribute("safety_level").as_int(1);
    photo.fileName = node.attribute("filename").as_string();
    photo.contentType = node.attribute("content_type").as_string();
    photo.width = node.attribute("width").as_int();
    photo.height = node.attribute("height").as_int();
    photo.uploaded = node.attribute("uploaded").as_llong();
    // One unreadable photo file fails the whole load, since the photo would otherwise come back
    // without its bytes.
    if (!ReadFile(PhotoFile(dir, photo.id), photo.bytes)) {
      if (error) *error = "missing photo file " + PhotoFile(dir, photo.id).string();
      return false;
    }
    photos[photo.id] = std::move(photo);
  }
  for (auto node : root.children("photoset")) {
    Photoset set;
    set.id = node.attribute("id").as_string();
    set.owner = node.attribute("owner").as_string();
    set.title = node.child_value("title");
    set.description = node.child_value("description");
    set.primary = node.attribute("primary").as_string();
    set.secret = node.attribute("secret").as_string();
    set.server = node.attribute("server").as_string();
    for (auto photo : node.children("photo"))
      set.photoIds.emplace_back(photo.attribute("id").as_string());
    photosets.push_back(std::move(set));
  }
  return true;
}

// Rewrites the whole state file each time, but adds only those photo files that are not there yet.
bool ServiceState::Save(const std::filesystem::path& dir, std::string* error) const {
  std::error_code ec;
  std::filesystem::create_directories(dir / "photos", ec);
  if (ec) {
    if (error) *error = "cannot create " + (dir / "photos").string() + ": " + ec.message();
    return false;
  }
  // Photo files first, so the state file never names a photo whose bytes are not on disk.
  for (const auto& [id, photo] : photos) {
    auto path = PhotoFile(dir, id);
    // An existing file is taken to hold this photo's bytes, which works because ids are not
    // reused. Changing the bytes of a stored photo would not reach the disk.
    if (std::filesystem::exists(path, ec)) continue;
    if (!WriteFileAtomically(path, photo.bytes, error)) return false;
  }
  pugi::xml_document doc;
  auto root = doc.append_child("sandbox");
  root.append_attribute("next_photo") = static_cast<unsigned long long>(nextPhotoId);
  root.append_attribute("next_photoset") = static_cast<unsigned long long>(nextPhotosetId);
  auto app = root.append_child("application");
  app.append_attribute("api_key") = apiKey.c_str();
  app.append_attribute("shared_secret") = sharedSecret.c_str();
  for (const auto& user : users) {
    auto node = root.append_child("user");
    node.append_attribute("nsid") = user.nsid.c_str();
    node.append_attribute("username") = user.username.c_str();
    node.append_attribute("fullname") = user.fullname.c_str();
    node.append_attribute("ispro") = user.isPro;
  }
  for (const auto& [text, token] : tokens) {
    auto node = root.append_child("token");
    node.append_attribute("token") = token.token.c_str();
    node.append_attribute("nsid") = token.nsid.c_str();
    node.append_attribute("perms") = token.perms.c_str();
  }
  for (const auto& [text, token] : oauthTokens) {
    auto node = root.append_child("oauth_token");
    node.append_attribute("token") = token.token.c_str();
    node.append_attribute("secret") = token.secret.c_str();
    node.append_attribute("nsid") = token.nsid.c_str();
    node.append_attribute("perms") = token.perms.c_str();
  }
  for (const auto& [id, photo] : photos) {
    auto node = root.append_child("photo");
    node.append_attribute("id") = photo.id.c_str();
    node.append_attribute("owner") = photo.owner.c_str();
    node.append_attribute("secret") = photo.secret.c_str();
    node.append_attribute("server") = photo.server.c_str();
    node.append_attribute("is_public") = photo.isPublic;
    node.append_attribute("is_friend") = photo.isFriend;
    node.append_attribute("is_family") = photo.isFamily;
    node.append_attribute("flickr_content_type") = photo.contentTypeCode;
    node.append_attribute("hidden") = photo.hidden;
    node.append_attribute("safety_level") = photo.safetyLevel;
    node.append_attribute("filename") = photo.fileName.c_str();
    node.append_attribute("content_type") = photo.contentType.c_str();
    node.append_attribute("width") = photo.width;
    node.append_attribute("height") = photo.height;
    node.append_attribute("uploaded") = static_cast<long long>(photo.uploaded);
    node.append_child("title").text() = photo.title.c_str();
    node.append_child("description").text() = photo.description.c_str();
    node.append_child("tags").text() = photo.tags.c_str();
    for (const auto& tag : photo.tagList) node.append_child("tag").text() = tag.c_str();
  }
  for (const auto& set : photosets) {
    auto node = root.append_child("photoset");
    node.append_attribute("id") = set.id.c_str();
    node.append_attribute("owner") = set.owner.c_str();
    node.append_attribute("primary") = set.primary.c_str();
    node.append_attribute("secret") = set.secret.c_str();
    node.append_attribute("server") = set.server.c_str();
    node.append_child("title").text() = set.title.c_str();
    node.append_child("description").text() = set.description.c_str();
    for (const auto& id : set.photoIds)
      node.append_child("photo").append_attribute("id") = id.c_str();
  }
  // The document is built in memory and written in one go at the end, so a failure earlier in Save
  // leaves the previous sandbox.xml untouched.
  std::ostringstream text;
  doc.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
  return WriteFileAtomically(dir / "sandbox.xml", text.str(), error);
}

}  // namespace sandbox
