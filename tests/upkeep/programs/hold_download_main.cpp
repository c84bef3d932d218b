// A launcher in the middle of an update download, in a process of its own: creates the
// download file at the given path, writes a little, says "held" on standard output and
// keeps the file until its standard input closes: hold-download <path>.

#include "platform/self_update.hpp"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto file = vella::platform::DownloadFile::create(argv[1]);
  if (!file || !file->write("partial build")) return 1;
  std::puts("held");
  std::fflush(stdout);
  char c;
  while (::read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
