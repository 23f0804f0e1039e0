#pragma once

#include <filesystem>

namespace test_support {

// Writes the configuration of a session bus of the tests' own, listening on `socket`: it lets
// every client talk to and own any name, and starts no service on demand, so nothing installed
// on the machine (a desktop keyring with its unlock prompt, say) comes up on it unasked. False
// when the file cannot be written.
bool WritePrivateBusConfiguration(const std::filesystem::path& file,
                                  const std::filesystem::path& socket);

}  // namespace test_support
