#pragma once
// The game's shared assets: the asset index of a game version and every object it
// lists, in install root / "assets".
//
// Called by the launch as
//   std::expected<std::string, std::string>
//   download_game_assets(platform::EventSink& app, const std::filesystem::path& assets_dir,
//                        std::string_view game_version, std::stop_token stop);
//
// Result: the asset index id (for "--assetIndex"), or an error text. The launch starts
// no game past one assets_error_ends_start tells (a refusal, a system error about the
// assets folder); any other it only logs, and the game starts with its version as the
// index id.
//   Errors that end the start:
//   - a refusal of the folder rule, whole: the assets folder, "indexes" or "objects"
//     (judged before anything is fetched into them), a folder on the way to an object,
//     the index, the marker, an object itself, or an object's write;
//   - "{path}: {system error}" (ENOSPC, EDQUOT, EIO, EROFS, EACCES, ENOTDIR, EEXIST, ...)
//     about a path of the assets folder: the folder (also for its lock), "indexes" or
//     "objects" (made, or opened to be judged), the index file (read, or written after
//     its download), an object's temporary file (made, written or committed; named by
//     the object's path).
//   A refusal or system error met writing an object stops every download of the pass at
//   once, and nothing it wrote is left: no part of an object, no marker.
//   Errors the game starts past:
//   - "Не удалось получить список ресурсов игры (нет связи с серверами Mojang)": the
//     metadata host gave no usable index and no ".index-{version}" marker is there;
//   - the JSON parser's text (a stored or downloaded index that does not parse), the
//     HTTP client's text or "HTTP {code} {reason}" (the index download),
//     kAssetsTooLargeText.
//   "request aborted": `stop` was requested.
//
// Steps: version manifest "{meta}/mc/game/version_manifest_v2.json" -> the version's
// record -> "assetIndex" id and url. When that fails, the marker ".index-{version}" of
// the last good pass answers (nothing fetched; "indexes", "objects", the stored index and
// every object it lists judged as a pass with the host judges them, a refusal or a
// system error about one of them the error). The index is kept as indexes/{id}.json,
// written only after a 2xx reply that parses; the id must be one plain name and each
// object's hash 40 lower-case hex digits. Missing objects (absent, or a length none of
// its non-zero "size"s gives) are fetched once per hash from "{objects}/{h2}/{hash}", 24
// at a time, 3 attempts each, each checked against its SHA-1 before it is renamed from
// ".part" into place. Objects that fail over the network (the client's error, a status,
// a wrong SHA-1) are counted; the pass still succeeds. An object whose size is over
// `max_object` is not asked for (it counts as failed); a body is cut at its largest
// size, else at `max_object`.
// Objects whose sizes add up past `pass_budget`, or bodies that go past it, fail the
// pass with kAssetsTooLargeText (no marker).
//
// Progress: "game:stage" texts "Загрузка ресурсов игры: {d}/{n}" for d = 0, every
// multiple of 50 and n; none when nothing is missing. While console logging is on, each
// object whose attempts all failed gets one line on standard error,
// "[assets] {hash} failed after 3 attempts: {last failure}", and the pass a count,
// "[assets] {k} objects failed to download".
//
// Cancel: never reads cancel_requested; `stop` ends every object transfer within about
// 100 ms, the workers are joined, and no marker is written. Blocking, on the caller's
// thread plus its own download threads.

#include "platform/http/http_client.hpp"
#include "platform/window.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vella::game {

struct AssetsConfig {
  std::string meta_url;     // VELLA_GAME_META_URL, no trailing "/"
  std::string objects_url;  // VELLA_GAME_OBJECTS_URL, no trailing "/"
  // Limit of each request for the index and the records leading to it; objects have
  // none but the client's speed floor.
  std::chrono::milliseconds request_timeout{60'000};
  http::ClientSettings client{};
  std::size_t parallel = 24;
  // The largest real object is under 100 MB; an index that names a larger one, or a
  // body past this, is not believed.
  std::uint64_t max_object = std::uint64_t{256} << 20;
  // What one pass may download in all: a whole version's objects are under 1 GB.
  std::uint64_t pass_budget = std::uint64_t{3} << 30;

  static AssetsConfig from_env();
};

inline constexpr const char* kAssetsOfflineText =
    "Не удалось получить список ресурсов игры (нет связи с серверами Mojang)";

inline constexpr const char* kAssetsTooLargeText = "Ресурсы игры больше допустимого объёма";

// Whether an error of download_game_assets ends the start: a refusal of the folder rule,
// or a system error about a path of the assets folder.
bool assets_error_ends_start(std::string_view error);

std::expected<std::string, std::string> download_game_assets(platform::EventSink& app,
                                                             const std::filesystem::path& assets_dir,
                                                             std::string_view game_version,
                                                             std::stop_token stop = {});

// The launch's injection point; `DownloadGameAssets f = game::download_game_assets;`
using DownloadGameAssets = std::function<std::expected<std::string, std::string>(
    platform::EventSink& app, const std::filesystem::path& assets_dir, std::string_view game_version,
    std::stop_token stop)>;

std::expected<std::string, std::string> download_game_assets_with(const AssetsConfig& config, platform::EventSink& app,
                                                             const std::filesystem::path& assets_dir,
                                                             std::string_view game_version,
                                                             std::stop_token stop = {});

}  // namespace vella::game
