// The dispatcher as the page meets it: names, argument rules, where each command
// runs, and the commands answered by the dispatcher itself.

#include "core/app_core.hpp"
#include "core/flags.hpp"
#include "ipc/command_table.hpp"
#include "ipc/commands.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "upkeep/presence_right.hpp"
#include "upkeep/presence_update.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

namespace vella::ipc {
namespace {

using nlohmann::json;
using test::CommandEnv;
using test::CommandHarness;

// The page's command set, written out independently of the code's table.
// Kinds: t text, t? optional text, f flag, f? optional flag, n? optional count,
// [t] list of texts, {t} map of texts, J any JSON, J? optional JSON, [F] FetchItems.
struct Expected {
  // The command name as the page sends it. MatchesThePageCommandSet compares it with
  // command_table() at the same index, so the order of entries is checked as well as the names.
  const char* name;
  // True when the dispatcher answers on the caller's thread, compared with Runs::inline_call.
  // Twelve entries set it: the four window commands, the two shell commands, game_abort, game_arm,
  // the two add-on commands, net_mirror_health and net_mirror_refresh.
  bool inline_call;
  // What the dispatcher supplies: "none", "window", "core" or "core+app".
  const char* inject;
  // Key and kind code pairs, listed in the order the dispatcher checks them.
  // FirstMissingArgumentInTableOrderIsNamed depends on this order.
  std::vector<std::pair<const char*, const char*>> args;
};

// Built once as a function-local static and shared by every test in this file. It holds 50
// entries, and MatchesThePageCommandSet checks that number.
const std::vector<Expected>& expected_table() {
  static const std::vector<Expected> table{
      {"win_close", true, "window", {}},
      {"win_minimize", true, "window", {}},
      {"win_toggle_maximize", true, "window", {}},
      {"win_drag", true, "window", {}},
      {"shell_open_link", true, "none", {{"url", "t"}}},
      {"shell_choose_folder", true, "none", {{"current", "t?"}}},
      {"game_abort", true, "none", {}},
      {"game_arm", true, "none", {}},
      {"addons_list", true, "none", {{"modeId", "t"}}},
      {"addons_toggle", true, "none", {{"modeId", "t"}, {"slug", "t"}, {"enabled", "f"}}},
      {"prefs_load", false, "core", {}},
      {"prefs_store", false, "core",
       {{"memoryMb", "n?"}, {"installRoot", "t?"}, {"mirrorZone", "t?"}, {"mirrorPin", "t?"},
        {"downloadMirror", "t?"}, {"discordRpc", "f?"}}},
      {"data_folder_check", false, "core", {}},
      {"net_mirror_current", false, "core", {}},
      {"net_mirror_list", false, "core", {}},
      {"net_probe_host", false, "none", {{"ip", "t"}}},
      {"net_mirror_health", true, "none", {}},
      {"net_mirror_refresh", true, "none", {}},
      {"account_check", false, "core", {{"token", "t"}}},
      {"account_sign_in", false, "core", {{"username", "t"}, {"password", "t"}}},
      {"account_sign_up", false, "core", {{"username", "t"}, {"password", "t"}}},
      {"account_code_sign_in", false, "core", {{"code", "t"}, {"username", "t?"}}},
      {"account_tg_begin", false, "core", {}},
      {"account_tg_wait", false, "core", {{"sessionToken", "t"}}},
      {"account_rights", false, "core", {}},
      {"account_profile", false, "core", {}},
      {"account_ban_state", false, "core", {{"username", "t"}}},
      {"vault_store", false, "core", {{"session", "J"}}},
      {"vault_load", false, "core", {}},
      {"vault_clear", false, "core", {}},
      {"admin_call", false, "core", {{"method", "t"}, {"path", "t"}, {"token", "t"}, {"body", "J?"}}},
      {"app_state", false, "core", {{"token", "t"}, {"etag", "t?"}}},
      {"catalog_modes", false, "core", {{"token", "t?"}}},
      {"catalog_news", false, "core", {{"packId", "t?"}}},
      {"catalog_online", false, "core", {}},
      {"catalog_ban_list", false, "core", {{"username", "t"}}},
      {"extras_list", false, "core", {{"packId", "t"}, {"token", "t"}}},
      {"extras_apply", false, "none",
       {{"installRoot", "t"}, {"packFolder", "t"}, {"disable", "[t]"}, {"restore", "[t]"}}},
      {"build_fingerprint", false, "none", {{"installRoot", "t"}, {"packFolder", "t"}, {"checkedPaths", "[t]"}}},
      {"build_diff", false, "core",
       {{"packId", "t"}, {"knownHashes", "{t}"}, {"checkedPaths", "[t]"}, {"enabledOptional", "[t]"},
        {"token", "t"}, {"forceUpdate", "[t]"}}},
      {"build_prune", false, "none", {{"installRoot", "t"}, {"packFolder", "t"}, {"files", "[t]"}}},
      {"build_fetch", false, "core+app",
       {{"packId", "t"}, {"files", "[F]"}, {"installRoot", "t"}, {"packFolder", "t"}, {"token", "t"}}},
      {"build_present", false, "none", {{"installRoot", "t"}, {"packFolder", "t"}}},
      {"game_start", false, "core+app",
       {{"installRoot", "t"}, {"packFolder", "t"}, {"packId", "t"}, {"nickname", "t"}, {"profileUuid", "t?"},
        {"memoryMb", "n?"}, {"playerId", "J?"}, {"customJvmArgs", "t?"}, {"serverAddress", "t?"},
        {"finalServerAddress", "t?"}, {"finalJoinHost", "t?"}, {"playerToken", "t?"}, {"modeName", "t?"}}},
      {"app_build_info", false, "core", {}},
      {"app_update", false, "core+app", {{"sourceUrl", "t"}, {"expectedSha256", "t?"}, {"signature", "t?"}}},
      {"legacy_probe", false, "core", {}},
      {"legacy_transfer", false, "core+app", {{"dest", "t"}}},
      {"legacy_skip", false, "core", {}},
      {"presence_update", false, "core", {{"scope", "t"}, {"username", "t?"}, {"packId", "t?"}, {"packTitle", "t?"}}},
  };
  return table;
}

// A kind is optional when it ends in '?': for example "n?" and "J?" are optional, while "[t]" is
// not. EveryRequiredArgumentIsChecked skips J kinds before it asks.
bool is_optional(std::string_view kind) { return kind.ends_with('?'); }

// A value of the kind; `wrong` gives one of another JSON type.
json sample(std::string_view kind, bool wrong = false) {
  // Each wrong value has another JSON type from the right one. Here a number stands in for text,
  // and below a string stands in for a flag.
  if (kind == "t" || kind == "t?") return wrong ? json(1) : json("x");
  if (kind == "f" || kind == "f?") return wrong ? json("true") : json(true);
  // The wrong count, -1, is still a JSON number, yet EveryRequiredArgumentIsChecked expects it to
  // be refused. So a count is checked for sign as well as for JSON type.
  if (kind == "n?") return wrong ? json(-1) : json(1);
  if (kind == "[t]") return wrong ? json("a") : json::array({"a"});
  // A map of texts is expected, so an empty array is the wrong type even though it has no entries.
  if (kind == "{t}") return wrong ? json::array() : json{{"a", "b"}};
  // A good FetchItems list holds one object with a path and an empty sha256. The wrong one holds a
  // bare number where an object belongs.
  if (kind == "[F]") return wrong ? json::array({1}) : json::array({json{{"path", "a"}, {"sha256", ""}}});
  // This covers J, J? and any kind code not matched above. No wrong variant exists for these, so
  // `wrong` is ignored.
  return json{{"any", 1}};  // J, J?: every value fits
}

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'a'); };
    harness = std::make_unique<CommandHarness>(
        core::make_core_handle(core::build_app_core("http://127.0.0.1:9", options)));
    // The context keeps raw pointers to the fixture's members. Members are destroyed in reverse
    // order, so harness goes first and these pointers stay valid for its whole life.
    harness->ctx.presence_right = &presence_right;
    harness->ctx.presence = &presence;
    // cancel_requested is process-wide and game_abort sets it. It is cleared here and in TearDown
    // so that no test sees a flag left over by another.
    core::cancel_requested.store(false);
  }
  void TearDown() override { core::cancel_requested.store(false); }

  // Declared first, so it is destroyed last, after the harness that uses its folders. appdata()
  // gives the install root used below.
  CommandEnv env;
  upkeep::PresenceRightCache presence_right;
  // Statuses go nowhere: no chat client is looked for.
  upkeep::PresenceService presence{upkeep::PresenceService::Options{.send = [](upkeep::PresenceMessage) {}}};
  std::unique_ptr<CommandHarness> harness;
};

