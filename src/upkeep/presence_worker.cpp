#include "upkeep/presence_worker.hpp"

#include "platform/thread_name.hpp"

#include <memory>
#include <system_error>

namespace vella::upkeep {

void PresenceChannel::send(PresenceMessage m) {
  {
    std::lock_guard lk(m_);
    if (closed_) return;
    pending_ = std::move(m);
  }
  cv_.notify_one();
}

std::optional<PresenceMessage> PresenceChannel::receive() {
  std::unique_lock lk(m_);
  cv_.wait(lk, [&] { return closed_ || pending_.has_value(); });
  if (closed_) return std::nullopt;
  return std::exchange(pending_, std::nullopt);
}

void PresenceChannel::close() {
  {
    std::lock_guard lk(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

nlohmann::json build_activity(const PresenceRequest& r) {
  nlohmann::json a = nlohmann::json::object();
  if (!r.details.empty()) a["details"] = r.details;
  if (!r.state.empty()) a["state"] = r.state;
  if (r.start) a["timestamps"] = {{"start", *r.start}};
  nlohmann::json assets = nlohmann::json::object();
  if (!r.large_image.empty()) {
    assets["large_image"] = r.large_image;
    if (!r.large_text.empty()) assets["large_text"] = r.large_text;
  }
  if (!r.small_image.empty()) {
    assets["small_image"] = r.small_image;
    if (!r.small_text.empty()) assets["small_text"] = r.small_text;
  }
  a["assets"] = std::move(assets);
  if (!r.buttons.empty()) {
    nlohmann::json buttons = nlohmann::json::array();
    for (const auto& b : r.buttons) buttons.push_back({{"label", b.label}, {"url", b.url}});
    a["buttons"] = std::move(buttons);
  }
  return a;
}

PresenceWorker::PresenceWorker(platform::DiscordIpcOptions ipc) : ipc_(std::move(ipc)) {}

PresenceWorker::~PresenceWorker() {
  channel_.close();
  if (thread_.joinable()) thread_.join();
}

void PresenceWorker::send(PresenceMessage m) {
  std::call_once(started_, [this] {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread: the channel stays closed and every send is dropped.
      channel_.close();
    }
  });
  channel_.send(std::move(m));
}

void PresenceWorker::run() {
  platform::name_this_thread("discord-rpc");
  std::unique_ptr<platform::DiscordIpc> conn;
  // No timer and no retry of its own: a failed exchange waits for the next message.
  while (auto msg = channel_.receive()) {
    if (std::holds_alternative<PresenceClear>(*msg)) {
      if (conn) {
        conn->clear_activity();
        conn->close();
        conn.reset();
      }
      continue;
    }
    const auto& req = std::get<PresenceRequest>(*msg);
    if (conn && conn->app_id() != req.app_id) {
      // Another application: its activity goes with its connection, no clear first.
      conn->close();
      conn.reset();
    }
    if (!conn) {
      conn = std::make_unique<platform::DiscordIpc>(req.app_id, ipc_);
      if (!conn->connect()) {
        conn.reset();
        continue;
      }
    }
    const auto activity = build_activity(req);
    if (conn->set_activity(activity)) continue;
    // The client may have restarted: one fresh connection, one more try.
    if (!conn->reconnect() || !conn->set_activity(activity)) conn.reset();
  }
}

void send_presence(PresenceMessage m) {
  // Lives until the process ends, like its thread.
  static auto* worker = new PresenceWorker();
  worker->send(std::move(m));
}

}  // namespace vella::upkeep
