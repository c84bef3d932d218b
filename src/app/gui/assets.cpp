#include "app/gui/assets.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace vella::app::gui {
namespace {

bool starts_with_bytes(std::span<const unsigned char> b, std::initializer_list<unsigned char> sig) {
  return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

// An HTML document starts, after white space, with one of the usual opening tags.
bool looks_like_html(std::span<const unsigned char> b) {
  std::size_t i = 0;
  if (starts_with_bytes(b, {0xEF, 0xBB, 0xBF})) i = 3;
  while (i < b.size() && std::isspace(b[i])) ++i;
  static constexpr std::array<std::string_view, 17> kTags{
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (std::string_view tag : kTags) {
    if (b.size() - i < tag.size() + 1) continue;
    bool same = true;
    for (std::size_t k = 0; k < tag.size() && same; ++k)
      same = std::toupper(b[i + k]) == static_cast<unsigned char>(tag[k]);
    const unsigned char next = b[i + tag.size()];
    if (same && (tag == "<!--" || next == ' ' || next == '>')) return true;
  }
  return false;
}

}  // namespace

const AssetFile* AssetTable::find(std::string_view key) const {
  auto it = std::ranges::lower_bound(files, key, {}, &AssetFile::key);
  return it != files.end() && it->key == key ? &*it : nullptr;
}

std::string content_type(std::string_view key, std::span<const unsigned char> bytes) {
  if (starts_with_bytes(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts_with_bytes(bytes, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts_with_bytes(bytes, {0x00, 0x01, 0x00, 0x00, 0x00}) ||
      starts_with_bytes(bytes, {'t', 'r', 'u', 'e'}))
    return "application/font-sfnt";
  if (looks_like_html(bytes)) return "text/html";

  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext(key.substr(dot));
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kByExtension{{
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".svg", "image/svg+xml"},
      {".html", "text/html"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ttf", "application/font-sfnt"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [e, mime] : kByExtension)
    if (e == ext) return std::string(mime);
  return {};
}

std::string content_security_policy(const AssetTable& table, std::string_view page_key) {
  std::string extra;
  for (std::string_view h : table.script_hashes) (extra += ' ') += h;
  for (const auto& page : table.inline_hashes)
    if (page.page == page_key)
      for (std::string_view h : page.hashes) (extra += ' ') += h;
  std::string csp(kBaseContentSecurityPolicy);
  constexpr std::string_view kDirective = "script-src 'self' 'unsafe-inline'";
  csp.insert(csp.find(kDirective) + kDirective.size(), extra);
  return csp;
}

ServedAsset serve(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path;
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  std::string_view rel = decoded;
  if (rel.empty()) {
    rel = "index.html";
  } else if (rel.front() == '/') {
    rel.remove_prefix(1);
  }
  const std::string key = "/" + std::string(rel);

  const AssetFile* file = table.find(key);
  if (!file) file = table.find(key + ".html");
  if (!file) file = table.find(key + "/index.html");
  if (!file) file = table.find("/index.html");

  ServedAsset out;
  out.file = file;
  if (!file) return out;
  out.mime = content_type(file->key, file->bytes);
  if (out.mime.empty()) out.mime = "application/octet-stream";
  if (out.mime == "text/html") out.content_security_policy = content_security_policy(table, file->key);
  return out;
}

}  // namespace vella::app::gui
