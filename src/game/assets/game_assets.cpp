#include "game/assets/game_assets.hpp"

#include "core/console.hpp"
#include "core/data_folder.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "game/assets/asset_list.hpp"
#include "game/assets/object_download.hpp"
#include "game/folder_roles.hpp"
#include "game/java/java_release.hpp"
#include "platform/path_error.hpp"
#include "game/stage.hpp"
#include "platform/owned_folder.hpp"
#include "platform/http/status_text.hpp"
#include "platform/os_error.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vella::game {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultMeta = "https://piston-meta.mojang.com";
constexpr const char* kDefaultObjects = "https://resources.download.minecraft.net";
// Manifests and indexes are well under a few megabytes.
constexpr std::size_t kMaxDocument = 32u << 20;
constexpr std::size_t kMaxMarker = 4096;

std::string base_from_env(const char* name, const char* fallback) {
  const auto v = core::env_text(name);
  const std::string text = v ? core::trim_ws(*v) : std::string();
  return std::string(core::without_trailing_slashes(text.empty() ? std::string_view(fallback) : text));
}

struct Fetched {
  long status = 0;
  std::string body;
};

// `refusal_body` false: a reply outside 2xx comes back with its status and no body.
std::expected<Fetched, std::string> fetch_document(http::Client& client, const std::string& url,
                                                   const AssetsConfig& cfg, const std::stop_token& stop,
                                                   bool refusal_body = true) {
  http::Request req;
  req.url = url;
  req.headers = {{"User-Agent", kAssetsUserAgent}};
  req.timeout = cfg.request_timeout;
  req.stop = stop;
  req.error_body = refusal_body;
  Fetched out;
  bool too_big = false;
  const auto res = client.stream(req, [&](std::string_view chunk) {
    if (out.body.size() + chunk.size() > kMaxDocument) {
      too_big = true;
      return false;
    }
    out.body.append(chunk);
    return true;
  });
  if (too_big) return std::unexpected(std::string(http::kDecodeErrorText));
  if (!res) return std::unexpected(res.error().text);
  out.status = res->status;
  return out;
}

// Reply bytes as text: a UTF-8 byte-order mark dropped, malformed sequences replaced.
std::string body_text(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  return core::to_valid_utf8(body);
}

const json::Value* text_member(const json::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? &*it : nullptr;
}

struct IndexRef {
  std::string id;
  std::string url;
};

// Manifest -> version record -> assetIndex; none on any failure.
std::optional<IndexRef> resolve_index(http::Client& client, const AssetsConfig& cfg, std::string_view version,
                                      const std::stop_token& stop) {
  auto manifest = fetch_document(client, cfg.meta_url + "/mc/game/version_manifest_v2.json", cfg, stop);
  if (!manifest) return std::nullopt;
  auto m = json::parse(body_text(manifest->body), json::Duplicates::KeepLast);
  if (!m || !m->is_object()) return std::nullopt;
  const auto versions = m->find("versions");
  if (versions == m->end() || !versions->is_array() || versions->empty()) return std::nullopt;
  const json::Value* url = nullptr;
  bool found = false;
  for (const auto& el : *versions) {
    const auto* id = text_member(el, "id");
    if (id && id->get_ref<const std::string&>() == version) {
      url = text_member(el, "url");
      found = true;
      break;
    }
  }
  if (!found || !url) return std::nullopt;
  auto record = fetch_document(client, url->get<std::string>(), cfg, stop);
  if (!record) return std::nullopt;
  auto r = json::parse(body_text(record->body), json::Duplicates::KeepLast);
  if (!r || !r->is_object()) return std::nullopt;
  const auto ai = r->find("assetIndex");
  if (ai == r->end()) return std::nullopt;
  const auto* id = text_member(*ai, "id");
  const auto* index_url = text_member(*ai, "url");
  if (!id || !index_url) return std::nullopt;
  IndexRef ref{id->get<std::string>(), index_url->get<std::string>()};
  // The id names a file: one plain name or nothing.
  if (!is_plain_name(ref.id)) return std::nullopt;
  return ref;
}

