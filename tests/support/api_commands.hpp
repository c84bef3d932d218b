#pragma once
// Commands against one fake API: a fresh data folder, a core pointed at the fake, a
// fixed machine identifier and the dispatcher as the shell calls it.

#include "core/app_core.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_api.hpp"

#include <optional>
#include <string>

namespace vella::test {

inline const std::string kTestHwid(64, 'b');

inline core::CoreHandle make_test_core(const std::string& api_base) {
  core::CoreOptions options;
  options.machine_id = [] { return kTestHwid; };
  return core::make_core_handle(core::build_app_core(api_base, options));
}

struct ApiCommands {
  FakeApi api;
  CommandEnv env{api.base_url()};
  core::CoreHandle core = make_test_core(api.base_url());
  CommandHarness harness{core};

  // The one answer of a call; a call that never answers fails the test's expectation.
  ipc::CommandResult call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
    auto out = harness.call(name, args);
    if (!out.reply) return std::unexpected(std::string("<no answer>"));
    return *out.reply;
  }
  std::optional<std::string> token() { return core->lock()->rest.account_token; }
  void set_token(std::optional<std::string> t) { core->lock()->rest.account_token = std::move(t); }
  // Points the core at a port nobody listens on.
  void point_at(const std::string& base) {
    auto c = core->lock();
    c->rest.base = base;
    c->rest.candidates = {base};
  }
};

// "ok:" + compact JSON, or "err:" + the text: one comparable string per outcome.
inline std::string outcome(const ipc::CommandResult& r) {
  return r ? "ok:" + r->dump() : "err:" + r.error();
}

}  // namespace vella::test
