// flickr-sandbox: a Flickr-compatible service on loopback for trying and testing the program.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "flickr-sandbox/sandbox_service.h"

namespace {

constexpr const char* kUsage = R"(Usage: flickr-sandbox [options]

A Flickr-compatible service on loopback (frob/token and OAuth 1.0a authorization, upload,
photosets, sizes and user photo links), for trying and testing the program without a Flickr
account. The first line on stdout says where it listens: "listening http://127.0.0.1:PORT"
(the API and authorization host), then "api_key KEY" and "shared_secret SECRET" (the OAuth
consumer key and secret too), then "upload http://127.0.0.1:PORT2", the address standing for
the upload host, which takes /services/upload/ only.

Options:
  --port N              port to listen on; 0 (the default) picks a free one
  --upload-port N       port of the upload host's address; 0 (the default) picks a free
                        one, -1 runs none
  --bind ADDRESS        address to listen on (default 127.0.0.1)
  --allow-non-loopback  permit a --bind address that is not a loopback address
  --api-key KEY         the application's API key (32 lowercase hex digits)
  --shared-secret S     the application's shared secret (16 lowercase hex digits)
                        (both are generated when not given, or kept in --data)
  --app-name NAME       the application named on the authorization page
  --data DIR            keep users, tokens, photos and sets in DIR across runs
  --log FILE            append one JSON line per request to FILE
  --user NSID:USERNAME:FULLNAME
                        create this user (repeatable; the first one is signed in on
                        the authorization page)
  --token TOKEN         give the last --user (or the default user) this write token
  --auto-authorize      grant every frob the moment it is issued, and every OAuth request
                        token the moment its authorization page is opened
  --set-limit N         sets a user may create (-1: no limit)
  --file-size-max BYTES the largest photo an upload may hold (default 209715200, the
                        service's 200 MB); larger ones are refused with error 8
  --fault TARGET=KIND[:VALUE][,...]
                        make TARGET (a method name, a path or *) misbehave; kinds:
                        error:CODE, message:TEXT, status:HTTP, delay:MS,
                        no-content-length, stall, drop, lose-answer (do the
                        work, then close without answering), retry-after:S,
                        times:N (the fault clears itself after N requests),
                        answer:XML (an ok answer holding XML; message and
                        answer come last) (repeatable)
  --help                show this text

At run time, /sandbox/control takes auto_authorize=0|1, set_limit=N, fault=SPEC,
clear_fault=TARGET, clear_faults=1, grant=FROB and grant_oauth=REQUEST_TOKEN (loopback
clients only), and
/sandbox/state shows what is stored, as JSON.
)";

struct UsageError {
  std::string message;
};

// Digits only: no sign, no blanks, nothing after them.
bool ParseBytes(const std::string& text, std::uint64_t& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  try {
    value = std::stoull(text);
    return true;
  } catch (...) {
    return false;
  }
}

bool ParseInt(const std::string& text, int& value) {
  try {
    std::size_t used = 0;
    value = std::stoi(text, &used);
    return used == text.size();
  } catch (...) {
    return false;
  }
}

sandbox::SandboxOptions ParseArguments(int argc, char** argv, bool& help) {
  sandbox::SandboxOptions options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool hasValue = false;
    if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto takeValue = [&]() -> std::string {
      if (hasValue) return value;
      if (i + 1 >= args.size()) throw UsageError{"option " + name + " needs a value"};
      return args[++i];
    };
    auto noValue = [&] {
      if (hasValue) throw UsageError{"option " + name + " takes no value"};
    };
    if (name == "--help" || name == "-h") {
      help = true;
    } else if (name == "--port") {
      int port = 0;
      if (!ParseInt(takeValue(), port) || port < 0 || port > 65535) {
        throw UsageError{"--port needs a number from 0 to 65535"};
      }
      options.port = port;
    } else if (name == "--upload-port") {
      int port = 0;
      if (!ParseInt(takeValue(), port) || port < -1 || port > 65535) {
        throw UsageError{"--upload-port needs a number from -1 to 65535"};
      }
      options.uploadPort = port;
    } else if (name == "--bind") {
      options.bindAddress = takeValue();
    } else if (name == "--allow-non-loopback") {
      noValue();
      options.allowNonLoopback = true;
    } else if (name == "--api-key") {
      options.apiKey = takeValue();
    } else if (name == "--shared-secret") {
      options.sharedSecret = takeValue();
    } else if (name == "--app-name") {
      options.applicationName = takeValue();
    } else if (name == "--data") {
      options.dataDir = takeValue();
    } else if (name == "--log") {
      options.logFile = takeValue();
    } else if (name == "--user") {
      std::string spec = takeValue();
      auto first = spec.find(':');
      auto second = first == std::string::npos ? first : spec.find(':', first + 1);
      if (second == std::string::npos || first == 0) {
        throw UsageError{"--user reads NSID:USERNAME:FULLNAME, not '" + spec + "'"};
      }
      options.users.push_back({sandbox::User{.nsid = spec.substr(0, first),
                                             .username = spec.substr(first + 1, second - first - 1),
                                             .fullname = spec.substr(second + 1)},
                               {}});
    } else if (name == "--token") {
      std::string token = takeValue();
      if (token.empty()) throw UsageError{"--token needs a non-empty token"};
      if (options.users.empty()) options.users.push_back({sandbox::DefaultSandboxUser(), {}});
      options.users.back().tokens.push_back(token);
    } else if (name == "--auto-authorize") {
      noValue();
      options.autoAuthorize = true;
    } else if (name == "--set-limit") {
      int limit = 0;
      if (!ParseInt(takeValue(), limit) || limit < -1) {
        throw UsageError{"--set-limit needs a number (-1 for no limit)"};
      }
      options.setLimit = limit;
    } else if (name == "--file-size-max") {
      std::uint64_t bytes = 0;
      if (!ParseBytes(takeValue(), bytes) || bytes == 0) {
        throw UsageError{"--file-size-max needs a number of bytes greater than 0"};
      }
      options.fileSizeMax = bytes;
    } else if (name == "--fault") {
      std::string error;
      auto fault = sandbox::ParseFaultSpec(takeValue(), &error);
      if (!fault) throw UsageError{error};
      options.faults[fault->first] = fault->second;
    } else {
      throw UsageError{"unknown option '" + args[i] + "'"};
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  sandbox::SandboxOptions options;
  try {
    options = ParseArguments(argc, argv, help);
    // A long-running sandbox keeps no request history in memory; --log is the place for it.
    options.keepRequestLog = false;
  } catch (const UsageError& error) {
    std::cerr << "flickr-sandbox: " << error.message << "\nTry 'flickr-sandbox --help'.\n";
    return 2;
  }
  if (help) {
    std::cout << kUsage;
    return 0;
  }

  // The service's threads inherit this mask, so the signals reach sigwait below only.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  sandbox::SandboxService service(options);
  std::string error;
  if (!service.Start(&error)) {
    std::cerr << "flickr-sandbox: " << error << "\n";
    return 1;
  }
  std::cout << "listening " << service.BaseUrl() << "\n"
            << "api_key " << service.ApiKey() << "\n"
            << "shared_secret " << service.SharedSecret() << "\n";
  if (service.UploadPort() > 0) std::cout << "upload " << service.UploadBaseUrl() << "\n";
  std::cout << std::flush;

  int received = 0;
  sigwait(&signals, &received);
  service.Stop();
  std::cerr << "flickr-sandbox: stopped\n";
  return 0;
}
