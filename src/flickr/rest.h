#pragma once

// The common way of calling a REST method and reading its XML answer.

#include <cstdint>
#include <string>

#include "flickr/call_error.h"
#include "flickr/http.h"
#include "flickr/outcome.h"
#include "flickr/xml.h"

namespace flickr {

// The answer of a finished request: fails on a status other than 200 (an unknown status counts
// as 200) or without a Content-Length above 0; otherwise its document, which may have no root.
// On failure *error, when given, says why.
bool LoadAnswer(const HttpRequest& request, XmlElement& root, CallError* error = nullptr);

// GETs a REST method (path and query) on connection and loads its answer. Fails on any transport
// failure, a status other than 200, or an answer without a Content-Length above 0; a body that is
// not XML succeeds with no root. Without a connection: NoConnection.
Outcome<XmlElement> RestGetOn(const HttpConnection* connection, const std::string& url);

// The failure of a finished request, or of its answer: the HTTP layer's reason, else the status.
CallError RequestFailure(const HttpRequest& request);

// Status code or Content-Length of an answer; false when it is not known.
bool QueryHttpNumber(const HttpRequest& request, HttpQuery query, std::uint32_t& value);

// "stat" is exactly "ok".
bool IsAnswerOk(const XmlElement& root);
// Why an answer that is not "ok" failed: the "err" element's "code" and "msg" (Service), or an
// answer that was not XML or held neither "ok" nor an error.
CallError ServiceError(const XmlElement& root);

// The error with the name of the call that failed, unless it names one already.
CallError ForCall(std::string_view call, CallError error);

// The answer's root when the exchange went through and the service said "ok"; otherwise why
// not, named for the call.
Outcome<XmlElement> OkAnswer(std::string_view call, Outcome<XmlElement> answer);

}  // namespace flickr
