#pragma once

// Showing a web page: the desktop's URL handler (xdg-open) first, a browser program found by
// the program search when that fails. The URL always travels as one argument of its own and
// never through a shell. No Qt here.

#include <optional>
#include <string>
#include <vector>

#include "desktop/program_search.h"
#include "desktop/services.h"
#include "resources/string_table.h"

namespace desktop {

enum class WebPageOpener { Nothing, DesktopHandler, Browser };

// What showing a page came to; the program's callers never look, tests do.
struct WebPageLaunch {
  WebPageOpener opener = WebPageOpener::Nothing;
  std::string program;  // the handler or browser that took the URL
};

// The browser programs to try when the desktop's handler fails: each entry of $BROWSER, then
// the usual browsers.
std::vector<std::string> BrowserCandidates(const HostSystem& system);

// Runs xdg-open with the URL; when it is missing or fails, the browsers in turn until one takes
// the page. Each is waited for a while (HostSystem::handlerWait): one that ends with a failure
// took nothing. An empty URL does nothing.
WebPageLaunch LaunchWebPage(const std::string& url, const HostSystem& system);

// The same, reporting nothing: whether a page came up is the user's to see.
void OpenWebPage(const std::string& url, const HostSystem& system);
void OpenWebPage(const std::string& url);

// The application's web pages: the running program's environment as it is at each call, or a
// fixed description of the system. No Qt and nothing shared between calls: any thread may call.
class DesktopWebPages final : public IWebPages {
 public:
  DesktopWebPages() = default;
  explicit DesktopWebPages(HostSystem system) : m_system(std::move(system)) {}

  void OpenWebPage(const std::string& url) override;
  bool TryOpenWebPage(const std::string& url) override;

 private:
  std::optional<HostSystem> m_system;
};

}  // namespace desktop
