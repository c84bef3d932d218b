#pragma once
// The one thread that talks to the local chat client. Messages are handed over without
// waiting; the worker acts on the newest one only and absorbs every failure.

#include "platform/discord_ipc.hpp"
#include "upkeep/presence_message.hpp"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

namespace vella::upkeep {

// A hand-over slot that keeps only the newest message: what the worker has not taken
// yet is replaced, so a burst of screen changes costs one exchange with the client.
class PresenceChannel {
 public:
  void send(PresenceMessage m);
  // Waits for a message; nothing once the channel is closed.
  std::optional<PresenceMessage> receive();
  void close();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<PresenceMessage> pending_;
  bool closed_ = false;
};

// The activity the chat client is given for a request: details, state and the start
// time only when present, the assets part always (each image with its text only when
// the image is named), buttons only when there are some.
nlohmann::json build_activity(const PresenceRequest& r);

// The thread "discord-rpc", started by the first send. Destroying the worker closes
// the channel and joins the thread (tests); the process-wide one is never destroyed.
class PresenceWorker {
 public:
  explicit PresenceWorker(platform::DiscordIpcOptions ipc = {});
  ~PresenceWorker();
  PresenceWorker(const PresenceWorker&) = delete;
  PresenceWorker& operator=(const PresenceWorker&) = delete;

  // Never blocks; a worker that could not be started drops the message.
  void send(PresenceMessage m);

 private:
  void run();

  platform::DiscordIpcOptions ipc_;
  PresenceChannel channel_;
  std::once_flag started_;
  std::thread thread_;
};

// Sends through the process-wide worker.
void send_presence(PresenceMessage m);

}  // namespace vella::upkeep