// The file's text; none when it cannot be read; a refusal of the folder rule is the error.
std::expected<std::optional<std::string>, std::string> read_small_text(const platform::OwnedFolder& assets,
                                                                       const fs::path& rel, std::size_t limit) {
  auto bytes = assets.read_file(rel, limit);
  if (bytes) return std::move(*bytes);
  if (platform::is_refusal(bytes.error())) return std::unexpected(bytes.error());
  return std::nullopt;
}

// The index stored at `rel`; a system error names the file, a text that does not parse
// comes bare.
std::expected<json::Value, std::string> stored_index(const platform::OwnedFolder& assets, const fs::path& rel) {
  const auto failed = [&](const std::string& error) {
    return std::unexpected(platform::naming_path(assets.path_of(rel), error));
  };
  auto info = assets.target_info(rel);
  if (!info) return failed(info.error());
  if (info->kind != platform::FileKind::regular) return failed(platform::os_error_text(EISDIR));
  if (info->size > kMaxDocument) return failed(platform::os_error_text(EFBIG));
  auto bytes = assets.read_file(rel, kMaxDocument);
  if (!bytes) return failed(bytes.error());
  if (!core::is_valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return json::parse(*bytes, json::Duplicates::KeepLast, json::kListValues);
}

std::expected<json::Value, std::string> downloaded_index(http::Client& client, const AssetsConfig& cfg,
                                                         const IndexRef& ref, const platform::OwnedFolder& assets,
                                                         const fs::path& index_rel, const std::stop_token& stop) {
  // The status is judged before the body: a refusal's body is never read.
  auto doc = fetch_document(client, ref.url, cfg, stop, false);
  if (!doc) return std::unexpected(doc.error());
  if (doc->status < 200 || doc->status > 299) return std::unexpected(http::status_text(doc->status));
  const std::string text = body_text(doc->body);
  auto parsed = json::parse(text, json::Duplicates::KeepLast, json::kListValues);
  if (!parsed) return std::unexpected(parsed.error());  // nothing cached
  if (auto w = assets.write_file(index_rel, text); !w)
    return std::unexpected(platform::naming_path(assets.path_of(index_rel), w.error()));
  return parsed;
}

constexpr const char* kAssetsLockName = ".vq-assets.lock";

// The folders every pass may write in: the top and the indexes.
void sweep_stale_temps(const platform::OwnedFolder& assets) {
  assets.remove_stale_temps(".");
  assets.remove_stale_temps("indexes");
}

// The object folders, before a pass writes objects: a killed pass left its temporary
// files only while objects were missing, so the next pass that fetches removes them.
// Listing all 256 costs a complete folder's pass more than the rest of it.
void sweep_object_temps(const platform::OwnedFolder& assets) {
  for (unsigned i = 0; i < 256; ++i) assets.remove_stale_temps(fmt::format("objects/{:02x}", i));
}

struct FetchedObjects {
  std::size_t failed = 0;
  // The first write the folder rule refused or the system failed: it stopped every
  // worker.
  std::optional<std::string> stopped;
};

// Fetches the list with `parallel` workers within `budget`: how many failed, or the
// refusal or system error that ended the fetch.
FetchedObjects fetch_objects(http::Client& client, const AssetsConfig& cfg, const std::vector<AssetObject>& list,
                              const platform::OwnedFolder& assets, ObjectBudget& budget, platform::EventSink& app,
                              const std::stop_token& outer) {
  const std::size_t n = list.size();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::atomic<std::size_t> failed{0};
  // A refusal or a failed write stops the other workers' transfers as a cancel does.
  std::stop_source stopping;
  const std::stop_callback cancel(outer, [&stopping] { stopping.request_stop(); });
  const std::stop_token stop = stopping.get_token();
  std::mutex stopped_m;
  std::optional<std::string> stopped;
  const auto worker = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      if (i >= n || stop.stop_requested() || budget.spent()) return;
      const AssetObject& object = list[i];
      const std::uint64_t max_bytes = object.size != 0 ? object.size : cfg.max_object;
      if (object.size > cfg.max_object) {
        failed.fetch_add(1);
      } else if (auto placed = download_asset_object(client, cfg.objects_url, object, assets, "objects", max_bytes,
                                                     budget, stop);
                 !placed) {
        {
          std::lock_guard lk(stopped_m);
          if (!stopped) stopped = placed.error();
        }
        stopping.request_stop();
        return;
      } else if (!*placed) {
        failed.fetch_add(1);
      }
      const std::size_t d = finished.fetch_add(1) + 1;
      if (d % 50 == 0 || d == n) send_stage(app, fmt::format("Загрузка ресурсов игры: {}/{}", d, n));
    }
  };
  std::vector<std::jthread> threads;
  const std::size_t want = std::max<std::size_t>(1, std::min(cfg.parallel, n));
  for (std::size_t t = 0; t < want; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (...) {
      break;  // fewer workers; the ones running take the rest
    }
  }
  if (threads.empty()) worker();
  threads.clear();  // joins
  return {failed.load(), std::move(stopped)};
}

