/*
 * Turns a failed service call into the text shown to the user. ReasonText has a phrase for each
 * kind of error, and the other functions pick a message from the string table and fill in that
 * reason, or the service's own code and message. Known upload refusals get an explaining sentence,
 * for which UploadSizesOf supplies the capture's size and the account's limit. No state is kept
 * between calls. Some functions answer with an empty string or nullopt when the error is not
 * theirs to explain, and callers have to check for that.
 */
#include "ui/error_reasons.h"

#include <sys/stat.h>

#include <optional>

#include "flickr/service_values.h"
#include "flickr/upload.h"

namespace ui {
namespace {

using flickr::ErrorKind;

// The HTTP layer's own words, or the kind's when it had none.
std::string WithDetail(const res::StringTable& strings, int id, const std::string& detail) {
  return FormatText(strings.Load(id), {detail.empty() ? std::string("no details") : detail});
}

// Status 404 with the phrase "Not Found" gives "404 Not Found"; without a phrase the number stands
// alone, with no trailing space.
std::string StatusText(const flickr::CallError& error) {
  std::string text = std::to_string(error.httpStatus);
  if (!error.reasonPhrase.empty()) text += " " + error.reasonPhrase;
  return text;
}

std::string ServiceText(const flickr::CallError& error, const res::StringTable& strings) {
  // An OAuth refusal that was not XML names its problem and came with an HTTP status; its text
  // is a whole sentence of its own, which does not fit in here.
  std::string message = error.serviceMessage;
  if (error.httpStatus != 0) message = "HTTP " + StatusText(error);
  // Placeholders fill in for a missing message and a missing code, so the sentence has no gaps.
  if (message.empty()) message = "no message";
  return FormatText(strings.Load(res::IDS_REASON_SERVICE),
                    {error.serviceCode.empty() ? std::string("?") : error.serviceCode, message});
}

// Code 8 names what is known of both sizes: the user has to make the capture fit the limit.
std::string TooLargeText(const res::StringTable& strings, const UploadSizes& sizes) {
  // Zero means that a size is unknown. The capture is tested first, so when its size is missing
  // the limit is not mentioned even if it is known.
  if (sizes.capture == 0) return strings.Load(res::IDS_REFUSED_TOO_LARGE_NO_SIZE);
  if (sizes.limit == 0) {
    return FormatText(strings.Load(res::IDS_REFUSED_TOO_LARGE_NO_LIMIT),
                      {flickr::SizeText(sizes.capture, false)});
  }
  // Two different sizes can read the same once they are turned into text, and the sentence would
  // then seem to contradict itself. In that case SizeText is asked for its other form, for both
  // sizes, so that they remain comparable.
  const bool alike = flickr::SizeText(sizes.capture, false) == flickr::SizeText(sizes.limit, false);
  return FormatText(strings.Load(res::IDS_REFUSED_TOO_LARGE),
                    {flickr::SizeText(sizes.capture, alike), flickr::SizeText(sizes.limit, alike)});
}

// What the service's own upload refusal means for the user and what to do about it; nothing for
// a code that is none of the upload's.
std::optional<std::string> RefusalSentence(const std::string& code, const res::StringTable& strings,
                                           const UploadSizes& sizes) {
  // Guards code[0] against an empty string, and keeps a longer code such as "95" from being taken
  // for "9".
  if (code.size() != 1) return std::nullopt;
  switch (code[0]) {
    case '2':
      return strings.Load(res::IDS_REFUSED_NO_PHOTO);
    case '3':
      return strings.Load(res::IDS_REFUSED_GENERAL);
    case '4':
      return strings.Load(res::IDS_REFUSED_EMPTY);
    case '5':
      return strings.Load(res::IDS_REFUSED_FILE_TYPE);
    case '6':
      return strings.Load(res::IDS_REFUSED_UPLOAD_LIMIT);
    case '7':
      return strings.Load(res::IDS_REFUSED_VIDEO_LIMIT);
    case '8':
      return TooLargeText(strings, sizes);
    case '9':
      return strings.Load(res::IDS_REFUSED_DUPLICATE);
    default:
      return std::nullopt;
  }
}

// The status tells the two kinds of service error apart: an OAuth refusal comes with an HTTP
// status, while the upload's own refusal has 0 here. Without a code there is nothing to look up or
// show.
bool IsServiceRefusal(const flickr::CallError& error) {
  return error.kind == ErrorKind::Service && error.httpStatus == 0 && !error.serviceCode.empty();
}

}  // namespace

UploadSizes UploadSizesOf(const std::string& capturePath, const flickr::UploadStatus& status) {
  UploadSizes sizes;
  struct stat info {};
  // Only a regular file that stat() can read sets the capture's size. stat() follows symbolic
  // links, so a link counts with the size of its target.
  if (!capturePath.empty() && stat(capturePath.c_str(), &info) == 0 && S_ISREG(info.st_mode))
    sizes.capture = static_cast<std::uint64_t>(info.st_size);
  // A limit that cannot be parsed becomes 0, which TooLargeText treats as unknown.
  sizes.limit = flickr::ParseCount(status.fileSizeMax).value_or(0);
  return sizes;
}

std::string ReasonText(const flickr::CallError& error, const res::StringTable& strings) {
  // There is no default case, so a compiler can warn when an ErrorKind is added without a text.
  // The return after the switch covers a value that matches no case.
  switch (error.kind) {
    case ErrorKind::None:
      return strings.Load(res::IDS_REASON_UNKNOWN);
    case ErrorKind::NoConnection:
      return strings.Load(res::IDS_REASON_NO_CONNECTION);
    case ErrorKind::Refused:
      return WithDetail(strings, res::IDS_REASON_REFUSED, error.detail);
    case ErrorKind::Resolve:
      return WithDetail(strings, res::IDS_REASON_RESOLVE, error.detail);
    case ErrorKind::Timeout:
      return WithDetail(strings, res::IDS_REASON_TIMEOUT, error.detail);
    case ErrorKind::Tls:
      return WithDetail(strings, res::IDS_REASON_TLS, error.detail);
    case ErrorKind::Transport:
      return WithDetail(strings, res::IDS_REASON_TRANSPORT, error.detail);
    case ErrorKind::HttpStatus:
      return FormatText(strings.Load(res::IDS_REASON_HTTP_STATUS), {StatusText(error)});
    case ErrorKind::NoLength:
      return strings.Load(res::IDS_REASON_NO_LENGTH);
    case ErrorKind::NotXml:
      return strings.Load(res::IDS_REASON_NOT_XML);
    case ErrorKind::Truncated:
      return strings.Load(res::IDS_REASON_TRUNCATED);
    case ErrorKind::TooLarge:
      return FormatText(strings.Load(res::IDS_REASON_TOO_LARGE), {error.detail});
    case ErrorKind::Service:
      return ServiceText(error, strings);
    case ErrorKind::Malformed:
      return FormatText(strings.Load(res::IDS_REASON_MALFORMED), {error.detail});
    case ErrorKind::Cancelled:
      return strings.Load(res::IDS_REASON_CANCELLED);
    case ErrorKind::LocalFile:
      return FormatText(strings.Load(res::IDS_REASON_LOCAL_FILE), {error.detail});
    case ErrorKind::CaptureRefused:
      // The detail is already the complete text, so no message from the table is put around it.
      return error.detail;
    case ErrorKind::Unsigned:
      return strings.Load(res::IDS_REASON_UNSIGNED);
    case ErrorKind::NotAuthorized:
      return strings.Load(res::IDS_REASON_UNKNOWN);
  }
  return strings.Load(res::IDS_REASON_UNKNOWN);
}

// nullopt covers both an error that is no service refusal and a code without a sentence, so
// UploadFailureText can simply go on to its next form.
std::optional<std::string> UploadRefusalSentence(const flickr::CallError& error,
                                                 const res::StringTable& strings,
                                                 const UploadSizes& sizes) {
  if (!IsServiceRefusal(error)) return std::nullopt;
  return RefusalSentence(error.serviceCode, strings, sizes);
}

// The forms are tried from the most specific to the most general. Code "6" gets its sentence plus
// code and message. Code "105" has no sentence, so with a message it takes IDS_UPLOAD_FAILED, and
// without one it reaches the last line, where ServiceText puts in "no message".
std::string UploadFailureText(const flickr::CallError& error, const res::StringTable& strings,
                              const UploadSizes& sizes) {
  // The service's code and message stay in view for support, after what they mean.
  if (IsServiceRefusal(error)) {
    if (std::optional<std::string> sentence = UploadRefusalSentence(error, strings, sizes)) {
      const std::string message =
          error.serviceMessage.empty() ? "no message" : error.serviceMessage;
      return FormatText(strings.Load(res::IDS_UPLOAD_REFUSED),
                        {*sentence, error.serviceCode, message});
    }
  }
  // Any other refusal keeps the form users and support have always seen.
  if (IsServiceRefusal(error) && !error.serviceMessage.empty()) {
    return FormatText(strings.Load(res::IDS_UPLOAD_FAILED),
                      {error.serviceCode, error.serviceMessage});
  }
  // The capture's problem is told in a sentence of its own, naming the file.
  if (error.kind == ErrorKind::CaptureRefused)
    return FormatText(strings.Load(res::IDS_UPLOAD_FAILED_CAPTURE), {error.detail});
  return FormatText(strings.Load(res::IDS_UPLOAD_FAILED_BECAUSE), {ReasonText(error, strings)});
}

std::string KeyRefusedText(const flickr::CallError& error, const res::StringTable& strings,
                           const std::string& configurationFile) {
  // Every code that does not blame the key is put down to the secret, so this must be called only
  // once IsKeyRefused has said yes, as TokenCheckFailureText does.
  const bool keyUnknown =
      error.serviceCode == "100" || error.serviceCode.starts_with("consumer_key");
  // Code "100" with the message "Invalid key" and status 0 gives "100 - Invalid key". With an HTTP
  // status the message is a whole sentence of its own, so only the code is used.
  const std::string what = error.serviceMessage.empty() || error.httpStatus != 0
                               ? error.serviceCode
                               : error.serviceCode + " - " + error.serviceMessage;
  return FormatText(strings.Load(keyUnknown ? res::IDS_KEY_REFUSED : res::IDS_SECRET_REFUSED),
                    {what, configurationFile});
}

// The first test that applies decides. An empty result means that none of the three did, and the
// caller has no text to show from here.
std::string TokenCheckFailureText(const flickr::CallError& error, const res::StringTable& strings,
                                  const std::string& configurationFile) {
  if (flickr::IsKeyRefused(error)) return KeyRefusedText(error, strings, configurationFile);
  if (flickr::IsUnreachable(error)) {
    return FormatText(strings.Load(res::IDS_SERVICE_UNREACHABLE), {ReasonText(error, strings)});
  }
  if (flickr::IsRequestRefused(error)) {
    // The OAuth texts say what to do about it (check the clock, wait a while).
    return FormatText(strings.Load(res::IDS_TOKEN_NOT_CHECKED), {error.serviceMessage});
  }
  return {};
}

// Code and message go in as they are, without the placeholders ServiceText uses, so this suits
// errors of kind Service, which AuthRefusalText checks first.
std::string ServiceErrorText(const flickr::CallError& error, const res::StringTable& strings) {
  return strings.Load(res::IDS_ERROR) + " " + error.serviceCode + " - " + error.serviceMessage;
}

// An empty result says that the service did not refuse: with OAuth the transfer itself failed,
// otherwise the error is of a kind other than Service. An OAuth refusal brings its finished text
// in detail.
std::string AuthRefusalText(const flickr::CallError& error, bool oauth,
                            const res::StringTable& strings) {
  if (oauth) return flickr::IsTransferFailure(error) ? std::string() : error.detail;
  return error.kind == ErrorKind::Service ? ServiceErrorText(error, strings) : std::string();
}

}  // namespace ui
