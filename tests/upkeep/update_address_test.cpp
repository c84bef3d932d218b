// Where an update may come from: the authority of an address, the download address,
// the origin rule and the rule for each redirect.

#include "upkeep/update_address.hpp"

#include <gtest/gtest.h>

namespace vella::upkeep {
namespace {

TEST(UpdateAddress, Authority) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://Api.Example.NET/x", "api.example.net"},
      {"https://api.example.net:443/x?y#z", "api.example.net:443"},
      {"https://api.example.net?q=1", "api.example.net"},
      {"https://api.example.net#f", "api.example.net"},
      {"https://u:p@api.example.net/", "u:p@api.example.net"},
      {"http://[::1]:8080/a", "[::1]:8080"},
      {"https://", ""},
      {"https:///path", ""},
      {"https://a://b/c", "a"},
      {"api.example.net/x", std::nullopt},
      {"", std::nullopt},
  };
  // The url is streamed into the message so a failing row names its own input.
  for (const auto& [url, want] : cases) EXPECT_EQ(url_authority(url), want) << url;
}

TEST(UpdateAddress, DownloadAddress) {
  const std::string base = "https://api.example.net//";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/download/VellaquintLauncher", "https://api.example.net/download/VellaquintLauncher"},
      {"download/x", "https://api.example.net/download/x"},
      {"", "https://api.example.net/"},
      {"https://cdn.example.net/x", "https://cdn.example.net/x"},
      {"http://api.example.net/x", "http://api.example.net/x"},
      // Only the lower-case schemes make an address absolute.
      {"HTTPS://api.example.net/x", "https://api.example.net/HTTPS://api.example.net/x"},
  };
  for (const auto& [source, want] : cases) EXPECT_EQ(update_download_address(base, source), want) << source;
}

TEST(UpdateAddress, Origin) {
  // The exact text check_update_origin returns when the download's origin differs from the API's.
  const std::string mismatch = "Адрес обновления не совпадает с адресом сервера";
  struct Case {
    std::string base, source;
    std::optional<std::string> error;
  };
  // Authorities compare as text after lower-casing the host. So ":443" differs from no port, and
  // any userinfo differs. An https base refuses an http download, while an http base takes either
  // scheme. A base with no "://" fails with the API address error instead of the mismatch text.
  const std::vector<Case> cases = {
      {"https://api.example.net", "/download/x", std::nullopt},
      {"https://api.example.net", "https://API.Example.net/x", std::nullopt},  // host letter case
      {"https://api.example.net", "HTTPS://evil.example/x", std::nullopt},     // a path on the API
      {"https://api.example.net", "https://cdn.example.net/x", mismatch},
      {"https://api.example.net", "https://api.example.net:8443/x", mismatch},
      {"https://api.example.net", "https://api.example.net:443/x", mismatch},  // explicit default port
      {"https://api.example.net", "https://user@api.example.net/x", mismatch},
      {"https://api.example.net", "https://api.example.net@evil.example/x", mismatch},
      {"https://api.example.net", "http://api.example.net/x", mismatch},  // https base, http download
      {"http://api.example.net", "http://api.example.net/x", std::nullopt},
      {"http://api.example.net", "https://api.example.net/x", std::nullopt},
      {"http://[::1]:8080", "http://[::1]:8080/x", std::nullopt},
      {"http://[::1]:8080", "http://[::1]:8081/x", mismatch},
      {"http://[::1]:8080", "http://[::2]:8080/x", mismatch},
      {"api.example.net", "/x", "Некорректный адрес API"},
  };
  for (const auto& c : cases) {
    // The source is first resolved with update_download_address, as the download does. So a
    // relative or upper-case-scheme source lands on the API's own origin and passes.
    const auto r = check_update_origin(c.base, update_download_address(c.base, c.source));
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.base << " " << c.source;
      EXPECT_EQ(r.error(), *c.error) << c.base << " " << c.source;
    } else {
      // gtest builds the streamed message only when the expectation fails, so r.error() is read
      // only when r holds an error.
      EXPECT_TRUE(r.has_value()) << c.base << " " << c.source << ": " << r.error();
    }
  }
}

// Asked by the download client with libcurl's resolution of each redirect.
TEST(UpdateAddress, RedirectRule) {
  struct Case {
    std::string authority;
    // The host libcurl resolved for the hop, its scheme, and how many redirects were already
    // followed before it.
    http::RedirectTarget target;
    bool loopback_http;
    bool follow;
  };
  const std::vector<Case> cases = {
      {"api.example.net", {"https", "api.example.net", 0}, false, true},
      {"api.example.net:8443", {"https", "api.example.net", 1}, false, true},  // the port is not compared
      {"api.example.net", {"https", "api.example.net", 2}, false, false},      // a third redirect
      {"api.example.net", {"https", "cdn.example.net", 0}, false, false},
      {"api.example.net", {"http", "api.example.net", 0}, false, false},
      {"api.example.net", {"https", "", 0}, false, false},
      {"u:p@api.example.net", {"https", "api.example.net", 0}, false, true},
      {"[::1]:8080", {"https", "[::1]", 0}, false, true},
      {"[::1]:8080", {"https", "[::2]", 0}, false, false},
      // Plain http only on loopback, and only when test builds ask for it.
      {"127.0.0.1:8080", {"http", "127.0.0.1", 0}, false, false},
      {"127.0.0.1:8080", {"http", "127.0.0.1", 0}, true, true},
      {"127.0.0.1:8080", {"http", "127.0.0.1", 2}, true, false},
      {"127.0.0.1:8080", {"http", "localhost", 0}, true, false},
      {"[::1]:8080", {"http", "[::1]", 0}, true, true},
  };
  // A fresh policy is built for each row from the authority and the loopback flag alone.
  for (const auto& c : cases)
    EXPECT_EQ(UpdateRedirectPolicy(c.authority, c.loopback_http).allows(c.target), c.follow)
        << c.authority << " -> " << c.target.scheme << "://" << c.target.host << " after " << c.target.followed;
}

}  // namespace
}  // namespace vella::upkeep
