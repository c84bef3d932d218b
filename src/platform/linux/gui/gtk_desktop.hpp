#pragma once
// The system's link handler and folder picker on Linux.

#include "platform/window.hpp"

namespace vella::platform::gtk {

class GtkDesktop final : public Desktop {
 public:
  // Starts "xdg-open" with the link as its one argument; no shell, not waited for.
  bool launch_link_handler(const std::string& url) override;
  // A modal GTK folder chooser; from another thread it runs on the event loop and
  // the caller waits for it.
  std::optional<std::string> pick_folder(const std::optional<std::string>& start) override;
};

}  // namespace vella::platform::gtk
