// The old-installation import on real temporary trees: moves on one volume and across
// volumes, files already at the destination, links, folders that cannot be made, the
// progress events, and after every case nothing the player had is lost.

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "legacy_fixture.hpp"
#include "support/command_harness.hpp"
#include "support/hostile_folder.hpp"
#include "support/pasted_command.hpp"
#include "sync/fingerprint.hpp"
#include "upkeep/legacy_move.hpp"

#include "platform/owned_folder.hpp"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <random>

extern char** environ;

namespace vella::upkeep {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::write_file;

const json kNotFound = json{{"found", false}};

class LegacyTransferTest : public ::testing::Test {
 protected:
  // The trees on /dev/shm, the destination in the work folder; false when both are one volume.
  bool start_on_second_file_system() {
    struct stat shm {}, tmp {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
      return false;
    std::random_device rd;
    start(fs::path("/dev/shm") / ("vella-legacy-" + std::to_string(rd())));
    return true;
  }

  void start(std::optional<fs::path> base = std::nullopt) {
    // The old set-up goes first: its environment is put back before the new one is made.
    harness.reset();
    trees.reset();
    trees = std::make_unique<test::LegacyTrees>(base);
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'b'); };
    harness = std::make_unique<test::CommandHarness>(
        core::make_core_handle(core::build_app_core("http://127.0.0.1:9", options)));
  }
  void SetUp() override { start(); }

  // A small game folder: files at several depths and an empty folder.
  void fill_game() {
    write_file(trees->game() / "client.jar", "jar bytes");
    write_file(trees->game() / "config" / "options.txt", "fov:90");
    write_file(trees->game() / "saves" / "world" / "level.dat", std::string(5000, 'w'));
    fs::create_directories(trees->game() / "logs");
  }
  ipc::CommandResult transfer(const std::string& dest) {
    return *harness->call("legacy_transfer", json{{"dest", dest}}).reply;
  }
  std::vector<json> progress() const {
    std::vector<json> out;
    for (auto& e : harness->app.events())
      if (e.name == "legacy:progress") out.push_back(e.payload);
    return out;
  }
  bool import_done() {
    auto core = harness->ctx.core->lock();
    return core::load_prefs(*core).legacy_import_done;
  }

  std::unique_ptr<test::LegacyTrees> trees;
  std::unique_ptr<test::CommandHarness> harness;
};

TEST_F(LegacyTransferTest, PlainMove) {
  fill_game();
  trees->remember();
  const auto probe = *harness->call("legacy_probe").reply;
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(*probe, (json{{"found", true},
                          {"source", trees->game().string()},
                          {"dest", (trees->base() / ".vellaquint" / "event").string()},
                          {"files", 3},
                          {"bytes", 9 + 6 + 5000}}));

  const auto out = transfer(trees->dest().string());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, (json{{"removed", {trees->first_root().string()}}, {"failed", json::array()}}));
  EXPECT_EQ(progress(), (std::vector<json>{33, 66, 100, 100}));
  EXPECT_EQ(read_file(trees->dest() / "config" / "options.txt"), "fov:90");
  EXPECT_TRUE(fs::is_directory(trees->dest() / "logs"));
  EXPECT_FALSE(fs::exists(trees->first_root()));
  EXPECT_TRUE(import_done());
  trees->expect_nothing_lost();
  EXPECT_EQ(*harness->call("legacy_probe").reply, kNotFound);
}

// An install folder on another disk, outside the home folder: the import offers a place
// in it and takes it when the player accepts, so the offer does not come back.
TEST_F(LegacyTransferTest, OfferedDestinationOutsideTheHomeFolderIsTaken) {
  fill_game();
  trees->remember();
  test::TempDir disk;
  const fs::path root = disk.path() / "Games";
  ASSERT_TRUE(harness->call("prefs_store", json{{"installRoot", root.string()}}).reply->has_value());
  const auto probe = *harness->call("legacy_probe").reply;
  ASSERT_TRUE(probe.has_value()) << probe.error();
  const std::string dest = probe->at("dest");
  EXPECT_EQ(dest, (root / "event").string());

  const auto out = transfer(dest);
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(read_file(root / "event" / "config" / "options.txt"), "fov:90");
  EXPECT_EQ(read_file(root / "event" / "saves" / "world" / "level.dat"), std::string(5000, 'w'));
  EXPECT_FALSE(fs::exists(trees->first_root()));
  EXPECT_TRUE(import_done());
  EXPECT_EQ(*harness->call("legacy_probe").reply, kNotFound);
}

