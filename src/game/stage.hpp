#pragma once
// "game:stage": one progress text to the page. A failed send is ignored, and nothing
// thrown by the sink escapes (stages are sent from inside transfer callbacks).

#include "platform/window.hpp"

#include <string>

namespace vella::game {

inline void send_stage(platform::EventSink& app, const std::string& text) noexcept {
  try {
    app.emit("game:stage", text);
  } catch (...) {
  }
}

}  // namespace vella::game
