#include "desktop/wl_copy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "desktop/detached_process.h"
#include "resources/string_table.h"

namespace desktop {
namespace {

// wl-copy's part in the foreground ends as soon as the selection is set; one that takes longer
// is stuck (a compositor that does not answer).
constexpr std::chrono::seconds kWlCopyTimeout(10);

// What wl-copy wrote to its standard error, on one line.
std::string ReadErrors(int descriptor) {
  std::string text;
  char buffer[1024];
  ssize_t got;
  off_t offset = 0;
  while (text.size() < 4096 && (got = ::pread(descriptor, buffer, sizeof buffer, offset)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
    offset += got;
  }
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

WlCopyResult HandToWlCopy(const std::string& text) {
  // Its standard error goes to a file without a name: its background process may still write
  // there after we have read it and ended, and a pipe would then kill it.
  const int errors = ::memfd_create("wl-copy-errors", MFD_CLOEXEC);
  DetachedOptions options;
  options.program = "wl-copy";
  // The link as plain text, whatever it looks like (an HTML snippet stays text to paste).
  options.arguments = {"wl-copy", "--type", "text/plain;charset=utf-8"};
  options.errorDescriptor = errors;
  DetachedProcess wlCopy;
  const res::StringTable strings;
  int error = 0;
  WlCopyResult result;
  if (!wlCopy.Start(options, &error)) {
    if (errors >= 0) ::close(errors);
    if (error == ENOENT) {
      result.outcome = WlCopyResult::Missing;
    } else {
      result.reason =
          res::FormatText(strings.Load(res::IDS_WL_COPY_NOT_STARTED), {std::strerror(error)});
    }
    return result;
  }
  const bool sent = wlCopy.SendInputAndClose(text);
  const auto status = wlCopy.WaitForExit(kWlCopyTimeout);
  if (!status) {
    wlCopy.Kill();
    result.reason = res::FormatText(strings.Load(res::IDS_WL_COPY_TIMED_OUT),
                                    {std::to_string(kWlCopyTimeout.count())});
  } else if (*status != 0 || !sent) {
    result.reason = res::FormatText(strings.Load(res::IDS_WL_COPY_FAILED), {DescribeExit(*status)});
    const std::string said = errors >= 0 ? ReadErrors(errors) : std::string();
    if (!said.empty()) result.reason += ": " + said;
  } else {
    result.outcome = WlCopyResult::Placed;
  }
  if (errors >= 0) ::close(errors);
  return result;
}

}  // namespace desktop
