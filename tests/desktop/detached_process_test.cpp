// Helpers that outlive the program (wl-copy, the clipboard keeper): what they get from us and
// what they do not.

#include "desktop/detached_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using namespace std::chrono_literals;

desktop::DetachedOptions Shell(const std::string& script) {
  desktop::DetachedOptions options;
  options.program = "/bin/sh";
  options.arguments = {"sh", "-c", script};
  options.readOutput = true;
  return options;
}

// The text arrives on standard input; the helper runs in a session of its own, in "/", and
// holds none of our descriptors (a descriptor left open without close-on-exec included), so it
// never keeps a pipe of our caller's open.
TEST(DetachedProcess, GetsItsInputAndNothingElseOfOurs) {
  const int ours = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(ours, 3);
  desktop::DetachedProcess helper;
  int error = 0;
  ASSERT_TRUE(helper.Start(Shell("read line; set -- $(cat /proc/$$/stat); "
                                 "if [ -e /proc/$$/fd/" +
                                 std::to_string(ours) +
                                 " ]; then held=held; else held=none; fi; "
                                 "echo \"$line|$(pwd)|$6|$$|$held\""),
                           &error))
      << error;
  EXPECT_TRUE(helper.SendInputAndClose("a link\n"));
  const auto line = helper.ReadLine(10s);
  ::close(ours);
  ASSERT_TRUE(line);
  const std::string pid = std::to_string(helper.Pid());
  EXPECT_EQ(*line, "a link|/|" + pid + "|" + pid + "|none");
  const auto status = helper.WaitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(desktop::DescribeExit(*status), "ended with status 0");
}

// A helper that ends without reading: the write fails and says so, and this program is not
// ended by SIGPIPE.
TEST(DetachedProcess, HelperThatStopsReadingDoesNotEndUs) {
  desktop::DetachedProcess helper;
  int error = 0;
  ASSERT_TRUE(helper.Start(Shell("exit 3"), &error)) << error;
  const auto status = helper.WaitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(desktop::DescribeExit(*status), "ended with status 3");
  EXPECT_FALSE(helper.SendInputAndClose(std::string(1 << 20, 'x')));
}

TEST(DetachedProcess, MissingProgramIsReportedAsSuch) {
  desktop::DetachedOptions options;
  options.program = "klipso-no-such-program";
  options.arguments = {"klipso-no-such-program"};
  desktop::DetachedProcess helper;
  int error = 0;
  EXPECT_FALSE(helper.Start(options, &error));
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
