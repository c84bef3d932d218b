#pragma once
// Downloading a Java archive from one source into the runtime folder, checked against
// the reply's Content-Length and the release's digest.

#include "game/java/java_release.hpp"
#include "platform/http/http_client.hpp"
#include "platform/owned_folder.hpp"
#include "platform/window.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace vella::game {

inline constexpr const char* kJavaUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Vellaquint-Launcher";

struct SourceOutcome {
  bool ok = false;
  bool aborted = false;
  // This source's error for "last error"; none leaves it as it was (an empty body).
  std::optional<std::string> error;
  // The folder rule refused the archive's file: `error` is that refusal, and it ends the
  // provisioning as itself (no other source is tried into the folder).
  bool refused = false;
  // The runtime folder or the archive's file failed (not the transfer): `error` names it
  // with the system's text, and it ends the provisioning as itself, as a refusal does.
  bool local = false;
};

// One source: "Загрузка Java {N} (0%)...", GET, stream into a temporary file of the
// runtime folder with progress stages; only a whole, checked archive takes the name
// `name` there. No clock on the whole download: the client's speed floor ends a
// source that stalls or trickles, however long an honest one takes.
SourceOutcome fetch_java_archive(http::Client& client, const std::string& url, const JavaRelease& release,
                                 const platform::OwnedFolder& folder, const std::string& name, std::uint32_t major,
                                 platform::EventSink& app, std::stop_token stop);

// "Загрузка Java 21: 37% (21.6/58.2 МБ)".
std::string java_progress_text(std::uint32_t major, std::uint64_t received, std::uint64_t total);

}  // namespace vella::game
