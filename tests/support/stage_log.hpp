#pragma once
// Records the "game:stage" texts a provisioning or asset pass sends; a test may act on
// each one as it arrives.

#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vella::test {

class StageLog : public platform::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lk(m_);
      if (event == "game:stage") stages_.push_back(payload.get<std::string>());
      hook = on_stage;
    }
    if (hook) hook(payload.get<std::string>());
  }
  std::vector<std::string> stages() const {
    std::lock_guard lk(m_);
    return stages_;
  }
  std::size_t count_starting(std::string_view prefix) const {
    std::size_t n = 0;
    for (const auto& s : stages()) n += s.starts_with(prefix);
    return n;
  }
  std::function<void(const std::string&)> on_stage;

 private:
  mutable std::mutex m_;
  std::vector<std::string> stages_;
};

}  // namespace vella::test
