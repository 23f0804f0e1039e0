#pragma once

// What the sandbox knows: the application's credentials, users, tokens, frobs, photos and sets,
// and how they are kept in a data folder across runs. Not locked: the service holds one lock
// around every use.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"

namespace sandbox {

// Lowercase hexadecimal digits from a random source.
std::string RandomHex(std::size_t digits);

// "read" < "write" < "delete"; 0 for anything else.
int PermsLevel(const std::string& perms);

class ServiceState {
 public:
  std::string apiKey;
  std::string sharedSecret;
  std::vector<User> users;  // the first is the one signed in on the authorization page
  std::map<std::string, Token> tokens;
  std::map<std::string, Frob> frobs;  // never kept across runs
  std::map<std::string, Photo> photos;
  // Photos the user deleted, remembered for dedup_check; never kept across runs.
  std::vector<Photo> deletedPhotos;
  std::vector<Photoset> photosets;  // in creation order
  std::map<std::string, OAuthToken> oauthTokens;
  std::vector<OAuthRequestToken> requestTokens;  // in issue order; never kept across runs
  // (timestamp, consumer key, nonce) of signed requests seen; older ones are forgotten once
  // their timestamp would be refused anyway.
  std::set<std::tuple<std::int64_t, std::string, std::string>> nonces;
  std::uint64_t nextPhotoId = 5000000001;
  std::uint64_t nextPhotosetId = 72157600000000001;

  const User* FindUser(const std::string& nsid) const;
  const Token* FindToken(const std::string& token) const;
  const OAuthToken* FindOAuthToken(const std::string& token) const;
  OAuthRequestToken* FindRequestToken(const std::string& token);
  Photo* FindPhoto(const std::string& id);
  Photoset* FindPhotoset(const std::string& id);
  int CountPhotosets(const std::string& nsid) const;
  std::uint64_t BytesUploadedThisMonth(const std::string& nsid) const;

  void AddUser(const User& user);  // replaces a user with the same nsid
  std::string NewFrob();
  // The user's token with these perms, created when there is none yet.
  std::string TokenFor(const std::string& nsid, const std::string& perms);
  std::string AddToken(const std::string& token, const std::string& nsid, const std::string& perms);
  const OAuthToken& NewOAuthToken(const std::string& nsid, const std::string& perms);
  const OAuthRequestToken& NewRequestToken(const std::string& callback);
  // The user's grant of a request token: the verifier it gets (a code to type for "oob").
  std::string GrantRequestToken(OAuthRequestToken& request, const std::string& nsid,
                                const std::string& perms);
  Photo& AddPhoto(Photo photo);  // gives it an id, secret and server
  // Moves the photo to deletedPhotos and out of its sets; false for an unknown id.
  bool DeletePhoto(const std::string& id);
  // The user's photo with exactly these bytes, a live one before a deleted one (deleted then
  // true); none when there is neither, or only a deleted one and those are not asked for.
  const Photo* FindDuplicate(const std::string& nsid, const std::string& bytes, bool includeDeleted,
                             bool& deleted) const;
  Photoset& AddPhotoset(const std::string& nsid, const std::string& title,
                        const std::string& description, const std::string& primary);

  // The data folder: a state file and one file per photo. Missing folder or file: empty state.
  bool Load(const std::filesystem::path& dir, std::string* error);
  // Rewrites the state file (atomically) and writes photo files that are not there yet.
  bool Save(const std::filesystem::path& dir, std::string* error) const;
};

}  // namespace sandbox
