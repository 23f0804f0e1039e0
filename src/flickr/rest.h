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
bool LoadAnswer(const HttpRequest& request, XmlElement& root);

// Status code or Content-Length of an answer; false when it is not known.
bool QueryHttpNumber(const HttpRequest& request, HttpQuery query, std::uint32_t& value);

// "stat" is exactly "ok".
bool IsAnswerOk(const XmlElement& root);
// The "err" element's "code" and "msg" into m_errorCode and m_errorMessage (both empty without).
void ReadServiceError(CFlickrSession& session, const XmlElement& root);
// "Error <code> - <message>".
std::string ServiceErrorText(const CFlickrSession& session);

}  // namespace flickr
