// The user's photo sets: listing them, creating one around the photo just uploaded, and adding
// that photo to an existing one.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "flickr/multipart.h"
#include "flickr/oauth_session.h"
#include "flickr/rest.h"
#include "flickr/service_values.h"
#include "flickr/session.h"
#include "flickr/side_by_side.h"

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

constexpr std::string_view kListCall = "flickr.photosets.getList";
// The most sets the service puts in one answer.
constexpr std::uint64_t kSetsPerPage = 500;
// Pages asked for at once: enough to hide most of the round trips of a large account without
// looking to the service like a flood.
constexpr std::size_t kPagesAtOnce = 4;
// 1,000 pages of 500 are eight times the sets the largest account holds today. A service that
// claims more is not followed further: a broken or hostile answer costs a bounded number of
// calls, never a run that does not end.
constexpr std::uint64_t kMostPages = 1000;

// One page of the list: the sets the program can name again, and the others.
struct SetPage {
  std::vector<CPhotoset> usable;
  std::vector<CPhotoset> unusable;
};

SetPage SortSets(const XmlElement& list) {
  SetPage page;
  // One pass over the list: a page may hold hundreds of sets.
  for (const XmlElement& element : ChildElements(list, "photoset")) {
    CPhotoset set = ReadPhotoset(element);
    // A set the program could not name in a later request is no choice for the user.
    (IsServiceId(set.id) ? page.usable : page.unusable).push_back(std::move(set));
  }
  return page;
}

// The <photosets> element of one page of the list.
Outcome<XmlElement> ReadListPage(const CFlickrSession& session, std::uint64_t page) {
  const Credentials& credentials = session.GetCredentials();
  const std::array<RequestParam, 5> params{{
      {"api_key", credentials.apiKey},
      {"auth_token", credentials.token},
      {"method", std::string(kListCall)},
      {"page", std::to_string(page)},
      {"per_page", std::to_string(kSetsPerPage)},
  }};
  const Outcome<XmlElement> root =
      session.ReadMethod(kListCall, [&] { return session.MethodUrl(params, true); });
  if (!root) return root.Error();
  XmlElement list = GetChildElement(*root, "photosets", 0);
  if (!list)
    return CallError{
        .kind = ErrorKind::Malformed, .call = std::string(kListCall), .detail = "no set list"};
  return list;
}

// How many pages the list has, as its first page tells. Without a page count of at least 1 (an
// older answer has none, an account without sets may say 0) the first page is the whole list.
// The count is believed only as far as the total backs it up; the check leans towards a page
// too many, since an empty page costs one call and a missing one a second set.
std::uint64_t PagesToRead(const XmlElement& list) {
  const std::optional<std::uint64_t> pages = ParseCount(GetAttributeText(list, "pages"));
  if (!pages || *pages <= 1) return 1;
  std::uint64_t most = kMostPages;
  if (const std::optional<std::uint64_t> total = ParseCount(GetAttributeText(list, "total"))) {
    const std::optional<std::uint64_t> perPage = ParseCount(GetAttributeText(list, "perpage"));
    const std::uint64_t size =
        perPage && *perPage > 0 ? std::min(*perPage, kSetsPerPage) : kSetsPerPage;
    const std::uint64_t totalPages = *total / size + (*total % size != 0 ? 1 : 0);
    most = std::min(most, std::max<std::uint64_t>(1, totalPages));
  }
  return std::min(*pages, most);
}

// Pages 2 to count, side by side, each on a session of its own, in page order; the error of the
// first page that failed. Once a page has failed the list is lost, so the pages not yet asked
// for are left alone.
Outcome<std::vector<SetPage>> ReadLaterPages(const CFlickrSession& session, std::uint64_t count) {
  if (count < 2) return std::vector<SetPage>{};
  std::vector<std::optional<Outcome<SetPage>>> read(count - 1);
  std::atomic<bool> failed{false};
  std::vector<std::function<void()>> calls;
  calls.reserve(read.size());
  for (std::size_t index = 0; index < read.size(); ++index) {
    calls.emplace_back([&session, &read, &failed, index] {
      if (failed) return;
      const std::unique_ptr<CFlickrSession> own = session.ForAnotherThread();
      const Outcome<XmlElement> list = ReadListPage(*own, index + 2);
      if (list) {
        read[index] = SortSets(*list);
      } else {
        read[index] = list.Error();
        failed = true;
      }
    });
  }
  RunSideBySide(std::move(calls), kPagesAtOnce);

  for (const std::optional<Outcome<SetPage>>& page : read) {
    if (page && !*page) return page->Error();
  }
  // No page failed, so every one was read.
  std::vector<SetPage> pages;
  pages.reserve(read.size());
  for (std::optional<Outcome<SetPage>>& page : read) pages.push_back(std::move(**page));
  return pages;
}

void AppendPage(SetPage page, std::vector<CPhotoset>& sets, std::vector<CPhotoset>* unusable) {
  std::move(page.usable.begin(), page.usable.end(), std::back_inserter(sets));
  if (unusable)
    std::move(page.unusable.begin(), page.unusable.end(), std::back_inserter(*unusable));
}

}  // namespace

Outcome<std::vector<CPhotoset>> CFlickrSession::GetPhotosets(
    std::vector<CPhotoset>* unusable) const {
  const Outcome<XmlElement> first = ReadListPage(*this, 1);
  if (!first) return first.Error();
  Outcome<std::vector<SetPage>> later = ReadLaterPages(*this, PagesToRead(*first));
  // A list missing a page could miss the saved set, and the program would make a second one.
  if (!later) return later.Error();

  std::vector<CPhotoset> sets;
  AppendPage(SortSets(*first), sets, unusable);
  for (SetPage& page : *later) AppendPage(std::move(page), sets, unusable);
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
