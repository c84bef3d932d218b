#pragma once
// The local chat client's rich-presence channel: frames of a little-endian opcode and
// length followed by JSON, over the client's local socket (a Unix socket on Linux, a
// named pipe on Windows).

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vella::platform {

struct DiscordIpcOptions {
  // Each send and each awaited reply gives up after this long.
  std::chrono::milliseconds io_limit{5000};
  // Where to look for the client's socket, in order; empty: discord_ipc_candidates().
  std::function<std::vector<std::filesystem::path>()> candidates;
};

// "discord-ipc-0" to "discord-ipc-9" in $XDG_RUNTIME_DIR, $TMPDIR and "/tmp", and in the
// sandboxed clients' sub-folders of those where they exist.
std::vector<std::filesystem::path> discord_ipc_candidates();

// One connection under one application id. Not thread-safe: one owner.
class DiscordIpc {
 public:
  explicit DiscordIpc(std::string app_id, DiscordIpcOptions options = {});
  ~DiscordIpc();
  DiscordIpc(const DiscordIpc&) = delete;
  DiscordIpc& operator=(const DiscordIpc&) = delete;

  const std::string& app_id() const { return app_id_; }
  bool is_open() const { return fd_ >= 0; }

  // Opens the first socket that accepts and performs the handshake. Sockets of another
  // user (the file's owner or the listening process) are passed over; a handshake reply
  // that is not a frame of a JSON object within the reader's limits fails it.
  bool connect();
  // Sets the activity of this process (null clears it) and waits for the answer.
  bool set_activity(const nlohmann::json& activity);
  bool clear_activity() { return set_activity(nullptr); }
  // Says goodbye (best effort) and closes the socket.
  void close();
  // close(), then connect() with the same application id.
  bool reconnect();

 private:
  bool send_frame(std::uint32_t op, const std::string& payload);
  // The next frame other than a ping (answered on the way); nothing on failure.
  std::optional<std::pair<std::uint32_t, nlohmann::json>> read_reply();
  void drop();

  std::string app_id_;
  DiscordIpcOptions options_;
  int fd_ = -1;
};

}  // namespace vella::platform
