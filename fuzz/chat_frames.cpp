// The chat client's rich-presence channel: the input is everything the client sends
// back (frame headers and payloads), served from a local socket the connection finds
// as its only candidate. Frames may claim any length; what is held stays bounded.
#include "fuzz_support.hpp"

#include "platform/discord_ipc.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {

using namespace vella;
namespace fs = std::filesystem;

// The channel holds one frame of at most 1 MiB and its parsed form.
constexpr std::size_t kFrameSlack = 4u << 20;

int listening_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0)
    fuzz::finding("no listening socket for the chat client");
  return fd;
}

// Sends the whole script, then reads what the launcher writes until it hangs up.
void serve_once(int listener, std::string script) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  const char* p = script.data();
  std::size_t left = script.size();
  while (left > 0) {
    const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path socket_path = fuzz::scratch() / "discord-ipc-0";
  static const int listener = listening_socket(socket_path);

  std::thread server(serve_once, listener, std::string(reinterpret_cast<const char*>(data), size));
  {
    fuzz::MemoryBound bound("chat client frames", size, fuzz::kMemoryMultiple, kFrameSlack);
    platform::DiscordIpcOptions options;
    options.io_limit = std::chrono::seconds{2};
    options.candidates = [] { return std::vector<fs::path>{socket_path}; };
    platform::DiscordIpc ipc("1318204779021467648", options);
    if (ipc.connect()) {
      (void)ipc.set_activity({{"details", "menu"}, {"state", "fuzz"}});
      (void)ipc.clear_activity();
      ipc.close();
    }
  }
  server.join();
  return 0;
}
