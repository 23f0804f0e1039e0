// The token's key in the desktop keyring: a real Secret Service (GNOME Keyring on a session bus of
// the test's own, in a temporary home, so the user's keyring is never touched) holds the key, a
// key file's key moves into it, a locked keyring and a keyring that lost the key are told and
// never cost the stored token, and without a Secret Service the key file stays in use.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/keyring_key.h"
#include "settings/settings_file.h"
#include "settings/token_protection.h"
#include "support/private_bus.h"
#include "temp_folder.h"

namespace {

using namespace settings;
using namespace settings_testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kToken = "72157623456789012-0123456789abcdef";
const std::string kNewToken = "72157699999999999-fedcba9876543210";
// Bounds a prompt that nobody answers, should a prompter be reachable after all.
constexpr std::chrono::milliseconds kPromptWait = 20s;

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool FindsProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (access((std::string(folder) + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A program of the test's own, with only the environment it is given; what it reads on standard
// input is `input`, then end of file.
class Child {
 public:
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
        const std::string& input, const std::string& outputFile) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      // A test that is killed takes its bus and keyring along.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(pipeEnds[0], 0);
      const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(output, 1);
      dup2(output, 2);
      std::vector<char*> argv;
      for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
      envp.push_back(nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(pipeEnds[0]);
    if (!input.empty()) (void)!write(pipeEnds[1], input.data(), input.size());
    close(pipeEnds[1]);
  }
  ~Child() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    if (!WaitUntil([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, 10s)) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool Started() const { return m_pid > 0; }

 private:
  pid_t m_pid = -1;
};

// A session bus that starts nothing on demand, so no prompter can answer the keyring's unlock
// prompt: it fails at once, as a refusal.
std::string StartBus(const fs::path& folder, std::unique_ptr<Child>& bus) {
  const fs::path socket = folder / "bus";
  const fs::path configuration = folder / "bus.conf";
  test_support::WritePrivateBusConfiguration(configuration, socket);
  bus = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork",
                                                         "--config-file=" + configuration.string()},
                                std::vector<std::string>{"PATH=/usr/bin:/bin"}, "",
                                (folder / "bus.out").string());
  if (!WaitUntil([&] { return fs::exists(socket); })) return {};
  return "unix:path=" + socket.string();
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

GHashTable* OurAttributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"),
                      const_cast<char*>("Klipso2Flickr"));
  return attributes;
}

class KeyringKey : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FindsProgram("dbus-daemon"))
        << "dbus-daemon is not installed: scripts/install-deps.sh installs it";
    ASSERT_TRUE(FindsProgram("gnome-keyring-daemon"))
        << "gnome-keyring-daemon is not installed: scripts/install-deps.sh installs it";
    for (const char* folder : {"home", "data", "runtime"}) fs::create_directories(temp / folder);
    fs::permissions(temp / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    const std::string address = StartBus(temp / "runtime", m_bus);
    ASSERT_FALSE(address.empty()) << ReadFile(temp / "runtime/bus.out");
    m_address.Set(address);
    // Unlocked with the password on standard input, as a login does; the keyring's files go to
    // the temporary data folder.
    m_keyring = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        std::vector<std::string>{
            "PATH=/usr/bin:/bin", "HOME=" + (temp / "home"), "XDG_DATA_HOME=" + (temp / "data"),
            "XDG_RUNTIME_DIR=" + (temp / "runtime"), "DBUS_SESSION_BUS_ADDRESS=" + address},
        "login password", temp / "keyring.out");
    ASSERT_TRUE(m_keyring->Started());
    ASSERT_TRUE(WaitUntil(SecretServiceReachable)) << ReadFile(temp / "keyring.out");
    location = {.settingsFolder = temp / "config/Vantorix/Klipso/",
                .keyFolder = temp / "share/Vantorix/Klipso/"};
  }

  void TearDown() override {
    // What libsecret left to release on the default main context goes before the bus does, so the
    // process's shared connection to it goes too and the next test's bus is reached anew.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    m_keyring.reset();
    m_bus.reset();
  }

  std::string KeyFile() const { return location.keyFolder + kTokenKeyFileName; }

  // This run's key, as the program fetches it at start-up.
  std::shared_ptr<const KeyringTokenKey> Prepare() const {
    return PrepareKeyringKey(location.keyFolder, kPromptWait);
  }

  // The authtoken element's text as the file has it.
  std::string StoredText() const {
    const std::string file = ReadFile(location.SettingsFile());
    const auto start = file.find("<authtoken>");
    const auto end = file.find("</authtoken>");
    if (start == std::string::npos || end == std::string::npos) return {};
    return file.substr(start + 11, end - start - 11);
  }

  // The keyring's items that hold our key.
  std::vector<Owned<SecretItem>> KeyItems() const {
    Owned<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                          SECRET_SERVICE_NONE, nullptr, nullptr));
    std::vector<Owned<SecretItem>> found;
    if (!service) return found;
    GHashTable* attributes = OurAttributes();
    GList* items = secret_service_search_sync(service.get(), nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, nullptr);
    g_hash_table_unref(attributes);
    for (GList* item = items; item; item = item->next)
      found.emplace_back(SECRET_ITEM(g_object_ref(item->data)));
    g_list_free_full(items, g_object_unref);
    return found;
  }

  // As when the keyring is reset, or the settings are copied to another computer.
  void DeleteKeyItems() const {
    Owned<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                          SECRET_SERVICE_NONE, nullptr, nullptr));
    ASSERT_TRUE(service);
    GHashTable* attributes = OurAttributes();
    GError* error = nullptr;
    EXPECT_TRUE(secret_service_clear_sync(service.get(), nullptr, attributes, nullptr, &error))
        << (error ? error->message : "");
    g_clear_error(&error);
    g_hash_table_unref(attributes);
  }

  // As when the screen locker or the user locks the keyring.
  void LockKeyring() const {
    Owned<SecretService> service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                          SECRET_SERVICE_NONE, nullptr, nullptr));
    ASSERT_TRUE(service);
    Owned<SecretCollection> collection(secret_collection_for_alias_sync(
        service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr));
    ASSERT_TRUE(collection);
    GList* objects = g_list_prepend(nullptr, collection.get());
    GList* locked = nullptr;
    GError* error = nullptr;
    const gint count = secret_service_lock_sync(service.get(), objects, nullptr, &locked, &error);
    g_list_free(objects);
    g_list_free_full(locked, g_object_unref);
    ASSERT_EQ(count, 1) << (error ? error->message : "");
    g_clear_error(&error);
  }

  // The options dialog's fields and what the settings operations reported.
  struct Dialog {
    UploadOptions options;
    std::string setChoice;
    std::string authToken;
    std::string tokenOnFile;
    std::vector<SettingsProblem> problems;

    SettingsDialog View() {
      SettingsDialog view{.options = options, .setChoice = setChoice, .authToken = authToken};
      view.reportProblem = [this](const SettingsProblem& problem) { problems.push_back(problem); };
      view.tokenOnFile = &tokenOnFile;
      return view;
    }
    std::vector<KeyFault> Faults() const {
      std::vector<KeyFault> faults;
      for (const SettingsProblem& problem : problems) faults.push_back(problem.key.fault);
      return faults;
    }
  };

  // A run that authorized and stored its token with the keyring's key; the file's text after.
  std::string StoreTokenInARun() {
    location.keyring = Prepare();
    Dialog dialog;
    dialog.authToken = kToken;
    SettingsDialog view = dialog.View();
    StoreToken(view, location);
    EXPECT_TRUE(dialog.problems.empty());
    return StoredText();
  }

  TempFolder temp;
  SettingsLocation location;

 private:
  EnvironmentGuard m_address{"DBUS_SESSION_BUS_ADDRESS"};
  std::unique_ptr<Child> m_bus;
  std::unique_ptr<Child> m_keyring;
};

