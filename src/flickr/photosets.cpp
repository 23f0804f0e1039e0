// The user's photo sets: listing them, creating one around the photo just uploaded, and adding
// that photo to an existing one.

#include <array>
#include <cstdint>

#include "flickr/multipart.h"
#include "flickr/oauth_session.h"
#include "flickr/rest.h"
#include "flickr/service_values.h"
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

// The listing itself; GetPhotosets keeps its outcome.
bool ListPhotosets(CFlickrSession& session) {
  const std::array<RequestParam, 3> params{{
      {"api_key", session.m_apiKey},
      {"auth_token", session.m_authToken},
      {"method", "flickr.photosets.getList"},
  }};
  XmlElement root;
  if (!RestGet(session, session.MethodUrl(params, true), root)) return false;
  if (!IsAnswerOk(root)) {
    ReadServiceError(session, root);
    return false;
  }

  const XmlElement list = GetChildElement(root, "photosets", 0);
  if (!list) return RecordFailure(session, {.kind = ErrorKind::Malformed, .detail = "no set list"});
  // One pass over the list: a user may have tens of thousands of sets.
  const std::vector<XmlElement> elements = ChildElements(list, "photoset");
  std::vector<CPhotoset> sets;
  sets.reserve(elements.size());
  for (const XmlElement& element : elements) {
    CPhotoset set = ReadPhotoset(element);
    // A set the program could not name in a later request is no choice for the user.
    if (IsServiceId(set.id)) sets.push_back(std::move(set));
  }
  // The list always matches the count, so nobody can pick a set the service no longer has.
  session.m_photosets = std::move(sets);
  session.m_photosetCount = static_cast<std::int32_t>(session.m_photosets.size());
  return session.m_photosetCount > 0;
}

}  // namespace

bool CFlickrSession::GetPhotosets() {
  BeginCall(*this, "flickr.photosets.getList");
  m_photosetsError = {};
  const bool listed = ListPhotosets(*this);
  m_photosetsError = m_lastError;
  return listed;
}

std::string CFlickrSession::CreatePhotoset(const std::string& title,
                                           const std::string& description) {
  BeginCall(*this, "flickr.photosets.create");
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
    const std::string id = GetAttributeText(GetChildElement(root, "photoset", 0), "id");
    if (!IsServiceId(id)) {
      RecordFailure(*this, {.kind = ErrorKind::Malformed,
                            .detail = id.empty() ? "no set id" : "a set id that is not a number"});
      return {};
    }
    m_newPhotosetId = id;
    return m_newPhotosetId;
  }
  // Code and message together, so a later message never pairs this code with an older text.
  ReadServiceError(*this, root);
  if (m_errorCode == "3") m_setLimitReached = 1;
  return {};
}

bool CFlickrSession::AddPhotoToPhotoset(const std::string& photosetId) {
  BeginCall(*this, "flickr.photosets.addPhoto");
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
  const std::string body = BuildFormBody(m_boundary, fields);
  if (!m_hConnect) return RecordFailure(*this, {.kind = ErrorKind::NoConnection});

  HttpRequest request(*m_hConnect, "POST", url);
  if (!request.IsOpen() ||
      !request.AddHeaders(FormHeaderBlock(m_boundary, m_hConnect->Endpoint(), body.size())) ||
      !request.BeginSend(body.size()))
    return RecordFailure(*this, request.Failure());
  // The whole form goes in one write; a failure shows when the request is ended.
  request.Write(body.data(), body.size());
  if (!request.EndRequest()) return RecordFailure(*this, request.Failure());

  CallError error;
  if (!LoadAnswer(request, root, &error)) return RecordFailure(*this, std::move(error));
  return true;
}

}  // namespace flickr
