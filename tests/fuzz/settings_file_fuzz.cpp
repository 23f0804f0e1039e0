// The settings file: any file loads safely, and what a load took survives a save and a second
// load unchanged, the token included, under both token schemes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "settings/settings_file.h"
#include "settings/token_protection.h"

namespace {

// A fixed key, so that seeds may hold a token it opens (corpus/settings_file_fuzz/).
constexpr unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

settings::SettingsLocation g_location;

struct Loaded {
  settings::UploadOptions options;
  std::string setChoice;
  std::string token;
  std::string secret;
  bool ok = false;
};

Loaded Load(bool oauth) {
  Loaded loaded;
  settings::SettingsDialog dialog{.options = loaded.options,
                                  .setChoice = loaded.setChoice,
                                  .authToken = loaded.token,
                                  .authTokenSecret = oauth ? &loaded.secret : nullptr};
  loaded.ok = settings::LoadSettings(dialog, g_location);
  return loaded;
}

void Save(Loaded& loaded, bool oauth) {
  // The dialog shows the loaded set as its set choice, which is what a save stores.
  loaded.setChoice = loaded.options.setName;
  settings::SettingsDialog dialog{.options = loaded.options,
                                  .setChoice = loaded.setChoice,
                                  .authToken = loaded.token,
                                  .authTokenSecret = oauth ? &loaded.secret : nullptr};
  settings::SaveSettings(dialog, g_location);
}

// The writer leaves out the control characters that XML cannot hold (any but tab, CR and LF),
// so that a pasted one cannot make the file unreadable; a text keeps everything else.
std::string Writable(std::string text) {
  std::erase_if(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
  return text;
}

void RoundTrip(const std::string& bytes, bool oauth) {
  std::ofstream(g_location.SettingsFile(), std::ios::binary | std::ios::trunc) << bytes;
  Loaded first = Load(oauth);
  if (!first.ok) return;
  Save(first, oauth);
  const Loaded second = Load(oauth);
  settings::UploadOptions expected = first.options;
  for (std::string* text :
       {&expected.title, &expected.description, &expected.tags, &expected.setName}) {
    *text = Writable(*text);
  }
  if (!second.ok || second.options != expected || second.token != first.token ||
      second.secret != first.secret)
    std::abort();
}

void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(g_location.settingsFolder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string folder = (std::filesystem::temp_directory_path() / "klipso-fuzz-XXXXXX").string();
  if (!mkdtemp(folder.data())) std::abort();
  std::atexit(RemoveFolder);
  g_location.settingsFolder = folder + "/";
  g_location.keyFolder = folder + "/key/";
  if (mkdir(g_location.keyFolder.c_str(), 0700) != 0) std::abort();
  const std::string keyFile = g_location.keyFolder + settings::kTokenKeyFileName;
  const int fd = open(keyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0 || write(fd, kKey, sizeof kKey) != static_cast<ssize_t>(sizeof kKey)) std::abort();
  close(fd);
  // Whoever makes seeds asks for a token stored under the fixed key.
  if (const char* token = std::getenv("KLIPSO_FUZZ_PROTECT_TOKEN")) {
    std::printf("%s\n", settings::ProtectToken(token, g_location.keyFolder).c_str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  RoundTrip(bytes, false);
  RoundTrip(bytes, true);
  return 0;
}
