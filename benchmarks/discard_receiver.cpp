// A stand-in for the service that costs next to nothing, so an upload benchmark measures the
// sender: it reads each request, throws the body away and answers with a fixed XML document that
// satisfies the silent run (token check, upload status, set list, upload). One connection at a
// time, each closed after its answer. Prints "port N" once it listens; runs until killed.
//
//   discard_receiver [port]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kCheckToken[] =
    "<auth><token>72157000000000001-benchmark0000001</token><perms>write</perms>"
    "<user nsid=\"12345678@N00\" username=\"benchmark\" fullname=\"Benchmark User\" /></auth>";
const char kUploadStatus[] =
    "<user id=\"12345678@N00\" ispro=\"1\"><username>benchmark</username>"
    "<filesize maxbytes=\"4294967296\" maxkb=\"4194304\" /></user>";
const char kSets[] = "<photosets cancreate=\"1\"></photosets>";
const char kPhotoId[] = "<photoid>5551234</photoid>";

std::string AnswerFor(const std::string& head) {
  const std::string inner = head.find("/services/upload/") != std::string::npos ? kPhotoId
                            : head.find("checkToken") != std::string::npos      ? kCheckToken
                            : head.find("getUploadStatus") != std::string::npos ? kUploadStatus
                            : head.find("getList") != std::string::npos         ? kSets
                                                                                : "";
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">" + inner + "</rsp>\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

unsigned long long ContentLength(const std::string& head) {
  for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
    const auto at = head.find(name);
    if (at != std::string::npos) return std::strtoull(head.c_str() + at + 17, nullptr, 10);
  }
  return 0;
}

void Serve(int connection, std::vector<char>& buffer) {
  std::string head;
  std::size_t bodyStart = std::string::npos;
  while (bodyStart == std::string::npos) {
    const ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
    if (got <= 0) return;
    head.append(buffer.data(), static_cast<std::size_t>(got));
    bodyStart = head.find("\r\n\r\n");
  }
  bodyStart += 4;
  unsigned long long left = ContentLength(head);
  const unsigned long long already = head.size() - bodyStart;
  left = left > already ? left - already : 0;
  while (left > 0) {
    const ssize_t got = recv(connection, buffer.data(), buffer.size(), 0);
    if (got <= 0) return;
    left -=
        static_cast<unsigned long long>(got) < left ? static_cast<unsigned long long>(got) : left;
  }
  const std::string answer = AnswerFor(head.substr(0, bodyStart));
  if (send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
}

}  // namespace

int main(int argc, char** argv) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("discard_receiver");
    return 1;
  }
  std::printf("port %d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    Serve(connection, buffer);
    // Let the client read the answer and close first, so no reset reaches it.
    shutdown(connection, SHUT_WR);
    while (recv(connection, buffer.data(), buffer.size(), 0) > 0) {
    }
    close(connection);
  }
}