// Checks the names, whether each runs inline, the inject bits and the argument keys, index by
// index against the table above. Argument kinds are not compared here; the dispatch tests below
// check them through real calls.
TEST(CommandTable, MatchesThePageCommandSet) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), 50u);
  ASSERT_EQ(expected_table().size(), 50u);
  std::size_t inline_count = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& want = expected_table()[i];
    const auto& got = table[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.runs == Runs::inline_call, want.inline_call);
    const std::string_view inject = want.inject;
    // "core+app" is the OR of both bits. "none", or any other text, maps to kInjectNone.
    const unsigned want_inject = inject == "window"     ? kInjectWindow
                                 : inject == "core"     ? kInjectCore
                                 : inject == "core+app" ? (kInjectCore | kInjectApp)
                                                        : kInjectNone;
    EXPECT_EQ(got.inject, want_inject) << inject;
    ASSERT_EQ(got.args.size(), want.args.size());
    for (std::size_t k = 0; k < want.args.size(); ++k) EXPECT_EQ(got.args[k].key, want.args[k].first);
    // The bounds match the table's extremes: "win_drag" has 8 characters and
    // "account_code_sign_in" has 20.
    EXPECT_GE(got.name.size(), 8u);
    EXPECT_LE(got.name.size(), 20u);
    inline_count += want.inline_call ? 1 : 0;
  }
  EXPECT_EQ(inline_count, 12u);
}

