// The API client: fallback candidates, the failover check and the packs catalogue.

#include "core/app_core.hpp"
#include "core/flags.hpp"
#include "net/rest_client.hpp"
#include "support/command_env.hpp"
#include "support/console_capture.hpp"
#include "support/eventually.hpp"
#include "support/fake_api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace vella::net {
namespace {

using namespace std::chrono_literals;
using test::FakeApi;
using test::Reply;

constexpr const char* kOnline = "/api/client/catalog/online";
constexpr const char* kPacks = "/api/client/catalog/packs";

TEST(BuildRestClient, CandidatesFromTheFallbackText) {
  struct Case {
    std::string base;
    std::optional<std::string> fallbacks;
    std::string expect_base;
    std::vector<std::string> expect;
  } cases[] = {
      {"http://a//", "", "http://a", {"http://a"}},
      {" http://a ", "", " http://a ", {" http://a "}},
      {"", "", "", {""}},
      {"///", "", "", {""}},
      {"http://a", " http://b/ ,https://c,,ftp://d,HTTP://E,http://,\xC2\xA0http://f//\t", "http://a",
       {"http://a", "http://b", "https://c", "http://f"}},
      {"http://a", "http://a/, http://b, http://b/", "http://a", {"http://a", "http://b"}},
      {"http://a", std::nullopt, "http://a", {"http://a", std::string(kBuiltinFallbackBase)}},
      {std::string(kBuiltinFallbackBase), std::nullopt, std::string(kBuiltinFallbackBase),
       {std::string(kBuiltinFallbackBase)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // The optional string is turned into an optional view so that nullopt stays apart from "": an
    // empty text adds no fallback, while a missing one adds the built-in base.
    std::optional<std::string_view> fb;
    if (c.fallbacks) fb = *c.fallbacks;
    RestClient rest = build_rest_client(c.base, fb, http::Client::create());
    EXPECT_EQ(rest.base, c.expect_base);
    EXPECT_EQ(rest.candidates, c.expect);
    // A newly built client carries no account token, whatever the base or fallbacks.
    EXPECT_FALSE(rest.account_token.has_value());
    ASSERT_TRUE(rest.client);
  }
}

// With no fallback text passed, VELLA_API_FALLBACKS is read, with the same trimming as the text.
// An empty variable leaves only the base, without the built-in fallback.
TEST(BuildRestClient, ReadsFallbacksFromTheEnvironment) {
  test::CommandEnv env;
  env.env().set("VELLA_API_FALLBACKS", "http://127.0.0.1:2,http://127.0.0.1:3/");
  RestClient rest = build_rest_client("http://127.0.0.1:1/");
  EXPECT_EQ(rest.candidates, (std::vector<std::string>{"http://127.0.0.1:1", "http://127.0.0.1:2", "http://127.0.0.1:3"}));
  env.env().set("VELLA_API_FALLBACKS", "");
  EXPECT_EQ(build_rest_client("http://127.0.0.1:1").candidates.size(), 1u);
}

// A core on fake addresses with a clock the test moves by hand.
class Failover : public ::testing::Test {
 protected:
  // Console logging is reset before and after each test, so a test that turns it on cannot reach
  // the next one.
  void SetUp() override { core::console_logging.store(false); }
  void TearDown() override { core::console_logging.store(false); }

  // The first API becomes the base and the rest are joined as the fallback text. core.now reads
  // clock_now, so recheck_api_base sees only the time the test sets.
  core::AppCore make_core(const std::vector<const FakeApi*>& apis) {
    core::AppCore core;
    std::string fallbacks;
    // The comma goes only before the second and later fallbacks: for {a, b, c} the text is b's
    // URL, a comma, then c's URL.
    for (std::size_t i = 1; i < apis.size(); ++i) fallbacks += (i > 1 ? "," : "") + apis[i]->base_url();
    core.rest = build_rest_client(apis[0]->base_url(), fallbacks, http::Client::create());
    core.now = [this] { return clock_now.load(); };
    return core;
  }
  // Moves the hand-run clock that make_core gave the core; no real time passes.
  void advance(std::chrono::milliseconds d) { clock_now.store(clock_now.load() + d); }

  test::CommandEnv env;
  std::atomic<core::MonoTime> clock_now{core::MonoTime{} + 1000h};
  FakeApi a, b, c;
};

// A answers 503 and B answers 204, so B is taken. 20 s later a forced-free check finds A alive
// with 200, and A wins back because it comes first in the list.
TEST_F(Failover, SwitchesToTheFirstAliveCandidateAndBackWhenTheFirstRecovers) {
  a.set("GET", kOnline, Reply{.status = 503});
  b.set("GET", kOnline, Reply{.status = 204});
  auto core = make_core({&a, &b});
  const std::string printed = test::capture_console([&] { recheck_api_base(core, false); }).out;
  EXPECT_EQ(core.rest.base, b.base_url());
  EXPECT_EQ(printed, "[api] switching API address: " + a.base_url() + " -> " + b.base_url() + "\n");
  EXPECT_EQ(core.last_api_check, clock_now.load());

  a.set_json("GET", kOnline, 200, nlohmann::json::array());
  advance(20s);
  recheck_api_base(core, false);
  EXPECT_EQ(core.rest.base, a.base_url());
  // Probes carry no header of the launcher's own.
  for (const auto& r : a.requests_to(kOnline)) EXPECT_FALSE(r.has_header("authorization"));
}

// B's probe is answered and finished before A's gate opens, so the probes run side by side. A
// still wins by list order, and B is asked only once.
TEST_F(Failover, ListOrderWinsOverSpeed) {
  // A answers only once B has answered: B is the faster, and it is asked at once, not
  // after A.
  Reply slow_ok = Reply::json(200, nlohmann::json::array());
  slow_ok.gate = std::make_shared<test::Gate>(0, 30s);
  a.set("GET", kOnline, slow_ok);
  b.set_json("GET", kOnline, 200, nlohmann::json::array());
  auto core = make_core({&a, &b});
  // Starting on B makes a switch to A visible in core.rest.base.
  core.rest.base = b.base_url();  // as after an earlier switch
  std::thread opener([&] {
    test::eventually([&] { return b.count(kOnline) == 1 && b.in_flight() == 0; }, 30s);
    slow_ok.gate->open();
  });
  // The forced check gets a 60 s probe limit, so A's held probe is not cut before the gate opens.
  recheck_api_base(core, true, {.probe_timeout = 60s});
  opener.join();
  EXPECT_EQ(core.rest.base, a.base_url());
  EXPECT_EQ(b.count(kOnline), 1u);
  EXPECT_FALSE(slow_ok.gate->overran());
}

// A answers 500, B answers 404 and C is stopped, so no candidate is alive. The base stays, yet the
// time is stamped, so a check 19.9 s later is skipped and A is probed only once.
TEST_F(Failover, NoAliveCandidateKeepsTheBaseAndStampsTheTime) {
  a.set("GET", kOnline, Reply{.status = 500});
  b.set("GET", kOnline, Reply{.status = 404});
  c.stop();
  auto core = make_core({&a, &b, &c});
  recheck_api_base(core, false);
  EXPECT_EQ(core.rest.base, a.base_url());
  EXPECT_EQ(core.last_api_check, clock_now.load());
  advance(19900ms);
  recheck_api_base(core, false);
  EXPECT_EQ(a.count(kOnline), 1u);
}

// Unforced checks are spaced by at least 20 s: at 19.999 s nothing is sent, at 20.000 s a probe
// goes out, and a forced check ignores the spacing.
TEST_F(Failover, AtMostOneUnforcedCheckEveryTwentyWholeSeconds) {
  a.set_json("GET", kOnline, 200, nlohmann::json::array());
  b.set_json("GET", kOnline, 200, nlohmann::json::array());
  auto core = make_core({&a, &b});
  recheck_api_base(core, false);
  EXPECT_EQ(a.count(kOnline), 1u);
  advance(19999ms);
  recheck_api_base(core, false);
  EXPECT_EQ(a.count(kOnline), 1u);
  advance(1ms);  // 20.000 s
  recheck_api_base(core, false);
  EXPECT_EQ(a.count(kOnline), 2u);
  recheck_api_base(core, true);  // forced: whatever the time
  EXPECT_EQ(a.count(kOnline), 3u);
}

// With nothing to fail over to, a forced check sends no probe but still records the time.
TEST_F(Failover, SingleCandidateOnlyRecordsTheTime) {
  auto core = make_core({&a});
  recheck_api_base(core, true);
  EXPECT_TRUE(a.requests().empty());
  EXPECT_EQ(core.last_api_check, clock_now.load());
}

// A 301 to a path on the same origin that answers 200 is enough for B to count as alive.
TEST_F(Failover, RedirectToAnAnsweringPageCountsAsAlive) {
  Reply moved{.status = 301};
  moved.headers = {{"Location", "/elsewhere"}};
  a.set("GET", kOnline, Reply{.status = 503});
  b.set("GET", kOnline, moved);
  b.set_json("GET", "/elsewhere", 200, {});
  auto core = make_core({&a, &b});
  recheck_api_base(core, true);
  EXPECT_EQ(core.rest.base, b.base_url());
}

// The credentialed calls would not follow a base's redirect to another origin: a base
// whose probe is sent elsewhere is no base for them, and the next one is taken.
TEST_F(Failover, RedirectToAnotherOriginIsNotAlive) {
  FakeApi elsewhere;
  elsewhere.set_json("GET", kOnline, 200, {});
  Reply away{.status = 302};
  away.headers = {{"Location", elsewhere.url(kOnline)}};
  a.set("GET", kOnline, away);
  b.set_json("GET", kOnline, 200, {});
  auto core = make_core({&a, &b});
  recheck_api_base(core, true);
  EXPECT_EQ(core.rest.base, b.base_url());
  EXPECT_TRUE(elsewhere.requests().empty());
}

// A's probe never answers. The cancel flag is set once that probe has arrived, and the check
// returns well before the 120 s limit. It leaves the base unchanged and last_api_check unset.
TEST_F(Failover, AbandonedCheckChangesNothing) {
  a.set("GET", kOnline, Reply{.hang = true});
  b.set_json("GET", kOnline, 200, {});
  auto core = make_core({&a, &b});
  std::atomic<bool> cancel{false};
  // Abandoned once A's probe is held; A never answers, and its limit is far off.
  std::thread canceller([&] {
    test::eventually([&] { return a.count(kOnline) == 1; });
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  recheck_api_base(core, true, {.probe_timeout = 120s}, [&] { return cancel.load(); });
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
  EXPECT_EQ(core.rest.base, a.base_url());
  EXPECT_FALSE(core.last_api_check.has_value());
}

// A hangs and is cut at the 5 s probe limit, which lets B, the next candidate, be taken.
TEST_F(Failover, ProbeTimeLimitMakesAHangingCandidateDead) {
  a.set("GET", kOnline, Reply{.hang = true});
  b.set_json("GET", kOnline, 200, {});
  auto core = make_core({&a, &b});
  // Long enough for B to answer on a loaded machine; A is cut at the limit.
  recheck_api_base(core, true, {.probe_timeout = 5s});
  EXPECT_EQ(core.rest.base, b.base_url());
}

// A pack object carrying each field the catalogue decodes; fetch_packs is only checked to read
// back its id.
nlohmann::json one_pack() {
  return {{"id", "p1"},          {"name", "P"},       {"description", "d"}, {"mc_version", "1.20.1"},
          {"entry_class", "M"},  {"memory_hint_mb", 0}, {"join_host", "h"},   {"jvm_extra", ""},
          {"guarded", false}};
}

class FetchPacks : public ::testing::Test {
 protected:
  test::CommandEnv env;
  FakeApi api;
  // Built with a trailing slash and an empty fallback text, so this client has a single candidate.
  RestClient rest = build_rest_client(api.base_url() + "/", "", http::Client::create());
};

// Neither nullopt nor an empty token sends Authorization. " t k" is sent unchanged after "Bearer
// ", which gives two spaces, and the request carries no query.
TEST_F(FetchPacks, BearerHeaderOnlyForANonEmptyTokenSentAsGiven) {
  api.set_json("GET", kPacks, 200, {{"status", "ok"}, {"packs", nlohmann::json::array()}});
  ASSERT_TRUE(fetch_packs(rest, std::nullopt));
  ASSERT_TRUE(fetch_packs(rest, std::string()));
  ASSERT_TRUE(fetch_packs(rest, std::string(" t k")));
  const auto seen = api.requests_to(kPacks);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].has_header("authorization"));
  EXPECT_FALSE(seen[1].has_header("authorization"));
  EXPECT_EQ(seen[2].header("authorization"), "Bearer  t k");
  EXPECT_TRUE(seen[0].query.empty());
}

// A 401 whose body decodes is still a success. An HTML body, a reply without packs, a duplicated
// "packs" key and a body cut at 30 bytes all give the same decode error.
TEST_F(FetchPacks, StatusIsNotLookedAtButTheBodyMustDecode) {
  api.queue("GET", kPacks, Reply::json(401, {{"status", "error"}, {"packs", {one_pack()}}}));
  auto ok = fetch_packs(rest, std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->packs.size(), 1u);
  EXPECT_EQ(ok->packs[0].id, "p1");

  for (Reply bad : {Reply{.status = 500, .body = "<html>oops</html>", .content_type = "text/html"},
                    Reply::json(200, {{"status", "error"}, {"error", "x"}}),
                    Reply{.status = 200, .body = R"({"status":"ok","packs":[],"packs":[]})"}}) {
    api.queue("GET", kPacks, bad);
    auto r = fetch_packs(rest, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "error decoding response body");
  }
  Reply cut = Reply::json(200, {{"status", "ok"}, {"packs", {one_pack(), one_pack()}}});
  cut.truncate_at = 30;
  api.queue("GET", kPacks, cut);
  auto r = fetch_packs(rest, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error decoding response body");
}

// Once the server is stopped, the error names the full URL: the base followed by the packs path.
TEST_F(FetchPacks, UnreachableBaseGivesTheSendError) {
  const std::string base = api.base_url();
  api.stop();
  auto r = fetch_packs(rest, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (" + base + "/api/client/catalog/packs)");
}

}  // namespace
}  // namespace vella::net
