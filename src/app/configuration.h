#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace app {

// Values supplied at start-up: the application's credentials and the service's addresses.
// No key or secret is built into the program.
struct Configuration {
  std::string apiKey;        // 32 lowercase hexadecimal characters
  std::string sharedSecret;  // 16 lowercase hexadecimal characters
  std::string apiHost = "api.flickr.com";
  std::string webAddress = "www.flickr.com";  // named in the program's messages
  std::string helpHost;                       // empty: Help does nothing
  // "legacy" (frob and token) or "oauth". Left empty, LoadConfiguration makes it "oauth" for the
  // real service's API host and "legacy" for any other (the sandbox speaks both).
  std::string authScheme;
  // The hosts the real service keeps apart from the API host, in the API host's forms. Left
  // empty, LoadConfiguration makes them "up.flickr.com" and "www.flickr.com" for the real
  // service's API host, and the API host itself for any other.
  std::string uploadHost;
  std::string authHost;
  // How the OAuth authorization comes back: "loopback" (the browser returns to a receiver on
  // 127.0.0.1) or "oob" (the service shows a code to type; for a browser on another machine).
  // Left empty, "loopback".
  std::string authCallback;
  // The user's configuration file, which messages about the key and secret point to.
  std::string userFile;

  bool UsesOAuth() const { return authScheme == "oauth"; }
  bool UsesOutOfBand() const { return authCallback == "oob"; }
};

// The real service's API host, whose defaults differ from a stand-in's.
inline constexpr char kRealApiHost[] = "api.flickr.com";

// Where configuration comes from, lowest priority first: the files (lines "name = value",
// "#" comments), then the environment.
struct ConfigurationSources {
  std::vector<std::string> files;
  std::function<const char*(const char*)> getEnvironment;

  // /etc/klipso2flickr.conf, then $XDG_CONFIG_HOME (or
  // ~/.config)/Vantorix/Klipso/klipso2flickr.conf, then the KLIPSO2FLICKR_* variables of the
  // process.
  static ConfigurationSources Default();
};

struct ConfigurationResult {
  std::optional<Configuration> configuration;
  std::string error;  // for the user: which setting is wrong and where to put it
};

ConfigurationResult LoadConfiguration(const ConfigurationSources& sources);

// The user's own configuration file, the one an error message points to.
std::string UserConfigurationFile(const std::function<const char*(const char*)>& getEnvironment);

}  // namespace app
