// The chat-client channel talks only to the player's own client: sockets of another
// user are passed over, and a handshake answered with anything but a JSON object fails.

#include "fake_discord.hpp"
#include "platform/discord_ipc.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace vella::platform {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kOtherUid = 65534;  // nobody
constexpr gid_t kOtherGid = 65534;

DiscordIpcOptions only(std::vector<std::filesystem::path> paths, std::chrono::milliseconds limit = 5s) {
  DiscordIpcOptions o;
  o.io_limit = limit;
  o.candidates = [paths] { return paths; };
  return o;
}

// A listener run by another user: a child process that drops to `nobody`, listens on
// `path` and writes, for each connection, how many bytes arrived before it was closed.
class ForeignListener {
 public:
  explicit ForeignListener(const std::filesystem::path& path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report_, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(report_[0]);
      if (::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0 || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
        ::_exit(1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
      (void)!::write(ready[1], "r", 1);
      for (;;) {
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buf[256];
        long total = 0;
        ssize_t n;
        while ((n = ::read(c, buf, sizeof buf)) > 0) total += n;
        ::close(c);
        // No allocation after fork: the digits by hand.
        char line[24];
        int i = sizeof line;
        line[--i] = '\n';
        do {
          line[--i] = static_cast<char>('0' + total % 10);
          total /= 10;
        } while (total > 0);
        (void)!::write(report_[1], line + i, sizeof line - static_cast<std::size_t>(i));
      }
    }
    ::close(ready[1]);
    ::close(report_[1]);
    char r = 0;
    listening_ = pid_ > 0 && ::read(ready[0], &r, 1) == 1;
    ::close(ready[0]);
  }
  ~ForeignListener() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(report_[0]);
  }
  bool listening() const { return listening_; }
  // The first connection's byte count, once that connection has ended; "" when none
  // ended within 20 s.
  std::string first_report() {
    std::string line;
    char c;
    for (;;) {
      pollfd p{report_[0], POLLIN, 0};
      if (::poll(&p, 1, 20'000) <= 0 || ::read(report_[0], &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

 private:
  pid_t pid_ = -1;
  int report_[2] = {-1, -1};
  bool listening_ = false;
};

TEST(DiscordIpcOwner, AnotherUsersSocketIsPassedOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a socket of another user needs root; not run as uid " << ::geteuid();
  test::TempDir dir;
  // A shared folder, as /tmp or a world-writable TMPDIR is.
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);

  // Its file handed to the player, the listener another user's (started first, before
  // this process has threads to fork beside).
  const auto foreign_peer = dir.path() / "discord-ipc-1";
  ForeignListener listener(foreign_peer);
  ASSERT_TRUE(listener.listening());
  ASSERT_EQ(::lchown(foreign_peer.c_str(), ::geteuid(), ::getegid()), 0);

  // Its file owned by another user (the listener is ours).
  const auto foreign_file = dir.path() / "discord-ipc-0";
  test::FakeDiscord planted(foreign_file);
  ASSERT_EQ(::lchown(foreign_file.c_str(), kOtherUid, kOtherGid), 0);

  const auto own = dir.path() / "discord-ipc-2";
  test::FakeDiscord client(own);

  DiscordIpc ipc("111", only({foreign_file, foreign_peer, own}));
  ASSERT_TRUE(ipc.connect());
  ASSERT_TRUE(ipc.set_activity({{"details", "vq"}}));
  ipc.close();

  EXPECT_EQ(planted.connections(), 0);
  EXPECT_TRUE(planted.frames().empty());
  // Connected to learn who listens, then left without a byte.
  EXPECT_EQ(listener.first_report(), "0");
  ASSERT_TRUE(client.wait_frames(3));
  EXPECT_EQ(client.frames()[0].op, 0u);
  EXPECT_TRUE(client.frames()[1].is_activity());
}

TEST(DiscordIpcHandshake, ReplyThatIsNoJsonObjectFails) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"not JSON", "hello, I am not the chat client"},
      {"cut JSON", R"({"cmd":"DISPATCH","evt":"READY")"},
      {"too deep", std::string(200, '[') + std::string(200, ']')},
      {"an array", "[]"},
      {"a string", R"("READY")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "discord-ipc-0";
    test::FakeDiscord fake(path, c.reply);
    DiscordIpc ipc("111", only({path}));
    EXPECT_FALSE(ipc.connect());
    EXPECT_FALSE(ipc.is_open());
    EXPECT_TRUE(fake.wait_closed(1));
    for (const auto& f : fake.frames()) EXPECT_FALSE(f.is_activity());
  }
  // The same fake with the client's READY: the handshake holds.
  const auto path = dir.path() / "discord-ipc-0";
  test::FakeDiscord fake(path);
  DiscordIpc ipc("111", only({path}));
  EXPECT_TRUE(ipc.connect());
}

}  // namespace
}  // namespace vella::platform
