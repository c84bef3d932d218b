/*
 * Fetches a pack's build manifest from the download sources in order, and reads each reply body in
 * one streaming pass. fetch_build_manifest calls ask_source for each source. ask_source caps the
 * body at kMaxManifestBytes and hands it to read_manifest_reply. read_manifest_reply drives the
 * SAX parser with ManifestReader, which tracks the nesting depth and the current root and entry
 * keys, and fills a BuildManifest directly instead of building a generic document. BuildManifest's
 * document constructor writes the document out and goes through the same reader, so both routes
 * read by the same rules.
 */
#include "sync/build_manifest.hpp"

#include "core/app_core.hpp"
#include "core/console.hpp"
#include "core/text.hpp"
#include "net/download_sources.hpp"
#include "net/mirror_table.hpp"
#include "net/rest_client.hpp"
#include "platform/http/api_reply.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <variant>

namespace vella::sync {
namespace {

// Set on each source's request on its own, not on the whole loop in fetch_build_manifest.
constexpr auto kManifestTimeout = std::chrono::seconds{30};

// A list item as a pack-relative path: trimmed, "\\" read as "/", outer "/" removed;
// nothing when empty or when a part is "..".
std::optional<std::string> list_path(std::string s) {
  s = core::trim_ws(s);
  for (char& c : s)
    if (c == '\\') c = '/';
  // An empty or all-slash item has no first non-slash character and yields nothing.
  const auto first = s.find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  // Cuts both outer slash runs at once; e.g. " /mods\x.jar/ " becomes "mods/x.jar".
  s = s.substr(first, s.find_last_not_of('/') - first + 1);
  std::size_t start = 0;
  // Walks every '/'-separated part, the last included: with no further '/', end is the size and
  // start passes it, which ends the loop. Only a part that is exactly ".." refuses the item; empty
  // parts such as in "a//b" are kept.
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string::npos) end = s.size();
    if (std::string_view(s).substr(start, end - start) == "..") return std::nullopt;
    start = end + 1;
  }
  return s;
}

