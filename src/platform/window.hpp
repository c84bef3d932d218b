#pragma once
// The seam between command bodies and the desktop shell. The GTK shell implements it;
// tests use a recording fake. Every call may come from any thread: implementations
// marshal onto the event-loop thread themselves.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::platform {

// One top-level window of the launcher (there is only "main").
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void close() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void set_focus() = 0;
  virtual void start_dragging() = 0;
};

// Events to the page, in the order they are emitted, interleaved in one FIFO with
// command replies.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// What a running application offers to command bodies: its windows and its events.
class AppHandle : public EventSink {
 public:
  // All windows of the launcher (for show/hide of the whole launcher).
  virtual std::vector<Window*> windows() = 0;
};

// System services the window commands use.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Starts the system's link handler with the link as one argument (never a shell).
  virtual bool launch_link_handler(const std::string& url) = 0;
  // Modal folder picker; blocks the calling (event-loop) thread until closed.
  virtual std::optional<std::string> pick_folder(const std::optional<std::string>& start) = 0;
};

}  // namespace vella::platform