TEST_F(KeyringKey, TheKeyringHoldsTheKeyAndTheNextRunReadsIt) {
  const std::shared_ptr<const KeyringTokenKey> first = Prepare();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->fault, KeyFault::None);
  // The key is in the keyring, under a name the user recognizes, and nowhere in the home folder.
  const std::vector<Owned<SecretItem>> items = KeyItems();
  ASSERT_EQ(items.size(), 1u);
  gchar* label = secret_item_get_label(items[0].get());
  EXPECT_STREQ(label, "Klipso to Flickr token key");
  g_free(label);
  EXPECT_FALSE(fs::exists(location.keyFolder));

  const std::string stored = ProtectToken(kToken, location.keyFolder, nullptr, first.get());
  ASSERT_TRUE(IsProtectedForm(stored));
  const std::shared_ptr<const KeyringTokenKey> next = Prepare();
  ASSERT_TRUE(next);
  KeyProblem problem;
  EXPECT_EQ(UnprotectToken(stored, location.keyFolder, &problem, next.get()), kToken);
  EXPECT_EQ(problem.fault, KeyFault::None);
  EXPECT_EQ(KeyItems().size(), 1u);
  EXPECT_FALSE(fs::exists(location.keyFolder));
}

TEST_F(KeyringKey, TheKeyFilesKeyMovesIntoTheKeyringAndTheFileGoes) {
  // Stored by an earlier release, with the key in the file.
  const std::string stored = ProtectToken(kToken, location.keyFolder);
  ASSERT_TRUE(fs::exists(KeyFile()));
  const std::string fileKey = ReadFile(KeyFile());

  const std::shared_ptr<const KeyringTokenKey> keyring = Prepare();
  ASSERT_TRUE(keyring);
  EXPECT_EQ(keyring->fault, KeyFault::None);
  EXPECT_FALSE(fs::exists(KeyFile()));
  const KeyringReply inKeyring = ReadKeyringKey(kPromptWait);
  EXPECT_EQ(inKeyring.answer, KeyringAnswer::Done);
  EXPECT_EQ(inKeyring.key, fileKey);
  // The token stored before opens with the keyring's key alone.
  EXPECT_EQ(UnprotectToken(stored, location.keyFolder, nullptr, keyring.get()), kToken);
}

