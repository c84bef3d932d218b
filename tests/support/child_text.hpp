#pragma once
// Runs a piece of work in a forked child and answers the text it reported, so a test
// can change what only a process of its own may (its user, its file-size limit).

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vella::test {

// `prepare` runs first in the child; false ends it with "child failed" as the answer.
inline std::string text_from_child(const std::function<bool()>& prepare, const std::function<std::string()>& work) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (!prepare()) ::_exit(3);
    const std::string text = work();
    (void)!::write(out[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

}  // namespace vella::test