// A folder of the assets the game is given, judged before anything is written into it;
// one not there yet is made when first written. One that cannot be opened otherwise (a
// file at its name, a folder the player may not enter) is the error, named.
std::expected<void, std::string> judge_folder(const platform::OwnedFolder& assets, const fs::path& rel) {
  auto held = assets.open_folder(rel);
  if (!held && !platform::is_missing(held.error()))
    return std::unexpected(platform::naming_path(assets.path_of(rel), held.error()));
  return {};
}

platform::RefusalPlace assets_place(const fs::path& assets_dir) {
  return assets_refusal_place(assets_dir.parent_path());
}

// Without the host: the folders, the stored index `id` and every object it lists, judged
// as a pass with the host judges them; a refusal or a system error about one of them is
// the error (an index that is not there or does not parse leaves the game to do without,
// as before).
std::expected<void, std::string> judge_stored_pass(const platform::OwnedFolder& assets, const std::string& id) {
  for (const char* folder : {"indexes", "objects"})
    if (auto judged = judge_folder(assets, folder); !judged) return judged;
  if (!is_plain_name(id)) return {};
  const fs::path index_rel = fs::path("indexes") / (id + ".json");
  auto index = stored_index(assets, index_rel);
  if (!index) {
    if (platform::is_missing(index.error()) || !assets_error_ends_start(index.error())) return {};
    return std::unexpected(index.error());
  }
  auto listed = list_missing_assets(assets, std::move(*index));
  if (!listed) return std::unexpected(listed.error());
  return {};
}

}  // namespace

bool assets_error_ends_start(std::string_view error) {
  // Every system error of the pass comes after the path it is about; no other text of it
  // begins with "/".
  return platform::is_refusal(error) || error.starts_with('/');
}

AssetsConfig AssetsConfig::from_env() {
  AssetsConfig c;
  c.meta_url = base_from_env("VELLA_GAME_META_URL", kDefaultMeta);
  c.objects_url = base_from_env("VELLA_GAME_OBJECTS_URL", kDefaultObjects);
  return c;
}

std::expected<std::string, std::string> download_game_assets(platform::EventSink& app, const fs::path& assets_dir,
                                                             std::string_view game_version, std::stop_token stop) {
  return download_game_assets_with(AssetsConfig::from_env(), app, assets_dir, game_version, std::move(stop));
}