// One source: the document, or the error text for this source.
std::expected<BuildManifest, std::string> ask_source(core::AppCore& core, const std::string& base,
                                                   std::string_view pack_id, std::string_view token) {
  http::Request req;
  req.url = fmt::format("{}/api/client/catalog/packs/{}/files", base, pack_id);
  req.timeout = kManifestTimeout;
  // A mirror the network does not list never sees the account's token.
  if (!token.empty() && net::is_network_host(core, base)) req.headers.emplace_back("Authorization", net::bearer(token));
  req.redirects = http::Redirects::Storage;

  std::string body;
  bool too_large = false;
  // Room for the announced length at once: a large manifest is not copied while it grows.
  req.on_final_headers = [&](long, const http::Headers& headers) {
    for (const auto& [name, value] : headers) {
      if (!core::ascii_iequals(name, "content-length")) continue;
      std::uint64_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec == std::errc() && n <= kMaxManifestBytes) body.reserve(static_cast<std::size_t>(n));
    }
    return true;
  };
  auto resp = core.rest.client->stream(req, [&](std::string_view chunk) {
    // Refusing the chunk aborts the stream; too_large then turns the client's error into the same
    // text an unreadable body gives.
    if (body.size() + chunk.size() > kMaxManifestBytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (!resp) return std::unexpected(too_large ? std::string(http::kDecodeErrorText) : resp.error().text);

  // The body is parsed before the status is looked at, so a refusal can carry its string `error`
  // into the message below; a body that is not JSON reports the decode error whatever the status.
  auto read = read_manifest_reply(body);
  if (!read) return std::unexpected(http::decode_error_text(read.error()));
  // Needs both a 2xx status and an `entries` array; a 2xx reply without one ends with "нет списка
  // файлов" unless it gave a string `error`.
  if (resp->success() && read->has_entries) return std::move(read->manifest);
  return std::unexpected(fmt::format("Сервер не отдал манифест сборки (HTTP {}): {}", resp->status,
                                     read->error.value_or("нет списка файлов")));
}

}  // namespace

// Reads the reply document event by event, keeping only the entries, the two path
// lists and a string `error`. Of a member given twice the last value stays, as in every
// generic document the launcher reads.
class ManifestReader {
 public:
  // Read only after sax_parse returned true and failure stayed unset.
  ManifestReply out;
  // Set only when the reader itself stops the parse (too deep, too many entries); a syntax error
  // leaves it empty.
  std::optional<std::string> failure;

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(json::Value::number_integer_t v) { return scalar(v); }
  bool number_unsigned(json::Value::number_unsigned_t v) { return scalar(v); }
  bool number_float(json::Value::number_float_t v, const json::Value::string_t&) { return scalar(v); }
  bool string(json::Value::string_t& v) { return scalar(std::move(v)); }
  bool binary(json::Value::binary_t&) { return scalar(nullptr); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::Value::string_t& k) {
    // Keys are kept at two levels only: members of the root object and members of an entry object;
    // deeper keys are ignored.
    if (depth_ == 1 && root_object_) top_key_ = std::move(k);
    else if (depth_ == 3 && in_entry_) member_key_ = std::move(k);
    return true;
  }

  // Returning false makes sax_parse return false; the library's message is dropped.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Top { other, entries, checked, forced };
  using Scalar = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;

  BuildManifest& m() { return out.manifest; }
  std::optional<std::vector<std::string>>* list_of(std::string_view key) {
    if (key == "checked_paths") return &m().checked_;
    if (key == "forced_paths") return &m().forced_;
    return nullptr;
  }

  bool add_entry() {
    // The 200001st element, object or not, stops the parse with kTooManyValues.
    if (m().entries_.size() >= kMaxManifestEntries) {
      failure = std::string(json::kTooManyValues);
      return false;
    }
    m().entries_.emplace_back();
    return true;
  }

  // A top-level member's value that is not an array, or any value of `error`.
  void set_top(const Scalar* v) {
    // A later non-array `entries` undoes an earlier array: {"entries":[{}],"entries":1} ends with
    // no entries and has_entries false.
    if (top_key_ == "entries") {
      out.has_entries = false;
      m().entries_.clear();
    } else if (auto* list = list_of(top_key_)) {
      list->reset();
    } else if (top_key_ == "error") {
      // A non-string `error`, an object or array included (v null), clears an earlier string.
      const auto* text = v != nullptr ? std::get_if<std::string>(v) : nullptr;
      out.error = text != nullptr ? std::optional(*text) : std::nullopt;
    }
  }

  // One member of an entry; a value of the wrong type reads as the member's fallback.
  void set_member(const Scalar* v) {
    ManifestEntry& e = m().entries_.back();
    const auto* text = v != nullptr ? std::get_if<std::string>(v) : nullptr;
    if (member_key_ == "path") {
      e.path = text != nullptr ? *text : std::string();
    } else if (member_key_ == "sha256") {
      e.sha256 = text != nullptr ? *text : std::string();
    } else if (member_key_ == "url") {
      e.url = text != nullptr ? *text : std::string();
    } else if (member_key_ == "label") {
      e.label = text != nullptr ? std::optional(*text) : std::nullopt;
    } else if (member_key_ == "about") {
      e.about = text != nullptr ? std::optional(*text) : std::nullopt;
    } else if (member_key_ == "extra") {
      const auto* b = v != nullptr ? std::get_if<bool>(v) : nullptr;
      e.extra = b != nullptr && *b;
    } else if (member_key_ == "bytes") {
      // Only the unsigned alternative counts: the parser reports a non-negative integer as
      // unsigned, so "bytes": 5 gives 5, while -5 and 5.0 give 0.
      const auto* n = v != nullptr ? std::get_if<std::uint64_t>(v) : nullptr;
      e.bytes = n != nullptr ? *n : 0;
    }
  }

  bool scalar(Scalar v) {
    if (depth_ == 1 && root_object_) {
      set_top(&v);
    } else if (depth_ == 2 && top_ == Top::entries) {
      // A scalar element still takes a slot, so entry positions match the array's.
      return add_entry();  // not an object: every member reads as its fallback
    } else if (depth_ == 3 && in_entry_) {
      set_member(&v);
    } else if (depth_ == 2 && (top_ == Top::checked || top_ == Top::forced)) {
      // Non-string items and items list_path refuses are dropped; the list exists from its opening
      // bracket, so [1] yields an empty list, not nothing.
      if (auto* text = std::get_if<std::string>(&v))
        if (auto item = list_path(std::move(*text))) (top_ == Top::checked ? m().checked_ : m().forced_)->push_back(*item);
    }
    return true;
  }

  bool open(bool object) {
    // Checked before the depth grows, so no container is opened past kMaxDepth.
    if (depth_ + 1 > json::kMaxDepth) {
      failure = std::string(json::kTooDeep);
      return false;
    }
    if (depth_ == 0) {
      root_object_ = object;
    } else if (depth_ == 1 && root_object_) {
      top_ = Top::other;
      // Only an array starts the entries or a path list; an object for these keys resets them as a
      // scalar would.
      if (top_key_ == "entries" && !object) {
        out.has_entries = true;
        m().entries_.clear();
        top_ = Top::entries;
      } else if (auto* list = list_of(top_key_); list != nullptr && !object) {
        // Replaces an earlier list of the same key, so the last one stays.
        list->emplace();
        top_ = top_key_ == "checked_paths" ? Top::checked : Top::forced;
      } else {
        set_top(nullptr);
      }
    } else if (depth_ == 2 && top_ == Top::entries) {
      if (!add_entry()) return false;
      // An array element leaves in_entry_ false: its contents are ignored and the entry keeps all
      // fallbacks.
      in_entry_ = object;
    } else if (depth_ == 3 && in_entry_) {
      // An object or array as a member's value reads as that member's fallback.
      set_member(nullptr);
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 2) in_entry_ = false;
    if (depth_ == 1) top_ = Top::other;
    return true;
  }

  std::size_t depth_ = 0;
  bool root_object_ = false;
  bool in_entry_ = false;
  Top top_ = Top::other;
  std::string top_key_, member_key_;
};

// Strict mode (the final true) fails on text after the document. The reply comes back only when
// the parse succeeded and the reader set no failure; otherwise the reader's cause, else "invalid
// JSON".
std::expected<ManifestReply, std::string> read_manifest_reply(std::string_view body) {
  // A byte-order mark is not JSON white space.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("expected value"));
  ManifestReader reader;
  try {
    if (json::Value::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, true) &&
        !reader.failure)
      return std::move(reader.out);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return std::unexpected(reader.failure.value_or("invalid JSON"));
}

BuildManifest::BuildManifest(const json::Value& document) {
  // A document the reader refuses, e.g. one past kMaxManifestEntries, leaves the manifest empty
  // instead of failing.
  if (auto read = read_manifest_reply(json::dump(document))) *this = std::move(read->manifest);
}
std::expected<BuildManifest, std::string> fetch_build_manifest(core::AppCore& core, std::string_view pack_id,
                                                               std::string_view token,
                                                               const net::MirrorTimeouts& timeouts) {
  // Stays empty when choose_download_sources yields no source, so the error text is then empty.
  std::string last_error;
  for (const std::string& base : net::choose_download_sources(core, timeouts)) {
    auto doc = ask_source(core, base, pack_id, token);
    if (doc) return std::move(*doc);
    core::console_error_line("mirror", "manifest from {} failed: {}", base, doc.error());
    net::forget_auto_choice(core.mirror_table, base);
    last_error = std::move(doc.error());
  }
  return std::unexpected(last_error);
}

}  // namespace vella::sync