// Names must match exactly; case, a trailing space, an extra suffix, the empty name and a
// plugin-style path are all refused. A refused name returns false and must never call the reply
// callback.
TEST_F(DispatcherTest, UnknownNamesAreNotTaken) {
  for (const char* name : {"Prefs_load", "prefs_load ", "PREFS_LOAD", "nope", "", "prefs_loadx", "plugin:window|close"}) {
    bool answered = false;
    EXPECT_FALSE(dispatch_command(harness->ctx, name, json::object(), nullptr,
                                  [&](CommandResult) { answered = true; }))
        << name;
    EXPECT_FALSE(answered);
  }
}

TEST_F(DispatcherTest, InlineOnCallerThreadTasksOnTheirOwn) {
  for (const auto& want : expected_table()) {
    SCOPED_TRACE(want.name);
    json args = json::object();
    // Every argument gets a value of the right type, so each call passes argument checking and
    // reaches the command body.
    for (const auto& [key, kind] : want.args) args[key] = sample(kind);
    // With "x" as its URL the link check would refuse the call (see
    // OpenLinkChecksBeforeHandingOn). This URL passes that check.
    if (std::string_view(want.name) == "shell_open_link") args["url"] = "https://example.org/";
    // Folders the calls make go to the test's own folder, not the working folder.
    if (args.contains("installRoot")) args["installRoot"] = (env.appdata() / "root").string();
    // Calls that would ask the network or close windows are covered on their own.
    if (std::string_view(want.name) == "net_mirror_list") continue;
    auto out = harness->call(want.name, args);
    ASSERT_TRUE(out.known);
    // The reply may be an error from the body itself; only that exactly one reply arrives is
    // checked here.
    ASSERT_TRUE(out.reply.has_value());
    EXPECT_EQ(out.reply_count, 1);
    // A quick task may answer before dispatch returns; only its thread tells.
    if (want.inline_call) {
      // Only inline commands are checked for answering before return. A task may also finish
      // first, so for tasks the thread is the only sign.
      EXPECT_TRUE(out.answered_before_return);
    }
    EXPECT_EQ(out.answered_on_caller_thread, want.inline_call);
  }
}

