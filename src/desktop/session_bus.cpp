/*
 * One rule picks the address, both for writing it to the environment and for asking whether a bus
 * is given: a non-empty given address passes through unchecked, and only the path built here is
 * tested and escaped.
 */
#include "desktop/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace desktop {
namespace {

const char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";

// Bytes an address value may hold as they are; every other byte is written %XX.
bool IsPlainAddressByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("-_/.\\*", c) != nullptr;
}

std::string EscapeAddressValue(const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (const char byte : value) {
    const auto c = static_cast<unsigned char>(byte);
    // strchr also matches the terminating zero, so a zero byte has to be ruled out first.
    if (c != 0 && IsPlainAddressByte(c)) {
      escaped += byte;
    } else {
      // A space (0x20) becomes %20, and a percent sign itself %25.
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xf];
    }
  }
  return escaped;
}

bool IsSocket(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

std::string ChooseSessionBusAddress(const char* givenAddress, const char* runtimeFolder) {
  if (givenAddress && *givenAddress) return givenAddress;
  if (runtimeFolder && *runtimeFolder) {
    const std::string socket = std::string(runtimeFolder) + "/bus";
    if (IsSocket(socket)) return "unix:path=" + EscapeAddressValue(socket);
  }
  return kNoSessionBus;
}

void SettleSessionBusAddress() {
  const std::string address =
      ChooseSessionBusAddress(std::getenv(kAddressVariable), std::getenv("XDG_RUNTIME_DIR"));
  ::setenv(kAddressVariable, address.c_str(), 1);
}

bool SessionBusGiven() {
  const char* address = std::getenv(kAddressVariable);
  // Once SettleSessionBusAddress has found no bus, the variable holds kNoSessionBus, which comes
  // back as a given address and still compares equal here.
  return ChooseSessionBusAddress(address, std::getenv("XDG_RUNTIME_DIR")) != kNoSessionBus;
}

}  // namespace desktop
