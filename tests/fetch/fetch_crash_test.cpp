// A fetch killed with SIGKILL part-way leaves no cut file in place, and the next run
// ends with every file correct.

#include "fetch_fixture.hpp"
#include "support/eventually.hpp"

#include <fmt/format.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace vella::test {
namespace {

using namespace std::chrono_literals;

std::string program() {
  const char* dir = std::getenv("VELLA_TEST_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/tests/vella-fetch-run";
}

pid_t start(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(FetchTest, KilledMidwayThenRunAgainEndsWithEveryFileCorrect) {
  std::vector<PackFile> files;
  for (int i = 0; i < 10; ++i)
    files.push_back({fmt::format("mods/m{}.jar", i), random_bytes(96 * 1024, static_cast<unsigned>(40 + i))});
  nlohmann::json list = nlohmann::json::array();
  const auto held = std::make_shared<Gate>();
  for (std::size_t i = 0; i < files.size(); ++i) {
    list.push_back(files[i].item());
    write_file(dest(files[i]), "old build of " + files[i].path);
    // The first files come at once; the rest stop after their first bytes until the
    // kill, which so lands mid-body.
    Reply r = body_reply(files[i].body);
    if (i >= 2) {
      r.body_gate = held;
      r.body_gate_after = 4 * 1024;
    }
    primary.set("GET", "/download/" + files[i].path, r);
  }
  const auto list_path = root.path() / "files.json";
  write_file(list_path, list.dump());
  const std::vector<std::string> args{program(), root.path().string(), "vanilla", list_path.string()};

  const pid_t pid = start(args);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] {
    std::size_t in_place = 0;
    for (const auto& f : files) in_place += read_file(dest(f)) == f.body ? 1 : 0;
    return in_place >= 2 && part_files().size() >= 3;
  }, 60s));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  EXPECT_EQ(wait_exit(pid), 128 + SIGKILL);

  // Every file in place is the old one or the whole new one; cut bodies stayed in ".part".
  std::size_t parts_left = part_files().size();
  EXPECT_GT(parts_left, 0u);
  for (const auto& f : files) {
    const std::string now = read_file(dest(f));
    EXPECT_TRUE(now == f.body || now == "old build of " + f.path) << f.path;
  }

  for (const auto& f : files) serve(primary, f);
  EXPECT_EQ(wait_exit(start(args)), 0);
  for (const auto& f : files) EXPECT_EQ(read_file(dest(f)), f.body) << f.path;
  EXPECT_EQ(part_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vella::test