TEST_F(LegacyTransferTest, MoveAcrossFileSystems) {
  if (!start_on_second_file_system()) GTEST_SKIP() << "no second file system at /dev/shm";
  fill_game();
  write_file(trees->second_root() / "cache.bin", "old cache");
  trees->remember();

  // The rename fails between volumes: every file is copied and the source stays.
  TransferProgress pr;
  move_tree(trees->game(), trees->dest(), pr);
  EXPECT_TRUE(pr.errors.empty());
  EXPECT_EQ(read_file(trees->game() / "client.jar"), "jar bytes");
  EXPECT_EQ(read_file(trees->dest() / "client.jar"), "jar bytes");
  EXPECT_EQ(pr.done, 3u);

  // A second pass finds them all in place with the same bytes; the command then
  // removes the first root; the second one holds files of its own and stays.
  const auto out = transfer(trees->dest().string());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, (json{{"removed", {trees->first_root().string()}}, {"failed", {trees->second_root().string()}}}));
  EXPECT_FALSE(fs::exists(trees->first_root()));
  EXPECT_EQ(read_file(trees->second_root() / "cache.bin"), "old cache");
  EXPECT_EQ(read_file(trees->dest() / "saves" / "world" / "level.dat"), std::string(5000, 'w'));
  trees->expect_nothing_lost();
}

// Killed mid-copy between two file systems: the cut copy never bore the file's name,
// and a second run finishes with every file intact.
TEST_F(LegacyTransferTest, KilledMidCopyAcrossFileSystemsThenRunAgain) {
  if (!start_on_second_file_system()) GTEST_SKIP() << "no second file system at /dev/shm";
  fill_game();
  write_file(trees->game() / "big.bin", std::string(3 << 20, 'b'));  // more than one copy chunk
  trees->remember();

  const char* bin = std::getenv("VELLA_TEST_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  std::string program = (fs::path(bin) / "tests" / "vella-import-run").string();
  std::string source = trees->game().string(), dest = trees->dest().string();
  char* argv[] = {program.data(), source.data(), dest.data(), nullptr};
  ::setenv("VELLA_TEST_COPY_PAUSE", "1", 1);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
  ::unsetenv("VELLA_TEST_COPY_PAUSE");
  ASSERT_EQ(rc, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);  // stopped after its first copied chunk
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);

  // Whatever reached the destination under a real name is whole.
  for (const auto& e : fs::recursive_directory_iterator(trees->dest())) {
    if (!e.is_regular_file() || platform::is_temp_name(e.path().filename().string())) continue;
    const fs::path rel = e.path().lexically_relative(trees->dest());
    EXPECT_EQ(read_file(e.path()), read_file(trees->game() / rel)) << rel;
  }

  const auto out = transfer(trees->dest().string());
  ASSERT_TRUE(out.has_value()) << out.error();
  trees->expect_nothing_lost();
  EXPECT_EQ(read_file(trees->dest() / "big.bin"), std::string(3 << 20, 'b'));
  for (const auto& e : fs::recursive_directory_iterator(trees->dest()))
    EXPECT_FALSE(platform::is_temp_name(e.path().filename().string())) << e.path();
}

// A FIFO or a link under a game file's name at the destination is the player's: the
// import answers at once with its error line and leaves both in place.
TEST_F(LegacyTransferTest, FifoOrLinkAtTheDestinationIsAnotherFile) {
  fill_game();
  trees->remember();
  fs::create_directories(trees->dest() / "config");
  ASSERT_EQ(::mkfifo((trees->dest() / "client.jar").c_str(), 0644), 0);
  const fs::path outside = trees->home() / "outside.txt";
  write_file(outside, "fov:90");  // the same bytes: still not the file itself
  fs::create_symlink(outside, trees->dest() / "config" / "options.txt");
  const auto out = transfer(trees->dest().string());
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Перенос завершился с ошибками (2)")) << out.error();
  EXPECT_NE(out.error().find("в папке назначения уже есть другой файл"), std::string::npos) << out.error();
  EXPECT_EQ(fs::status(trees->dest() / "client.jar").type(), fs::file_type::fifo);
  EXPECT_TRUE(fs::is_symlink(trees->dest() / "config" / "options.txt"));
  EXPECT_EQ(read_file(outside), "fov:90");
  trees->expect_nothing_lost();
}

