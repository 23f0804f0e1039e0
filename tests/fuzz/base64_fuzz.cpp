// Base64: decoding accepts exactly what encoding produces, and the two undo each other.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (settings::Base64Decode(settings::Base64Encode(bytes)) != bytes) std::abort();

  // Strict decoding: whatever it takes is the one encoding of what it gives.
  if (const auto decoded = settings::Base64Decode(bytes)) {
    if (settings::Base64Encode(*decoded) != bytes) std::abort();
  }
  return 0;
}
