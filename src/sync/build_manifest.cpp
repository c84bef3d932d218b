#include "sync/build_manifest.hpp"

#include "core/app_core.hpp"
#include "core/console.hpp"
#include "core/text.hpp"
#include "net/download_sources.hpp"
#include "net/mirror_table.hpp"
#include "net/rest_client.hpp"
#include "platform/http/api_reply.hpp"

#include <fmt/format.h>

#include <chrono>

namespace vella::sync {
namespace {

constexpr auto kManifestTimeout = std::chrono::seconds{30};

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> optional_string(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool has_entries_array(const json::Value& doc) {
  const json::Value* e = member(doc, "entries");
  return e != nullptr && e->is_array();
}

// One source: the document, or the error text for this source.
std::expected<json::Value, std::string> ask_source(core::AppCore& core, const std::string& base,
                                                   std::string_view pack_id, std::string_view token) {
  http::Request req;
  req.url = fmt::format("{}/api/client/catalog/packs/{}/files", base, pack_id);
  req.timeout = kManifestTimeout;
  // A mirror the network does not list never sees the account's token.
  if (!token.empty() && net::is_network_host(core, base)) req.headers.emplace_back("Authorization", net::bearer(token));
  req.redirects = http::Redirects::Storage;

  std::string body;
  bool too_large = false;
  auto resp = core.rest.client->stream(req, [&](std::string_view chunk) {
    if (body.size() + chunk.size() > kMaxManifestBytes) {
      too_large = true;
      return false;
    }
    body.append(chunk);
    return true;
  });
  if (!resp) return std::unexpected(too_large ? std::string(http::kDecodeErrorText) : resp.error().text);

  auto doc = json::parse(body, json::Duplicates::KeepLast, json::kListValues);
  if (!doc) return std::unexpected(http::decode_error_text(doc.error()));
  if (resp->success() && has_entries_array(*doc)) return std::move(*doc);

  const json::Value* err = member(*doc, "error");
  const std::string detail = err != nullptr && err->is_string() ? err->get<std::string>() : "нет списка файлов";
  return std::unexpected(fmt::format("Сервер не отдал манифест сборки (HTTP {}): {}", resp->status, detail));
}

}  // namespace

std::string string_member(const json::Value& object, std::string_view key) {
  return optional_string(object, key).value_or("");
}

std::uint64_t size_member(const json::Value& object, std::string_view key) {
  const json::Value* v = member(object, key);
  if (v == nullptr) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
  }
  return 0;
}

ManifestEntry read_manifest_entry(const json::Value& element) {
  ManifestEntry e;
  e.path = string_member(element, "path");
  e.sha256 = string_member(element, "sha256");
  const json::Value* extra = member(element, "extra");
  e.extra = extra != nullptr && extra->is_boolean() && extra->get<bool>();
  e.bytes = size_member(element, "bytes");
  e.url = string_member(element, "url");
  e.label = optional_string(element, "label");
  e.about = optional_string(element, "about");
  return e;
}

std::vector<ManifestEntry> BuildManifest::entries() const {
  std::vector<ManifestEntry> out;
  const json::Value* list = member(document, "entries");
  if (list == nullptr || !list->is_array()) return out;
  out.reserve(list->size());
  for (const auto& element : *list) out.push_back(read_manifest_entry(element));
  return out;
}

std::expected<BuildManifest, std::string> fetch_build_manifest(core::AppCore& core, std::string_view pack_id,
                                                               std::string_view token,
                                                               const net::MirrorTimeouts& timeouts) {
  std::string last_error;
  for (const std::string& base : net::choose_download_sources(core, timeouts)) {
    auto doc = ask_source(core, base, pack_id, token);
    if (doc) return BuildManifest{std::move(*doc)};
    core::console_error_line("mirror", "manifest from {} failed: {}", base, doc.error());
    net::forget_auto_choice(core.mirror_table, base);
    last_error = std::move(doc.error());
  }
  return std::unexpected(last_error);
}

std::optional<std::vector<std::string>> string_list_field(const json::Value& document, std::string_view key) {
  const json::Value* list = member(document, key);
  if (list == nullptr || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : *list) {
    if (!item.is_string()) continue;
    std::string s = core::trim_ws(item.get_ref<const std::string&>());
    for (char& c : s)
      if (c == '\\') c = '/';
    const auto first = s.find_first_not_of('/');
    if (first == std::string::npos) continue;
    s = s.substr(first, s.find_last_not_of('/') - first + 1);
    bool dotdot = false;
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t end = s.find('/', start);
      if (end == std::string::npos) end = s.size();
      if (std::string_view(s).substr(start, end - start) == "..") dotdot = true;
      start = end + 1;
    }
    if (!dotdot) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vella::sync
