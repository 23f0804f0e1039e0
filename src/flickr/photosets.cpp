// The user's photo sets: listing them, creating one around the photo just uploaded, and adding
// that photo to an existing one.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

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

}  // namespace

Outcome<std::vector<CPhotoset>> CFlickrSession::GetPhotosets(
    std::vector<CPhotoset>* unusable) const {
  constexpr std::string_view kCall = "flickr.photosets.getList";
  const std::array<RequestParam, 3> params{{
      {"api_key", m_credentials.apiKey},
      {"auth_token", m_credentials.token},
      {"method", "flickr.photosets.getList"},
  }};
  const Outcome<XmlElement> root = ReadMethod(kCall, [&] { return MethodUrl(params, true); });
  if (!root) return root.Error();

  const XmlElement list = GetChildElement(*root, "photosets", 0);
  if (!list)
    return CallError{
        .kind = ErrorKind::Malformed, .call = std::string(kCall), .detail = "no set list"};
  // One pass over the list: a user may have tens of thousands of sets.
  const std::vector<XmlElement> elements = ChildElements(list, "photoset");
  std::vector<CPhotoset> sets;
  sets.reserve(elements.size());
  for (const XmlElement& element : elements) {
    CPhotoset set = ReadPhotoset(element);
    // A set the program could not name in a later request is no choice for the user.
    if (IsServiceId(set.id)) {
      sets.push_back(std::move(set));
    } else if (unusable) {
      unusable->push_back(std::move(set));
    }
  }
  return sets;
}

Outcome<std::string> CFlickrSession::CreatePhotoset(const std::string& title,
                                                    const std::string& description,
                                                    const std::string& primaryPhotoId) const {
  constexpr std::string_view kCall = "flickr.photosets.create";
  const std::array<RequestParam, 2> urlParams{{
      {"api_key", m_credentials.apiKey},
      {"method", "flickr.photosets.create"},
  }};
  const std::array<RequestParam, 5> fields{{
      {"api_key", m_credentials.apiKey},
      {"auth_token", m_credentials.token},
      {"title", title},
      {"description", description},
      {"primary_photo_id", primaryPhotoId},
  }};
  CallError lastRefusal;
  return CallWithRetries<std::string>(
      Retries(), RetryWaitHere(), [&](int attempt) -> Outcome<std::string> {
        // The attempt before may have made the set and lost only its answer: a second set of the
        // same name would be left for the user to clean up. Without the list nothing is made; the
        // user hears why the set was not made.
        if (attempt > 1) {
          Outcome<std::vector<CPhotoset>> sets = GetPhotosets();
          if (!sets) return lastRefusal;
          for (const CPhotoset& set : *sets) {
            if (set.title == title && set.primary == primaryPhotoId) return set.id;
          }
        }
        const Outcome<XmlElement> root = OkAnswer(kCall, PostForm(urlParams, fields));
        if (!root) {
          lastRefusal = root.Error();
          return lastRefusal;
        }
        const std::string id = GetAttributeText(GetChildElement(*root, "photoset", 0), "id");
        if (!IsServiceId(id)) {
          return CallError{.kind = ErrorKind::Malformed,
                           .call = std::string(kCall),
                           .detail = id.empty() ? "no set id" : "a set id that is not a number"};
        }
        return id;
      });
}

Outcome<void> CFlickrSession::AddPhotoToPhotoset(const std::string& photosetId,
                                                 const std::string& photoId) const {
  constexpr std::string_view kCall = "flickr.photosets.addPhoto";
  const std::array<RequestParam, 2> urlParams{{
      {"api_key", m_credentials.apiKey},
      {"method", "flickr.photosets.addPhoto"},
  }};
  const std::array<RequestParam, 4> fields{{
      {"api_key", m_credentials.apiKey},
      {"auth_token", m_credentials.token},
      {"photoset_id", photosetId},
      {"photo_id", photoId},
  }};
  return CallWithRetries<void>(Retries(), RetryWaitHere(), [&](int attempt) -> Outcome<void> {
    const Outcome<XmlElement> root = OkAnswer(kCall, PostForm(urlParams, fields));
    if (root) return {};
    // "Photo already in set" after a lost answer: the attempt before filed it, as asked.
    const CallError& error = root.Error();
    if (attempt > 1 && error.kind == ErrorKind::Service && error.serviceCode == "3") return {};
    return error;
  });
}

Outcome<XmlElement> CFlickrSession::PostForm(std::span<const RequestParam> urlParams,
                                             std::span<const RequestParam> fields) const {
  if (Scheme() == AuthScheme::OAuth) return PostOAuthForm(*this, urlParams, fields);
  const std::string url = BuildRequestUrl(m_credentials.sharedSecret, urlParams, false, false);
  // A title or description that holds the fixed boundary would split the form: it then gets a
  // boundary of its own.
  std::vector<std::string_view> texts;
  for (const RequestParam& field : fields) texts.push_back(field.value);
  const std::string boundary = BoundaryForTexts(kFormBoundary, texts);
  const std::string body = BuildFormBody(boundary, fields);
  if (!m_api) return CallError{.kind = ErrorKind::NoConnection};

  HttpRequest request(*m_api, "POST", url);
  if (!request.IsOpen() ||
      !request.AddHeaders(FormHeaderBlock(boundary, m_api->Endpoint(), body.size())) ||
      !request.BeginSend(body.size()))
    return request.Failure();
  // The whole form goes in one write; a failure shows when the request is ended.
  request.Write(body.data(), body.size());
  if (!request.EndRequest()) return request.Failure();

  XmlElement root;
  CallError error;
  if (!LoadAnswer(request, root, &error)) return error;
  return root;
}

}  // namespace flickr
