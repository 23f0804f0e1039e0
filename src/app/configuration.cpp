#include "app/configuration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "flickr/http.h"

namespace app {
namespace {

struct Setting {
  const char* name;      // in the files
  const char* variable;  // in the environment
  std::string Configuration::*field;
  const char* description;  // for messages
};

const Setting kSettings[] = {
    {"api_key", "KLIPSO2FLICKR_API_KEY", &Configuration::apiKey, "API key"},
    {"shared_secret", "KLIPSO2FLICKR_SHARED_SECRET", &Configuration::sharedSecret, "shared secret"},
    {"api_host", "KLIPSO2FLICKR_API_HOST", &Configuration::apiHost, "API host"},
    {"web_address", "KLIPSO2FLICKR_WEB_ADDRESS", &Configuration::webAddress, "web address"},
    {"help_host", "KLIPSO2FLICKR_HELP_HOST", &Configuration::helpHost, "help host"},
    {"auth_scheme", "KLIPSO2FLICKR_AUTH_SCHEME", &Configuration::authScheme,
     "authorization scheme"},
    {"upload_host", "KLIPSO2FLICKR_UPLOAD_HOST", &Configuration::uploadHost, "upload host"},
    {"auth_host", "KLIPSO2FLICKR_AUTH_HOST", &Configuration::authHost, "authorization host"},
    {"auth_callback", "KLIPSO2FLICKR_AUTH_CALLBACK", &Configuration::authCallback,
     "authorization callback"},
};

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

const Setting* FindSetting(const std::string& name) {
  for (const Setting& setting : kSettings) {
    if (name == setting.name) return &setting;
  }
  return nullptr;
}

const Setting& SettingOf(std::string Configuration::*field) {
  for (const Setting& setting : kSettings) {
    if (setting.field == field) return setting;
  }
  return kSettings[0];
}

// Reads one file into the configuration; a missing file is fine, a malformed line is not.
bool ReadFile(const std::string& path, Configuration& configuration, std::string& error) {
  std::ifstream file(path);
  if (!file) return true;
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    const std::string content = Trim(line);
    if (content.empty() || content[0] == '#') continue;
    const auto equals = content.find('=');
    const Setting* setting =
        equals == std::string::npos ? nullptr : FindSetting(Trim(content.substr(0, equals)));
    if (!setting) {
      error = path + ", line " + std::to_string(number) +
              ": expected \"name = value\" with one of the names api_key, shared_secret, "
              "api_host, web_address, help_host, auth_scheme, upload_host, auth_host, "
              "auth_callback.";
      return false;
    }
    configuration.*(setting->field) = Trim(content.substr(equals + 1));
  }
  return true;
}

bool IsLowercaseHex(const std::string& text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string WhereToPut(const Setting& setting, const ConfigurationSources& sources) {
  const std::string userFile = UserConfigurationFile(sources.getEnvironment);
  return std::string("Put \"") + setting.name + " = ...\" in " + userFile +
         " or set the environment variable " + setting.variable + ".";
}

std::string CheckCredentials(const Configuration& configuration,
                             const ConfigurationSources& sources) {
  if (!IsLowercaseHex(configuration.apiKey, 32)) {
    return std::string(configuration.apiKey.empty() ? "The API key is missing. "
                                                    : "The API key is malformed. ") +
           "It must be 32 lowercase hexadecimal characters. " + WhereToPut(kSettings[0], sources);
  }
  if (!IsLowercaseHex(configuration.sharedSecret, 16)) {
    return std::string(configuration.sharedSecret.empty() ? "The shared secret is missing. "
                                                          : "The shared secret is malformed. ") +
           "It must be 16 lowercase hexadecimal characters. " + WhereToPut(kSettings[1], sources);
  }
  for (const Setting& setting : kSettings) {
    if (setting.field != &Configuration::apiHost && setting.field != &Configuration::uploadHost &&
        setting.field != &Configuration::authHost)
      continue;
    const std::string& host = configuration.*(setting.field);
    if (!flickr::ApiEndpoint::Parse(host)) {
      return "The " + std::string(setting.description) + " \"" + host +
             "\" is not a host, host:port, http://host:port or https://host[:port]. " +
             WhereToPut(setting, sources);
    }
  }
  if (configuration.authScheme != "legacy" && configuration.authScheme != "oauth") {
    return "The authorization scheme \"" + configuration.authScheme +
           "\" is neither legacy nor oauth. " +
           WhereToPut(SettingOf(&Configuration::authScheme), sources);
  }
  if (configuration.authCallback != "loopback" && configuration.authCallback != "oob") {
    return "The authorization callback \"" + configuration.authCallback +
           "\" is neither loopback nor oob. " +
           WhereToPut(SettingOf(&Configuration::authCallback), sources);
  }
  return {};
}

bool IsRealService(const std::string& apiHost) {
  const auto endpoint = flickr::ApiEndpoint::Parse(apiHost);
  if (!endpoint) return false;
  std::string host = endpoint->host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host == kRealApiHost;
}

// The settings left empty take the defaults that suit the API host: the real service's own
// hosts and OAuth, or, for a stand-in, the API host for everything and the old scheme.
void FillDefaults(Configuration& configuration) {
  const bool real = IsRealService(configuration.apiHost);
  if (configuration.authScheme.empty()) configuration.authScheme = real ? "oauth" : "legacy";
  if (configuration.uploadHost.empty())
    configuration.uploadHost = real ? "up.flickr.com" : configuration.apiHost;
  if (configuration.authHost.empty())
    configuration.authHost = real ? "www.flickr.com" : configuration.apiHost;
  if (configuration.authCallback.empty()) configuration.authCallback = "loopback";
}

const char* ProcessEnvironment(const char* name) {
  return std::getenv(name);
}

std::string HomeRelative(const std::function<const char*(const char*)>& getEnvironment,
                         const char* variable, const char* fallback) {
  const char* value = getEnvironment ? getEnvironment(variable) : nullptr;
  if (value && value[0] == '/') return value;
  const char* home = getEnvironment ? getEnvironment("HOME") : nullptr;
  return std::string(home ? home : "") + fallback;
}

}  // namespace

std::string UserConfigurationFile(const std::function<const char*(const char*)>& getEnvironment) {
  return HomeRelative(getEnvironment, "XDG_CONFIG_HOME", "/.config") +
         "/Vantorix/Klipso/klipso2flickr.conf";
}

ConfigurationSources ConfigurationSources::Default() {
  ConfigurationSources sources;
  sources.getEnvironment = &ProcessEnvironment;
  sources.files = {"/etc/klipso2flickr.conf", UserConfigurationFile(sources.getEnvironment)};
  return sources;
}

ConfigurationResult LoadConfiguration(const ConfigurationSources& sources) {
  ConfigurationResult result;
  Configuration configuration;
  for (const std::string& path : sources.files) {
    if (!ReadFile(path, configuration, result.error)) return result;
  }
  if (sources.getEnvironment) {
    for (const Setting& setting : kSettings) {
      if (const char* value = sources.getEnvironment(setting.variable)) {
        configuration.*(setting.field) = value;
      }
    }
  }
  FillDefaults(configuration);
  configuration.userFile = UserConfigurationFile(sources.getEnvironment);
  result.error = CheckCredentials(configuration, sources);
  if (result.error.empty()) result.configuration = configuration;
  return result;
}

}  // namespace app
