#pragma once
// What the dispatcher hands to command bodies besides the page's arguments.

#include "core/app_core.hpp"
#include "ipc/task_spawn.hpp"
#include "net/mirror_timeouts.hpp"
#include "platform/window.hpp"

namespace vella::upkeep {
class PresenceRightCache;
class PresenceService;
}

namespace vella::ipc {

struct DispatchContext {
  // The shared AppCore handle; every task command but the file-only ones locks it.
  core::CoreHandle core;
  // The running application: events to the page and its windows.
  platform::AppHandle* app = nullptr;
  // The system's link handler and folder picker.
  platform::Desktop* desktop = nullptr;
  // Starts each task command on a thread of its own.
  TaskSpawner spawn_task = spawn_thread;
  // Time limits of the mirror list, release checks and connection timing.
  net::MirrorTimeouts mirror_timeouts;
  // The presence-right cache that prefs_store asks; null: the process-wide one.
  upkeep::PresenceRightCache* presence_right = nullptr;
  // The presence configuration cache, game start time and worker; null: the process-wide ones.
  upkeep::PresenceService* presence = nullptr;
};

}  // namespace vella::ipc
