#pragma once

// Sending the photo upload from the progress dialog's worker thread, the capture streamed from
// disk.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flickr/capture_check.h"
#include "flickr/http.h"
#include "flickr/progress.h"
#include "flickr/request_url.h"
#include "flickr/retry.h"
#include "flickr/session.h"
#include "resources/string_table.h"

namespace flickr {

// A size as people read it, in megabytes of 1,048,576 bytes; with the exact count where one
// decimal would make two sizes of a message look alike.
std::string SizeText(std::uint64_t bytes, bool exact);

// The steps of the upload request that the worker takes. The program takes them on an
// HttpRequest (HttpUploadRequest); a test can watch every call on the way through.
class IUploadRequest {
 public:
  virtual ~IUploadRequest() = default;

  virtual bool AddHeaders(std::string_view block) = 0;
  virtual bool SendBody(std::uint64_t totalLength, HttpRequest::BodyReader reader,
                        HttpRequest::SendProgress progress) = 0;
  // Null stops watching.
  virtual void WatchCancelFlag(const std::atomic<bool>* flag) = 0;
};

class HttpUploadRequest final : public IUploadRequest {
 public:
  explicit HttpUploadRequest(std::shared_ptr<HttpRequest> request)
      : m_request(std::move(request)) {}

  bool AddHeaders(std::string_view block) override { return m_request->AddHeaders(block); }
  bool SendBody(std::uint64_t totalLength, HttpRequest::BodyReader reader,
                HttpRequest::SendProgress progress) override {
    return m_request->SendBody(totalLength, std::move(reader), std::move(progress));
  }
  void WatchCancelFlag(const std::atomic<bool>* flag) override { m_request->WatchCancelFlag(flag); }

 private:
  std::shared_ptr<HttpRequest> m_request;
};

// What the capture was when it was opened. Any difference found later means that a program wrote
// to it, or saved another file in its place, while it was being sent.
struct CaptureStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedSeconds = 0;
  std::int64_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::int64_t changedNanoseconds = 0;
};

// A capture that passed the checks, held open from the checks to the end of the upload, so the
// file that was checked is the file that is sent.
class CaptureFile {
 public:
  CaptureFile(int descriptor, std::uint64_t size) : m_descriptor(descriptor), m_size(size) {}
  ~CaptureFile();
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;

  int Descriptor() const { return m_descriptor; }
  std::uint64_t Size() const { return m_size; }
  void SetSize(std::uint64_t size) { m_size = size; }
  const CaptureStamp& Stamp() const { return m_stamp; }
  void SetStamp(const CaptureStamp& stamp) { m_stamp = stamp; }

 private:
  int m_descriptor;
  std::uint64_t m_size;
  CaptureStamp m_stamp;
};

// The photo service's own limit for one photo, for an account whose limit is not known.
inline constexpr std::uint64_t kDocumentedPhotoLimitBytes = 200ull * 1024 * 1024;

// Opens the capture for uploading, without ever blocking (a pipe is refused, not waited on). On
// any problem (missing, a folder, not a regular file, unreadable, empty, larger than
// limitBytes) gives nothing and puts the message that names the path and the reason in problem,
// and which problem it is in fault, when given.
std::shared_ptr<const CaptureFile> OpenCapture(const std::string& path, std::uint64_t limitBytes,
                                               const res::StringTable& strings,
                                               std::string& problem, CaptureFault* fault = nullptr);

// A further attempt of the upload: a request of its own and the form's fields signed afresh (under
// OAuth a nonce is never sent twice).
struct UploadAttempt {
  std::shared_ptr<HttpRequest> request;
  std::vector<RequestParam> fields;
};

// The photo a duplicate answer (error 9, after dedup_check) names, and what became of it.
struct DuplicatePhoto {
  std::string id;
  std::string status;  // "DELETED" for a photo the user deleted since
};

// The duplicate an upload answer names; nothing when it names none.
std::optional<DuplicatePhoto> DuplicateIn(const std::string& answer);

// What UploadPhoto hands to the worker. Everything is written before the dialog starts and only
// read by the worker, except the outcome fields at the end; shared ownership keeps it valid
// while the worker thread can touch it.
struct UploadJob {
  std::shared_ptr<IUploadRequest> request;
  // The form: its text fields in order, the photo part's file name and the capture's bytes.
  std::vector<RequestParam> fields;
  std::string fileName;
  std::shared_ptr<const CaptureFile> capture;
  std::string path;  // for messages
  // The form's boundary; with checkFile, the worker first makes sure the capture does not hold
  // it, and takes another one until it does not.
  std::string boundary;
  bool checkFile = false;
  // For the header block: the API host the request goes to.
  ApiEndpoint endpoint;
  // The status texts the worker shows.
  res::StringTable strings;
  // The shortest time between two moves of the bar. Moves that come faster than a screen can
  // show them would only cost the window's thread its paints; the move to "all sent" is always
  // shown, since the service may take a while to answer after it.
  std::chrono::milliseconds progressInterval{25};

  // For an upload the worker may try again: the request as the HTTP layer has it (whose answer
  // the worker reads), how the answers are signed, when to try again, and how to make the next
  // attempt, dedup_check among its fields when asked (nothing when it cannot be signed). The
  // maker holds copies of all it needs: a worker left running after a cancel may outlive the
  // session that started it.
  std::shared_ptr<HttpRequest> transfer;
  AuthScheme scheme = AuthScheme::Legacy;
  RetryPolicy retries;
  std::function<std::optional<UploadAttempt>(bool dedupCheck)> nextAttempt;

  // Written by the worker, read by UploadPhoto once a dialog ended without a cancel: why the
  // body could not be sent, and whether the capture turned out to hold the boundary.
  std::string failure;
  bool boundaryInCapture = false;
  // The service may have stored the photo: every byte of an attempt has gone out, and no answer
  // has said it was not taken. Set on the worker's thread.
  std::atomic<bool> bodySent{false};
  // What the attempts came to, when the worker took the upload to an answer.
  std::optional<Outcome<std::string>> outcome;
};

// The worker of the upload progress dialog: sends the form, reading the capture from disk while
// it goes, and shows the share already sent. True when the request was completed.
bool UploadWorker(WorkerContext& context);

// Shows a status text and a percentage in the dialog, each only while the worker may report.
void ReportProgress(WorkerContext& context, const std::string& status, int percent);

// The status line while a call waits to be tried again ("Connection lost — trying again in 3 s
// (attempt 2 of 3)").
std::string RetryStatusText(const RetryNotice& notice, const res::StringTable& strings);

// Tells the dialog of the worker's pauses before trying again, and shows resumed (when not empty)
// once a pause is over; the context must outlive it.
RetryListener ShowRetriesIn(WorkerContext& context, res::StringTable strings,
                            std::string resumed = {});

}  // namespace flickr
