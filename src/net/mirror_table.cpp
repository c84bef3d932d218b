#include "net/mirror_table.hpp"

#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/file_replace.hpp"

#include <algorithm>

namespace vella::net {
namespace {

constexpr auto kRefreshEvery = std::chrono::seconds{600};

// A member as trimmed text; nothing when it is missing or not a string.
std::optional<std::string> trimmed_string(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return core::trim_ws(it->get_ref<const std::string&>());
}

bool is_mirror_list(const nlohmann::json& v) {
  if (!v.is_object()) return false;
  auto hosts = v.find("hosts");
  return hosts != v.end() && hosts->is_array();
}

}  // namespace

std::string normalize_mirror_url(std::string_view text) {
  const std::string trimmed = core::trim_ws(text);
  std::string_view s = core::without_trailing_slashes(trimmed);
  constexpr std::string_view kDownload = "/download";
  if (s.ends_with(kDownload)) s.remove_suffix(kDownload.size());
  return std::string(core::without_trailing_slashes(s));
}

void add_mirror(MirrorState& table, std::string_view address, std::optional<std::string> name,
                std::string country, std::string zone) {
  std::string url = normalize_mirror_url(address);
  if (!core::has_web_scheme(url)) return;
  if (std::ranges::any_of(table.mirrors, [&](const MirrorEntry& e) { return e.url == url; })) return;
  if (!name) {
    std::string_view rest = url;
    rest.remove_prefix(rest.find("://") + 3);
    if (auto second = rest.find("://"); second != std::string_view::npos) rest = rest.substr(0, second);
    name = std::string(rest);
  }
  table.mirrors.push_back({std::move(url), std::move(*name), std::move(country), std::move(zone)});
}

void apply_mirror_env(MirrorState& table) {
  auto value = core::env_text("VELLA_MIRRORS");
  if (!value) return;
  for (const auto piece : core::split_commas(*value)) add_mirror(table, piece, std::nullopt, "", "");
}

MirrorState build_mirror_state(std::string_view api_base) {
  MirrorState table;
  table.primary_url = normalize_mirror_url(api_base);
  table.mirrors.push_back({table.primary_url, std::string(kPrimaryMirrorName), "", ""});
  apply_mirror_env(table);
  return table;
}

void load_mirror_cache(MirrorState& table, const std::filesystem::path& path) {
  if (auto text = platform::read_whole_file(path))
    if (auto value = json::parse(*text, json::Duplicates::KeepLast)) apply_mirror_list(table, *value);
  table.cache_path = path;
}

void apply_mirror_list(MirrorState& table, const nlohmann::json& reply) {
  if (!is_mirror_list(reply)) return;

  const nlohmann::json primary = reply.contains("primary") ? reply.at("primary") : nlohmann::json();
  std::string name = trimmed_string(primary, "name").value_or("");
  if (name.empty()) name = std::string(kPrimaryMirrorName);
  std::string country = trimmed_string(primary, "country").value_or("");

  table.mirrors.clear();
  table.mirrors.push_back({table.primary_url, std::move(name), std::move(country), ""});
  apply_mirror_env(table);

  for (const auto& item : reply.at("hosts")) {
    auto url = trimmed_string(item, "url");
    if (!url || url->empty()) continue;
    auto host_name = trimmed_string(item, "name");
    if (host_name && host_name->empty()) host_name.reset();
    add_mirror(table, *url, std::move(host_name), trimmed_string(item, "country").value_or(""),
               trimmed_string(item, "zone").value_or(""));
    const std::string listed = normalize_mirror_url(*url);
    for (auto& e : table.mirrors)
      if (e.url == listed) e.listed_by_network = true;
  }

  if (table.auto_choice &&
      std::ranges::none_of(table.mirrors, [&](const MirrorEntry& e) { return e.url == table.auto_choice->url; }))
    table.auto_choice.reset();
}

void set_mirror_api_bases(MirrorState& table, const std::vector<std::string>& bases) {
  table.api_bases.clear();
  for (const auto& b : bases) table.api_bases.push_back(normalize_mirror_url(b));
}

void refresh_mirror_list(MirrorState& table, const http::ClientPtr& client, bool force, const core::NowFn& now,
                         const MirrorTimeouts& timeouts) {
  if (!force && table.refreshed_at &&
      std::chrono::duration_cast<std::chrono::seconds>(now() - *table.refreshed_at) < kRefreshEvery)
    return;

  std::vector<std::string> sources{table.primary_url};
  for (const auto& b : table.api_bases)
    if (b != table.primary_url) sources.push_back(b);

  for (const auto& source : sources) {
    if (!client) break;
    http::Request req;
    req.url = source + "/api/client/net/mirrors";
    req.timeout = timeouts.list;
    auto resp = client->send(req);  // the status is not looked at
    if (!resp) continue;
    auto value = json::parse(resp->body, json::Duplicates::KeepLast);
    if (!value || !is_mirror_list(*value)) continue;

    table.refreshed_at = now();
    if (table.cache_path)
      (void)platform::replace_file(*table.cache_path,
                                   value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    apply_mirror_list(table, *value);
    return;
  }
  const std::size_t known = table.mirrors.empty() ? 0 : table.mirrors.size() - 1;
  core::console_line("mirror", "cdn-nodes unavailable, using {} known mirror(s)", known);
}

void forget_auto_choice(MirrorState& table, std::string_view failed_url) {
  if (table.auto_choice && table.auto_choice->url == failed_url) table.auto_choice.reset();
}

}  // namespace vella::net
