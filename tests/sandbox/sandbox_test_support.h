#pragma once

// A sandbox started in-process for each test, and plain HTTP requests to it: REST URLs signed
// the way the program signs them, and multipart bodies with the program's exact bytes.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/request_url.h"

namespace httplib {
class Result;
}

namespace sandbox_test {

inline constexpr char kApiKey[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kSecret[] = "fedcba9876543210";
inline constexpr char kBoundary[] = "--MULTI-PARTS-FORM-DATA-BOUNDARY";
inline constexpr char kMultipartType[] =
    "multipart/form-data; boundary=--MULTI-PARTS-FORM-DATA-BOUNDARY";

using Params = std::vector<flickr::RequestParam>;

struct HttpAnswer {
  bool received = false;  // false when the connection failed or broke
  int status = 0;
  std::string body;
  std::multimap<std::string, std::string> headers;

  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;
};

// The root of an API answer with its stat and err code.
struct Rsp {
  std::shared_ptr<pugi::xml_document> doc;
  pugi::xml_node root;
  std::string stat;
  int code = 0;
  std::string msg;
  pugi::xml_node Child(const char* name) const { return root.child(name); }
};
Rsp ParseRsp(const std::string& body);

// "/services/rest/?a=1&b=2[&api_sig=...]" with percent-encoded values and the signature over
// the raw values, as the program builds it.
std::string RestTarget(const Params& params, bool sign,
                       const std::string& path = "/services/rest/");

// The program's form for the set methods: a text part per field, closing delimiter last with
// no line break after it.
std::string ProgramForm(const Params& fields);
// The program's upload body: signed text fields, then the photo part.
std::string ProgramUploadBody(const Params& fields, const std::string& fileName,
                              const std::string& bytes, bool sign = true);

// Bytes of a tiny JPEG header announcing the given size (enough for the size reader).
std::string FakeJpeg(int width, int height);

// What a cpp-httplib client call brought back.
HttpAnswer FromResult(const httplib::Result& result);
HttpAnswer HttpGet(int port, const std::string& target);
HttpAnswer HttpPost(int port, const std::string& target, const std::string& body,
                    const std::string& contentType);
// Sends the bytes as they are on a fresh connection and returns everything the server sends
// back before it closes (or until the timeout).
std::string RawExchange(int port, const std::string& bytes, int timeoutMs = 3000);

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // What SetUp starts the service with; fixtures may change it before SetUp runs.
  virtual sandbox::SandboxOptions Options() const;

  HttpAnswer Get(const std::string& target) const { return HttpGet(m_service->Port(), target); }
  HttpAnswer Post(const std::string& target, const std::string& body,
                  const std::string& contentType = kMultipartType) const {
    return HttpPost(m_service->Port(), target, body, contentType);
  }
  Rsp Rest(const Params& params, bool sign) const;
  Rsp PostSetMethod(const std::string& method, const Params& fields) const;
  Rsp UploadAs(const std::string& token, const std::string& title, const std::string& bytes,
               const std::string& fileName = "C:\\Captures\\shot 1.jpg") const;
  // Uploads a small photo and returns its id.
  std::string UploadPhoto(const std::string& token, const std::string& title = "Capture") const;

  std::string WriteToken() const { return m_service->IssueToken(m_service->DefaultUser().nsid); }

  std::unique_ptr<sandbox::SandboxService> m_service;
};

}  // namespace sandbox_test
