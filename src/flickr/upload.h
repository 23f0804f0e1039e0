#pragma once

// Sending the photo upload body from the progress dialog's worker thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "flickr/http.h"
#include "flickr/progress.h"
#include "resources/string_table.h"

namespace flickr {

// The steps of the upload request that the worker takes. The program takes them on an
// HttpRequest (HttpUploadRequest); a test can watch every call on the way through.
class IUploadRequest {
 public:
  virtual ~IUploadRequest() = default;

  virtual bool AddHeaders(std::string_view block) = 0;
  virtual bool BeginSend(std::uint64_t totalLength) = 0;
  virtual bool Write(const void* data, std::size_t length) = 0;
  virtual bool EndRequest() = 0;
  // Null stops watching.
  virtual void WatchCancelFlag(const std::atomic<bool>* flag) = 0;
};

class HttpUploadRequest final : public IUploadRequest {
 public:
  explicit HttpUploadRequest(std::shared_ptr<HttpRequest> request)
      : m_request(std::move(request)) {}

  bool AddHeaders(std::string_view block) override { return m_request->AddHeaders(block); }
  bool BeginSend(std::uint64_t totalLength) override { return m_request->BeginSend(totalLength); }
  bool Write(const void* data, std::size_t length) override {
    return m_request->Write(data, length);
  }
  bool EndRequest() override { return m_request->EndRequest(); }
  void WatchCancelFlag(const std::atomic<bool>* flag) override { m_request->WatchCancelFlag(flag); }

 private:
  std::shared_ptr<HttpRequest> m_request;
};

// What UploadPhoto hands to the worker. Everything is written before the dialog starts and only
// read by the worker; shared ownership keeps it valid while the worker thread can touch it.
struct UploadJob {
  std::shared_ptr<IUploadRequest> request;
  std::shared_ptr<const std::string> body;
  std::int32_t bodyLength = 0;
  // For the header block: the form's boundary and the API host the request goes to.
  std::string boundary;
  ApiEndpoint endpoint;
  // The status texts the worker shows.
  res::StringTable strings;
};

// Bytes per write: the unit of progress and of cancellation.
inline constexpr std::int32_t kUploadChunkBytes = 100;

// The worker of the upload progress dialog: sends the job's body in 100-byte writes, showing the
// share already written before each one. True when the request was completed.
bool UploadWorker(WorkerContext& context);

// Shows a status text and a percentage in the dialog, each only while the worker may report.
void ReportProgress(WorkerContext& context, const std::string& status, int percent);

}  // namespace flickr
