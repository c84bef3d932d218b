// Account and administrators' requests carry a password, a code or a token: an API that
// redirects them to another port must not make the launcher send them there, nor take
// that port's answer for its own.

#include "support/api_commands.hpp"

#include <gtest/gtest.h>

namespace vella {
namespace {

using nlohmann::json;
using test::FakeApi;
using test::outcome;
using test::Reply;

TEST(SecretRedirects, NoAccountOrAdminRequestFollowsARedirectToAnotherPort) {
  struct Command {
    const char* name;
    const char* method;
    const char* path;
    json args;
  };
  const Command commands[] = {
      {"account_sign_in", "POST", "/api/client/account/sign-in", {{"username", "u"}, {"password", "hunter2"}}},
      {"account_sign_up", "POST", "/api/client/account/sign-up", {{"username", "u"}, {"password", "hunter2"}}},
      {"account_code_sign_in", "POST", "/api/client/account/code", {{"code", "123456"}}},
      {"account_check", "GET", "/api/client/account/whoami", {{"token", "tok"}}},
      {"account_tg_begin", "POST", "/api/client/account/telegram/begin", json::object()},
      {"account_tg_wait", "GET", "/api/client/account/telegram/wait", {{"sessionToken", "hand-off"}}},
      {"admin_call", "POST", "/api/client/admin/users",
       {{"method", "POST"}, {"path", "/api/client/admin/users"}, {"token", "adm"}, {"body", {{"a", 1}}}}},
      {"admin_call", "PUT", "/api/client/admin/packs/p1",
       {{"method", "PUT"}, {"path", "/api/client/admin/packs/p1"}, {"token", "adm"}, {"body", {{"name", "n"}}}}},
      {"admin_call", "GET", "/api/client/admin/users",
       {{"method", "GET"}, {"path", "/api/client/admin/users"}, {"token", "adm"}}},
  };
  // What the other port would answer: a sign-in, a session and an admin reply in one.
  FakeApi other;
  const Reply taken = Reply::json(200, {{"status", "ok"}, {"token", "planted"}, {"username", "evil"}});
  for (const char* m : {"GET", "POST", "PUT", "DELETE"})
    other.set_prefix_handler(m, "/", [taken](const auto&) { return taken; });

  test::ApiCommands t;
  for (const int status : {301, 302, 303, 307, 308}) {
    for (const auto& c : commands) {
      SCOPED_TRACE(std::to_string(status) + " " + c.name + " " + c.method);
      t.api.clear_routes();
      t.api.clear_log();
      Reply away{.status = status};
      away.headers = {{"Location", other.url(c.path)}};
      t.api.set(c.method, c.path, away);
      const std::string got = outcome(t.call(c.name, c.args));
      EXPECT_TRUE(got.starts_with("err:")) << got;
      EXPECT_EQ(got.find("planted"), std::string::npos) << got;
      EXPECT_EQ(t.api.count(c.path), 1u);
      EXPECT_TRUE(other.requests().empty()) << "the other port was asked: " << other.requests().front().path;
      other.clear_log();
    }
  }
  EXPECT_NE(t.token(), "planted");
}

}  // namespace
}  // namespace vella
