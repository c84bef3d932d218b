#pragma once
// The Java runtime a pack needs: found ready on disk, moved from the older place, or
// fetched (release service, else the pinned build), checked, unpacked and marked.
//
// Called by the launch as
//   std::expected<std::filesystem::path, JavaError>
//   ensure_java_runtime(platform::EventSink& app, std::string_view game_version,
//                       const std::filesystem::path& runtime_base, std::stop_token stop);
// with runtime_base = install root / "assets".
//
// Result: the path of a runnable "bin/java" of a ready "jre-{N}" in runtime_base, or
// the page's error text with whether a network request failed (JavaError::network):
//   "Не удалось скачать Java {N}: {last source's error}"   every source failed; a source's
//       error is the HTTP client's text, "HTTP {code} {reason}", "Архив Java слишком велик",
//       "Архив Java получен не полностью" (a cut body) or
//       "Контрольная сумма архива Java не совпадает" (wrong digest)           network
//   the unpacking's own text unchanged (see platform/archive/extract.hpp): network when
//       the archive is at fault (fetched again next time), else local; a system error
//       writing the runtime names the entry's path: "{path}: {system error}"
//   "После распаковки Java {N} исполняемый файл java.exe не найден"          network
//   local, naming the folder or file: "{path}: {system error}" (the base, also for a
//       lock file that cannot be made; the runtime folder; the archive's file while it is
//       written), the lock's own texts ("{path}: a folder with files in it stands where
//       the lock file goes; move it away"), platform::runtime_unchecked_text for a
//       runtime whose walk cannot finish
//   "background task failed"                             the unpacking job could not start
//   "request aborted"                                    `stop` was requested (see below)
//   a refusal of the folder rule, whole ("refused: …")   the base, the runtime folder or
//       anything in it: a runtime is judged whole before it is answered, ready or freshly
//       unpacked, and a refused one (or one that cannot be checked) is never emptied,
//       downloaded or unpacked into
//
// Progress: "game:stage" events (one JSON string each) through `app`:
//   "Поиск Java {N}...", then per source "Загрузка Java {N} (0%)..." and
//   "Загрузка Java {N}: {P}% ({R}/{T} МБ)" (at most one per whole percent, at most 10 a
//   second), then "Распаковка Java {N}...". A ready runtime sends none.
// Console lines "[java] …" go to standard output while console logging is on.
//
// Cancel: the function itself never reads cancel_requested. The launch's cancel race
// requests `stop`; the call then returns "request aborted" within about 100 ms: an
// open download is dropped, no marker is written. An unpacking that has begun stops at
// its next entry or block on its own thread, removes what it wrote and the archive, and
// keeps the runtime folder until then; the next call for the same folder waits for it.
// A failed unpacking cleans up the same way. Calls for one folder run one at a time (a
// second waits, then finds the first one's runtime ready).
//
// Blocking: runs on the caller's thread (a task thread of the launch).

#include "game/java/java_release.hpp"
#include "platform/archive/extract.hpp"
#include "platform/http/http_client.hpp"
#include "platform/window.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vella::game {

// What a runtime's download brought when it is no archive at all: a page in its place,
// most often a network's sign-in page or a proxy's. {} is the major.
inline constexpr std::string_view kNotARuntimeText =
    "скачанный файл Java {} — не архив среды выполнения, а что-то другое: возможно, сеть требует входа "
    "(страница авторизации Wi‑Fi) или прокси";

// A failed provisioning: the text, and whether a request over the network failed (the
// only case the player is asked to check the connection).
struct JavaError {
  std::string text;
  bool network = false;

  bool operator==(const JavaError&) const = default;
};

// What a provisioning uses besides its arguments; from_env() is the launcher's own.
struct JavaConfig {
  JavaEndpoints endpoints;
  // The pinned build of a major (default: pinned_java_release with `endpoints`).
  std::function<JavaRelease(std::uint32_t major)> pinned;
  // Where earlier versions kept the runtimes (default: runtime_root()).
  std::filesystem::path old_root;
  std::chrono::milliseconds query_timeout{10'000};
  // The archive download's client (its speed floor among its settings).
  http::ClientSettings download_client{};
  // What an unpacked runtime may take.
  platform::UnpackLimits unpack{};

  static JavaConfig from_env();
};

std::expected<std::filesystem::path, JavaError> ensure_java_runtime(platform::EventSink& app,
                                                                      std::string_view game_version,
                                                                      const std::filesystem::path& runtime_base,
                                                                      std::stop_token stop = {});

// The launch's injection point; `EnsureJavaRuntime f = game::ensure_java_runtime;`
using EnsureJavaRuntime = std::function<std::expected<std::filesystem::path, JavaError>(
    platform::EventSink& app, std::string_view game_version, const std::filesystem::path& runtime_base,
    std::stop_token stop)>;

std::expected<std::filesystem::path, JavaError> ensure_java_runtime_with(const JavaConfig& config,
                                                                      platform::EventSink& app,
                                                                      std::string_view game_version,
                                                                      const std::filesystem::path& runtime_base,
                                                                      std::stop_token stop = {});

}  // namespace vella::game
