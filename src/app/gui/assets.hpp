#pragma once
// The page's files, compiled into the executable, and how a request is answered from them.

#include "net/url_text.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vella::app::gui {

#include "app/gui/csp_text.inc"

struct AssetFile {
  std::string_view key;  // "/" + path inside the front-end folder
  std::span<const unsigned char> bytes;
};

// Hash sources ('sha256-…') of the inline scripts of one HTML page.
struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// Made by the build's generator; constant for the life of the process.
struct AssetTable {
  std::span<const AssetFile> files;                 // sorted by key
  std::span<const std::string_view> script_hashes;  // one per script file
  std::span<const PageHashes> inline_hashes;        // pages that have inline scripts

  const AssetFile* find(std::string_view key) const;
};

struct ServedAsset {
  const AssetFile* file = nullptr;
  std::string mime;
  // Set on HTML answers only.
  std::optional<std::string> content_security_policy;
};

// Decodes %XX escapes; a malformed escape stays as written.
using net::percent_decode;

// Content type by signature (HTML, PNG, JPEG, TrueType), else by extension; empty when
// neither says.
std::string content_type(std::string_view key, std::span<const unsigned char> bytes);

// The policy for one page: the base text with the table's script hashes and the page's
// inline-script hashes added to script-src.
std::string content_security_policy(const AssetTable& table, std::string_view page_key);

// Answers a request path of the page's origin: trailing "/" dropped, percent-decoded,
// empty means index.html; then key, key + ".html", key + "/index.html", "/index.html".
// `file` is null only when the table has no index.html either.
ServedAsset serve(const AssetTable& table, std::string_view request_path);

}  // namespace vella::app::gui
