#pragma once

// Showing a web page: the desktop's URL handler (xdg-open) first, a browser program found by
// the program search when that fails. The URL always travels as one argument of its own and
// never through a shell. No Qt here.

#include <optional>
#include <string>
#include <vector>

#include "ui/platform.h"
#include "resources/string_table.h"
#include "ui/program_search.h"

namespace ui {

enum class WebPageOpener { Nothing, DesktopHandler, Browser };

// What showing a page came to; the program's callers never look, tests do.
struct WebPageLaunch {
  WebPageOpener opener = WebPageOpener::Nothing;
  std::string program;  // the handler or browser that took the URL
};

// The browser programs to try when the desktop's handler fails: each entry of $BROWSER, then
// the usual browsers.
std::vector<std::string> BrowserCandidates(const HostSystem& system);

// Runs xdg-open with the URL and waits for it; when it is missing or fails, starts the first
// browser that can be found and started, without waiting for it. An empty URL does nothing.
WebPageLaunch LaunchWebPage(const std::string& url, const HostSystem& system);

// The same, reporting nothing: whether a page came up is the user's to see.
void OpenWebPage(const std::string& url, const HostSystem& system);
void OpenWebPage(const std::string& url);

// The application's web pages: the running program's environment as it is at each call, or a
// fixed description of the system.
class DesktopWebPages final : public IWebPages {
 public:
  DesktopWebPages() = default;
  explicit DesktopWebPages(HostSystem system) : m_system(std::move(system)) {}

  void OpenWebPage(const std::string& url) override;
  bool TryOpenWebPage(const std::string& url) override;

 private:
  std::optional<HostSystem> m_system;
};

// The help page installed with the program, found next to the program
// (../share/doc/klipso2flickr/index.html), where it was to be installed, or, for a program run
// from its build folder, in the source tree. Empty when there is none.
std::string LocalHelpPagePath();

// A file's address for a browser: "file://" and the path, with every byte that a URL path must
// not hold as it is percent-encoded.
std::string FileUrl(const std::string& path);

// The help page: the maker's (text 134) when a help host is configured, else the local one.
// Empty when there is neither.
std::string HelpPageUrl(const res::StringTable& strings);

// The Help buttons of every dialog: the help page, when there is one.
void OpenHelpPage(const res::StringTable& strings, IWebPages& webPages);

}  // namespace ui
