#include "flickr/rest.h"

#include "flickr/oauth_session.h"
#include "flickr/session.h"

namespace flickr {

bool QueryHttpNumber(const HttpRequest& request, HttpQuery query, std::uint32_t& value) {
  const auto number = request.QueryNumber(query);
  if (!number) return false;
  value = *number;
  return true;
}

bool RestGet(CFlickrSession& session, const std::string& url, XmlElement& root) {
  if (session.m_authScheme == AuthScheme::OAuth) return RestGetOAuth(session, url, root);
  root = {};
  if (!session.m_hConnect) return false;
  HttpRequest request(*session.m_hConnect, "GET", url);
  if (!request.IsOpen() || !request.AddHeaders("Accept: */*\r\n") || !request.Send()) return false;
  return LoadAnswer(request, root);
}

bool LoadAnswer(const HttpRequest& request, XmlElement& root) {
  std::uint32_t status = 0;
  if (QueryHttpNumber(request, HttpQuery::StatusCode, status) && status != 200) return false;
  // An answer must say how long it is; the length itself does not limit the reading.
  std::uint32_t length = 0;
  if (!QueryHttpNumber(request, HttpQuery::ContentLength, length) || length == 0) return false;

  root = LoadXmlStream(request.Answer());
  return true;
}

bool IsAnswerOk(const XmlElement& root) {
  return GetAttributeText(root, "stat") == "ok";
}

void ReadServiceError(CFlickrSession& session, const XmlElement& root) {
  const XmlElement err = GetChildElement(root, "err", 0);
  session.m_errorCode = GetAttributeText(err, "code");
  session.m_errorMessage = GetAttributeText(err, "msg");
}

std::string ServiceErrorText(const CFlickrSession& session) {
  return session.m_strings.Load(res::IDS_ERROR) + " " + session.m_errorCode + " - " +
         session.m_errorMessage;
}

}  // namespace flickr
