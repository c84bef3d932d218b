#pragma once
// The forms a hostile peer may give a redirect, for tests of what follows one: heads
// that a second reading would take apart differently from libcurl, and spellings of
// 127.0.0.1 that libcurl turns into it (IDN) under a UTF-8 locale.

#include <curl/curl.h>

#include <clocale>
#include <string>
#include <string_view>

namespace vella::test {

// A UTF-8 locale while it lives: libcurl reads a host that is not plain ASCII in the
// locale's character set, and the window's toolkit takes a UTF-8 one from the
// environment at start.
class Utf8Locale {
 public:
  Utf8Locale() : old_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C.UTF-8"); }
  ~Utf8Locale() { std::setlocale(LC_ALL, old_.c_str()); }
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;

 private:
  std::string old_;
};

inline bool libcurl_converts_idn() {
  return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_IDN) != 0;
}

// A 302 to an address, its head in one of these forms.
struct HeadForm {
  const char* name;
  const char* status_line;
  const char* before_location;  // a line among the headers, or ""
  const char* after_location;
  const char* location = "Location: ";  // what stands before the address
};
inline constexpr HeadForm kHeadForms[] = {
    {"plain", "HTTP/1.1 302 Found", "", ""},
    {"two blanks before the code", "HTTP/1.1  302 Found", "", ""},
    {"a tab before the code", "HTTP/1.1 \t302 Found", "", ""},
    {"a status-like line before Location", "HTTP/1.1 302 Found", "HTTP/1.1 200 OK: x", ""},
    {"a status-like line after Location", "HTTP/1.1 302 Found", "", "HTTP/1.1 200 OK: x"},
    {"a header named HTTP/x", "HTTP/1.1 302 Found", "HTTP/x: 1", ""},
    {"a lower-case name", "HTTP/1.1 302 Found", "", "", "location: "},
    {"a tab after the colon", "HTTP/1.1 302 Found", "", "", "Location:\t"},
    {"an empty Location first", "HTTP/1.1 302 Found", "", "", "Location: \r\nLocation: "},
};

inline std::string redirect_head(const HeadForm& form, const std::string& to) {
  std::string head = std::string(form.status_line) + "\r\n";
  if (*form.before_location) head += std::string(form.before_location) + "\r\n";
  head += form.location + to + "\r\n";
  if (*form.after_location) head += std::string(form.after_location) + "\r\n";
  return head + "Content-Length: 0\r\n\r\n";
}

struct Spelling {
  const char* name;
  const char* host;
  // The client's own reading of the address already gives 127.0.0.1 (plain ASCII);
  // otherwise only libcurl's conversion when it connects does.
  bool plain;
};
inline constexpr Spelling kSpellings[] = {
    {"ASCII", "127.0.0.1", true},
    {"a decimal number", "2130706433", true},
    {"percent-encoded", "%31%32%37.0.0.1", true},
    {"full-width", "\uFF11\uFF12\uFF17\uFF0E\uFF10\uFF0E\uFF10\uFF0E\uFF11", false},
    {"ideographic full stops", "127\u30020\u30020\u30021", false},
    {"a soft hyphen", "1\u00AD27.0.0.1", false},
    {"a zero-width joiner", "127.0.0.1\u200D", false},
};

inline std::string spelled_url(const Spelling& s, int port, const std::string& path) {
  return "http://" + std::string(s.host) + ":" + std::to_string(port) + path;
}

}  // namespace vella::test
