#pragma once

#include <cstdint>
#include <string>

#include "flickr/http.h"
#include "flickr/xml.h"

namespace flickr {

class CFlickrSession;

// GETs a REST method (path and query from BuildRequestUrl) and loads its answer. Fails, without
// touching the session's error fields, on any transport failure, a status other than 200, or an
// answer without a Content-Length above 0. A body that is not XML succeeds with no root.
bool RestGet(CFlickrSession& session, const std::string& url, XmlElement& root);

// The answer of a finished request: fails on a status other than 200 (an unknown status counts
// as 200) or without a Content-Length above 0; otherwise its document, which may have no root.
// On failure *error, when given, says why.
bool LoadAnswer(const HttpRequest& request, XmlElement& root, CallError* error = nullptr);

// Starts a call: the session's last error and its mirror are cleared, and a failure from here on
// is recorded for this call.
void BeginCall(CFlickrSession& session, std::string call);
// Records why the current call failed, in m_lastError and its mirror; returns false so a method
// can end with it.
bool RecordFailure(CFlickrSession& session, CallError error);
// The failure of a finished request, or of its answer: the HTTP layer's reason, else the status.
CallError RequestFailure(const HttpRequest& request);

// Status code or Content-Length of an answer; false when it is not known.
bool QueryHttpNumber(const HttpRequest& request, HttpQuery query, std::uint32_t& value);

// "stat" is exactly "ok".
bool IsAnswerOk(const XmlElement& root);
// The "err" element's "code" and "msg" into m_errorCode and m_errorMessage (both empty without),
// and the failure into m_lastError: the service's error, or an answer that was not XML or held
// neither "ok" nor an error.
void ReadServiceError(CFlickrSession& session, const XmlElement& root);
// "Error <code> - <message>".
std::string ServiceErrorText(const CFlickrSession& session);

}  // namespace flickr
