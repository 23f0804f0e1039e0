#include "flickr/multipart.h"

namespace flickr {

void AppendTextPart(std::string& body, std::string_view boundary, std::string_view name,
                    std::string_view value) {
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Type: text/plain; charset=\"utf-8\"\r\n");
  body.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  body.append(value).append("\r\n");
}

void AppendClosingDelimiter(std::string& body, std::string_view boundary) {
  body.append("--").append(boundary).append("--");
}

std::string FormHeaderBlock(std::string_view boundary, const ApiEndpoint& endpoint,
                            std::uint64_t bodyLength) {
  std::string block = "Content-Type: multipart/form-data; boundary=";
  block.append(boundary).append("\r\n");
  block.append("Host: ").append(endpoint.HostHeader()).append("\r\n");
  block.append("Content-Length: ").append(std::to_string(bodyLength)).append("\r\n");
  return block;
}

}  // namespace flickr
