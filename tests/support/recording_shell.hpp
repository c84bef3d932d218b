#pragma once
// Recording stand-ins for the desktop shell: a window, the application handle and
// the system services, each writing down what it was asked to do.

#include "platform/window.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vella::test {

class RecordingWindow : public platform::Window {
 public:
  std::string label() const override { return "main"; }
  void close() override { record("close"); }
  void minimize() override { record("minimize"); }
  void unminimize() override { record("unminimize"); }
  void maximize() override {
    record("maximize");
    std::lock_guard lk(m_);
    maximized_ = true;
  }
  void unmaximize() override {
    record("unmaximize");
    std::lock_guard lk(m_);
    maximized_ = false;
  }
  bool is_maximized() const override {
    std::lock_guard lk(m_);
    return maximized_;
  }
  void show() override { record("show"); }
  void hide() override { record("hide"); }
  void set_focus() override { record("set_focus"); }
  void start_dragging() override { record("start_dragging"); }

  std::vector<std::string> calls() const {
    std::lock_guard lk(m_);
    return calls_;
  }

 private:
  void record(std::string what) {
    std::lock_guard lk(m_);
    calls_.push_back(std::move(what));
  }
  mutable std::mutex m_;
  std::vector<std::string> calls_;
  bool maximized_ = false;
};

class RecordingApp : public platform::AppHandle {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lk(m_);
    events_.push_back({std::string(event), payload});
  }
  std::vector<platform::Window*> windows() override { return {&window}; }
  std::vector<Event> events() const {
    std::lock_guard lk(m_);
    return events_;
  }

  RecordingWindow window;

 private:
  mutable std::mutex m_;
  std::vector<Event> events_;
};

class RecordingDesktop : public platform::Desktop {
 public:
  bool launch_link_handler(const std::string& url) override {
    std::lock_guard lk(m_);
    links_.push_back(url);
    return link_handler_works;
  }
  std::optional<std::string> pick_folder(const std::optional<std::string>& start) override {
    std::lock_guard lk(m_);
    picker_starts_.push_back(start);
    return folder_answer;
  }
  std::vector<std::string> links() const {
    std::lock_guard lk(m_);
    return links_;
  }
  std::vector<std::optional<std::string>> picker_starts() const {
    std::lock_guard lk(m_);
    return picker_starts_;
  }

  bool link_handler_works = true;
  std::optional<std::string> folder_answer;

 private:
  mutable std::mutex m_;
  std::vector<std::string> links_;
  std::vector<std::optional<std::string>> picker_starts_;
};

}  // namespace vella::test
