#pragma once

// The user's side of an OAuth authorization against the sandbox service: agreeing on the page
// and the browser's return to the program's callback receiver; and waiting, with the event loop
// running, for a dialog that completes by itself.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <optional>
#include <string>

#include "flickr-sandbox/sandbox_service.h"
#include "flickr/http.h"
#include "flickr/oauth_callback.h"
#include "flickr/request_url.h"
#include "ui/dialog_framework.h"

namespace ui::testing {

// Agrees to the request token and sends the browser back to the receiver, as the service's
// redirect would. The HTTP status of the receiver's answer, or 0 when there was none.
inline std::uint32_t AgreeAndReturn(sandbox::SandboxService& service,
                                    const flickr::OAuthCallbackReceiver& receiver,
                                    const std::string& requestToken) {
  const std::optional<std::string> verifier = service.GrantOAuthRequestToken(requestToken);
  if (!verifier) return 0;
  const auto endpoint =
      flickr::ApiEndpoint::Parse("http://127.0.0.1:" + std::to_string(receiver.Port()));
  if (!endpoint) return 0;
  flickr::HttpSession browser;
  flickr::HttpConnection connection(browser, *endpoint);
  flickr::HttpRequest request(connection, "GET",
                              std::string(flickr::OAuthCallbackReceiver::kPath) +
                                  "?oauth_token=" + flickr::PercentEncode(requestToken) +
                                  "&oauth_verifier=" + flickr::PercentEncode(*verifier));
  request.ReadAnswerOfAnyStatus();
  if (!request.Send()) return 0;
  return request.QueryNumber(flickr::HttpQuery::StatusCode).value_or(0);
}

// Runs the event loop until the dialog has ended or the time is up; true when it ended.
inline bool WaitUntilEnded(const CDialog& dialog, int milliseconds = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!dialog.IsEnded() && timer.elapsed() < milliseconds)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  return dialog.IsEnded();
}

}  // namespace ui::testing
