#include "net/download_sources.hpp"

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "net/mirror_probe.hpp"
#include "net/mirror_table.hpp"

#include <algorithm>

namespace vella::net {
namespace {

constexpr auto kAutoChoiceFreshFor = std::chrono::seconds{300};

void append_new(std::vector<std::string>& list, const std::string& url) {
  if (std::ranges::find(list, url) == list.end()) list.push_back(url);
}

bool has_other_than_primary(const MirrorState& table) {
  return std::ranges::any_of(table.mirrors, [&](const MirrorEntry& e) { return e.url != table.primary_url; });
}

}  // namespace

std::vector<std::string> order_download_sources(const MirrorState& table, const std::string& chosen) {
  if (!has_other_than_primary(table)) return {table.primary_url};
  std::vector<std::string> list;
  if (chosen != table.primary_url) list.push_back(chosen);
  for (const auto& e : table.mirrors)
    if (e.url != table.primary_url) append_new(list, e.url);
  append_new(list, table.primary_url);
  return list;
}

std::vector<std::string> choose_download_sources(core::AppCore& core, const MirrorTimeouts& timeouts) {
  MirrorState& table = core.mirror_table;
  const std::string stored = core::load_prefs(core).download_mirror;

  std::vector<std::string> api = {core.rest.base};
  api.insert(api.end(), core.rest.candidates.begin(), core.rest.candidates.end());
  set_mirror_api_bases(table, api);

  const std::string preference = normalize_mirror_url(stored);
  std::string chosen;
  if (!preference.empty() && preference != table.primary_url) {
    chosen = preference;
  } else if (table.auto_choice && std::chrono::duration_cast<std::chrono::seconds>(
                                      core.now() - table.auto_choice->probed_at) < kAutoChoiceFreshFor) {
    chosen = table.auto_choice->url;
  } else {
    refresh_mirror_list(table, core.rest.client, /*force=*/false, core.now, timeouts);
    if (has_other_than_primary(table)) {
      (void)probe_mirrors(table, core.rest.client, core.now, timeouts);
      if (table.auto_choice) {
        chosen = table.auto_choice->url;
      } else {
        for (const auto& e : table.mirrors)
          if (e.url != table.primary_url) {
            chosen = e.url;
            break;
          }
      }
    } else {
      chosen = table.primary_url;
    }
  }

  std::vector<std::string> list = order_download_sources(table, chosen);
  append_new(list, core.rest.base);
  for (const auto& c : core.rest.candidates) append_new(list, c);
  return list;
}

bool is_network_host(const core::AppCore& core, const std::string& source) {
  const std::string url = normalize_mirror_url(source);
  if (url == core.mirror_table.primary_url || url == normalize_mirror_url(core.rest.base)) return true;
  if (std::ranges::any_of(core.rest.candidates, [&](const std::string& c) { return normalize_mirror_url(c) == url; }))
    return true;
  return std::ranges::any_of(core.mirror_table.mirrors,
                             [&](const MirrorEntry& e) { return e.listed_by_network && e.url == url; });
}

}  // namespace vella::net
