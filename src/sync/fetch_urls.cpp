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

// A server's download path: its separators, query and escapes stay; what cannot stand
// in an address (blanks, "#", controls, non-ASCII, a stray "%") is escaped.
std::string encode_given_path(std::string_view s) {
  static constexpr std::string_view kKept = "!$&'()*+,;=:@/?";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (is_unreserved(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else if (c == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2]))
      out += '%';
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

constexpr std::array<std::pair<long, std::string_view>, 61> kReasons{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
    {0, ""},
}};

}  // namespace

std::vector<std::string> build_file_urls(const std::vector<std::string>& sources, std::string_view url,
                                         std::string_view relative_path, std::string_view pack_id) {
  const bool given = url.size() >= 10 && url.starts_with("/download/");
  const std::string tail = given ? encode_given_path(url)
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

std::string status_text(long status) {
  for (const auto& [code, phrase] : kReasons)
    if (code == status && code != 0) return fmt::format("HTTP {} {}", status, phrase);
  return fmt::format("HTTP {} <unknown status code>", status);
}

}  // namespace vella::sync
