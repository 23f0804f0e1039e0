// The photo upload: a signed multipart form whose photo part is read from disk while the progress
// dialog's worker thread sends it, so the user sees progress and can cancel from the first byte
// and memory stays small whatever the capture's size; then the new photo's id.

#include "flickr/upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "flickr/multipart.h"
#include "flickr/oauth_session.h"
#include "flickr/rest.h"
#include "flickr/service_values.h"
#include "flickr/session.h"

namespace flickr {

std::string SizeText(std::uint64_t bytes, bool exact) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f MB",
                static_cast<double>(bytes) / (1024.0 * 1024.0));
  std::string result = text.data();
  if (exact) result += " (" + std::to_string(bytes) + " bytes)";
  return result;
}

namespace {

std::string SystemReason(int error) {
  return std::generic_category().message(error);
}

std::string TooLargeMessage(const res::StringTable& strings, const std::string& path,
                            std::uint64_t size, std::uint64_t limit) {
  const bool alike = SizeText(size, false) == SizeText(limit, false);
  return res::FormatText(strings.Load(res::IDS_CAPTURE_TOO_LARGE),
                         {path, SizeText(size, alike), SizeText(limit, alike)});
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

// The answer of a finished upload; the request is done with the network. Only an "ok" answer
// that names the new photo is a success, whether the answer came with a length or in chunks:
// anything less would send the user off with a link to nothing.
Outcome<std::string> ReadUploadAnswer(AuthScheme scheme, const HttpRequest& request) {
  if (scheme == AuthScheme::OAuth) {
    if (CallError refusal = OAuthAnswerRefusal(request)) return refusal;
  }
  if (CallError failure = RequestFailure(request)) return failure;
  if (request.Answer().empty())
    return CallError{.kind = ErrorKind::NotXml, .httpStatus = 200, .detail = "empty"};

  const XmlElement root = LoadXmlStream(request.Answer());
  if (!IsAnswerOk(root)) return ServiceError(root);
  std::string photoId;
  GetElementText(GetChildElement(root, "photoid", 0), photoId);
  if (!IsServiceId(photoId)) {
    const char* what = photoId.empty() ? "no photo id" : "a photo id that is not a number";
    return CallError{.kind = ErrorKind::Malformed, .detail = what};
  }
  return photoId;
}

// A request for the upload form. Its length follows the user's file: no deadline, but it has to
// keep moving; under OAuth a refusal explains itself in the body, whatever the status.
std::shared_ptr<HttpRequest> NewUploadRequest(const HttpConnection& connection, AuthScheme scheme) {
  auto request = std::make_shared<HttpRequest>(connection, "POST", kUploadPath);
  if (!request->IsOpen()) return request;
  request->AllowLongTransfer();
  if (scheme == AuthScheme::OAuth) request->ReadAnswerOfAnyStatus();
  return request;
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

// The share of the body already sent, truncated; 100 is left for the completed request.
int PercentSent(std::uint64_t sent, std::uint64_t total) {
  if (total == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(99, sent * 100 / total));
}

// The form up to the photo's first byte: the text fields, then the photo part's headers.
std::string FormHead(const std::vector<RequestParam>& fields, const std::string& fileName,
                     const std::string& boundary) {
  std::string head;
  for (const RequestParam& part : fields) AppendTextPart(head, boundary, part.name, part.value);
  head.append("--").append(boundary).append("\r\n");
  head.append("Content-Disposition: form-data; name=\"photo\"; filename=\"");
  head.append(fileName).append("\"\r\n");
  head.append("Content-Type: image/jpeg\r\n\r\n");
  return head;
}

std::string FormTrailer(const std::string& boundary) {
  std::string trailer = "\r\n";
  AppendClosingDelimiter(trailer, boundary);
  return trailer;
}

CaptureStamp StampOf(const struct stat& info) {
  return {.device = static_cast<std::uint64_t>(info.st_dev),
          .inode = static_cast<std::uint64_t>(info.st_ino),
          .modifiedSeconds = info.st_mtim.tv_sec,
          .modifiedNanoseconds = info.st_mtim.tv_nsec,
          .changedSeconds = info.st_ctim.tv_sec,
          .changedNanoseconds = info.st_ctim.tv_nsec};
}

enum class CaptureChange { None, Size, SavedAgain };

// The capture compared with what it was when opened: through the descriptor, the file whose bytes
// are sent; under its name, the file a program may have saved in its place. The change time
// counts while the file has a name, since removing it changes that time too: one removed
// meanwhile still holds what it held, and is sent whole.
CaptureChange ChangeSinceOpened(const CaptureFile& capture, const std::string& path) {
  struct stat now {};
  if (fstat(capture.Descriptor(), &now) != 0) return CaptureChange::None;
  if (static_cast<std::uint64_t>(now.st_size) != capture.Size()) return CaptureChange::Size;
  const CaptureStamp then = capture.Stamp();
  const CaptureStamp seen = StampOf(now);
  const bool written = seen.modifiedSeconds != then.modifiedSeconds ||
                       seen.modifiedNanoseconds != then.modifiedNanoseconds;
  const bool changed = now.st_nlink > 0 && (seen.changedSeconds != then.changedSeconds ||
                                            seen.changedNanoseconds != then.changedNanoseconds);
  if (written || changed) return CaptureChange::SavedAgain;
  struct stat named {};
  if (stat(path.c_str(), &named) == 0 && (static_cast<std::uint64_t>(named.st_dev) != then.device ||
                                          static_cast<std::uint64_t>(named.st_ino) != then.inode))
    return CaptureChange::SavedAgain;
  return CaptureChange::None;
}

// Up to size bytes of the file from offset; -1 with errno set when it cannot be read.
ssize_t ReadAt(int descriptor, char* buffer, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = pread(descriptor, buffer, size, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The body as the network takes it: the head, the capture read from disk, the trailer, each
// buffer filled as far as it goes so the sends stay few and large. It watches the capture's
// bytes for the boundary and gives up, with the reason in the job, when the file cannot be read
// or changed while it was read: it then keeps the body's last bytes back, so the service never
// takes a photo that is part one version of the file and part another.
class UploadBody {
 public:
  UploadBody(UploadJob& job, const std::string& boundary)
      : m_job(job),
        m_head(FormHead(job.fields, job.fileName, boundary)),
        m_trailer(FormTrailer(boundary)),
        m_fileEnd(m_head.size() + job.capture->Size()),
        m_search(boundary) {}

  std::uint64_t Length() const { return m_fileEnd + m_trailer.size(); }

  std::ptrdiff_t Read(char* buffer, std::size_t size) {
    std::size_t filled = 0;
    while (filled < size && m_position < Length()) {
      const std::size_t room = size - filled;
      if (m_position < m_head.size()) {
        filled += Copy(m_head, m_position, buffer + filled, room);
      } else if (m_position < m_fileEnd) {
        const std::ptrdiff_t got = ReadCapture(buffer + filled, room);
        if (got < 0) return -1;
        filled += static_cast<std::size_t>(got);
      } else {
        filled += Copy(m_trailer, m_position - m_fileEnd, buffer + filled, room);
      }
    }
    // Once more as the request is about to be complete.
    if (filled > 0 && m_position == Length() && !StillAsOpened()) return -1;
    return static_cast<std::ptrdiff_t>(filled);
  }

 private:
  std::size_t Copy(const std::string& piece, std::uint64_t offset, char* to, std::size_t room) {
    const auto bytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size() - offset));
    std::copy_n(piece.data() + offset, bytes, to);
    m_position += bytes;
    return bytes;
  }

  std::ptrdiff_t ReadCapture(char* to, std::size_t room) {
    const CaptureFile& capture = *m_job.capture;
    const std::uint64_t offset = m_position - m_head.size();
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(room, capture.Size() - offset));
    const ssize_t got = ReadAt(capture.Descriptor(), to, want, offset);
    if (got < 0) return Fail(res::IDS_CAPTURE_READ_FAILED, SystemReason(errno));
    // Shorter than announced: the rest can no longer be sent.
    if (got == 0) return Fail(res::IDS_CAPTURE_CHANGED, SizeText(capture.Size(), true));
    if (m_search.Feed(to, static_cast<std::size_t>(got))) {
      m_job.boundaryInCapture = true;
      return -1;
    }
    m_position += static_cast<std::uint64_t>(got);
    // Longer than announced: what was sent would be a cut-off photo.
    char byte = 0;
    if (m_position == m_fileEnd && ReadAt(capture.Descriptor(), &byte, 1, capture.Size()) > 0)
      return Fail(res::IDS_CAPTURE_CHANGED, SizeText(capture.Size(), true));
    // Saved again with the same size: what was read may be part old and part new.
    if (m_position == m_fileEnd && !StillAsOpened()) return -1;
    return got;
  }

  // False, with the reason in the job, when the capture changed since it was opened.
  bool StillAsOpened() {
    const CaptureFile& capture = *m_job.capture;
    switch (ChangeSinceOpened(capture, m_job.path)) {
      case CaptureChange::None:
        return true;
      case CaptureChange::Size:
        Fail(res::IDS_CAPTURE_CHANGED, SizeText(capture.Size(), true));
        return false;
      case CaptureChange::SavedAgain:
        Fail(res::IDS_CAPTURE_SAVED_AGAIN, {});
        return false;
    }
    return false;
  }

  std::ptrdiff_t Fail(res::StringId text, const std::string& detail) {
    m_job.failure = res::FormatText(m_job.strings.Load(text), {m_job.path, detail});
    return -1;
  }

  UploadJob& m_job;
  const std::string m_head;
  const std::string m_trailer;
  const std::uint64_t m_fileEnd;
  StreamSearch m_search;
  std::uint64_t m_position = 0;
};

// Whether the capture holds text, reading it once; nothing when it cannot be read through (the
// reason then stands in the job) or the user cancelled meanwhile.
std::optional<bool> CaptureHolds(UploadJob& job, const std::string& text,
                                 const std::atomic<bool>& cancel) {
  StreamSearch search(text);
  std::vector<char> buffer(1024 * 1024);
  const CaptureFile& capture = *job.capture;
  for (std::uint64_t offset = 0; offset < capture.Size() && !search.Found();) {
    if (cancel.load()) return std::nullopt;
    const ssize_t got = ReadAt(capture.Descriptor(), buffer.data(), buffer.size(), offset);
    if (got <= 0) {
      const std::string detail = got < 0 ? SystemReason(errno) : SizeText(capture.Size(), true);
      job.failure = res::FormatText(
          job.strings.Load(got < 0 ? res::IDS_CAPTURE_READ_FAILED : res::IDS_CAPTURE_CHANGED),
          {job.path, detail});
      return std::nullopt;
    }
    search.Feed(buffer.data(), static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return search.Found();
}

// The boundary to send with: the job's, or, when the capture is to be checked, one that neither
// the capture nor the text fields hold. Empty when the capture could not be read through or the
// user cancelled.
std::string ChooseBoundary(UploadJob& job, const std::atomic<bool>& cancel) {
  std::vector<std::string_view> texts{job.fileName};
  for (const RequestParam& field : job.fields) texts.push_back(field.value);
  std::string boundary = job.boundary;
  while (job.checkFile) {
    const std::optional<bool> holds = CaptureHolds(job, boundary, cancel);
    if (!holds) return {};
    if (!*holds && BoundaryForTexts(boundary, texts) == boundary) break;
    boundary = RandomBoundary();
  }
  return boundary;
}

// A numbered choice of the service's; 0 means none was made, and the field is left out.
void AddChosenNumber(std::vector<RequestParam>& fields, const char* name, std::int32_t value) {
  if (value != 0) fields.push_back({name, std::to_string(value)});
}

}  // namespace

CaptureFile::~CaptureFile() {
  close(m_descriptor);
}

std::shared_ptr<const CaptureFile> OpenCapture(const std::string& path, std::uint64_t limitBytes,
                                               const res::StringTable& strings,
                                               std::string& problem, CaptureFault* fault) {
  auto refuse = [&](CaptureFault kind, res::StringId text, const std::string& detail = {},
                    const std::string& more = {}) {
    if (fault) *fault = kind;
    problem = res::FormatText(strings.Load(text), {path, detail, more});
    return nullptr;
  };
  // Non-blocking, so a pipe without a writer opens at once and is refused instead of waited on.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    const int error = errno;
    struct stat info {};
    if (error == ENOENT || error == ENOTDIR)
      return refuse(CaptureFault::Missing, res::IDS_CAPTURE_MISSING);
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return refuse(CaptureFault::Folder, res::IDS_CAPTURE_FOLDER);
    if (error == ENXIO) return refuse(CaptureFault::NotRegular, res::IDS_CAPTURE_NOT_REGULAR);
    return refuse(CaptureFault::Unreadable, res::IDS_CAPTURE_UNREADABLE, SystemReason(error));
  }
  // Owns the descriptor from here; refusals close it.
  auto file = std::make_shared<CaptureFile>(descriptor, 0);
  struct stat info {};
  if (fstat(descriptor, &info) != 0)
    return refuse(CaptureFault::Unreadable, res::IDS_CAPTURE_UNREADABLE, SystemReason(errno));
  if (S_ISDIR(info.st_mode)) return refuse(CaptureFault::Folder, res::IDS_CAPTURE_FOLDER);
  if (!S_ISREG(info.st_mode)) return refuse(CaptureFault::NotRegular, res::IDS_CAPTURE_NOT_REGULAR);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0) return refuse(CaptureFault::Empty, res::IDS_CAPTURE_EMPTY);
  if (size > limitBytes) {
    if (fault) *fault = CaptureFault::TooLarge;
    problem = TooLargeMessage(strings, path, size, limitBytes);
    return nullptr;
  }
  file->SetSize(size);
  file->SetStamp(StampOf(info));
  return file;
}

std::vector<RequestParam> CFlickrSession::UploadFields(const PhotoDetails& details,
                                                       bool dedupCheck) const {
  // Sorted by name, as the signature requires; api_sig follows them into the form. A choice left
  // to the account's preference is not sent at all: the service then applies the user's own.
  std::vector<RequestParam> fields{
      {"api_key", m_credentials.apiKey},
      {"auth_token", m_credentials.token},
  };
  AddChosenNumber(fields, "content_type", details.contentType);
  // Asked only when trying again after an attempt the service may have taken: a photo it holds
  // already then comes back as a duplicate instead of being stored twice.
  if (dedupCheck) fields.push_back({"dedup_check", "1"});
  fields.push_back({"description", details.description});
  AddChosenNumber(fields, "hidden", details.hidden);
  fields.push_back({"is_family", details.isFamily != 0 ? "1" : "0"});
  fields.push_back({"is_friend", details.isFriend != 0 ? "1" : "0"});
  fields.push_back({"is_public", details.isPublic == 1 ? "1" : "0"});
  AddChosenNumber(fields, "safety_level", details.safetyLevel);
  fields.push_back({"tags", details.tags});
  fields.push_back({"title", details.title});
  if (Scheme() == AuthScheme::OAuth) return SignedOAuthUploadFields(*this, fields);
  std::vector<RequestParam> parts(fields.begin(), fields.end());
  parts.push_back({"api_sig", SignParameters(m_credentials.sharedSecret, fields)});
  return parts;
}

std::uint64_t UploadLimitBytes(const UploadStatus& status) {
  const std::optional<std::uint64_t> limit = ParseCount(status.fileSizeMax);
  return limit && *limit != 0 ? *limit : kDocumentedPhotoLimitBytes;
}

Outcome<std::string> CFlickrSession::UploadPhoto(const std::string& path,
                                                 const PhotoDetails& details,
                                                 std::uint64_t limitBytes,
                                                 const UploadRunner& run) const {
  Outcome<std::string> photoId = SendUpload(path, details, limitBytes, run);
  if (!photoId) return ForCall("upload", photoId.Error());
  return photoId;
}

Outcome<std::string> CFlickrSession::SendUpload(const std::string& path,
                                                const PhotoDetails& details,
                                                std::uint64_t limitBytes,
                                                const UploadRunner& run) const {
  // Nothing is sent for a capture that cannot be uploaded, and the message says why.
  std::string problem;
  const std::shared_ptr<const CaptureFile> capture =
      OpenCapture(path, limitBytes, m_strings, problem);
  if (!capture) return CallError{.kind = ErrorKind::CaptureRefused, .detail = problem};
  std::vector<RequestParam> fields = UploadFields(details);
  if (fields.empty()) return CallError{.kind = ErrorKind::Unsigned};
  const HttpConnection* const connection = UploadConnection();
  if (!connection) return CallError{.kind = ErrorKind::NoConnection};
  const CallError noDialog{.kind = ErrorKind::Transport, .detail = "no progress dialog"};
  if (!run) return noDialog;

  const std::string fileName = FormFileName(path);
  std::vector<std::string_view> texts{fileName};
  for (const RequestParam& field : fields) texts.push_back(field.value);
  // The fixed boundary is kept while nothing in the form holds it; the capture is checked while
  // it is sent, and one that holds it is sent again with a boundary checked beforehand.
  std::string boundary = BoundaryForTexts(kFormBoundary, texts);
  bool checkFile = boundary != kFormBoundary;
  for (;;) {
    const std::shared_ptr<HttpRequest> request = NewUploadRequest(*connection, Scheme());
    if (!request->IsOpen()) return request->Failure();

    auto job = std::make_shared<UploadJob>();
    job->request = std::make_shared<HttpUploadRequest>(request);
    job->fields = fields;
    job->fileName = fileName;
    job->capture = capture;
    job->path = path;
    job->boundary = boundary;
    job->checkFile = checkFile;
    job->endpoint = connection->Endpoint();
    job->strings = m_strings;
    job->transfer = request;
    job->scheme = Scheme();
    job->retries = Retries();
    job->nextAttempt = [credentials = m_credentials, hosts = m_hosts, strings = m_strings,
                        details](bool dedupCheck) -> std::optional<UploadAttempt> {
      // A session of the attempt's own, from copies: the one that started the upload may be gone.
      const CFlickrSession session(credentials, hosts, strings);
      const HttpConnection* const host = session.UploadConnection();
      if (!host) return std::nullopt;
      return UploadAttempt{.request = NewUploadRequest(*host, session.Scheme()),
                           .fields = session.UploadFields(details, dedupCheck)};
    };

    const int result = run(job);
    // Only a worker that finished has let go of the request; after a cancel it may still run.
    if (result == kProgressOk && job->outcome) return *job->outcome;
    if (result == kProgressOk) return ReadUploadAnswer(Scheme(), *request);
    if (result == kProgressCancelled)
      return CallError{.kind = ErrorKind::Cancelled, .bodySent = job->bodySent.load()};
    if (result == kProgressNoDialog) return noDialog;
    if (job->boundaryInCapture && !checkFile) {
      boundary = RandomBoundary();
      checkFile = true;
      // Signed afresh: under OAuth a nonce the service may have seen is not sent twice.
      fields = UploadFields(details);
      if (fields.empty()) return CallError{.kind = ErrorKind::Unsigned};
      continue;
    }
    // The capture's own trouble (unreadable, changed while sent) comes before the transfer's.
    if (!job->failure.empty())
      return CallError{.kind = ErrorKind::CaptureRefused, .detail = job->failure};
    CallError failure = request->Failure();
    if (!failure) failure = {.kind = ErrorKind::Transport, .detail = "the upload did not finish"};
    return failure;
  }
}

namespace {

// Sends the form once on the job's request, showing its progress. True when the request was
// completed, whatever the answer.
bool SendForm(WorkerContext& context, UploadJob* job) {
  IUploadRequest& request = *job->request;
  // A cancel also stops a network wait inside the transfer.
  const CancelWatch watch(request, context.cancel);

  ReportProgress(context, job->strings.Load(res::IDS_UPLOAD_INITIALIZING), 0);
  const std::string boundary = ChooseBoundary(*job, context.cancel);
  if (boundary.empty()) return false;
  UploadBody body(*job, boundary);
  const std::uint64_t length = body.Length();
  if (!request.AddHeaders(FormHeaderBlock(boundary, job->endpoint, length))) return false;
  ReportProgress(context, job->strings.Load(res::IDS_UPLOADING), 0);

  // The bar follows what has gone out on the network; it gets a message only when its position
  // changes, at most once a progress interval, and the message is posted: a number needs
  // nothing kept alive, and the transfer never waits for a busy window.
  if (context.MayReport()) context.window->Post(UPM_SETTOTAL, static_cast<std::intptr_t>(length));
  int shown = 0;
  std::optional<std::chrono::steady_clock::time_point> shownAt;
  auto showSent = [&context, &shown, &shownAt, length, &bodySent = job->bodySent,
                   interval = job->progressInterval](std::uint64_t sent) {
    if (sent >= length) bodySent = true;
    const int percent = PercentSent(sent, length);
    if (percent == shown || !context.MayReport()) return;
    const auto now = std::chrono::steady_clock::now();
    if (sent < length && shownAt && now - *shownAt < interval) return;
    context.window->Post(UPM_SETSENT, static_cast<std::intptr_t>(sent));
    context.window->Post(UPM_SETPROGRESS, percent);
    shown = percent;
    shownAt = now;
  };
  auto read = [&body](char* buffer, std::size_t size) { return body.Read(buffer, size); };
  if (!request.SendBody(length, read, showSent)) return false;
  if (!context.cancel.load()) {
    if (context.MayReport()) context.window->Post(UPM_SETSENT, static_cast<std::intptr_t>(length));
    ReportProgress(context, job->strings.Load(res::IDS_UPLOAD_COMPLETED), 100);
  }
  return true;
}

// One attempt on the job's request: the new photo's id, or why not. The capture's own trouble
// (unreadable, changed, holding the boundary) fails as CaptureRefused, which is never tried again.
Outcome<std::string> SendAttempt(WorkerContext& context, UploadJob& job) {
  if (SendForm(context, &job)) return ReadUploadAnswer(job.scheme, *job.transfer);
  if (job.boundaryInCapture || !job.failure.empty())
    return CallError{.kind = ErrorKind::CaptureRefused, .detail = job.failure};
  if (context.cancel.load()) return CallError{.kind = ErrorKind::Cancelled};
  CallError failure = job.transfer->Failure();
  if (!failure) failure = {.kind = ErrorKind::Transport, .detail = "the upload did not finish"};
  return failure;
}

// Puts the next attempt's request and fields in the job; false when they cannot be signed.
bool RenewAttempt(UploadJob& job, bool dedupCheck) {
  std::optional<UploadAttempt> next = job.nextAttempt(dedupCheck);
  if (!next || next->fields.empty() || !next->request->IsOpen()) return false;
  job.transfer = next->request;
  job.request = std::make_shared<HttpUploadRequest>(next->request);
  job.fields = std::move(next->fields);
  return true;
}

// The attempts of one upload. The first sends the form as it is; once an attempt may have
// reached the service, the next ones ask it to check for duplicates, and a duplicate it still
// holds is the photo that attempt stored, whose answer was lost. One it holds as deleted is no
// photo for the user: the form then goes once more without the check.
Outcome<std::string> UploadWithRetries(WorkerContext& context, UploadJob& job) {
  bool mayHaveArrived = false;
  auto attempt = [&](int number) -> Outcome<std::string> {
    const CallError notSigned{.kind = ErrorKind::Unsigned};
    if (number > 1 && !RenewAttempt(job, mayHaveArrived)) return notSigned;
    const bool checked = number > 1 && mayHaveArrived;
    // Whether a cancel from now on may come too late: an earlier attempt may have stored the
    // photo, and this one may once its every byte has gone out (the worker notes that as it goes).
    job.bodySent = mayHaveArrived;
    Outcome<std::string> outcome = SendAttempt(context, job);
    if (!outcome && !MayHaveArrived(outcome.Error())) job.bodySent = mayHaveArrived;
    if (checked && !outcome && outcome.Error().kind == ErrorKind::Service &&
        outcome.Error().serviceCode == "9") {
      const std::optional<DuplicatePhoto> duplicate = DuplicateIn(job.transfer->Answer());
      if (duplicate && duplicate->status != "DELETED") return duplicate->id;
      if (duplicate) {
        if (!RenewAttempt(job, false)) return notSigned;
        outcome = SendAttempt(context, job);
      }
    }
    if (!outcome && IsTransient(outcome.Error()) && MayHaveArrived(outcome.Error()))
      mayHaveArrived = true;
    return outcome;
  };
  return CallWithRetries<std::string>(
      job.retries, {.cancel = &context.cancel, .listener = ShowRetriesIn(context, job.strings)},
      attempt);
}

}  // namespace

bool UploadWorker(WorkerContext& context) {
  const auto job = std::static_pointer_cast<UploadJob>(context.userData);
  if (!job || !job->request || !job->capture) return false;
  // A job without a transfer of the program's is sent once, its answer left to whoever made it.
  if (!job->transfer || !job->nextAttempt) return SendForm(context, job.get());
  Outcome<std::string> outcome = UploadWithRetries(context, *job);
  // The capture's trouble and the cancel end the worker as a failed send, as they always have.
  if (!outcome && (outcome.Error().kind == ErrorKind::CaptureRefused ||
                   outcome.Error().kind == ErrorKind::Cancelled))
    return false;
  job->outcome = std::move(outcome);
  return true;
}

std::optional<DuplicatePhoto> DuplicateIn(const std::string& answer) {
  const XmlElement root = LoadXmlStream(answer);
  DuplicatePhoto duplicate;
  GetElementText(GetChildElement(root, "duplicate_photo_id", 0), duplicate.id);
  GetElementText(GetChildElement(root, "duplicate_photo_status", 0), duplicate.status);
  if (!IsServiceId(duplicate.id)) return std::nullopt;
  return duplicate;
}

std::string RetryStatusText(const RetryNotice& notice, const res::StringTable& strings) {
  const CallError& why = notice.why;
  res::StringId text = res::IDS_RETRY_SERVICE_TROUBLE;
  if (why.kind == ErrorKind::HttpStatus && why.httpStatus == 429) {
    text = res::IDS_RETRY_SERVICE_BUSY;
  } else if (IsTransferFailure(why)) {
    text = res::IDS_RETRY_CONNECTION_LOST;
  }
  return res::FormatText(strings.Load(text),
                         {std::to_string(notice.secondsLeft), std::to_string(notice.nextAttempt),
                          std::to_string(notice.attempts)});
}

RetryListener ShowRetriesIn(WorkerContext& context, res::StringTable strings, std::string resumed) {
  return [&context, strings = std::move(strings),
          resumed = std::move(resumed)](const RetryNotice& notice) {
    const std::string status = notice.secondsLeft > 0 ? RetryStatusText(notice, strings) : resumed;
    if (!status.empty() && context.MayReport()) context.window->Send(UPM_SETSTATUS, 0, &status);
  };
}

void ReportProgress(WorkerContext& context, const std::string& status, int percent) {
  if (context.MayReport()) context.window->Send(UPM_SETSTATUS, 0, &status);
  if (context.MayReport()) context.window->Send(UPM_SETPROGRESS, percent, nullptr);
}

}  // namespace flickr
