// Preloaded into a launcher under test: a rename of a ".tmp" file onto the path in
// VELLA_TEST_FAIL_RENAME_TO fails with EPERM (also the swap script's "mv"); every
// other rename goes through.

#include <dlfcn.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool refused(const char* from, const char* to) {
  const char* target = std::getenv("VELLA_TEST_FAIL_RENAME_TO");
  if (target == nullptr || from == nullptr || to == nullptr || std::strcmp(to, target) != 0) return false;
  const std::size_t n = std::strlen(from);
  return n >= 4 && std::strcmp(from + n - 4, ".tmp") == 0;
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  if (refused(from, to)) return errno = EPERM, -1;
  using Fn = int (*)(const char*, const char*);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}

extern "C" int renameat(int fd1, const char* from, int fd2, const char* to) {
  if (refused(from, to)) return errno = EPERM, -1;
  using Fn = int (*)(int, const char*, int, const char*);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "renameat"));
  return next(fd1, from, fd2, to);
}

extern "C" int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  if (refused(from, to)) return errno = EPERM, -1;
  using Fn = int (*)(int, const char*, int, const char*, unsigned);
  static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "renameat2"));
  return next(fd1, from, fd2, to, flags);
}
