#pragma once

// Why a call to the service failed. The client only records what happened; the application
// decides how to word it for the user.

#include <cstdint>
#include <string>

namespace flickr {

enum class ErrorKind {
  None,
  NoConnection,    // no connection to the host was ever set up (a malformed host setting)
  Refused,         // nothing listens there, or the connection was refused
  Resolve,         // the host name could not be resolved
  Timeout,         // the exchange stalled, trickled or went past its deadline
  Tls,             // the server's certificate is not trusted, or the TLS handshake failed
  Transport,       // the connection broke (reset, closed early, nothing answered)
  HttpStatus,      // an HTTP status other than 200
  NoLength,        // a 200 answer that did not say how long it is, or said 0
  NotXml,          // the answer is not an XML document
  Truncated,       // the answer ended before its announced length
  TooLarge,        // the answer is larger than the program accepts
  Service,         // the service answered with its own error code and text
  Malformed,       // a well-formed answer without what the call needs, or with a value not to trust
  Cancelled,       // the user cancelled
  LocalFile,       // the capture could not be read (detail: its path)
  CaptureRefused,  // the capture cannot be uploaded as it is (detail: the sentence saying why)
  Unsigned,        // the request could not be signed (no random nonce)
  NotAuthorized,   // the service did not accept the token, or there is none to ask about
};

struct CallError {
  ErrorKind kind = ErrorKind::None;
  // The service method ("flickr.photos.getSizes") or "upload" that failed.
  std::string call;
  // The HTTP status and its reason phrase, when an answer arrived.
  std::uint32_t httpStatus = 0;
  std::string reasonPhrase;
  // The service's own error code and message (Service), or the OAuth problem (Service, with
  // httpStatus set, when the refusal was not XML).
  std::string serviceCode;
  std::string serviceMessage;
  // What the HTTP layer said about a transport failure, or what was wrong with a value.
  std::string detail;
  // The seconds an answer's "Retry-After" asked the program to wait (0: it asked nothing).
  std::uint32_t retryAfterSeconds = 0;
  // How many times the call was made before it gave up, when more than once.
  int attempts = 0;
  // An upload that ended once its every byte had gone out (cancelled while the service's answer
  // was awaited): the service may have stored the photo all the same.
  bool bodySent = false;

  explicit operator bool() const { return kind != ErrorKind::None; }
};

// The exchange itself failed: nothing came back that could be read as the service's answer.
bool IsTransferFailure(const CallError& error);

// A failure that says nothing about the token or the program's key: the service could not be
// reached, or answered with something that is not the service's answer (a 5xx or HTML page).
bool IsUnreachable(const CallError& error);

// The service refused the program's own credentials (its API key or shared secret), which no
// authorization of the user can cure.
bool IsKeyRefused(const CallError& error);

// An OAuth refusal of the request itself rather than of the token (the clock, a reused nonce, a
// problem the program does not know): authorizing again would not cure it either.
bool IsRequestRefused(const CallError& error);

}  // namespace flickr