// For each key, the test starts from a fully valid argument set and changes only that key, so any
// refusal comes from that key. Every non-J key gets a wrong type; required keys are also tried
// missing and as null.
TEST_F(DispatcherTest, EveryRequiredArgumentIsChecked) {
  for (const auto& want : expected_table()) {
    json full = json::object();
    for (const auto& [key, kind] : want.args) full[key] = sample(kind);
    for (const auto& [key, kind] : want.args) {
      SCOPED_TRACE(fmt::format("{} {}", want.name, key));
      if (std::string_view(kind).starts_with('J')) continue;  // any value fits, null included
      // Wrong JSON type: refused with the outer text naming key and command.
      json wrong = full;
      wrong[key] = sample(kind, /*wrong=*/true);
      auto out = harness->call(want.name, wrong);
      ASSERT_TRUE(out.reply.has_value());
      ASSERT_FALSE(*out.reply);
      // Only the outer text is compared. The inner text comes from reading the value and differs
      // from kind to kind.
      EXPECT_TRUE(out.reply->error().starts_with(fmt::format("invalid args `{}` for command `{}`: ", key, want.name)))
          << out.reply->error();
      // An optional key may be absent, so only the wrong-type case applies to it.
      if (is_optional(kind)) continue;
      // Missing: the missing-key inner text. Null: refused as well.
      json without = full;
      without.erase(key);
      out = harness->call(want.name, without);
      ASSERT_FALSE(*out.reply);
      // Both the outer and inner texts name the key and the command, so each appears twice. For
      // example, for vault_store the text reads "invalid args `session` for command `vault_store`:
      // command vault_store missing required key session".
      EXPECT_EQ(out.reply->error(),
                fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}", key,
                            want.name));
      json null_value = full;
      // Null in place of a required non-J value is refused, but its inner text is not pinned down
      // here.
      null_value[key] = nullptr;
      out = harness->call(want.name, null_value);
      ASSERT_FALSE(*out.reply);
      EXPECT_TRUE(out.reply->error().starts_with(fmt::format("invalid args `{}`", key)));
    }
  }
}

TEST_F(DispatcherTest, FirstMissingArgumentInTableOrderIsNamed) {
  // Four keys are missing: knownHashes, checkedPaths, enabledOptional and forceUpdate. Only
  // knownHashes, the first of them in table order, is named.
  auto out = harness->call("build_diff", json{{"packId", "p"}, {"token", "t"}});
  ASSERT_FALSE(*out.reply);
  EXPECT_EQ(out.reply->error(),
            "invalid args `knownHashes` for command `build_diff`: command build_diff missing required key knownHashes");
  // Here checkedPaths is the only missing key.
  out = harness->call("build_fingerprint", json{{"installRoot", "r"}, {"packFolder", "f"}});
  EXPECT_EQ(out.reply->error(),
            "invalid args `checkedPaths` for command `build_fingerprint`: "
            "command build_fingerprint missing required key checkedPaths");
}

