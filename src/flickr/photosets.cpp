// The user's photo sets: listing them, creating one around the photo just uploaded, and adding
// that photo to an existing one.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "flickr/multipart.h"
#include "flickr/oauth_session.h"
#include "flickr/rest.h"
#include "flickr/session.h"

namespace flickr {
namespace {

CPhotoset ReadPhotoset(const XmlElement& element) {
  CPhotoset set;
  set.id = GetAttributeText(element, "id");
  set.primary = GetAttributeText(element, "primary");
  set.secret = GetAttributeText(element, "secret");
  set.server = GetAttributeText(element, "server");
  set.photos = GetAttributeText(element, "photos");
  if (const XmlElement title = GetChildElement(element, "title", 0)) {
    GetElementText(title, set.title);
  }
  if (const XmlElement description = GetChildElement(element, "description", 0)) {
    GetElementText(description, set.description);
  }
  return set;
}

// The whole form as UTF-8: every field behind its delimiter, then the closing delimiter right
// after the last value's line break.
std::string BuildFormBody(const std::string& boundary, std::span<const RequestParam> fields) {
  std::string body;
  for (const RequestParam& field : fields) AppendTextPart(body, boundary, field.name, field.value);
  AppendClosingDelimiter(body, boundary);
  return body;
}

}  // namespace

bool CFlickrSession::GetPhotosets() {
  const std::array<RequestParam, 3> params{{
      {"api_key", m_apiKey},
      {"auth_token", m_authToken},
      {"method", "flickr.photosets.getList"},
  }};
  XmlElement root;
  if (!RestGet(*this, MethodUrl(params, true), root)) return false;
  if (!IsAnswerOk(root)) {
    ReadServiceError(*this, root);
    return false;
  }

  const XmlElement list = GetChildElement(root, "photosets", 0);
  m_photosetCount = CountChildElements(list, "photoset");
  // The list always matches the count, so nobody can pick a set the service no longer has.
  std::vector<CPhotoset> sets(static_cast<std::size_t>(m_photosetCount));
  for (int i = 0; i < m_photosetCount; ++i) {
    if (const XmlElement element = GetChildElement(list, "photoset", i)) {
      sets[static_cast<std::size_t>(i)] = ReadPhotoset(element);
    }
  }
  m_photosets = std::move(sets);
  return m_photosetCount > 0;
}

std::string CFlickrSession::CreatePhotoset(const std::string& title,
                                           const std::string& description) {
  m_setLimitReached = 0;
  const std::array<RequestParam, 2> urlParams{{
      {"api_key", m_apiKey},
      {"method", "flickr.photosets.create"},
  }};
  const std::array<RequestParam, 5> fields{{
      {"api_key", m_apiKey},
      {"auth_token", m_authToken},
      {"title", title},
      {"description", description},
      {"primary_photo_id", m_photoId},
  }};
  XmlElement root;
  if (!PostForm(urlParams, fields, root)) return {};

  if (IsAnswerOk(root)) {
    m_newPhotosetId = GetAttributeText(GetChildElement(root, "photoset", 0), "id");
    return m_newPhotosetId;
  }
  // Code and message together, so a later message never pairs this code with an older text.
  ReadServiceError(*this, root);
  if (m_errorCode == "3") m_setLimitReached = 1;
  return {};
}

bool CFlickrSession::AddPhotoToPhotoset(const std::string& photosetId) {
  const std::array<RequestParam, 2> urlParams{{
      {"api_key", m_apiKey},
      {"method", "flickr.photosets.addPhoto"},
  }};
  const std::array<RequestParam, 4> fields{{
      {"api_key", m_apiKey},
      {"auth_token", m_authToken},
      {"photoset_id", photosetId},
      {"photo_id", m_photoId},
  }};
  XmlElement root;
  if (!PostForm(urlParams, fields, root)) return false;
  if (IsAnswerOk(root)) return true;
  ReadServiceError(*this, root);
  return false;
}

bool CFlickrSession::PostForm(std::span<const RequestParam> urlParams,
                              std::span<const RequestParam> fields, XmlElement& root) {
  if (m_authScheme == AuthScheme::OAuth) return PostOAuthForm(*this, urlParams, fields, root);
  root = {};
  const std::string url = BuildRequestUrl(*this, urlParams, false, false);
  // A title or description that holds the fixed boundary would split the form: it then gets a
  // boundary of its own.
  std::vector<std::string_view> texts;
  for (const RequestParam& field : fields) texts.push_back(field.value);
  const std::string boundary = BoundaryForTexts(m_boundary, texts);
  const std::string body = BuildFormBody(boundary, fields);
  if (!m_hConnect) return false;

  HttpRequest request(*m_hConnect, "POST", url);
  if (!request.IsOpen()) return false;
  if (!request.AddHeaders(FormHeaderBlock(boundary, m_hConnect->Endpoint(), body.size())))
    return false;
  if (!request.BeginSend(body.size())) return false;
  // The whole form goes in one write; a failure shows when the request is ended.
  request.Write(body.data(), body.size());
  if (!request.EndRequest()) return false;

  return LoadAnswer(request, root);
}

}  // namespace flickr
