#pragma once
// Calls commands the way the shell does and waits for their one answer. Task threads
// are joined when the harness ends, so no task outlives its test.

#include "ipc/dispatch_context.hpp"
#include "ipc/dispatcher.hpp"
#include "support/recording_shell.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vella::test {

struct CallOutcome {
  bool known = false;                      // what dispatch_command returned
  std::optional<ipc::CommandResult> reply;  // the answer, when it came in time
  bool answered_before_return = false;     // replied while dispatch_command ran
  bool answered_on_caller_thread = false;
  int reply_count = 0;
};

class CommandHarness {
 public:
  explicit CommandHarness(core::CoreHandle core = nullptr) {
    ctx.core = std::move(core);
    ctx.app = &app;
    ctx.desktop = &desktop;
    ctx.spawn_task = [this](std::function<void()> work) {
      std::lock_guard lk(threads_m_);
      threads_.emplace_back(std::move(work));
    };
  }
  ~CommandHarness() { join(); }

  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lk(threads_m_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  // Dispatches and returns at once; the future gets the answer.
  std::shared_future<ipc::CommandResult> start(std::string_view name, const nlohmann::json& args,
                                               bool* known = nullptr) {
    auto promise = std::make_shared<std::promise<ipc::CommandResult>>();
    std::shared_future<ipc::CommandResult> fut = promise->get_future().share();
    bool k = ipc::dispatch_command(ctx, name, args, &app.window,
                                   [promise](ipc::CommandResult r) { promise->set_value(std::move(r)); });
    if (known) *known = k;
    return fut;
  }

  // Dispatches, then waits up to `limit` for the answer and for any second answer.
  CallOutcome call(std::string_view name, const nlohmann::json& args = nlohmann::json::object(),
                   std::chrono::milliseconds limit = std::chrono::seconds{30}) {
    struct Shared {
      std::mutex m;
      std::condition_variable cv;
      std::optional<ipc::CommandResult> reply;
      int count = 0;
      bool during_dispatch = false;
      bool on_caller = false;
    };
    auto shared = std::make_shared<Shared>();
    auto in_dispatch = std::make_shared<std::atomic<bool>>(true);
    const auto caller = std::this_thread::get_id();
    CallOutcome out;
    out.known = ipc::dispatch_command(ctx, name, args, &app.window, [=](ipc::CommandResult r) {
      std::lock_guard lk(shared->m);
      if (shared->count++ == 0) {
        shared->reply = std::move(r);
        shared->during_dispatch = in_dispatch->load();
        shared->on_caller = std::this_thread::get_id() == caller;
      }
      shared->cv.notify_all();
    });
    in_dispatch->store(false);
    if (out.known) {
      std::unique_lock lk(shared->m);
      shared->cv.wait_for(lk, limit, [&] { return shared->count > 0; });
    }
    // A task that answered has finished its work; joining catches a second answer.
    if (out.known) join();
    std::lock_guard lk(shared->m);
    out.reply = std::move(shared->reply);  // a large reply is not held twice
    out.reply_count = shared->count;
    out.answered_before_return = shared->during_dispatch;
    out.answered_on_caller_thread = shared->on_caller;
    return out;
  }

  ipc::DispatchContext ctx;
  RecordingApp app;
  RecordingDesktop desktop;

 private:
  std::mutex threads_m_;
  std::vector<std::thread> threads_;
};

}  // namespace vella::test