TEST_F(DispatcherTest, OptionalNullAndExtraKeysAreAccepted) {
  // Extra keys are ignored, null optionals are absent, null for any JSON is a value.
  for (const auto& [name, args] : std::vector<std::pair<const char*, json>>{
           {"account_code_sign_in", json{{"code", "123"}, {"username", nullptr}}},
           {"vault_store", json{{"session", nullptr}}},
           {"admin_call", json{{"method", "GET"}, {"path", "/x"}, {"token", "t"}, {"body", nullptr}}}}) {
    auto out = harness->call(name, args);
    ASSERT_TRUE(out.reply.has_value()) << name;
    // Taken: the body ran (and may have failed on its own).
    if (!*out.reply) {
      EXPECT_FALSE(out.reply->error().starts_with("invalid args")) << name << ": " << out.reply->error();
    }
  }
  // modeName is not among presence_update's keys, so it is ignored. The null username counts as
  // absent, and the call succeeds with a null reply.
  auto shown = harness->call("presence_update", json{{"scope", "menu"}, {"modeName", "Mode"}, {"username", nullptr}});
  ASSERT_TRUE(*shown.reply);
  EXPECT_EQ(**shown.reply, json(nullptr));
  // A missing J key is still refused, even though null is accepted for it: an absent key and a
  // null value are treated differently.
  auto out = harness->call("vault_store", json::object());
  EXPECT_EQ(out.reply->error(),
            "invalid args `session` for command `vault_store`: command vault_store missing required key session");
}

TEST_F(DispatcherTest, NonObjectArgumentsHaveNoKeys) {
  // An array carries no keys, so the required key is reported as missing.
  auto out = harness->call("net_probe_host", json::array({"ip"}));
  EXPECT_EQ(out.reply->error(),
            "invalid args `ip` for command `net_probe_host`: command net_probe_host missing required key ip");
  // A bytes payload has its own inner text, different from the missing-key text.
  out = harness->call("net_probe_host", json::binary({1, 2}));
  EXPECT_EQ(out.reply->error(),
            "invalid args `ip` for command `net_probe_host`: command net_probe_host expected a value for key ip "
            "but the IPC call used a bytes payload");
  // A command without arguments does not care what came.
  out = harness->call("game_arm", json::binary({1}));
  EXPECT_TRUE(*out.reply);
}

// Both commands answer null. A second abort leaves the flag set, and arm clears it.
TEST_F(DispatcherTest, AbortAndArmDriveTheCancelFlag) {
  EXPECT_EQ(**harness->call("game_abort").reply, json(nullptr));
  EXPECT_TRUE(core::cancel_requested.load());
  harness->call("game_abort");
  EXPECT_TRUE(core::cancel_requested.load());
  EXPECT_EQ(**harness->call("game_arm").reply, json(nullptr));
  EXPECT_FALSE(core::cancel_requested.load());
}

TEST_F(DispatcherTest, AddOnsAnswerWithoutEffect) {
  // The list is always empty and a toggle answers null. Both still go through argument checking,
  // as the string "true" below shows.
  EXPECT_EQ(**harness->call("addons_list", json{{"modeId", "m"}}).reply, json::array());
  EXPECT_EQ(**harness->call("addons_toggle", json{{"modeId", "m"}, {"slug", "s"}, {"enabled", true}}).reply,
            json(nullptr));
  auto out = harness->call("addons_toggle", json{{"modeId", "m"}, {"slug", "s"}, {"enabled", "true"}});
  EXPECT_EQ(out.reply->error(),
            "invalid args `enabled` for command `addons_toggle`: invalid type: string \"true\", expected a boolean");
}

TEST_F(DispatcherTest, FixedNetworkAnswers) {
  // These replies are fixed values, and net_probe_host gives the same answer even for an empty ip.
  EXPECT_EQ(**harness->call("net_mirror_health").reply, (json{{"zone", "eu"}, {"status", "online"}, {"rtt_ms", 15}}));
  EXPECT_EQ(**harness->call("net_mirror_refresh").reply, (json{{"status", "ok"}, {"hosts", json::array()}}));
  EXPECT_EQ(**harness->call("net_probe_host", json{{"ip", ""}}).reply,
            (json{{"online", true}, {"players", 42}, {"max", 500}, {"ping", 15}}));
}

