#pragma once
// A command pasted into an interactive bash in a terminal of its own, as a player pastes
// the one a refusal offers: history expansion on, readline reading the keys, and a
// program that asks (rm before a write-protected file) waiting for an answer that never
// comes. The shell runs as a given user (root: 0); the test gets the pasted command's
// exit status and everything the terminal showed.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vella::test {

struct Pasted {
  // The pasted command's exit status; none when the shell never came back to its prompt
  // (a question left waiting, a quote left open) before the watchdog.
  std::optional<int> status;
  std::string transcript;

  // Whether a program asked something on the terminal (rm's "rm: remove ...? ").
  bool asked() const {
    std::size_t at = 0;
    while (at < transcript.size()) {
      const std::size_t end = std::min(transcript.find('\n', at), transcript.size());
      const std::string_view line(transcript.data() + at, end - at);
      if (line.find("rm: ") != std::string_view::npos && line.find('?') != std::string_view::npos) return true;
      at = end + 1;
    }
    return false;
  }
};

// The text between `from` and `to` in `text` (the command a refusal offers); empty when
// there is none.
inline std::string command_between(const std::string& text, std::string_view from, std::string_view to) {
  const auto start = text.find(from);
  if (start == std::string::npos) return {};
  const auto end = text.find(to, start + from.size());
  if (end == std::string::npos) return {};
  return text.substr(start + from.size(), end - start - from.size());
}

// Pastes `command` and Enter into `bash --norc --noprofile -i` run as the user `uid` (its
// group of the same number, no others; 0: root) in `cwd`, then `exit`. The watchdog kills
// the shell and whatever it runs when it has not ended by then.
inline Pasted paste_command(const std::string& command, uid_t uid, const std::filesystem::path& cwd,
                            std::chrono::seconds watchdog = std::chrono::seconds(60)) {
  Pasted out;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char slave[128];
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, slave, sizeof slave) != 0) {
    if (master >= 0) ::close(master);
    out.transcript = "no pseudo-terminal";
    return out;
  }
  // Wide enough that readline never scrolls the line it echoes.
  const struct winsize size{50, 4000, 0, 0};
  ::ioctl(master, TIOCSWINSZ, &size);
  // After each command the shell prints its status on a line of its own: a mark the echo
  // of what was typed never holds.
  constexpr std::string_view kDone = "[vq-done:";
  const std::vector<std::string> env_text = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                             "HOME=/nonexistent",
                                             "HISTFILE=",
                                             "TERM=dumb",
                                             "LC_ALL=C.UTF-8",
                                             "PS1=$ ",
                                             "PS2=vq-more> ",
                                             "PROMPT_COMMAND=printf '\\n[vq-done:%d]\\n' $?"};
  std::vector<char*> env;
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const char* argv[] = {"bash", "--norc", "--noprofile", "-i", nullptr};
  const std::string dir = cwd.string();

  const pid_t child = ::fork();
  if (child == 0) {
    // Only what may run between fork and exec: a session of its own, the terminal as its
    // controlling one, the user.
    if (::setsid() < 0) ::_exit(126);
    const int fd = ::open(slave, O_RDWR);
    if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0) ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    if (fd > 2) ::close(fd);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
      ::_exit(126);
    ::execve("/bin/bash", const_cast<char* const*>(argv), env.data());
    ::_exit(127);
  }
  if (child < 0) {
    ::close(master);
    out.transcript = "no fork";
    return out;
  }

  const auto deadline = std::chrono::steady_clock::now() + watchdog;
  // Reads on until `done` holds for what was read (true) or the terminal closes or the
  // watchdog ends (false).
  const auto read_until = [&](const auto& done) {
    for (;;) {
      if (done()) return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{master, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // EIO: every holder of the terminal has gone
      out.transcript.append(buf, static_cast<std::size_t>(n));
    }
  };
  const auto marks = [&out, kDone] {
    std::size_t count = 0;
    for (auto at = out.transcript.find(kDone); at != std::string::npos; at = out.transcript.find(kDone, at + 1))
      if (out.transcript.find("]", at) != std::string::npos) ++count;
    return count;
  };
  const auto type = [master](const std::string& line) {
    const std::string keys = line + "\r";
    for (std::size_t at = 0; at < keys.size();) {
      const ssize_t n = ::write(master, keys.data() + at, keys.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  };

  // The shell's first mark says it reads; the second, after the command, its status. A
  // quote left open shows the second prompt instead: nothing would ever end it.
  bool ended = false;
  const bool ready = read_until([&] { return marks() >= 1; });
  if (ready && type(command) &&
      read_until([&] { return marks() >= 2 || out.transcript.find("vq-more> ") != std::string::npos; }) &&
      marks() >= 2) {
    std::size_t at = 0;
    for (int i = 0; i < 2; ++i) at = out.transcript.find(kDone, i == 0 ? 0 : at + 1);
    out.status = std::atoi(out.transcript.c_str() + at + kDone.size());
    // To the end of the terminal: the shell has gone, and nothing it started holds it.
    ended = type("exit") && !read_until([] { return false; }) && std::chrono::steady_clock::now() < deadline;
  }
  int wstatus = 0;
  if (!ended) {
    // A question waits, or the shell never read its exit: it goes, and with the terminal
    // closed whatever it ran gets its hangup.
    ::kill(-child, SIGKILL);
    ::kill(child, SIGKILL);
    out.status.reset();
  }
  ::close(master);
  ::waitpid(child, &wstatus, 0);
  return out;
}

}  // namespace vella::test
