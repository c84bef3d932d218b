// Download addresses and the per-source failure summary.

#include "platform/http/status_text.hpp"
#include "sync/fetch_urls.hpp"

#include <gtest/gtest.h>

namespace vella::sync {
namespace {

TEST(BuildFileUrls, GivenPathOrDefaultFormPerSource) {
  struct Case {
    std::string url, path, pack, expected_tail;
  };
  const Case cases[] = {
      {"/download/mods/a.jar", "mods/b.jar", "p", "/download/mods/a.jar"},
      {"", "mods/a.jar", "survival", "/download/mods/a.jar?mode=survival"},
      // Not a download path of the source: the default form is used.
      {"download/mods/a.jar", "mods/a.jar", "p", "/download/mods/a.jar?mode=p"},
      {"/downloads/a.jar", "a.jar", "p", "/download/a.jar?mode=p"},
      {"/download", "a.jar", "p", "/download/a.jar?mode=p"},
      {"https://elsewhere.example/download/a.jar", "a.jar", "p", "/download/a.jar?mode=p"},
      // Names and the pack id are escaped; a given path keeps its query and escapes.
      {"", "mods/My Mod #1 \xc3\xbc%.jar", "a&b c", "/download/mods/My%20Mod%20%231%20%C3%BC%25.jar?mode=a%26b%20c"},
      {"/download/x y.jar?v=2&k=%41", "x", "p", "/download/x%20y.jar?v=2&k=%41"},
      {"/download/50%#.jar", "x", "p", "/download/50%25%23.jar"},
  };
  for (const auto& c : cases) {
    const auto urls = build_file_urls({"http://a:1", "https://b"}, c.url, c.path, c.pack);
    ASSERT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls[0], "http://a:1" + c.expected_tail) << c.url << " " << c.path;
    EXPECT_EQ(urls[1], "https://b" + c.expected_tail);
  }
}

TEST(SummarizeDownloadErrors, OriginAndErrorPerFailedSource) {
  const std::vector<std::string> urls{"http://a:1/download/x?mode=p", "https://b/download/x", "odd", "http://c/x"};
  const std::vector<std::string> errors{"Server returned status Server returned status HTTP 404 Not Found",
                                        "Network error: refused", "Read bytes error: cut", ""};
  EXPECT_EQ(summarize_download_errors(urls, errors),
            (std::vector<std::string>{"http://a:1 \u2014 HTTP 404 Not Found", "https://b \u2014 Network error: refused",
                                      "odd \u2014 Read bytes error: cut"}));
}

TEST(StatusText, StandardPhraseOrUnknown) {
  EXPECT_EQ(http::status_text(404), "HTTP 404 Not Found");
  EXPECT_EQ(http::status_text(500), "HTTP 500 Internal Server Error");
  EXPECT_EQ(http::status_text(599), "HTTP 599 <unknown status code>");
  EXPECT_EQ(http::status_text(0), "HTTP 0 <unknown status code>");
}

}  // namespace
}  // namespace vella::sync