// A run without the keyring (over SSH, say) made a key file of its own while the keyring held a
// key: the token it stored still opens, and that key file stays.
TEST_F(KeyringKey, ATokenStoredByARunWithoutTheKeyringStillOpens) {
  ASSERT_TRUE(Prepare());
  const std::string stored = ProtectToken(kToken, location.keyFolder);
  const std::shared_ptr<const KeyringTokenKey> keyring = Prepare();
  ASSERT_TRUE(keyring);
  KeyProblem problem;
  EXPECT_EQ(UnprotectToken(stored, location.keyFolder, &problem, keyring.get()), kToken);
  EXPECT_EQ(problem.fault, KeyFault::None);
  EXPECT_TRUE(fs::exists(KeyFile()));
}

TEST_F(KeyringKey, AKeyFileStaysInUseWhileTheKeyringCannotTakeItsKey) {
  const std::string stored = ProtectToken(kToken, location.keyFolder);
  const std::string fileKey = ReadFile(KeyFile());
  LockKeyring();

  EXPECT_FALSE(Prepare());
  EXPECT_EQ(ReadFile(KeyFile()), fileKey);
  EXPECT_TRUE(KeyItems().empty());
  EXPECT_EQ(UnprotectToken(stored, location.keyFolder), kToken);
}

// A first run whose keyring takes no key (locked, its unlock refused) still keeps the
// authorization it gets: in the key file, until a later run can move the key in.
TEST_F(KeyringKey, AFirstRunWhoseKeyringTakesNoKeyKeepsItsTokenWithTheKeyFile) {
  LockKeyring();
  const auto prepared = Prepare();
  EXPECT_FALSE(prepared);
  const std::string stored = ProtectToken(kToken, location.keyFolder, nullptr, prepared.get());
  ASSERT_FALSE(stored.empty()) << "the token is kept";
  EXPECT_TRUE(fs::exists(KeyFile()));
  EXPECT_TRUE(KeyItems().empty());
  EXPECT_EQ(UnprotectToken(stored, location.keyFolder, nullptr, prepared.get()), kToken);
}