std::expected<std::string, std::string> download_game_assets_with(const AssetsConfig& cfg, platform::EventSink& app,
                                                             const fs::path& assets_dir, std::string_view game_version,
                                                             std::stop_token stop) {
  const auto aborted = [] { return std::unexpected(std::string(http::kAbortedText)); };
  // The version names the marker file: only a plain name gets one.
  const std::string marker_name = ".index-" + std::string(game_version);
  const bool marker = is_plain_name(marker_name);

  auto client = http::Client::create(cfg.client);
  const auto ref = resolve_index(*client, cfg, game_version, stop);
  if (stop.stop_requested()) return aborted();
  if (!ref) {
    if (marker) {
      // Read through the folder as every other file of it; nothing is made here.
      auto assets = platform::OwnedFolder::open(assets_dir, false, platform::FolderLinks::followed,
                                                platform::FolderReader::game, assets_place(assets_dir));
      if (!assets && platform::is_refusal(assets.error())) return std::unexpected(assets.error());
      if (assets) {
        auto text = read_small_text(*assets, marker_name, kMaxMarker);
        if (!text) return std::unexpected(text.error());
        if (*text) {
          std::string id = core::trim_ws(**text);
          // The game is given the marker's index and reads what it lists from here: all
          // of it judged as a pass with the host judges it.
          if (auto judged = judge_stored_pass(*assets, id); !judged) return std::unexpected(judged.error());
          return id;
        }
      }
    }
    return std::unexpected(std::string(kAssetsOfflineText));
  }

  // Every write lands inside the assets folder or a folder the player linked there
  // (objects on a bigger disk).
  auto assets = platform::OwnedFolder::open(assets_dir, true, platform::FolderLinks::followed,
                                           platform::FolderReader::game, assets_place(assets_dir));
  if (!assets) return std::unexpected(platform::naming_path(assets_dir, assets.error()));
  // One pass at a time over the folder, whichever launcher process runs it, so the
  // temporary files a killed pass left can go.
  auto lock = platform::FolderLock::acquire(
      *assets, kAssetsLockName, [&] { return stop.stop_requested(); }, http::kAbortedText);
  if (!lock) {
    if (stop.stop_requested()) return aborted();
    return std::unexpected(platform::naming_path(assets_dir, lock.error()));
  }
  sweep_stale_temps(*assets);
  if (auto made = assets->make_dirs("indexes"); !made)
    return std::unexpected(platform::naming_path(assets->path_of("indexes"), made.error()));
  // Nothing is fetched into a folder the game may not be given.
  for (const char* folder : {"indexes", "objects"})
    if (auto judged = judge_folder(*assets, folder); !judged) return std::unexpected(judged.error());
  const fs::path index_rel = fs::path("indexes") / (ref->id + ".json");
  const auto stored = assets->info(index_rel);
  if (!stored && platform::is_refusal(stored.error())) return std::unexpected(stored.error());
  auto index = stored ? stored_index(*assets, index_rel)
                      : downloaded_index(*client, cfg, *ref, *assets, index_rel, stop);
  if (!index) return std::unexpected(index.error());

  const auto listed = list_missing_assets(*assets, std::move(*index));
  if (stop.stop_requested()) return aborted();
  if (!listed) return std::unexpected(listed.error());
  const auto& missing = *listed;

  ObjectBudget budget{cfg.pass_budget};
  std::uint64_t announced = 0;
  for (const auto& o : missing)
    if (o.size <= cfg.max_object) announced += o.size;  // each at most max_object: no overflow
  if (announced > budget.total) return std::unexpected(std::string(kAssetsTooLargeText));

  if (!missing.empty()) {
    sweep_object_temps(*assets);
    send_stage(app, fmt::format("Загрузка ресурсов игры: 0/{}", missing.size()));
    const auto fetched = fetch_objects(*client, cfg, missing, *assets, budget, app, stop);
    if (stop.stop_requested()) return aborted();
    if (fetched.stopped) return std::unexpected(*fetched.stopped);
    if (budget.used.load() > budget.total) return std::unexpected(std::string(kAssetsTooLargeText));
    if (fetched.failed > 0) core::console_error_line("assets", "{} objects failed to download", fetched.failed);
  }
  // Rewritten only when it changes: a launch on a complete folder writes nothing. One
  // the rule refuses is replaced (the new file is the player's), never read.
  if (marker) {
    const auto text = read_small_text(*assets, marker_name, kMaxMarker);
    if (!text || *text != ref->id) (void)assets->write_file(marker_name, ref->id);
  }
  return ref->id;
}

}  // namespace vella::game
