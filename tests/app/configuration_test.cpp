#include "app/configuration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
constexpr char kSecret[] = "0123456789abcdef";

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(::testing::TempDir()) / ("configuration_test_" + std::to_string(getpid()));
    fs::create_directories(folder);
    environment["HOME"] = folder.string();
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const fs::path path = folder / name;
    std::ofstream(path) << text;
    return path.string();
  }

  app::ConfigurationResult Load(std::vector<std::string> files) {
    app::ConfigurationSources sources;
    sources.files = std::move(files);
    sources.getEnvironment = [this](const char* name) -> const char* {
      auto it = environment.find(name);
      return it == environment.end() ? nullptr : it->second.c_str();
    };
    return app::LoadConfiguration(sources);
  }

  fs::path folder;
  std::map<std::string, std::string> environment;
};

TEST_F(ConfigurationTest, FilesThenEnvironmentInIncreasingPriority) {
  const std::string system =
      WriteFile("system.conf",
                "# system-wide\napi_key = ffffffffffffffffffffffffffffffff\n"
                "shared_secret=ffffffffffffffff\nhelp_host = help.example\n");
  const std::string user = WriteFile("user.conf", std::string("\n  api_key =  ") + kKey +
                                                      "  \napi_host = http://127.0.0.1:8080\n");
  environment["KLIPSO2FLICKR_SHARED_SECRET"] = kSecret;

  const auto result = Load({system, user, (folder / "missing.conf").string()});
  ASSERT_TRUE(result.configuration) << result.error;
  EXPECT_EQ(result.configuration->apiKey, kKey);
  EXPECT_EQ(result.configuration->sharedSecret, kSecret);
  EXPECT_EQ(result.configuration->apiHost, "http://127.0.0.1:8080");
  EXPECT_EQ(result.configuration->webAddress, "www.flickr.com");
  EXPECT_EQ(result.configuration->helpHost, "help.example");
}

TEST_F(ConfigurationTest, BadValuesNameTheSettingAndWhereItGoes) {
  struct Case {
    const char* key;
    const char* secret;
    const char* host;
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"", kSecret, "api.flickr.com", "The API key is missing"},
      {"0123456789ABCDEF0123456789ABCDEF", kSecret, "api.flickr.com", "The API key is malformed"},
      {kKey, "0123456789abcde", "api.flickr.com", "The shared secret is malformed"},
      {kKey, "", "api.flickr.com", "KLIPSO2FLICKR_SHARED_SECRET"},
      {kKey, kSecret, "ftp://api.flickr.com", "The API host"},
  };
  for (const Case& c : cases) {
    environment["KLIPSO2FLICKR_API_KEY"] = c.key;
    environment["KLIPSO2FLICKR_SHARED_SECRET"] = c.secret;
    environment["KLIPSO2FLICKR_API_HOST"] = c.host;
    const auto result = Load({});
    EXPECT_FALSE(result.configuration) << c.expected;
    EXPECT_NE(result.error.find(c.expected), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("/.config/Vantorix/Klipso/klipso2flickr.conf"), std::string::npos)
        << result.error;
  }
}

TEST_F(ConfigurationTest, SchemeAndHostsFollowTheApiHostUnlessSet) {
  struct Case {
    const char* apiHost;
    const char* scheme;  // nullptr: not set
    const char* uploadHost;
    const char* authHost;
    const char* expectedScheme;
    const char* expectedUpload;
    const char* expectedAuth;
  };
  const Case cases[] = {
      {"api.flickr.com", nullptr, nullptr, nullptr, "oauth", "up.flickr.com", "www.flickr.com"},
      {"https://API.Flickr.com", nullptr, nullptr, nullptr, "oauth", "up.flickr.com",
       "www.flickr.com"},
      {"api.flickr.com", "legacy", nullptr, nullptr, "legacy", "up.flickr.com", "www.flickr.com"},
      {"http://127.0.0.1:8080", nullptr, nullptr, nullptr, "legacy", "http://127.0.0.1:8080",
       "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080", "oauth", "http://127.0.0.1:8081", nullptr, "oauth",
       "http://127.0.0.1:8081", "http://127.0.0.1:8080"},
      {"api.example", nullptr, nullptr, "auth.example:8443", "legacy", "api.example",
       "auth.example:8443"},
  };
  environment["KLIPSO2FLICKR_API_KEY"] = kKey;
  environment["KLIPSO2FLICKR_SHARED_SECRET"] = kSecret;
  for (const Case& c : cases) {
    environment["KLIPSO2FLICKR_API_HOST"] = c.apiHost;
    const std::pair<const char*, const char*> optional[] = {
        {"KLIPSO2FLICKR_AUTH_SCHEME", c.scheme},
        {"KLIPSO2FLICKR_UPLOAD_HOST", c.uploadHost},
        {"KLIPSO2FLICKR_AUTH_HOST", c.authHost}};
    for (const auto& [name, value] : optional) {
      if (value) {
        environment[name] = value;
      } else {
        environment.erase(name);
      }
    }
    const auto result = Load({});
    ASSERT_TRUE(result.configuration) << c.apiHost << ": " << result.error;
    EXPECT_EQ(result.configuration->authScheme, c.expectedScheme) << c.apiHost;
    EXPECT_EQ(result.configuration->UsesOAuth(), std::string(c.expectedScheme) == "oauth");
    EXPECT_EQ(result.configuration->uploadHost, c.expectedUpload) << c.apiHost;
    EXPECT_EQ(result.configuration->authHost, c.expectedAuth) << c.apiHost;
    EXPECT_FALSE(result.configuration->UsesOutOfBand()) << "the loopback callback by default";
  }
}

TEST_F(ConfigurationTest, OAuthSettingsFromTheFileAndTheirBadValues) {
  const std::string file =
      WriteFile("oauth.conf", std::string("api_key = ") + kKey + "\nshared_secret = " + kSecret +
                                  "\napi_host = http://127.0.0.1:9000\nauth_scheme = oauth\n"
                                  "upload_host = http://127.0.0.1:9001\nauth_callback = oob\n");
  const auto good = Load({file});
  ASSERT_TRUE(good.configuration) << good.error;
  EXPECT_TRUE(good.configuration->UsesOAuth());
  EXPECT_TRUE(good.configuration->UsesOutOfBand());
  EXPECT_EQ(good.configuration->uploadHost, "http://127.0.0.1:9001");

  struct Case {
    const char* variable;
    const char* value;
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"KLIPSO2FLICKR_AUTH_SCHEME", "OAuth2", "The authorization scheme \"OAuth2\""},
      {"KLIPSO2FLICKR_UPLOAD_HOST", "ftp://up.example", "KLIPSO2FLICKR_UPLOAD_HOST"},
      {"KLIPSO2FLICKR_AUTH_HOST", "http://auth.example:99999", "The authorization host"},
      {"KLIPSO2FLICKR_AUTH_CALLBACK", "browser", "auth_callback = ..."},
  };
  for (const Case& c : cases) {
    environment[c.variable] = c.value;
    const auto result = Load({file});
    EXPECT_FALSE(result.configuration) << c.value;
    EXPECT_NE(result.error.find(c.expected), std::string::npos) << result.error;
    environment.erase(c.variable);
  }
}

TEST_F(ConfigurationTest, MalformedLineIsReportedWithItsPlace) {
  const std::string file = WriteFile("bad.conf", "api_key = x\napikey: y\n");
  const auto result = Load({file});
  EXPECT_FALSE(result.configuration);
  EXPECT_NE(result.error.find(file + ", line 2"), std::string::npos) << result.error;
}

}  // namespace
