#pragma once
// Download and verification of an offered launcher build into a file beside the
// running executable.

#include "platform/self_update.hpp"
#include "upkeep/update_key.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vella::upkeep {

// What the page passes back from the offer.
struct UpdateRequest {
  std::string api_base;
  std::string source_url;
  std::optional<std::string> expected_sha256;
  std::optional<std::string> signature;
};

// Receives the "app:update" texts in order.
using UpdateProgressFn = std::function<void(const std::string& text)>;

struct UpdateLimits {
  // No clock on the whole download: the client's speed floor (its window here) ends a
  // source that stalls or trickles, however long an honest one takes.
  std::chrono::milliseconds slow_window{30000};
  // A launcher build is about 60 MB; a body past a few times that is no build of it.
  // A longer announced length fails before the body, a longer body when it passes this.
  std::uint64_t max_bytes = std::uint64_t{256} << 20;
};

inline constexpr std::string_view kConnectingText = "Подключение к серверу... 0% (0.0/0.0 МБ)";
inline constexpr std::string_view kInstallingText = "Установка обновления... 100%";
std::string download_progress_text(std::uint64_t received, std::uint64_t expected);

// "VellaquintLauncher_update_{pid}.tmp" beside the executable.
std::filesystem::path update_download_path(const std::filesystem::path& exe, int pid);

// A verified build in its temporary file, held until this goes so that the start-up
// sweep of another launcher leaves it alone until the swap.
struct VerifiedUpdate {
  std::filesystem::path path;
  platform::DownloadFile hold;
};

// Checks the digest and the address, downloads into the temporary file, reads it back
// in pieces and checks digest, signature and executable header. Answers the temporary
// file, ready to be swapped in; the error is the page's text, and the temporary file
// is gone by then. `exe` is the running executable's path or the system's text of why
// it is unknown.
std::expected<VerifiedUpdate, std::string> fetch_verified_update(
    const UpdateRequest& request, const std::expected<std::filesystem::path, std::string>& exe, int pid,
    const UpdateTrust& trust, const UpdateProgressFn& progress, const UpdateLimits& limits = {});

}  // namespace vella::upkeep
