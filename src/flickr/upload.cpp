// The photo upload: a signed multipart form built in memory, sent by the progress dialog's worker
// thread in small writes so the user sees progress and can cancel, then the new photo's id.

#include "flickr/upload.h"

#include <array>
#include <cstdio>
#include <limits>
#include <vector>

#include "flickr/multipart.h"
#include "flickr/oauth_session.h"
#include "flickr/rest.h"
#include "flickr/service_values.h"
#include "flickr/session.h"

namespace flickr {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The body's length travels as a signed 32-bit count; a larger body could not be announced.
constexpr std::size_t kMaxBodyBytes = std::numeric_limits<std::int32_t>::max();

// Appends the whole file to body; false when it cannot be opened or read in full, or would make
// the body too long.
bool AppendFileBytes(const std::string& path, std::size_t trailerBytes, std::string& body) {
  const FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  const std::size_t start = body.size();
  const auto length = static_cast<std::size_t>(size);
  // Checked before anything is allocated: a folder, for one, reports an absurd size.
  if (length > kMaxBodyBytes - start - trailerBytes) return false;
  // Room for the trailer too, so the body is never copied while it grows.
  body.reserve(start + length + trailerBytes);
  body.resize(start + length);
  if (length > 0 && std::fread(body.data() + start, 1, length, file.get()) != length) return false;
  // A folder opens but cannot be read; anything else that changed under us is not a photo either.
  return std::ferror(file.get()) == 0;
}

// The file name the form announces: the base name only, so the user's folders and account name
// stay on this machine, with the characters that would end or break the quoted value
// percent-encoded as browsers do.
std::string FormFileName(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
  std::string encoded;
  encoded.reserve(name.size());
  for (const char c : name) {
    switch (c) {
      case '"':
        encoded += "%22";
        break;
      case '\r':
        encoded += "%0D";
        break;
      case '\n':
        encoded += "%0A";
        break;
      default:
        encoded += c;
    }
  }
  return encoded;
}

// Reads the answer of a finished upload into the session; the request is done with the network.
// Only an "ok" answer that names the new photo is a success, whether the answer came with a
// length or in chunks: anything less would send the user off with a link to nothing.
bool ReadUploadAnswer(CFlickrSession& session, const HttpRequest& request) {
  if (session.m_authScheme == AuthScheme::OAuth && !AcceptOAuthAnswer(session, request))
    return false;
  if (CallError failure = RequestFailure(request)) return RecordFailure(session, failure);
  if (request.Answer().empty()) {
    return RecordFailure(session,
                         {.kind = ErrorKind::NotXml, .httpStatus = 200, .detail = "empty"});
  }

  const XmlElement root = LoadXmlStream(request.Answer());
  if (!IsAnswerOk(root)) {
    ReadServiceError(session, root);
    return false;
  }
  std::string photoId;
  GetElementText(GetChildElement(root, "photoid", 0), photoId);
  if (!IsServiceId(photoId)) {
    const char* what = photoId.empty() ? "no photo id" : "a photo id that is not a number";
    return RecordFailure(session, {.kind = ErrorKind::Malformed, .detail = what});
  }
  session.m_photoId = photoId;
  return true;
}

// Stops the request from watching the context's cancel flag when the worker returns, so the
// request never looks at a flag whose dialog has gone.
class CancelWatch {
 public:
  CancelWatch(IUploadRequest& request, const std::atomic<bool>& flag) : m_request(request) {
    m_request.WatchCancelFlag(&flag);
  }
  ~CancelWatch() { m_request.WatchCancelFlag(nullptr); }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  IUploadRequest& m_request;
};

// The share of the body already written, truncated, as the bar shows it.
int PercentWritten(std::int64_t done, std::int32_t bodyLength) {
  const double total = static_cast<double>(static_cast<std::uint32_t>(bodyLength));
  return static_cast<int>(static_cast<double>(done) / total * 100.0);
}

// Writes the body in 100-byte steps until it is all written or cancel is set. The bar gets a
// message only when its position changes, which shows the same positions as one per write.
void WriteBodyInChunks(WorkerContext& context, const UploadJob& job) {
  const char* const body = job.body->data();
  const std::int64_t length = job.bodyLength;
  std::int64_t sent = 0;
  std::int64_t done = 0;
  int shown = -1;
  while (sent < length) {
    const int percent = PercentWritten(done, job.bodyLength);
    if (percent != shown && context.MayReport()) {
      context.window->Send(UPM_SETPROGRESS, percent, nullptr);
      shown = percent;
    }
    sent += kUploadChunkBytes;
    const std::int64_t start = sent - kUploadChunkBytes;
    const std::int64_t bytes = sent > length ? length - start : kUploadChunkBytes;
    // A failed write needs no check here: the request then cannot be ended, which fails the upload.
    job.request->Write(body + start, static_cast<std::size_t>(bytes));
    done = sent;
    if (context.cancel.load()) break;
  }
}

}  // namespace

