// How long flickr.photosets.getList takes to read an account's sets, from a loopback server
// that answers at once: the whole call (every page of 500 sets, four pages at once, each
// transferred, parsed and read). Each page is read in one pass, so 100,000 sets (200 pages)
// should take well under a second. BM_IndexedReading reads one answer the way the list used to
// be read (each set looked up by its index, rescanning from the first child), for the ratio; it
// grows with the square of the count.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "flickr/session.h"

namespace {

constexpr int kSetsPerPage = 500;

// The answer that holds `count` sets from the `first`, of a list of `total` in pages of
// `perPage`.
std::string SetListAnswer(int first, int count, int total, int perPage) {
  const int pages = (total + perPage - 1) / perPage;
  std::string answer =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n<photosets page=\"" +
      std::to_string(first / perPage + 1) + "\" pages=\"" + std::to_string(pages) +
      "\" perpage=\"" + std::to_string(perPage) + "\" total=\"" + std::to_string(total) + "\">\n";
  answer.reserve(static_cast<std::size_t>(count) * 160 + 200);
  for (int i = first; i < first + count; ++i) {
    const std::string id = std::to_string(72157600000000000LL + i);
    answer += "<photoset id=\"" + id +
              "\" primary=\"5551\" secret=\"0a1b2c3d4e\" server=\"65535\" "
              "photos=\"12\"><title>Set " +
              std::to_string(i) + "</title><description>Screens</description></photoset>\n";
  }
  return answer + "</photosets>\n</rsp>\n";
}

// The whole list of that many sets in one answer.
std::string SetListAnswer(int count) {
  return SetListAnswer(0, count, count, std::max(count, 1));
}

// A server on 127.0.0.1 that answers the list of that many sets page by page, as the service
// does; a page past the end holds no sets.
class ListServer {
 public:
  explicit ListServer(int count) {
    for (int first = 0; first < count || first == 0; first += kSetsPerPage)
      m_pages.push_back(
          SetListAnswer(first, std::min(kSetsPerPage, count - first), count, kSetsPerPage));
    m_server.Get(".*", [this, count](const httplib::Request& req, httplib::Response& res) {
      const std::size_t page = std::strtoul(req.get_param_value("page").c_str(), nullptr, 10);
      res.set_content(page >= 1 && page <= m_pages.size()
                          ? m_pages[page - 1]
                          : SetListAnswer(0, 0, count, kSetsPerPage),
                      "text/xml; charset=utf-8");
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running()) std::this_thread::yield();
  }
  ~ListServer() {
    m_server.stop();
    m_thread.join();
  }
  int Port() const { return m_port; }
  std::size_t Bytes() const {
    std::size_t bytes = 0;
    for (const std::string& page : m_pages) bytes += page.size();
    return bytes;
  }

 private:
  std::vector<std::string> m_pages;
  httplib::Server m_server;
  std::thread m_thread;
  int m_port = 0;
};

void BM_GetPhotosets(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ListServer server(count);
  flickr::HttpSession::GlobalInit();
  const flickr::HttpLimits limits;
  const flickr::CFlickrSession session(
      {.apiKey = "0123456789abcdef0123456789abcdef",
       .sharedSecret = "0123456789abcdef",
       .token = "72157600000000000-0123456789abcdef"},
      {.api = flickr::ApiEndpoint::Parse("http://127.0.0.1:" + std::to_string(server.Port())),
       .limits = limits});
  for (auto _ : state) {
    const flickr::Outcome<std::vector<flickr::CPhotoset>> sets = session.GetPhotosets();
    if (!sets || sets->size() != static_cast<std::size_t>(count)) {
      state.SkipWithError("the list was not read");
      break;
    }
  }
  state.counters["sets"] = count;
  state.counters["answer_MB"] = static_cast<double>(server.Bytes()) / 1e6;
}
BENCHMARK(BM_GetPhotosets)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IndexedReading(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const flickr::XmlElement root = flickr::LoadXmlStream(SetListAnswer(count));
  const flickr::XmlElement list = flickr::GetChildElement(root, "photosets", 0);
  for (auto _ : state) {
    int read = 0;
    for (int i = 0; i < count; ++i) {
      read += flickr::GetChildElement(list, "photoset", i) ? 1 : 0;
    }
    benchmark::DoNotOptimize(read);
  }
  state.counters["sets"] = count;
}
BENCHMARK(BM_IndexedReading)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_OnePassReading(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const flickr::XmlElement root = flickr::LoadXmlStream(SetListAnswer(count));
  const flickr::XmlElement list = flickr::GetChildElement(root, "photosets", 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(flickr::ChildElements(list, "photoset").size());
  }
  state.counters["sets"] = count;
}
BENCHMARK(BM_OnePassReading)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
