#include "settings/token_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "settings/base64.h"
#include "settings/folders.h"
#include "settings/keyring_key.h"

namespace settings {
namespace {

constexpr unsigned char kFormatSecretbox = 1;
constexpr std::size_t kHeaderSize = 1 + crypto_secretbox_NONCEBYTES;

// The key, wiped from memory when it goes.
class TokenKey {
 public:
  TokenKey() = default;
  ~TokenKey() { sodium_memzero(m_bytes.data(), m_bytes.size()); }
  TokenKey(const TokenKey&) = delete;
  TokenKey& operator=(const TokenKey&) = delete;

  unsigned char* Data() { return m_bytes.data(); }
  const unsigned char* Data() const { return m_bytes.data(); }
  std::size_t Size() const { return m_bytes.size(); }

 private:
  std::array<unsigned char, crypto_secretbox_KEYBYTES> m_bytes{};
};

enum class KeyState { Loaded, Missing, Unusable };

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  ~FileDescriptor() {
    if (m_fd >= 0) close(m_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return m_fd; }
  int Release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

bool ReadAll(int fd, unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::string KeyFilePath(const std::string& keyFolder) {
  std::string path = keyFolder;
  AddTrailingSeparator(path);
  return path + kTokenKeyFileName;
}

// The link's target, as the link names it; empty when it cannot be read.
std::string LinkTarget(const std::string& path) {
  std::string target(4096, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0) return {};
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// Only a key that nobody else could have read, written or planted is trusted.
KeyFault FaultOf(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return KeyFault::NotAFile;
  if (info.st_uid != geteuid()) return KeyFault::OtherOwner;
  if ((info.st_mode & 0077) != 0) return KeyFault::Exposed;
  if (info.st_size != static_cast<off_t>(crypto_secretbox_KEYBYTES)) return KeyFault::WrongSize;
  return KeyFault::None;
}

KeyState Unusable(KeyProblem* problem, KeyProblem found) {
  if (problem) *problem = std::move(found);
  return KeyState::Unusable;
}

KeyState LoadKey(const std::string& keyFolder, TokenKey& key, KeyProblem* problem = nullptr) {
  const std::string path = KeyFilePath(keyFolder);
  // Not blocking: a pipe in the key's place must not hang the program.
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    const int error = errno;
    // No key there, not even a folder for one.
    if (error == ENOENT || error == ENOTDIR) return KeyState::Missing;
    struct stat info {};
    if (error == ELOOP && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      return Unusable(problem,
                      {.fault = KeyFault::Link, .path = path, .linkTarget = LinkTarget(path)});
    return Unusable(problem, {.fault = KeyFault::Unreadable, .path = path, .error = error});
  }
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0)
    return Unusable(problem, {.fault = KeyFault::Unreadable, .path = path, .error = errno});
  if (const KeyFault fault = FaultOf(info); fault != KeyFault::None) {
    return Unusable(problem, {.fault = fault,
                              .path = path,
                              .mode = static_cast<unsigned>(info.st_mode & 07777),
                              .owner = static_cast<unsigned>(info.st_uid),
                              .size = static_cast<long long>(info.st_size)});
  }
  if (!ReadAll(fd.Get(), key.Data(), key.Size()))
    return Unusable(problem, {.fault = KeyFault::Unreadable, .path = path, .error = errno});
  return KeyState::Loaded;
}

// Writes a fresh key beside its final name and links it into place, so a crash never leaves a
// short key behind and two runs creating a key at once end up sharing the first one.
bool CreateKeyFile(const std::string& keyFolder, int& error) {
  error = 0;
  if (!EnsureFolder(keyFolder, 0700)) {
    error = errno;
    return false;
  }
  std::string tempPath = KeyFilePath(keyFolder) + ".XXXXXX";
  FileDescriptor fd(mkostemp(tempPath.data(), O_CLOEXEC));  // mode 0600
  if (fd.Get() < 0) {
    error = errno;
    return false;
  }
  TokenKey fresh;
  randombytes_buf(fresh.Data(), fresh.Size());
  const bool written = WriteAll(fd.Get(), fresh.Data(), fresh.Size()) && fsync(fd.Get()) == 0 &&
                       close(fd.Release()) == 0;
  const bool linked =
      written && (link(tempPath.c_str(), KeyFilePath(keyFolder).c_str()) == 0 || errno == EEXIST);
  if (!linked) error = errno;
  unlink(tempPath.c_str());
  return linked;
}

KeyState LoadOrCreateKey(const std::string& keyFolder, TokenKey& key, KeyProblem* problem) {
  KeyState state = LoadKey(keyFolder, key, problem);
  if (state != KeyState::Missing) return state;
  int error = 0;
  if (!CreateKeyFile(keyFolder, error)) {
    return Unusable(problem, {.fault = KeyFault::NotCreated,
                              .path = KeyFilePath(keyFolder),
                              .error = error != 0 ? error : EIO});
  }
  return LoadKey(keyFolder, key, problem);
}

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

// The stored text's bytes when they have the shape of a protected token: the format byte, the
// nonce and the authentication tag at least.
std::optional<std::string> SealedForm(std::string_view stored) {
  std::optional<std::string> sealed = Base64Decode(stored);
  if (!sealed || sealed->size() < kHeaderSize + crypto_secretbox_MACBYTES ||
      static_cast<unsigned char>((*sealed)[0]) != kFormatSecretbox)
    return std::nullopt;
  return sealed;
}

std::string Seal(const std::string& token, const unsigned char* key) {
  std::string sealed(kHeaderSize + crypto_secretbox_MACBYTES + token.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  out[0] = kFormatSecretbox;
  unsigned char* nonce = out + 1;
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + kHeaderSize, Bytes(token), token.size(), nonce, key);
  return Base64Encode(sealed);
}

std::optional<std::string> Open(const std::string& sealed, const unsigned char* key) {
  const unsigned char* in = Bytes(sealed);
  std::string token(sealed.size() - kHeaderSize - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(token.data()), in + kHeaderSize,
                                 sealed.size() - kHeaderSize, in + 1, key) != 0) {
    return std::nullopt;
  }
  return token;
}

// ---- The keyring ------------------------------------------------------------------------------

static_assert(sizeof(KeyringTokenKey::key) == crypto_secretbox_KEYBYTES);

std::shared_ptr<const KeyringTokenKey> KeyringFault(KeyFault fault, std::string detail = {}) {
  auto prepared = std::make_shared<KeyringTokenKey>();
  prepared->fault = fault;
  prepared->detail = std::move(detail);
  return prepared;
}

std::shared_ptr<const KeyringTokenKey> KeyringFault(const KeyringReply& reply) {
  return KeyringFault(
      reply.answer == KeyringAnswer::Locked ? KeyFault::KeyringLocked : KeyFault::KeyringFailed,
      reply.detail);
}

bool SameKey(std::string& bytes, const unsigned char* key) {
  const bool same = bytes.size() == crypto_secretbox_KEYBYTES &&
                    sodium_memcmp(bytes.data(), key, crypto_secretbox_KEYBYTES) == 0;
  sodium_memzero(bytes.data(), bytes.size());
  return same;
}

std::string_view KeyText(const KeyringTokenKey& prepared) {
  return {reinterpret_cast<const char*>(prepared.key.data()), prepared.key.size()};
}

// The key file goes only once it holds the very key the keyring gives back: a run that ended
// between the two steps left both, and a key file with another key may still open a token.
void RemoveKeyFileHolding(const std::string& keyFolder, const unsigned char* keyringKey) {
  TokenKey fileKey;
  if (LoadKey(keyFolder, fileKey) != KeyState::Loaded) return;
  if (sodium_memcmp(fileKey.Data(), keyringKey, fileKey.Size()) == 0)
    unlink(KeyFilePath(keyFolder).c_str());
}

// The keyring had no key of ours: the key file's key moves in, or, without one, a new key is made
// there. Null when a key file's key could not be moved: that file stays in use.
std::shared_ptr<const KeyringTokenKey> PutKeyInKeyring(const std::string& keyFolder,
                                                       std::chrono::milliseconds promptWait) {
  TokenKey fileKey;
  const KeyState state = LoadKey(keyFolder, fileKey);
  // A key file that cannot be used is told of as before, and never trusted into the keyring.
  if (state == KeyState::Unusable) return nullptr;
  const bool fromFile = state == KeyState::Loaded;
  auto prepared = std::make_shared<KeyringTokenKey>();
  if (fromFile) {
    std::copy(fileKey.Data(), fileKey.Data() + fileKey.Size(), prepared->key.begin());
  } else {
    randombytes_buf(prepared->key.data(), prepared->key.size());
  }
  // A keyring that will not take a key (no collection and its creation refused, or locked) holds
  // nothing of ours yet: the key file serves, as without a keyring, and the key moves in on a later
  // run. Failing instead would leave such a user unable to keep any authorization.
  const KeyringReply stored = StoreKeyringKey(KeyText(*prepared), promptWait);
  if (stored.answer != KeyringAnswer::Done) return nullptr;
  KeyringReply back = ReadKeyringKey(promptWait);
  if (back.answer != KeyringAnswer::Done || !SameKey(back.key, prepared->key.data()))
    return nullptr;
  if (fromFile) RemoveKeyFileHolding(keyFolder, prepared->key.data());
  return prepared;
}

}  // namespace

KeyringTokenKey::~KeyringTokenKey() {
  sodium_memzero(key.data(), key.size());
}

std::shared_ptr<const KeyringTokenKey> PrepareKeyringKey(const std::string& keyFolder,
                                                         std::chrono::milliseconds promptWait) {
  if (sodium_init() < 0 || !SecretServiceReachable()) return nullptr;
  KeyringReply found = ReadKeyringKey(promptWait);
  if (found.answer == KeyringAnswer::Missing) return PutKeyInKeyring(keyFolder, promptWait);
  if (found.answer != KeyringAnswer::Done) return KeyringFault(found);
  if (found.key.size() != crypto_secretbox_KEYBYTES) {
    sodium_memzero(found.key.data(), found.key.size());
    return KeyringFault(KeyFault::KeyringFailed, "the keyring's item is not the size of a key");
  }
  auto prepared = std::make_shared<KeyringTokenKey>();
  std::copy(found.key.begin(), found.key.end(), prepared->key.begin());
  sodium_memzero(found.key.data(), found.key.size());
  RemoveKeyFileHolding(keyFolder, prepared->key.data());
  return prepared;
}

std::size_t TokenKeySize() {
  return crypto_secretbox_KEYBYTES;
}

bool IsProtectedForm(std::string_view stored) {
  return SealedForm(stored).has_value();
}

std::string ProtectToken(const std::string& token, const std::string& keyFolder,
                         KeyProblem* problem, const KeyringTokenKey* keyring) {
  if (token.empty() || sodium_init() < 0) return {};
  if (keyring) {
    if (keyring->fault == KeyFault::None) return Seal(token, keyring->key.data());
    if (problem) *problem = {.fault = keyring->fault, .detail = keyring->detail};
    return {};
  }
  TokenKey key;
  if (LoadOrCreateKey(keyFolder, key, problem) != KeyState::Loaded) return {};
  return Seal(token, key.Data());
}

std::optional<std::string> UnprotectToken(std::string_view stored, const std::string& keyFolder,
                                          KeyProblem* problem, const KeyringTokenKey* keyring) {
  const std::optional<std::string> sealed = SealedForm(stored);
  if (!sealed || sodium_init() < 0) return std::nullopt;
  if (keyring && keyring->fault != KeyFault::None) {
    if (problem) *problem = {.fault = keyring->fault, .detail = keyring->detail};
    return std::nullopt;
  }
  if (keyring) {
    if (std::optional<std::string> token = Open(*sealed, keyring->key.data())) return token;
  }
  // Without a keyring, and for a token sealed by a run that had none (over SSH, say) while the
  // keyring already held a key: the key file's key.
  TokenKey key;
  if (LoadKey(keyFolder, key, keyring ? nullptr : problem) == KeyState::Loaded) {
    if (std::optional<std::string> token = Open(*sealed, key.Data())) return token;
  }
  if (keyring && problem) *problem = {.fault = KeyFault::KeyringLost};
  return std::nullopt;
}

}  // namespace settings