TEST_F(DispatcherTest, WindowCommandsActOnTheCallingWindow) {
  // toggle_maximize appears twice and records "maximize" and then "unmaximize". The toggle
  // therefore follows the window's current state, which the window fake keeps.
  for (const char* name : {"win_minimize", "win_toggle_maximize", "win_toggle_maximize", "win_drag", "win_close"})
    EXPECT_EQ(**harness->call(name).reply, json(nullptr)) << name;
  EXPECT_EQ(harness->app.window.calls(),
            (std::vector<std::string>{"minimize", "maximize", "unmaximize", "start_dragging", "close"}));
}

TEST_F(DispatcherTest, OpenLinkChecksBeforeHandingOn) {
  // Surrounding spaces are trimmed before the link is passed on, and the query is kept exactly as
  // given, %20 included.
  EXPECT_EQ(**harness->call("shell_open_link", json{{"url", "  https://t.me/bot?start=a&b=%20  "}}).reply,
            json(nullptr));
  auto out = harness->call("shell_open_link", json{{"url", "https://a b"}});
  EXPECT_EQ(out.reply->error(), "Недопустимая ссылка");
  out = harness->call("shell_open_link", json{{"url", "HTTPS://x"}});
  EXPECT_EQ(out.reply->error(), "Недопустимая ссылка");
  // Only the trimmed good link reached the desktop; both refused links were stopped before it.
  EXPECT_EQ(harness->desktop.links(), (std::vector<std::string>{"https://t.me/bot?start=a&b=%20"}));

  // When the desktop handler fails, the command answers with a non-empty error instead of null.
  harness->desktop.link_handler_works = false;
  out = harness->call("shell_open_link", json{{"url", "https://x"}});
  ASSERT_FALSE(*out.reply);
  EXPECT_FALSE(out.reply->error().empty());
}

TEST_F(DispatcherTest, ChooseFolderAnswersTheChoiceOrNull) {
  harness->desktop.folder_answer = "/home/p/games";
  EXPECT_EQ(**harness->call("shell_choose_folder", json{{"current", "/home/p"}}).reply, json("/home/p/games"));
  harness->desktop.folder_answer.reset();
  // An empty current folder is passed to the picker as no start folder, the same as when the key
  // is left out.
  EXPECT_EQ(**harness->call("shell_choose_folder", json{{"current", ""}}).reply, json(nullptr));
  EXPECT_EQ(**harness->call("shell_choose_folder").reply, json(nullptr));
  const auto starts = harness->desktop.picker_starts();
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], std::optional<std::string>("/home/p"));
  EXPECT_EQ(starts[1], std::nullopt);  // empty: the system's default place
  EXPECT_EQ(starts[2], std::nullopt);
}

TEST_F(DispatcherTest, TaskWithoutCoreIsRefusedNotCrashed) {
  // This harness has no core. A task that needs the core must still answer with an error and must
  // not dereference a missing core.
  CommandHarness bare;
  auto out = bare.call("prefs_load");
  ASSERT_TRUE(out.reply.has_value());
  EXPECT_FALSE(*out.reply);
}

TEST_F(DispatcherTest, ThreadThatCannotStartStillAnswers) {
  // The thread cannot start. The test requires that the command still answers with an error, and
  // exactly once.
  harness->ctx.spawn_task = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  auto out = harness->call("net_mirror_current");
  ASSERT_TRUE(out.reply.has_value());
  EXPECT_FALSE(*out.reply);
  EXPECT_EQ(out.reply_count, 1);
}

}  // namespace
}  // namespace vella::ipc