std::unique_ptr<std::string> CFlickrSession::BuildUploadBody(const std::string& path,
                                                             const PhotoDetails& details) const {
  // Sorted by name, as the signature requires; api_sig follows them into the form.
  const std::array<RequestParam, 8> fields{{
      {"api_key", m_apiKey},
      {"auth_token", m_authToken},
      {"description", details.description},
      {"is_family", details.isFamily != 0 ? "1" : "0"},
      {"is_friend", details.isFriend != 0 ? "1" : "0"},
      {"is_public", details.isPublic == 1 ? "1" : "0"},
      {"tags", details.tags},
      {"title", details.title},
  }};
  std::vector<RequestParam> parts;
  if (m_authScheme == AuthScheme::OAuth) {
    parts = SignedOAuthUploadFields(*this, fields);
    if (parts.empty()) return nullptr;
  } else {
    parts.assign(fields.begin(), fields.end());
    parts.push_back({"api_sig", SignParameters(m_sharedSecret, fields)});
  }

  auto body = std::make_unique<std::string>();
  for (const RequestParam& part : parts) AppendTextPart(*body, m_boundary, part.name, part.value);
  body->append("--").append(m_boundary).append("\r\n");
  body->append("Content-Disposition: form-data; name=\"photo\"; filename=\"");
  body->append(FormFileName(path)).append("\"\r\n");
  body->append("Content-Type: image/jpeg\r\n\r\n");
  std::string trailer = "\r\n";
  AppendClosingDelimiter(trailer, m_boundary);
  if (!AppendFileBytes(path, trailer.size(), *body)) return nullptr;
  body->append(trailer);
  return body;
}

bool CFlickrSession::UploadPhoto(const std::string& path, const PhotoDetails& details,
                                 bool silent) {
  BeginCall(*this, "upload");
  std::shared_ptr<const std::string> body = BuildUploadBody(path, details);
  if (!body) return RecordFailure(*this, {.kind = ErrorKind::LocalFile, .detail = path});
  HttpConnection* const connection = UploadConnection();
  if (!connection) return RecordFailure(*this, {.kind = ErrorKind::NoConnection});
  auto request = std::make_shared<HttpRequest>(*connection, "POST", kUploadPath);
  if (!request->IsOpen()) return RecordFailure(*this, request->Failure());
  // Its length follows the user's file: no deadline, but it has to keep moving.
  request->AllowLongTransfer();
  // Under OAuth a refusal explains itself in the body, whatever the status.
  if (m_authScheme == AuthScheme::OAuth) request->ReadAnswerOfAnyStatus();

  auto job = std::make_shared<UploadJob>();
  job->request = std::make_shared<HttpUploadRequest>(request);
  job->body = body;
  job->bodyLength = static_cast<std::int32_t>(body->size());
  job->boundary = m_boundary;
  job->endpoint = connection->Endpoint();
  job->strings = m_strings;

  CallError noDialog{.kind = ErrorKind::Transport, .detail = "no progress dialog"};
  if (!m_services.progressDialogs) return RecordFailure(*this, noDialog);
  const OwnerWindow owner = silent ? nullptr : m_ownerDialog;
  const int result = m_services.progressDialogs->RunProgressDialog(
      owner, job, m_strings.Load(res::IDS_UPLOAD_PROGRESS_CAPTION), UploadWorker);
  // Only a worker that finished has let go of the request; after a cancel it may still run.
  if (result == kProgressCancelled) return RecordFailure(*this, {.kind = ErrorKind::Cancelled});
  if (result == kProgressNoDialog) return RecordFailure(*this, noDialog);
  if (result != kProgressOk) {
    CallError failure = request->Failure();
    if (!failure) failure = {.kind = ErrorKind::Transport, .detail = "the upload did not finish"};
    return RecordFailure(*this, std::move(failure));
  }
  return ReadUploadAnswer(*this, *request);
}

bool UploadWorker(WorkerContext& context) {
  const auto job = std::static_pointer_cast<const UploadJob>(context.userData);
  if (!job || !job->request || !job->body || job->bodyLength < 0 ||
      static_cast<std::size_t>(job->bodyLength) > job->body->size())
    return false;
  IUploadRequest& request = *job->request;
  // A cancel also stops a network wait inside a write or at the end of the request.
  const CancelWatch watch(request, context.cancel);

  ReportProgress(context, job->strings.Load(res::IDS_UPLOAD_INITIALIZING), 0);
  const std::string headers =
      FormHeaderBlock(job->boundary, job->endpoint, static_cast<std::uint64_t>(job->bodyLength));
  if (!request.AddHeaders(headers)) return false;
  if (!request.BeginSend(static_cast<std::uint64_t>(job->bodyLength))) return false;
  ReportProgress(context, job->strings.Load(res::IDS_UPLOADING), 0);

  if (!context.cancel.load()) WriteBodyInChunks(context, *job);
  // Ended after a cancel too, so the transfer is given up rather than left open.
  if (!request.EndRequest()) return false;
  if (!context.cancel.load()) {
    ReportProgress(context, job->strings.Load(res::IDS_UPLOAD_COMPLETED), 100);
  }
  return true;
}

void ReportProgress(WorkerContext& context, const std::string& status, int percent) {
  if (context.MayReport()) context.window->Send(UPM_SETSTATUS, 0, &status);
  if (context.MayReport()) context.window->Send(UPM_SETPROGRESS, percent, nullptr);
}

}  // namespace flickr