TEST_F(LegacyTransferTest, DestinationFileWithTheSameLengthButOtherBytes) {
  fill_game();
  write_file(trees->dest() / "config" / "options.txt", "fov:70");  // same length
  write_file(trees->dest() / "client.jar", "jar bytes");           // identical: left
  trees->remember();

  const auto out = transfer(trees->dest().string() + "/");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Перенос завершился с ошибками (1), старые папки не удалены. Первая: " +
                                      (trees->game() / "config" / "options.txt").string() + ": "))
      << out.error();
  EXPECT_EQ(read_file(trees->dest() / "config" / "options.txt"), "fov:70");
  EXPECT_EQ(read_file(trees->game() / "config" / "options.txt"), "fov:90");
  EXPECT_EQ(read_file(trees->dest() / "saves" / "world" / "level.dat"), std::string(5000, 'w'));
  EXPECT_TRUE(fs::exists(trees->first_root()));
  EXPECT_FALSE(import_done());
  EXPECT_EQ(progress().back(), 100);
  trees->expect_nothing_lost();
}

TEST_F(LegacyTransferTest, LinkPointingOutsideIsNeitherFollowedNorMoved) {
  fill_game();
  test::TempDir outside;
  write_file(outside.path() / "mods" / "precious.jar", "not the launcher's");
  fs::create_directory_symlink(outside.path() / "mods", trees->game() / "mods");
  fs::create_symlink(outside.path() / "mods" / "precious.jar", trees->game() / "linked.jar");
  trees->remember();

  EXPECT_EQ(harness->call("legacy_probe").reply->value().at("files"), 3);
  const auto out = transfer(trees->dest().string());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(progress(), (std::vector<json>{33, 66, 100, 100}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(trees->dest() / "mods")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(trees->dest() / "linked.jar")));
  // The link went with the old folder; what it pointed at is untouched.
  EXPECT_FALSE(fs::exists(fs::symlink_status(trees->first_root())));
  EXPECT_EQ(read_file(outside.path() / "mods" / "precious.jar"), "not the launcher's");
  trees->expect_nothing_lost();
}

TEST_F(LegacyTransferTest, DestinationFolderLinkedBackIntoTheOldFolderKeepsIt) {
  fill_game();
  fs::create_directories(trees->dest());
  fs::create_directory_symlink(trees->game() / "saves", trees->dest() / "saves");
  trees->remember();
  const auto out = transfer(trees->dest().string());
  // The player's link is followed as Play follows it: the worlds are found in place, and
  // the old folder, where they really lie, stays.
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, (json{{"removed", json::array()}, {"failed", {trees->first_root().string()}}}));
  EXPECT_TRUE(fs::is_symlink(trees->dest() / "saves"));
  EXPECT_TRUE(fs::exists(trees->first_root()));
  EXPECT_EQ(read_file(trees->game() / "saves" / "world" / "level.dat"), std::string(5000, 'w'));
  trees->expect_nothing_lost();
}

