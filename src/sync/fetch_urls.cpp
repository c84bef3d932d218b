/*
 * Builds the addresses one build file is downloaded from and turns each source's last failure into
 * a short text. build_file_urls appends a single encoded tail to every source base: either a
 * server-given download path passed through encode_download_path, or a tail composed from the
 * relative path and pack id with the component encoders. summarize_download_errors pairs each
 * source address, cut to its origin, with that source's error. Every escape goes through
 * put_escape, so it is one byte written as "%" plus two upper-case hex digits.
 */
#include "sync/fetch_urls.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace vella::sync {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Each byte becomes three characters: a space (0x20) gives "%20", and a UTF-8 lead byte 0xC3 gives
// "%C3".
void put_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Everything but the unreserved characters escaped: a file name or a query value.
std::string encode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (is_unreserved(c))
      out += static_cast<char>(c);
    else
      put_escape(out, c);
  }
  return out;
}

std::string encode_relative_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    // On the last segment slash is npos, so the length is huge and substr stops at the end;
    // "mods/a b.jar" gives "mods/a%20b.jar".
    out += encode_component(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string origin_of(std::string_view url) {
  std::size_t cut = 0;
  for (int piece = 0; piece < 3; ++piece) {
    const auto slash = url.find('/', piece == 0 ? 0 : cut + 1);
    if (slash == std::string_view::npos) return std::string(url);
    cut = slash;
  }
  return std::string(url.substr(0, cut));
}


}  // namespace

std::string encode_download_path(std::string_view s) {
  static constexpr std::string_view kKept = "!$&'()*+,;=:@/?";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // An existing escape such as "%2F" keeps its "%"; a "%" without two hex digits after it
    // becomes "%25".
    if (is_unreserved(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]))
      out += '%';
    else
      put_escape(out, c);
  }
  return out;
}

std::vector<std::string> build_file_urls(const std::vector<std::string>& sources, std::string_view url,
                                         std::string_view relative_path, std::string_view pack_id) {
  const bool given = url.size() >= 10 && url.starts_with("/download/");
  const std::string tail = given ? encode_download_path(url)
                                 : fmt::format("/download/{}?mode={}", encode_relative_path(relative_path),
                                               encode_component(pack_id));
  std::vector<std::string> urls;
  urls.reserve(sources.size());
  for (const auto& base : sources) urls.push_back(base + tail);
  return urls;
}

std::vector<std::string> summarize_download_errors(const std::vector<std::string>& source_urls,
                                                   const std::vector<std::string>& last_errors) {
  constexpr std::string_view kStatusPrefix = "Server returned status ";
  std::vector<std::string> out;
  for (std::size_t i = 0; i < source_urls.size() && i < last_errors.size(); ++i) {
    std::string_view err = last_errors[i];
    if (err.empty()) continue;
    while (err.starts_with(kStatusPrefix)) err.remove_prefix(kStatusPrefix.size());
    out.push_back(fmt::format("{} \u2014 {}", origin_of(source_urls[i]), err));
  }
  return out;
}

}  // namespace vella::sync