TEST_F(KeyringKey, WithoutASecretServiceTheKeyFileIsUsed) {
  std::unique_ptr<Child> otherBus;
  const std::string busWithoutKeyring = StartBus(temp / "home", otherBus);
  ASSERT_FALSE(busWithoutKeyring.empty());
  const struct {
    const char* name;
    std::optional<std::string> address;
  } cases[] = {
      {"no session bus", std::nullopt},
      {"no session bus, as the program settles it", "disabled:"},
      {"a session bus without a keyring", busWithoutKeyring},
  };
  for (const auto& [name, address] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(location.keyFolder);
    fs::remove(location.SettingsFile());
    EnvironmentGuard variable("DBUS_SESSION_BUS_ADDRESS");
    if (address) {
      variable.Set(*address);
    } else {
      variable.Unset();
    }
    EXPECT_FALSE(SecretServiceReachable());
    location.keyring = PrepareKeyringKey(location.keyFolder, kPromptWait);
    EXPECT_FALSE(location.keyring);

    Dialog dialog;
    dialog.authToken = kToken;
    SettingsDialog view = dialog.View();
    StoreToken(view, location);
    EXPECT_TRUE(dialog.problems.empty());
    EXPECT_TRUE(fs::exists(KeyFile()));
    EXPECT_EQ(UnprotectToken(StoredText(), location.keyFolder), kToken);
  }
  EXPECT_TRUE(KeyItems().empty());
}

TEST_F(KeyringKey, ALockedKeyringIsToldAndTheStoredTokenIsKept) {
  const std::string stored = StoreTokenInARun();
  ASSERT_TRUE(IsProtectedForm(stored));
  LockKeyring();

  // The next run: the keyring's prompt is refused.
  location.keyring = Prepare();
  ASSERT_TRUE(location.keyring);
  EXPECT_EQ(location.keyring->fault, KeyFault::KeyringLocked);
  Dialog dialog;
  SettingsDialog view = dialog.View();
  LoadSettings(view, location);
  EXPECT_EQ(dialog.authToken, "");
  EXPECT_EQ(dialog.Faults(), std::vector<KeyFault>{KeyFault::KeyringLocked});

  // A new authorization for this run, and a save, leave the stored token as it was.
  dialog.authToken = kNewToken;
  dialog.options.title = "changed";
  SaveSettings(view, location);
  SaveSetting(view, "authtoken", location);
  StoreToken(view, location);
  EXPECT_EQ(StoredText(), stored);
  for (const SettingsProblem& problem : dialog.problems)
    EXPECT_EQ(problem.key.fault, KeyFault::KeyringLocked);
  EXPECT_FALSE(fs::exists(KeyFile()));
}

TEST_F(KeyringKey, AKeyringThatLostTheKeyIsToldAndTheStoredTokenStaysUntilANewOne) {
  const std::string stored = StoreTokenInARun();
  ASSERT_TRUE(IsProtectedForm(stored));
  DeleteKeyItems();

  location.keyring = Prepare();
  ASSERT_TRUE(location.keyring);
  EXPECT_EQ(location.keyring->fault, KeyFault::None);
  Dialog dialog;
  SettingsDialog view = dialog.View();
  LoadSettings(view, location);
  EXPECT_EQ(dialog.authToken, "");
  EXPECT_EQ(dialog.Faults(), std::vector<KeyFault>{KeyFault::KeyringLost});

  // Saving the options before the user authorizes again keeps the stored token.
  dialog.options.title = "changed";
  SaveSettings(view, location);
  EXPECT_EQ(StoredText(), stored);

  // The new authorization takes its place, with the keyring's new key.
  dialog.authToken = kNewToken;
  SaveSetting(view, "authtoken", location);
  EXPECT_NE(StoredText(), stored);
  EXPECT_EQ(UnprotectToken(StoredText(), location.keyFolder, nullptr, Prepare().get()), kNewToken);
  EXPECT_FALSE(fs::exists(KeyFile()));
}

}  // namespace