// The destination is a pack folder, which Java and the game read by path: judged as Play
// judges it, a folder others may write is refused sticky bit or not, and a file there that
// another user owns is not taken for one already arrived. The import answers the refusal
// Play would give and the old folders stay, unless no one else can reach the destination.
TEST_F(LegacyTransferTest, DestinationIsJudgedAsTheGamesFolder) {
  const auto other = test::other_user();
  if (!other) GTEST_SKIP() << "needs root and the user nobody";
  struct Row {
    const char* name;
    std::function<void(const test::LegacyTrees&)> prepare;
    // The first error line's path and the refusal after it; none: the import passes.
    std::function<fs::path(const test::LegacyTrees&)> line_path{};
    std::function<std::string(const test::LegacyTrees&)> refusal{};
  };
  const auto sticky_saves = [](const test::LegacyTrees& t) {
    fs::create_directories(t.dest() / "saves");
    ASSERT_EQ(::chmod((t.dest() / "saves").c_str(), 01777), 0);
  };
  const Row rows[] = {
      {"a sticky 1777 saves within reach", sticky_saves,
       [](const test::LegacyTrees& t) { return t.dest() / "saves" / "world"; },
       [](const test::LegacyTrees& t) {
         const std::string f = (t.dest() / "saves").string();
         return "refused: other users may write to " + f +
                " (owner root, mode 1777) and the game reads it by path, so nothing in it is used; take their write "
                "access away (chmod o-w " + f + ")";
       }},
      {"the same under a 0700 home",
       [&](const test::LegacyTrees& t) {
         sticky_saves(t);
         ASSERT_EQ(::chmod(t.home().c_str(), 0700), 0);
       }},
      {"another user's file with the same bytes at the destination",
       [&](const test::LegacyTrees& t) {
         write_file(t.dest() / "config" / "options.txt", "fov:90");
         ASSERT_EQ(::lchown((t.dest() / "config" / "options.txt").c_str(), *other, static_cast<gid_t>(-1)), 0);
       },
       [](const test::LegacyTrees& t) { return t.game() / "config" / "options.txt"; },
       [](const test::LegacyTrees& t) {
         const std::string f = (t.dest() / "config" / "options.txt").string();
         return "refused: the file " + f +
                " belongs to the user nobody (mode 0644), who may change it at any time and the game reads it by "
                "path, so it is not used; remove it (rm -f " + f + "); a file the pack lists comes back with the next "
                "file check, any other is lost";
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start();
    fill_game();
    trees->remember();
    row.prepare(*trees);
    const auto out = transfer(trees->dest().string());
    const auto play = sync::fingerprint_pack_dir(trees->dest().parent_path(), "event");
    if (!row.refusal) {
      ASSERT_TRUE(out.has_value()) << out.error();
      ASSERT_TRUE(play.has_value()) << play.error();
      EXPECT_EQ(read_file(trees->dest() / "saves" / "world" / "level.dat"), std::string(5000, 'w'));
      EXPECT_FALSE(fs::exists(trees->first_root()));
    } else {
      const std::string refusal = row.refusal(*trees);
      ASSERT_FALSE(out.has_value());
      EXPECT_EQ(out.error(), "Перенос завершился с ошибками (1), старые папки не удалены. Первая: " +
                                 row.line_path(*trees).string() + ": " + refusal);
      ASSERT_FALSE(play.has_value());
      EXPECT_EQ(play.error(), refusal);
      EXPECT_TRUE(fs::exists(trees->first_root()));
      EXPECT_FALSE(import_done());
    }
    trees->expect_nothing_lost();
  }
}

// The import as a player who is not root, in a child of its own: its error lines, one a line.
std::string import_as(uid_t player, const test::LegacyTrees& t) {
  return test::text_as_user(player, [&t] {
    std::string out;
    for (const auto& line : transfer_legacy_files(nullptr, t.game(), t.dest())) out += line + "\n";
    return out;
  });
}
// Play's check of the destination, and a folder the game makes in it next (its own modes).
std::string play_as(uid_t player, const test::LegacyTrees& t, const fs::path& made) {
  return test::text_as_user(player, [&t, made] {
    auto first = sync::fingerprint_pack_dir(t.dest().parent_path(), "event");
    if (!first) return first.error();
    write_file(made / "new.txt", "new");
    auto next = sync::fingerprint_pack_dir(t.dest().parent_path(), "event");
    return next ? std::string() : next.error();
  });
}

// A link the player made in the destination (its mods on another disk) is followed as Play
// follows it: the files land where it leads. One to another user's folder is refused, named
// at the link; the offered command, run as the player pastes it, fixes it for this import,
// for Play and for the next folder the game makes.
TEST_F(LegacyTransferTest, DestinationLinksAreFollowedAsPlayFollowsThem) {
  const auto other = test::other_user();
  const auto player = test::nameless_user();
  if (!other || !player) GTEST_SKIP() << "needs root, the user nobody and a user with no name";
  struct Row {
    const char* name;
    bool theirs;  // the link leads to another user's folder
  };
  for (const Row row : {Row{"the player's own folder on another disk", false}, Row{"another user's folder", true}}) {
    SCOPED_TRACE(row.name);
    start();
    fill_game();
    write_file(trees->game() / "mods" / "fast.jar", "fast");
    const fs::path target = trees->home() / (row.theirs ? "theirs" : "disk2") / "mods";
    fs::create_directories(target);
    fs::create_directories(trees->dest());
    fs::create_directory_symlink(target, trees->dest() / "mods");
    ASSERT_TRUE(test::give_tree_to(trees->home(), *player));
    if (row.theirs) ASSERT_TRUE(test::give_to(target, *other));
    trees->remember();

    const std::string errors = import_as(*player, *trees);
    if (!row.theirs) {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(read_file(target / "fast.jar"), "fast");
      EXPECT_TRUE(fs::is_symlink(trees->dest() / "mods"));
      EXPECT_EQ(play_as(*player, *trees, trees->dest() / "mods" / "sub"), "");
      EXPECT_TRUE(fs::exists(target / "sub" / "new.txt"));
      trees->expect_nothing_lost();
      continue;
    }
    const std::string f = fs::canonical(target).string(), link = (trees->dest() / "mods").string();
    EXPECT_EQ(errors, (trees->game() / "mods" / "fast.jar").string() + ": refused: " + f + " belongs to the user nobody (mode 0755), who may rename anything in "
                          "it, so nothing in it is used; it is reached through the link " + link +
                          "; remove the link (rm " + link + ") or point it at a folder of your own; what it leads to "
                          "stays as it is\n");
    EXPECT_EQ(read_file(trees->game() / "mods" / "fast.jar"), "fast");
    // Pasted by the player into an interactive bash: rm never asks about a link.
    const std::string command = test::command_between(errors, "remove the link (", ") or point");
    ASSERT_NE(command, "");
    const auto pasted = test::paste_command(command, *player, trees->home());
    EXPECT_EQ(pasted.status, 0) << pasted.transcript;
    EXPECT_FALSE(pasted.asked()) << pasted.transcript;
    EXPECT_TRUE(fs::is_directory(target));  // what it led to stays as it was

    EXPECT_EQ(import_as(*player, *trees), "");
    EXPECT_EQ(read_file(trees->dest() / "mods" / "fast.jar"), "fast");
    EXPECT_FALSE(fs::exists(target / "fast.jar"));
    EXPECT_EQ(play_as(*player, *trees, trees->dest() / "mods" / "sub"), "");
    trees->expect_nothing_lost();
  }
}

// A program run to its end (no shell, its output dropped): its exit code, -1 when it
// could not start or did not exit.
int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string proc_link(pid_t pid, const std::string& name) {
  std::error_code ec;
  return fs::read_symlink(fmt::format("/proc/{}/{}", pid, name), ec).string();
}

// The path a removal the stopped process `pid` is entering names (unlink, rmdir,
// unlinkat), made absolute through its own folders and descriptors; empty for any other
// call.
std::string removal_path(pid_t pid, const __ptrace_syscall_info& call) {
  long dirfd = AT_FDCWD;
  std::uint64_t name = 0;
  switch (call.entry.nr) {
#ifdef SYS_unlink
    case SYS_unlink:
    case SYS_rmdir:
      name = call.entry.args[0];
      break;
#endif
    case SYS_unlinkat:
      dirfd = static_cast<int>(call.entry.args[0]);
      name = call.entry.args[1];
      break;
    default:
      return {};
  }
  char buf[PATH_MAX + 1] = {};
  const int mem = ::open(fmt::format("/proc/{}/mem", pid).c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return {};
  const ssize_t n = ::pread(mem, buf, PATH_MAX, static_cast<off_t>(name));
  ::close(mem);
  if (n <= 0) return {};
  const std::string path(buf, ::strnlen(buf, static_cast<std::size_t>(n)));
  if (path.starts_with('/')) return path;
  return proc_link(pid, dirfd == AT_FDCWD ? std::string("cwd") : fmt::format("fd/{}", dirfd)) + "/" + path;
}

// Runs `args` traced and, the moment it first asks to remove anything below one of
// `roots`, calls `at_removal` with it stopped there. Its exit code, -1 when it did not exit.
int run_until_removal(std::vector<std::string> args, const std::vector<std::string>& roots,
                      const std::function<void()>& at_removal) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return -1;  // stopped at its start
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  int signal = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, signal);
    signal = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // A signal is passed on; an event stop (a new image) is not one.
      if (status >> 16 == 0) signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info call{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof call, &call) <= 0 || call.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    const std::string path = removal_path(pid, call);
    if (std::ranges::none_of(roots, [&](const std::string& r) { return path == r || path.starts_with(r + "/"); }))
      continue;
    at_removal();
    ::ptrace(PTRACE_DETACH, pid, nullptr, 0);
    if (::waitpid(pid, &status, 0) != pid) return -1;
    break;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The player's mods folder is a link to another disk. A power cut the moment the first
// old copy goes (that disk's image as it stands then, mounted again) finds each file that
// landed there under its name with its bytes: copied there, also into a folder the import
// made there, or found there with the same bytes before it had reached the disk.
TEST_F(LegacyTransferTest, FilesOnALinkedDiskAreOnItBeforeTheFirstOldCopyGoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a disk of its own";
  const char* bin = std::getenv("VELLA_TEST_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string program = (fs::path(bin) / "tests" / "vella-import-run").string();
  static constexpr const char* kNoDisk = "no mount namespace or loop device here";
  struct Row {
    const char* name;
    std::vector<std::string> mods;  // in the old mods folder, each holding its own name
    std::vector<std::string> found;  // also on the disk already, not yet flushed
  };
  const Row rows[] = {
      {"copied", {"fast.jar", "extra/deep.jar"}, {}},
      {"found in place", {"same.jar"}, {"same.jar"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start();
    test::TempDir disks;
    const fs::path image = disks.path() / "disk.img", cut = disks.path() / "cut.img", cut_at = disks.path() / "cut";
    { std::ofstream(image.string()); }
    fs::resize_file(image, 16 << 20);
    if (run_program({"mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", image.string()}) != 0)
      GTEST_SKIP() << "no mkfs.ext4 here";
    fs::create_directories(cut_at);
    fill_game();
    std::string expected = "exit 0\n";
    for (const auto& rel : row.mods) {
      write_file(trees->game() / "mods" / rel, rel);
      expected += fmt::format("{}: {}\n", rel, rel);
    }
    const fs::path disk = trees->home() / "disk";
    fs::create_directories(disk);
    fs::create_directories(trees->dest());
    fs::create_directory_symlink(disk / "mods", trees->dest() / "mods");
    const std::vector<std::string> roots{fs::weakly_canonical(trees->first_root()).string(),
                                         fs::weakly_canonical(trees->second_root()).string()};

    const std::string seen = test::text_from_child(
        [] { return true; },
        [&] {
          // The disk is mounted in a mount namespace of this child's, and written to its
          // image only when something asks (no timed commit while the test runs).
          if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string(kNoDisk);
          if (run_program({"mount", "-o", "loop,commit=300", image.string(), disk.string()}) != 0)
            return std::string(kNoDisk);
          fs::create_directories(disk / "mods");
          const int at = ::open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          if (at < 0 || ::syncfs(at) != 0) return std::string("the disk cannot be synced");
          ::close(at);
          for (const auto& rel : row.found) write_file(disk / "mods" / rel, rel);
          bool cut_taken = false;
          const int code = run_until_removal({program, trees->game().string(), trees->dest().string(), "remove-old"},
                                             roots, [&] {
                                               std::error_code ec;
                                               cut_taken = fs::copy_file(image, cut, ec) && !ec;
                                             });
          std::string out = fmt::format("exit {}\n", code);
          if (!cut_taken) return out + "no old copy was removed\n";
          if (run_program({"mount", "-o", "loop", cut.string(), cut_at.string()}) != 0) return out + "no cut disk\n";
          for (const auto& rel : row.mods) out += fmt::format("{}: {}\n", rel, read_file(cut_at / "mods" / rel));
          ::umount(cut_at.c_str());
          ::umount(disk.c_str());
          return out;
        });
    if (seen == kNoDisk) GTEST_SKIP() << kNoDisk;
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(fs::exists(trees->first_root()));
    EXPECT_EQ(read_file(trees->dest() / "saves" / "world" / "level.dat"), std::string(5000, 'w'));
  }
}

// A folder of the old installation that cannot be listed is named as that, not as the
// install folder; once the player can list it again, the rest moves.
TEST_F(LegacyTransferTest, OldFolderThatCannotBeListedIsNamed) {
  const auto player = test::nameless_user();
  if (!player) GTEST_SKIP() << "needs root and a user with no name";
  fill_game();
  ASSERT_TRUE(test::give_tree_to(trees->home(), *player));
  ASSERT_EQ(::chmod((trees->game() / "saves").c_str(), 0), 0);
  const std::string errors = import_as(*player, *trees);
  EXPECT_EQ(errors, "the old installation's folder " + (trees->game() / "saves").string() +
                        " cannot be listed (Permission denied (os error 13))\n");
  EXPECT_EQ(read_file(trees->dest() / "client.jar"), "jar bytes");

  ASSERT_EQ(::chmod((trees->game() / "saves").c_str(), 0755), 0);
  EXPECT_EQ(import_as(*player, *trees), "");
  EXPECT_EQ(read_file(trees->dest() / "saves" / "world" / "level.dat"), std::string(5000, 'w'));
}

TEST_F(LegacyTransferTest, OldFileThatCannotBeMovedIsNamed) {
  const auto player = test::nameless_user();
  if (!player) GTEST_SKIP() << "needs root and a user with no name";
  fill_game();
  ASSERT_TRUE(test::give_tree_to(trees->home(), *player));
  // The old folder left read-only by the player: nothing in it can be taken away.
  ASSERT_EQ(::chmod((trees->game() / "saves" / "world").c_str(), 0555), 0);
  const std::string errors = import_as(*player, *trees);
  EXPECT_EQ(errors, "the old installation's file " + (trees->game() / "saves" / "world" / "level.dat").string() +
                        " cannot be moved (Permission denied (os error 13))\n");
  ASSERT_EQ(::chmod((trees->game() / "saves" / "world").c_str(), 0755), 0);
  EXPECT_EQ(import_as(*player, *trees), "");
  EXPECT_EQ(read_file(trees->dest() / "saves" / "world" / "level.dat"), std::string(5000, 'w'));
}

TEST_F(LegacyTransferTest, FolderThatCannotBeCreated) {
  fill_game();
  write_file(trees->game() / "config" / "keys.txt", "k");
  write_file(trees->dest() / "config", "a file where a folder should go");
  trees->remember();

  const auto out = transfer(trees->dest().string());
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Перенос завершился с ошибками (1), старые папки не удалены. Первая: " +
                                      (trees->dest() / "config").string() + ": "))
      << out.error();
  EXPECT_NE(out.error().find("(os error "), std::string::npos);
  // The folder's files were not visited; the rest moved.
  EXPECT_EQ(read_file(trees->game() / "config" / "keys.txt"), "k");
  EXPECT_EQ(read_file(trees->dest() / "client.jar"), "jar bytes");
  EXPECT_FALSE(fs::exists(trees->game() / "client.jar"));
  EXPECT_EQ(read_file(trees->dest() / "config"), "a file where a folder should go");
  EXPECT_TRUE(fs::exists(trees->first_root()));
  EXPECT_FALSE(import_done());
  trees->expect_nothing_lost();
}

TEST_F(LegacyTransferTest, OtherFilesInTheOldRootsKeepThem) {
  fill_game();
  write_file(trees->first_root() / "screenshots" / "a.png", "png");
  fs::create_directories(trees->second_root() / "empty");
  trees->remember();
  const auto out = transfer(trees->dest().string());
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out, (json{{"removed", {trees->second_root().string()}}, {"failed", {trees->first_root().string()}}}));
  EXPECT_EQ(read_file(trees->first_root() / "screenshots" / "a.png"), "png");
  // The game folder itself all arrived and goes.
  EXPECT_FALSE(fs::exists(trees->game()));
  EXPECT_TRUE(import_done());
  trees->expect_nothing_lost();
}

TEST_F(LegacyTransferTest, PercentEvents) {
  // A thousand files: every whole percentage once, from 0, and the final 100 again.
  for (int i = 0; i < 1000; ++i) write_file(trees->game() / ("d" + std::to_string(i % 7)) / std::to_string(i), "x");
  const auto errors = transfer_legacy_files(&harness->app, trees->game(), trees->dest());
  EXPECT_TRUE(errors.empty());
  std::vector<json> expected;
  for (int p = 0; p <= 100; ++p) expected.push_back(p);
  expected.push_back(100);
  EXPECT_EQ(progress(), expected);

  // Nothing to move: only the final 100.
  test::RecordingApp app;
  fs::create_directories(trees->home() / "empty");
  EXPECT_TRUE(transfer_legacy_files(&app, trees->home() / "empty", trees->home() / "empty-dest").empty());
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].payload, 100);

  // A total of 0 with files appearing afterwards: 100 at once, sent once per value.
  TransferProgress pr;
  pr.app = &app;
  write_file(trees->home() / "late" / "f", "f");
  move_tree(trees->home() / "late", trees->home() / "late-dest", pr);
  EXPECT_EQ(pr.done, 1u);
  EXPECT_EQ(app.events().size(), 2u);
}

