/*
 * Turns a build manifest and the page's fingerprint into lists of files to download, delete,
 * switch off and switch back on, and writes that plan as the page's reply. plan_build first brings
 * the page's lists to their own normal forms, then decides each manifest entry, then walks the
 * fingerprint for local files to delete. Switched-off optional files sit under the .optional_off/
 * prefix, which both the restore test and the prune depend on.
 */
#include "sync/build_plan.hpp"

#include "core/text.hpp"
#include "sync/manifest_path.hpp"
#include "sync/path_rules.hpp"

#include <unordered_set>

namespace vella::sync {
namespace {

constexpr std::string_view kOffPrefix = ".optional_off/";

void backslashes_to_slashes(std::string& s) {
  for (char& c : s)
    if (c == '\\') c = '/';
}

// Each list of the page has its own normal form; they differ on purpose.

// Enabled optional paths: "\" read as "/", leading "/" removed; nothing else.
std::string enabled_form(std::string s) {
  backslashes_to_slashes(s);
  // With no first non-slash, min clamps npos to the size and gives ""; trailing slashes and white
  // space stay.
  return s.substr(std::min(s.size(), s.find_first_not_of('/')));
}

// Forced paths from the page: trimmed, "\" read as "/", "/" removed at both ends.
std::string forced_form(std::string_view raw) {
  std::string s = core::trim_ws(raw);
  backslashes_to_slashes(s);
  const auto b = s.find_first_not_of('/');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of('/') - b + 1);
}

// Local keys: leading "/" run, then the "\" run it uncovers, then "\" read as "/".
std::string local_key_form(std::string_view k) {
  k.remove_prefix(std::min(k.size(), k.find_first_not_of('/')));
  // The slash run goes before the backslash run: "/\mods\a.jar" becomes "mods/a.jar", but "\/a"
  // becomes "/a".
  k.remove_prefix(std::min(k.size(), k.find_first_not_of('\\')));
  std::string s(k);
  backslashes_to_slashes(s);
  return s;
}

FetchItem fetch_item(const std::string& p, const ManifestEntry& e) { return FetchItem{p, e.sha256, e.bytes, e.url}; }

}  // namespace

BuildPlan plan_build(const BuildManifest& manifest, const PlanInputs& in) {
  const auto& known = in.known_hashes;

  std::unordered_set<std::string> enabled;
  for (const auto& item : in.enabled_optional) enabled.insert(enabled_form(item));

  std::vector<std::string> forced = manifest.forced_paths().value_or(std::vector<std::string>{});
  for (const auto& item : in.force_update)
    if (std::string f = forced_form(item); !f.empty()) forced.push_back(std::move(f));

  std::vector<std::string> checked = manifest.checked_paths().value_or(std::vector<std::string>{});
  // The page's checked paths are appended as sent, with no normal form.
  checked.insert(checked.end(), in.checked_paths.begin(), in.checked_paths.end());

  BuildPlan plan;
  std::unordered_set<std::string> optional_set, wanted;
  for (const ManifestEntry& e : manifest.entries()) {
    const auto normal = sanitize_manifest_path(e.path);
    if (!normal) continue;
    const std::string& p = *normal;
    if (e.extra) {
      optional_set.insert(p);
      if (enabled.contains(p)) {
        wanted.insert(p);
        // An enabled optional file whose digest already matches needs nothing; one matching only
        // under .optional_off/ is restored instead of downloaded.
        if (hash_matches_known(known, e.sha256, p)) continue;
        if (hash_matches_known(known, e.sha256, std::string(kOffPrefix) + p))
          plan.restore.push_back(p);
        else
          plan.download.push_back(fetch_item(p, e));
      } else if (known.contains(p)) {
        // A switched-off optional file is disabled only when the fingerprint has it under its
        // plain path.
        plan.disable.push_back(p);
      }
      continue;
    }
    wanted.insert(p);
    // Outside the checked and forced paths a present file is kept without a digest check; only a
    // missing one is downloaded.
    if (needs_hash_check(p, checked, forced)) {
      if (!hash_matches_known(known, e.sha256, p)) plan.download.push_back(fetch_item(p, e));
    } else if (!known.contains(p)) {
      plan.download.push_back(fetch_item(p, e));
    }
  }

  const auto kept = [&](const std::string& path) {
    return path.starts_with(kOffPrefix) || optional_set.contains(path) || wanted.contains(path);
  };
  for (const auto& [key, digest] : known) {
    std::string n = local_key_form(key);
    // The prune acts on the sanitised form: a key like "mods//a.jar" must not delete "mods/a.jar".
    const auto pruned = sanitize_manifest_path(n);
    // Switched-off copies, optional files and wanted files stay, whichever of the two key forms
    // matches.
    if (kept(n) || (pruned && kept(*pruned))) continue;
    // Only paths needing a hash check are removed, in the map's sorted key order; the local form
    // is pushed, not the sanitised one.
    if (needs_hash_check(n, checked, forced)) plan.remove.push_back(std::move(n));
  }
  return plan;
}

json::Value fetch_item_json(FetchItem&& item) {
  json::Value out = json::Value::object();
  // "h" and "p" take copies before path and sha256 move out of the item; after the moves they
  // would read moved-from strings.
  out["h"] = item.sha256;
  out["p"] = item.path;
  out["path"] = std::move(item.path);
  out["sha256"] = std::move(item.sha256);
  out["size"] = item.size;
  out["url"] = std::move(item.url);
  return out;
}

json::Value build_plan_json(BuildPlan plan) {
  json::Value download = json::Value::array();
  download.get_ref<json::Value::array_t&>().reserve(plan.download.size());
  for (auto& item : plan.download) download.push_back(fetch_item_json(std::move(item)));
  // Frees the emptied items before the reply object is built.
  plan.download = {};
  return json::Value{{"delete", std::move(plan.remove)}, {"disable", std::move(plan.disable)},
                     {"download", std::move(download)}, {"restore", std::move(plan.restore)}};
}

}  // namespace vella::sync
