// The path and address text rules: manifest paths, the administrators' paths, the
// address text helpers, pack folder names and archive entry names.
#include "fuzz_support.hpp"

#include "account/admin_rules.hpp"
#include "game/java/java_release.hpp"
#include "net/mirror_table.hpp"
#include "net/url_text.hpp"
#include "platform/archive/extract.hpp"
#include "sync/manifest_path.hpp"
#include "sync/pack_dir.hpp"
#include "sync/path_rules.hpp"

#include <ranges>
#include <string>
#include <vector>

namespace {

using namespace vella;
using fuzz::check;

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  for (auto part : std::views::split(s, sep)) out.emplace_back(part.begin(), part.end());
  return out;
}

void manifest_path(std::string_view in) {
  auto clean = sync::sanitize_manifest_path(in);
  if (!clean) return;
  const std::string& p = *clean;
  check(!p.empty() && p.front() != '/' && p.back() != '/', "sanitised path has an empty or outer part");
  check(p.find('\\') == std::string::npos && p.find(':') == std::string::npos &&
            p.find('\0') == std::string::npos,
        "sanitised path keeps a separator, colon or NUL");
  for (const auto& part : split(p, '/'))
    check(!part.empty() && part != "." && part != "..", "sanitised path keeps an empty, \".\" or \"..\" part");
  auto again = sync::sanitize_manifest_path(p);
  check(again && *again == p, "sanitising a sanitised path changes it");
}

// The path as a server routes it: escapes decoded once, "\" read as "/", dot segments applied.
std::string routed_path(std::string_view path) {
  std::string decoded = net::percent_decode(path.substr(0, path.find_first_of("?#")));
  for (char& c : decoded)
    if (c == '\\') c = '/';
  std::vector<std::string> out;
  for (auto& seg : split(decoded, '/')) {
    if (seg == ".") continue;
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(seg);
  }
  std::string joined;
  for (std::size_t i = 0; i < out.size(); ++i) joined += (i ? "/" : "") + out[i];
  return joined;
}

void admin_path(std::string_view in) {
  if (!account::admin_path_allowed(in)) return;
  check(in.starts_with(account::kAdminPrefix), "accepted admin path does not start with the prefix");
  check(routed_path(in).starts_with(account::kAdminPrefix), "accepted admin path leaves the prefix once decoded");
  (void)account::admin_method(in);
}

void url_text(std::string_view in) {
  const std::string enc = net::form_encode(in);
  for (unsigned char c : enc)
    check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' || c == '-' ||
              c == '.' || c == '_' || c == '+' || c == '%',
          "form encoding lets a reserved byte through");
  std::string spaces_as_plus(in);
  for (char& c : spaces_as_plus)
    if (c == ' ') c = '+';
  check(net::percent_decode(enc) == spaces_as_plus, "form encoding does not decode back to its text");
  (void)net::normalize_mirror_url(in);
}

void pack_folder(std::string_view in) {
  const std::string name = sync::safe_pack_folder_name(in);
  check(!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
            name.find('\\') == std::string::npos && name.find('\0') == std::string::npos,
        "pack folder name is not one plain name");
  if (game::is_plain_name(in)) check(in.find('/') == std::string_view::npos, "plain name holds a separator");
}

void entry_name(std::string_view in) {
  const auto rel = platform::zip_entry_relative_path(in);
  check(rel.is_relative(), "archive entry path is absolute");
  for (const auto& part : rel) check(part != ".." && part != ".", "archive entry path keeps a dot part");
}

void hash_rules(std::string_view in) {
  // Lists made of the input's own lines.
  const auto lines = split(in, '\n');
  const std::vector<std::string> checked(lines.begin(), lines.begin() + std::min<std::size_t>(lines.size(), 4));
  (void)sync::needs_hash_check(in, checked, checked);
  (void)sync::path_matches_list(lines.empty() ? in : std::string_view(lines.back()), checked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  manifest_path(in);
  admin_path(in);
  url_text(in);
  pack_folder(in);
  entry_name(in);
  hash_rules(in);
  return 0;
}
