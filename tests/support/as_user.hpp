#pragma once
// Runs a program as another system user, the way a second player on the machine starts
// it: only the environment given, from the working folder given, and optionally with a
// user database of the test's own (bound over /etc/passwd in a mount namespace of the
// child's, so nothing of it reaches the machine). Needs root.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vella::test {

struct UserRun {
  uid_t uid = 65534;
  gid_t gid = 65534;
  std::filesystem::path cwd = "/";
  std::vector<std::string> env;                 // NAME=value, nothing else
  std::optional<std::filesystem::path> passwd;  // the user database the program sees
};

struct RunOutput {
  int exit_code = -1;  // -1: it did not end by itself, or could not be started
  std::string output;  // standard output and error together
};

inline RunOutput run_as_user(const UserRun& how, const std::vector<std::string>& argv) {
  // Everything the child needs is made before the fork: after it only system calls run.
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : how.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string passwd = how.passwd ? how.passwd->string() : std::string();
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    if (!passwd.empty() &&
        (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
         ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0))
      ::_exit(120);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(how.gid, how.gid, how.gid) != 0 ||
        ::setresuid(how.uid, how.uid, how.uid) != 0 || ::chdir(how.cwd.c_str()) != 0)
      ::_exit(121);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(122);
  }
  ::close(out[1]);
  RunOutput r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

}  // namespace vella::test
