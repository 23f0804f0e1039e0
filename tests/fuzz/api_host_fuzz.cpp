// The API host setting: whatever the parser takes is a plain host name with a port in range, and
// the address built from it reads back as the same endpoint.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "flickr/http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view setting(reinterpret_cast<const char*>(data), size);
  const auto endpoint = flickr::ApiEndpoint::Parse(setting);
  if (!endpoint) return 0;

  if (endpoint->scheme != "http" && endpoint->scheme != "https") std::abort();
  if (endpoint->port == 0 || endpoint->port > 65535) std::abort();
  if (endpoint->host.empty() ||
      endpoint->host.find_first_of(":/@?#[] \r\n") != std::string_view::npos)
    std::abort();

  const auto again = flickr::ApiEndpoint::Parse(endpoint->BaseUrl());
  if (!again || again->scheme != endpoint->scheme || again->host != endpoint->host ||
      again->port != endpoint->port || again->HostHeader() != endpoint->HostHeader())
    std::abort();
  return 0;
}
