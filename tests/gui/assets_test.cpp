// Serving the embedded files: paths and fallbacks, content types, and the policy header
// with the script hashes, over a small generated table (tests/gui/fixtures/serve).

#include "app/gui/assets.hpp"
#include "app/gui/window_mode.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vella::app::gui {
const AssetTable& serve_fixture_assets();
}

namespace vella::app::gui {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string bytes_of(const AssetFile* f) {
  return f ? std::string(reinterpret_cast<const char*>(f->bytes.data()), f->bytes.size()) : "";
}

// Hash values worked out outside the program (python hashlib over the fixture files).
constexpr const char* kAppJsLf = "'sha256-VlxLO0p6fPeGPjd6Ag0og/cSJvsy3XnXIb0Cy5PPamE='";
constexpr const char* kAppJsCrlf = "'sha256-vSJJmjdbllbznR5N9qoopliYUIFaCfWk1wfUp1RsPqA='";
constexpr const char* kInline = "'sha256-HY0AVOYCqq1FnJf2aCWUtl6xXUlMM4S0R9wu73B7ij0='";

std::string policy_with(const std::string& hashes) {
  return "default-src 'self'; script-src 'self' 'unsafe-inline' " + hashes +
         "; style-src 'self' 'unsafe-inline' https://fonts.googleapis.com https:; "
         "font-src 'self' https://fonts.gstatic.com https:; img-src 'self' data: http: https:; "
         "connect-src vellaquint: http://vellaquint.localhost https://vellaquint.localhost http: https:";
}

struct Case {
  const char* request;
  const char* key;
  const char* mime;
  bool policy;
};

TEST(Serving, PathsFallbacksAndContentTypes) {
  const Case cases[] = {
      {"", "/index.html", "text/html", true},
      {"/", "/index.html", "text/html", true},
      {"/index.html", "/index.html", "text/html", true},
      {"/index", "/index.html", "text/html", true},
      {"/app.js", "/app.js", "text/javascript", false},
      {"/style.css", "/style.css", "text/css", false},
      {"/img/bg.jpg", "/img/bg.jpg", "image/jpeg", false},
      {"/IMG/BG.JPG", "/index.html", "text/html", true},  // keys are case-sensitive
      {"/img%2Fbg.jpg", "/img/bg.jpg", "image/jpeg", false},
      {"/logo.png", "/logo.png", "image/png", false},
      {"/fonts/face.ttf", "/fonts/face.ttf", "application/font-sfnt", false},
      {"/sprite.svg", "/sprite.svg", "image/svg+xml", false},
      {"/data.json", "/data.json", "application/json", false},
      {"/notes%20file.txt", "/notes file.txt", "text/plain", false},
      {"/foo", "/foo.html", "text/html", true},         // key + ".html"
      {"/foo/", "/foo.html", "text/html", true},        // trailing "/" dropped first
      {"/docs", "/docs/index.html", "text/html", true},  // key + "/index.html"; HTML by content
      {"/docs/", "/docs/index.html", "text/html", true},
      {"/no/such/page", "/index.html", "text/html", true},
      {"/%zz", "/index.html", "text/html", true},  // a broken escape is just an unknown path
  };
  const AssetTable& table = serve_fixture_assets();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ServedAsset s = serve(table, c.request);
    ASSERT_NE(s.file, nullptr);
    EXPECT_EQ(s.file->key, c.key);
    EXPECT_EQ(s.mime, c.mime);
    EXPECT_EQ(s.content_security_policy.has_value(), c.policy);
  }
}

TEST(Serving, PolicyCarriesScriptHashesOverLfText) {
  const AssetTable& table = serve_fixture_assets();
  // The start page has an inline script of its own; its hash joins the app.js hash.
  EXPECT_EQ(serve(table, "/").content_security_policy,
            policy_with(std::string(kAppJsLf) + " " + kInline));
  EXPECT_EQ(serve(table, "/foo").content_security_policy, policy_with(kAppJsLf));
  EXPECT_EQ(serve(table, "/").content_security_policy->find(kAppJsCrlf), std::string::npos);
  // The generator writes the start page's policy for the page's own browser tests.
  const fs::path written =
      fs::path(VELLA_TEST_BINARY_DIR_FALLBACK) / "generated/vella_serve_fixture_assets/csp.txt";
  EXPECT_EQ(read(written), *serve(table, "/").content_security_policy + "\n");
}

TEST(Serving, BytesAreStoredUnchanged) {
  const AssetTable& table = serve_fixture_assets();
  const fs::path src = VELLA_GUI_FIXTURES "/serve";
  for (const char* key : {"/app.js", "/img/bg.jpg", "/logo.png", "/index.html"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(bytes_of(table.find(key)), read(src / std::string(key).substr(1)));
  }
  EXPECT_EQ(table.find("/.gitattributes"), nullptr);  // dot files are not part of the page
}

TEST(Serving, ContentTypeBySignatureBeforeExtension) {
  auto bytes = [](std::string_view s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_EQ(content_type("/a.txt", bytes("  <!DOCTYPE html><html>")), "text/html");
  EXPECT_EQ(content_type("/a.css", bytes("<html>")), "text/html");
  EXPECT_EQ(content_type("/a.jpg", bytes("\x89PNG\r\n\x1a\nrest")), "image/png");
  EXPECT_EQ(content_type("/a.png", bytes("\xff\xd8\xff\xe0")), "image/jpeg");
  EXPECT_EQ(content_type("/a.css", bytes("body{}")), "text/css");
  EXPECT_EQ(content_type("/a.JS", bytes("x=1")), "text/javascript");
  EXPECT_EQ(content_type("/dir.v2/file", bytes("x")), "");
  EXPECT_EQ(content_type("/a.html", bytes("plain words")), "text/html");
}

TEST(Serving, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("%41%zz%4"), "A%zz%4");
  EXPECT_EQ(percent_decode("%D0%96"), "Ж");
}

// The launcher's own table: whatever ui/ holds, each script's hash is in the start
// page's policy, taken over its text with LF line ends.
TEST(Serving, LaunchersOwnPageCarriesItsScriptHash) {
  const AssetTable& table = embedded_ui_assets();
  const AssetFile* js = table.find("/app.js");
  if (table.find("/index.html") == nullptr || js == nullptr) GTEST_SKIP() << "ui/ has no page yet";
  std::string text = bytes_of(js);
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(lf.data(), lf.size(), md, &n, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, md, 32);
  const std::string source = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
  auto served = serve(table, "/");
  ASSERT_TRUE(served.content_security_policy);
  EXPECT_NE(served.content_security_policy->find("script-src 'self' 'unsafe-inline' " + source),
            std::string::npos)
      << *served.content_security_policy;
}

}  // namespace
}  // namespace vella::app::gui
