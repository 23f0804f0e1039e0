#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "flickr/http.h"
#include "flickr/oauth_callback.h"

namespace {

using namespace std::chrono_literals;
using flickr::OAuthCallbackOptions;
using flickr::OAuthCallbackReceiver;
using flickr::OAuthCallbackState;

struct Fetched {
  bool connected = false;
  long status = 0;
  std::string body;
  std::string headers;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// What a browser gets for this address.
Fetched Fetch(const std::string& url, const char* method = "GET") {
  static const bool initialised = flickr::HttpSession::GlobalInit();
  (void)initialised;
  Fetched fetched;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &fetched.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fetched.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  fetched.connected = curl_easy_perform(curl) == CURLE_OK;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &fetched.status);
  curl_easy_cleanup(curl);
  return fetched;
}

// A raw connection to the receiver, for what a browser's spare connections do.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// onFinished runs on the receiver's thread just after the state changed.
bool CalledOnce(const std::atomic<int>& calls) {
  for (int i = 0; i < 500 && calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(20ms);
  return calls.load() == 1;
}

std::string Base(const OAuthCallbackReceiver& receiver) {
  return "http://127.0.0.1:" + std::to_string(receiver.Port());
}

TEST(OAuthCallback, HandsOverTheVerifierOfTheExpectedTokenOnceAndCloses) {
  std::atomic<int> finished{0};
  OAuthCallbackReceiver receiver;
  ASSERT_TRUE(receiver.Start(OAuthCallbackOptions{.onFinished = [&] { ++finished; }}));
  EXPECT_EQ(receiver.CallbackUrl(),
            "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/klipso2flickr/authorized");
  const std::string callback = receiver.CallbackUrl();

  // Before the request token is known, nothing is taken.
  EXPECT_EQ(Fetch(callback + "?oauth_token=t0k&oauth_verifier=early").status, 400);
  receiver.ExpectToken("t0k");

  struct Turned {
    const char* what;
    std::string url;
    const char* method;
    long status;
  };
  const Turned turnedAway[] = {
      {"favicon", Base(receiver) + "/favicon.ico", "GET", 404},
      {"root", Base(receiver) + "/", "GET", 404},
      {"other token", callback + "?oauth_token=old&oauth_verifier=v", "GET", 400},
      {"no verifier", callback + "?oauth_token=t0k", "GET", 400},
      {"empty verifier", callback + "?oauth_token=t0k&oauth_verifier=", "GET", 400},
      {"post", callback + "?oauth_token=t0k&oauth_verifier=v", "POST", 405},
  };
  for (const Turned& t : turnedAway) {
    const Fetched fetched = Fetch(t.url, t.method);
    EXPECT_TRUE(fetched.connected) << t.what;
    EXPECT_EQ(fetched.status, t.status) << t.what;
    EXPECT_EQ(receiver.State(), OAuthCallbackState::Listening) << t.what;
  }
  EXPECT_EQ(receiver.Verifier(), "");

  const Fetched granted = Fetch(callback + "?oauth_token=t0k&oauth_verifier=5d1b%2B96a2");
  EXPECT_EQ(granted.status, 200);
  EXPECT_NE(granted.body.find("return to Klipso to Flickr"), std::string::npos) << granted.body;
  EXPECT_NE(granted.headers.find("text/html; charset=utf-8"), std::string::npos);
  EXPECT_NE(granted.headers.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_EQ(receiver.Wait(5s), OAuthCallbackState::Received);
  EXPECT_EQ(receiver.Verifier(), "5d1b+96a2");
  EXPECT_TRUE(CalledOnce(finished));

  // One-shot: nothing listens there any more.
  EXPECT_FALSE(Fetch(callback + "?oauth_token=t0k&oauth_verifier=again").connected);
  EXPECT_EQ(receiver.Verifier(), "5d1b+96a2");
}

TEST(OAuthCallback, SilentAndOversizedConnectionsDoNotHoldUpTheCallback) {
  OAuthCallbackReceiver receiver;
  ASSERT_TRUE(receiver.Start());
  receiver.ExpectToken("t");
  const int silent = Connect(receiver.Port());
  const int partial = Connect(receiver.Port());
  const std::string start =
      "GET /klipso2flickr/authorized?oauth_token=t&oauth_verifier=v HTTP/1.1\r\n";
  ASSERT_EQ(::send(partial, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));

  const int huge = Connect(receiver.Port());
  const std::string flood = "GET /x HTTP/1.1\r\nX: " + std::string(17000, 'a');
  ::send(huge, flood.data(), flood.size(), MSG_NOSIGNAL);
  std::string answer(256, '\0');
  const ssize_t n = ::recv(huge, answer.data(), answer.size(), 0);
  ASSERT_GT(n, 0);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer;
  EXPECT_EQ(receiver.State(), OAuthCallbackState::Listening);

  EXPECT_EQ(Fetch(receiver.CallbackUrl() + "?oauth_token=t&oauth_verifier=v").status, 200);
  EXPECT_EQ(receiver.Wait(5s), OAuthCallbackState::Received);
  ::close(silent);
  ::close(partial);
  ::close(huge);
}

TEST(OAuthCallback, DropsAConnectionThatNeverFinishesItsRequest) {
  OAuthCallbackReceiver receiver;
  ASSERT_TRUE(receiver.Start(OAuthCallbackOptions{.requestTimeout = 100ms}));
  const int silent = Connect(receiver.Port());
  char byte = 0;
  // The receiver closes it: the read ends instead of waiting for ever.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
  ::close(silent);
  EXPECT_EQ(receiver.State(), OAuthCallbackState::Listening);
}

TEST(OAuthCallback, TimesOutAndCanBeStoppedFromAnotherThread) {
  std::atomic<int> finished{0};
  OAuthCallbackReceiver timing;
  ASSERT_TRUE(
      timing.Start(OAuthCallbackOptions{.lifetime = 200ms, .onFinished = [&] { ++finished; }}));
  EXPECT_EQ(timing.Wait(10s), OAuthCallbackState::TimedOut);
  EXPECT_TRUE(CalledOnce(finished));
  EXPECT_FALSE(Fetch(timing.CallbackUrl()).connected);

  // A window that stops the receiver as soon as it hears from it.
  OAuthCallbackReceiver selfStopping;
  ASSERT_TRUE(selfStopping.Start(
      OAuthCallbackOptions{.lifetime = 50ms, .onFinished = [&] { selfStopping.Stop(); }}));
  EXPECT_EQ(selfStopping.Wait(10s), OAuthCallbackState::TimedOut);

  OAuthCallbackReceiver stopped;
  ASSERT_TRUE(stopped.Start(OAuthCallbackOptions{.onFinished = [&] { ++finished; }}));
  EXPECT_EQ(stopped.Wait(50ms), OAuthCallbackState::Listening);
  std::thread stopper([&] { stopped.Stop(); });
  EXPECT_EQ(stopped.Wait(10s), OAuthCallbackState::Stopped);
  stopper.join();
  stopped.Stop();
  EXPECT_EQ(finished.load(), 1);
  EXPECT_FALSE(Fetch(stopped.CallbackUrl()).connected);
  EXPECT_FALSE(stopped.Start());  // one-shot
}

TEST(OAuthCallback, EachReceiverHasItsOwnPortAndAnUnstartedOneHasNoAddress) {
  OAuthCallbackReceiver unstarted;
  EXPECT_EQ(unstarted.CallbackUrl(), "");
  EXPECT_EQ(unstarted.State(), OAuthCallbackState::Idle);
  unstarted.Stop();

  OAuthCallbackReceiver first;
  OAuthCallbackReceiver second;
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  EXPECT_GT(first.Port(), 0);
  EXPECT_NE(first.Port(), second.Port());
}

}  // namespace