TEST_F(LegacyTransferTest, ProbeOffersOnlyWhatCanBeImported) {
  EXPECT_EQ(*harness->call("legacy_probe").reply, kNotFound);  // no folder
  fs::create_directories(trees->game() / "empty");
  test::TempDir outside;
  write_file(outside.path() / "f", "f");
  fs::create_symlink(outside.path() / "f", trees->game() / "link");
  EXPECT_EQ(*harness->call("legacy_probe").reply, kNotFound);  // empty folders and links
  write_file(trees->game() / "f", "1234");
  EXPECT_EQ(harness->call("legacy_probe").reply->value().at("bytes"), 4);
  ASSERT_TRUE(harness->call("legacy_skip").reply->has_value());
  EXPECT_TRUE(import_done());
  EXPECT_EQ(*harness->call("legacy_probe").reply, kNotFound);
  EXPECT_EQ(read_file(trees->game() / "f"), "1234");  // skipping touches nothing
}

TEST_F(LegacyTransferTest, SkipReportsAPreferencesFileThatCannotBeWritten) {
  const fs::path prefs = trees->base() / ".vellaquint" / "prefs.json";
  fs::create_directories(prefs / "in-the-way");
  const auto out = *harness->call("legacy_skip").reply;
  ASSERT_FALSE(out.has_value());
  // The store's own text, nothing added or lost.
  const auto stored = core::store_prefs_file(prefs, core::Prefs{});
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(out.error(), stored.error());
  EXPECT_NE(out.error().find("Is a directory"), std::string::npos) << out.error();
}

TEST_F(LegacyTransferTest, NoBaseFolderMeansNothingRelativeIsTouched) {
  test::TempDir cwd;
  struct BackToOldFolder {
    fs::path old = fs::current_path();
    ~BackToOldFolder() { fs::current_path(old); }
  } back;
  fs::current_path(cwd.path());
  harness->ctx.core.reset();
  {
    test::ScopedEnv env;
    env.set("APPDATA", "relative");
    write_file(cwd.path() / "relative" / "Vellaquint" / "updates" / "Ostrel" / "f", "keep");
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'b'); };
    test::CommandHarness h(core::make_core_handle(core::build_app_core("http://127.0.0.1:9", options)));
    EXPECT_EQ(*h.call("legacy_probe").reply, kNotFound);
    const auto out = *h.call("legacy_transfer", json{{"dest", (trees->dest()).string()}}).reply;
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "Папка старого лаунчера не найдена");
  }
  EXPECT_EQ(read_file(cwd.path() / "relative" / "Vellaquint" / "updates" / "Ostrel" / "f"), "keep");
}

}  // namespace
}  // namespace vella::upkeep
