// Which session bus the program and what it starts talk to: never one started for the occasion.

#include "desktop/session_bus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A listening socket at path, as a session bus daemon leaves it.
int ListenAt(const fs::path& path) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the array holds leaves the last zero from the initialiser in place,
  // so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Binding creates the socket file at path, so the folder must already exist.
  if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket, 1) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

TEST(SessionBus, TheGivenAddressOrTheUsersSocketOrNone) {
  // A writable array, because mkdtemp puts the name it made over the X's.
  char pattern[] = "/tmp/klipso-bus-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  // A runtime folder whose name needs escaping in an address.
  const fs::path withBus = root / "run time%1";
  const fs::path fileNamedBus = root / "file";
  const fs::path withoutBus = root / "empty";
  for (const fs::path& folder : {withBus, fileNamedBus, withoutBus}) fs::create_directory(folder);
  const int bus = ListenAt(withBus / "bus");
  ASSERT_GE(bus, 0);
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // cases run.
  std::ofstream(fileNamedBus / "bus") << "not a socket";

  struct Case {
    const char* name;
    const char* given;
    std::string runtime;
    std::string expected;
  };
  // In the expected address the blank becomes %20 and the percent sign %25, so "run time%1" reads
  // "run%20time%251", its last 1 being the name's own.
  const Case cases[] = {
      {"given address", "unix:path=/elsewhere", withBus, "unix:path=/elsewhere"},
      {"socket in the runtime folder", nullptr, withBus,
       "unix:path=" + root.string() + "/run%20time%251/bus"},
      {"empty given address", "", withBus, "unix:path=" + root.string() + "/run%20time%251/bus"},
      {"a file, not a socket", nullptr, fileNamedBus, desktop::kNoSessionBus},
      {"nothing in the runtime folder", nullptr, withoutBus, desktop::kNoSessionBus},
      {"no runtime folder", nullptr, "", desktop::kNoSessionBus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null given address stands for an unset one, while the runtime folder is never null here:
    // its absence is tested as an empty string.
    EXPECT_EQ(desktop::ChooseSessionBusAddress(c.given, c.runtime.c_str()), c.expected);
  }
  ::close(bus);
  // Closing the descriptor leaves the socket's file behind; it goes with the folder.
  fs::remove_all(root);
}

}  // namespace
