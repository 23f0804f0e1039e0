#pragma once

// The one-shot receiver of the OAuth callback: a tiny HTTP server on 127.0.0.1 that the
// browser is sent back to once the user has granted the access, so the authorization completes
// without the user copying a code. It takes exactly one verifier for the request token it
// waits for, answers the browser with a short page, and closes.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace flickr {

enum class OAuthCallbackState {
  Idle,       // not started
  Listening,  // waiting for the browser
  Received,   // the verifier arrived
  TimedOut,   // the lifetime ran out first
  Stopped,    // Stop() ended it
};

struct OAuthCallbackOptions {
  // How long the receiver waits for the browser at all.
  std::chrono::milliseconds lifetime = std::chrono::minutes(15);
  // How long one connection may take to send its request before it is dropped.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
  // Called once on the receiver's own thread when the verifier has arrived or the lifetime ran
  // out (not after Stop()), so a window can wake up; it must not block.
  std::function<void()> onFinished;
};

class OAuthCallbackReceiver {
 public:
  // The path of the callback address; requests for any other path get 404.
  static constexpr std::string_view kPath = "/klipso2flickr/authorized";

  OAuthCallbackReceiver() = default;
  ~OAuthCallbackReceiver();
  OAuthCallbackReceiver(const OAuthCallbackReceiver&) = delete;
  OAuthCallbackReceiver& operator=(const OAuthCallbackReceiver&) = delete;

  // Listens on 127.0.0.1 at a port the system picks. False when no socket could be opened (or
  // when started before); the out-of-band mode is then the way to get the verifier.
  bool Start(OAuthCallbackOptions options = {});

  // "http://127.0.0.1:PORT/klipso2flickr/authorized", the oauth_callback value; empty before
  // Start().
  std::string CallbackUrl() const;
  int Port() const { return m_port; }

  // The request token the browser has to bring back. It is known only after the request-token
  // step, which already needs the callback address; callbacks before this or for another token
  // are turned away and the receiver goes on waiting.
  void ExpectToken(std::string requestToken);

  // Waits at most `wait` for the outcome and returns the state then (Listening when the wait
  // ran out first).
  OAuthCallbackState Wait(std::chrono::milliseconds wait);
  OAuthCallbackState State() const;
  // The oauth_verifier once the state is Received.
  std::string Verifier() const;

  // Ends the waiting; safe from any thread and more than once. Wait() then returns Stopped.
  void Stop();

 private:
  struct Client;
  void Run();
  void Finish(OAuthCallbackState state);
  // Answers one complete request head; true when it delivered the verifier.
  bool Answer(int fd, const std::string& head);

  OAuthCallbackOptions m_options;
  int m_listenFd = -1;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  int m_port = 0;
  std::thread m_thread;
  std::thread::id m_threadId;  // set once by Start(), so any thread may compare with it
  std::mutex m_joinMutex;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  OAuthCallbackState m_state = OAuthCallbackState::Idle;
  std::string m_expectedToken;
  std::string m_verifier;
};

}  // namespace flickr
