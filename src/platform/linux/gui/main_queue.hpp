#pragma once
// One FIFO onto the GTK event-loop thread: every reply, event and window operation that
// starts elsewhere goes through it, so the page sees them in the order they were made.

#include <functional>

namespace vella::platform::gtk {

// Records the calling thread as the event-loop thread; call once before the loop runs.
void mark_main_thread();
bool on_main_thread();

// Runs `fn` on the event-loop thread after everything posted before it. Callable from
// any thread, the event-loop thread included.
void post_to_main(std::function<void()> fn);

}  // namespace vella::platform::gtk
