#pragma once
// The window shell: one frameless window showing the embedded page in the system web
// view, with the page's command bridge. Linux fills it with GTK and WebKitGTK.

#include "platform/command_reply.hpp"
#include "platform/window.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vella::platform {

// One answer of the page's origin.
struct WebResource {
  bool found = false;
  std::span<const unsigned char> bytes;  // static data, never copied
  std::string mime;
  std::optional<std::string> content_security_policy;
};

// Hands a page call to the command layer; false when the name is not a command.
using CommandHandler = std::function<bool(std::string_view name, const nlohmann::json& args,
                                          Window* calling_window, ReplyFn reply)>;

struct WebShellConfig {
  std::string label = "main";
  std::string title;
  std::string program_name;  // the window class of the system's window lists
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool frameless = true;
  bool transparent = true;
  // Square RGBA image, 8 bits a channel, rows top to bottom.
  std::vector<std::uint8_t> icon_rgba;
  int icon_size = 0;
  // The page's origin is scheme://host/; only that origin may navigate and call.
  std::string scheme;
  std::string host;
  std::string start_path = "/";
  // Runs in the page before its own scripts; the message handler's name it posts to.
  std::string bridge_script;
  std::string bridge_handler;
  // Where the web view keeps local storage and its caches between runs; empty: nowhere,
  // all of it lives in memory and ends with the window.
  std::filesystem::path web_data_dir;
  bool developer_tools = false;
  bool page_console_to_stdout = false;
  // Answers a request path of the page's origin from the embedded files.
  std::function<WebResource(std::string_view path)> serve;
};

class WebShell {
 public:
  virtual ~WebShell() = default;
  virtual AppHandle& app() = 0;
  virtual Desktop& desktop() = 0;
  // Must be set before run(); calls arrive on the event-loop thread.
  virtual void set_command_handler(CommandHandler handler) = 0;
  // Shows the window and runs the event loop until the window has closed.
  virtual std::expected<void, std::string> run() = 0;
};

// Opens the display, builds the window and starts loading its page; fails with the
// system's reason.
std::expected<std::unique_ptr<WebShell>, std::string> make_web_shell(WebShellConfig config);

}  // namespace vella::platform
