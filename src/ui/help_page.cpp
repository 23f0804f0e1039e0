#include "ui/help_page.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "flickr/request_url.h"

namespace ui {

std::string LocalHelpPagePath() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(program.parent_path() / "../share/doc/klipso2flickr/index.html");
#ifdef KLIPSO_INSTALLED_HELP_PAGE
  candidates.emplace_back(KLIPSO_INSTALLED_HELP_PAGE);
#endif
#ifdef KLIPSO_SOURCE_HELP_PAGE
  candidates.emplace_back(KLIPSO_SOURCE_HELP_PAGE);
#endif
  for (const fs::path& candidate : candidates) {
    if (fs::is_regular_file(candidate, error))
      return fs::weakly_canonical(candidate, error).string();
  }
  return {};
}

std::string FileUrl(const std::string& path) {
  // Each name between slashes is encoded; the slashes stay.
  std::string url = "file://";
  const std::string_view rest(path);
  for (std::size_t from = 0;;) {
    const std::size_t slash = rest.find('/', from);
    url += flickr::PercentEncode(rest.substr(from, slash - from));
    if (slash == std::string_view::npos) return url;
    url += '/';
    from = slash + 1;
  }
}

std::string HelpPageUrl(const res::StringTable& strings) {
  std::string url = strings.Load(res::IDS_HELP_URL);
  if (!url.empty()) return url;
  const std::string local = LocalHelpPagePath();
  return local.empty() ? std::string() : FileUrl(local);
}

void OpenHelpPage(const res::StringTable& strings, desktop::IWebPages& webPages) {
  const std::string url = HelpPageUrl(strings);
  if (!url.empty()) webPages.OpenWebPage(url);
}

}  // namespace ui
