#pragma once
// End-to-end helpers for the window: a private Xvfb display, child programs whose output
// is read line by line, and the test page's "VELLA-E2E {json}" reports.

#include "support/temp_dir.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vella::test::gui {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline fs::path binary_dir() {
  const char* dir = std::getenv("VELLA_TEST_BINARY_DIR");
  return dir != nullptr ? fs::path(dir) : fs::current_path();
}

// The current environment with some variables replaced or added ("NAME=value"), or
// removed ("NAME").
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& kv : changes) {
    const auto eq = kv.find('=');
    if (eq == std::string::npos)
      env.erase(kv);
    else
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// A child program in a session of its own; its standard output and error are read into
// lines. The destructor ends the whole session if the program still runs.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec. The child dies with the test, so a
      // test killed on a timeout leaves no display server or launcher behind.
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      ::execvpe(a[0], a.data(), e.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    started_ = std::chrono::steady_clock::now();
    reader_ = std::thread([this, fd = fds[0]] { read_lines(fd); });
  }

  ~Child() {
    if (pid_ > 0 && !exit_code_) {
      ::kill(-pid_, SIGTERM);
      if (!wait_exit(3s)) {
        ::kill(-pid_, SIGKILL);
        wait_exit(3s);
      }
    }
    if (pid_ > 0) ::kill(-pid_, SIGKILL);  // helpers of an exited program, if any linger
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::chrono::steady_clock::time_point started_at() const { return started_; }

  // The first line (old or new) for which `match` holds, within `timeout`.
  std::optional<std::string> wait_line(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& l : lines_)
        if (match(l)) return found = l, true;
      return eof_;
    });
    if (!found)
      for (const auto& l : lines_)
        if (match(l)) return l;
    return found;
  }

  std::size_t count_lines(const std::function<bool(const std::string&)>& match) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(lines_, match));
  }

  // Waits until `match` holds for more than `already` lines.
  bool wait_count(const std::function<bool(const std::string&)>& match, std::size_t already,
                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      return static_cast<std::size_t>(std::ranges::count_if(lines_, match)) > already || eof_;
    }) && static_cast<std::size_t>(std::ranges::count_if(lines_, match)) > already;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }

  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    if (exit_code_) return exit_code_;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exit_code_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  void read_lines(int fd) {
    std::string partial;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      partial.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      std::lock_guard lock(mutex_);
      while ((nl = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
      cv_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (!partial.empty()) lines_.push_back(partial);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::optional<int> exit_code_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool eof_ = false;
};

// Runs a short helper program (xdotool, xprop, ...) to its end; its output, or nothing
// when it failed.
inline std::optional<std::string> run_tool(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& env,
                                           std::chrono::milliseconds timeout = 10s) {
  Child c(argv, env);
  if (!c.started()) return std::nullopt;
  auto code = c.wait_exit(timeout);
  c.wait_line([](const std::string&) { return false; }, 1s);  // let the reader reach EOF
  if (!code || *code != 0) return std::nullopt;
  return c.output();
}

// A private X display for one test, numbered by the server itself.
class Xvfb {
 public:
  // `screen` is WIDTHxHEIGHTxDEPTH.
  explicit Xvfb(const std::string& screen = "1920x1080x24") {
    int fds[2];
    if (::pipe(fds) != 0) return;
    const std::string fd = std::to_string(fds[1]);
    server_ = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
        environment_with({}));
    ::close(fds[1]);
    // Read the whole line: closing the pipe early would end the server on its next write.
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    // A safety limit only: on a starved machine the server can take many seconds.
    while (text.find('\n') == std::string::npos && ::poll(&p, 1, 120000) == 1) {
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    if (text.find('\n') != std::string::npos) display_ = ":" + text.substr(0, text.find('\n'));
    ::close(fds[0]);
  }
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<Child> server_;
  std::string display_;
};

// The test page's reports: the value of the first "... VELLA-E2E {json} ..." line (old
// or new) whose key is `key` and for whose value `pred` holds.
inline std::optional<nlohmann::json> page_report(Child& child, const std::string& key,
                                                 const std::function<bool(const nlohmann::json&)>& pred,
                                                 std::chrono::milliseconds timeout) {
  const std::string marker = "VELLA-E2E ";
  auto parse = [&](const std::string& line) -> std::optional<nlohmann::json> {
    const auto at = line.find(marker);
    if (at == std::string::npos) return std::nullopt;
    auto j = nlohmann::json::parse(line.substr(at + marker.size()), nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("key", "") != key || !pred(j["value"])) return std::nullopt;
    return j["value"];
  };
  auto line = child.wait_line([&](const std::string& l) { return parse(l).has_value(); }, timeout);
  if (!line) return std::nullopt;
  return parse(*line);
}

inline std::optional<nlohmann::json> page_report(Child& child, const std::string& key,
                                                 std::chrono::milliseconds timeout) {
  return page_report(child, key, [](const nlohmann::json&) { return true; }, timeout);
}

inline std::string read_text_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vella::test::gui
