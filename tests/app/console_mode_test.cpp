// Console mode end to end: the real launcher binary against the fake API, its whole
// output compared line by line (the machine identifier masked).

#include "app/startup.hpp"
#include "app/system_info.hpp"
#include "support/command_env.hpp"
#include "support/fake_api.hpp"
#include "support/peak_memory.hpp"
#include "support/raw_server.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

extern char** environ;

namespace vella::app {
namespace {

using nlohmann::json;
using test::FakeApi;
using test::Reply;

struct RunResult {
  std::string out;
  int exit_code = -1;
  // The launcher's peak resident memory, as the kernel counted it.
  long max_rss_kb = 0;
};

// The launcher is built in the folder above this test binary (build*/tests/test_app).
std::string launcher_path() {
  // The variable, when set, names the folder holding the launcher; otherwise the path is two
  // levels above this test binary, so build/tests/test_app resolves to build/vellaquint-launcher.
  if (const char* dir = std::getenv("VELLA_TEST_BINARY_DIR")) return std::string(dir) + "/vellaquint-launcher";
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "vellaquint-launcher").string();
}

// Starts the launcher with exactly these arguments and environment; collects its
// standard output until it ends.
RunResult run_launcher(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  int out[2];
  // O_CLOEXEC keeps the read end out of the child; if the pipe cannot be made, the default
  // RunResult comes back with empty output and exit_code -1.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copy made on the child's fd 1 does not carry close-on-exec, so the launcher's standard
  // output is the pipe's write end after exec.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // Standard error goes to /dev/null, so only standard output is ever compared with the expected
  // text.
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // argv[0] is the launcher's own path, followed by the caller's arguments in order.
  std::vector<std::string> argv_s = {launcher_path()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is copied so that data() yields writable char pointers; the child gets only
  // these entries and inherits nothing from the test process.
  std::vector<std::string> env_s = env;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // argv and envp point into argv_s and env_s, which stay alive until after this call returns.
  const int rc = posix_spawn(&pid, argv_s[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  RunResult r;
  // A failed spawn leaves out empty and exit_code at -1, which every test's exit-code check
  // reports.
  if (rc != 0) {
    ::close(out[0]);
    return r;
  }
  // The read loop ends only at end of file, which comes once no process holds the write end; the
  // parent's copy was closed just above, so the loop waits for the launcher to close or exit.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  // wait4 both reaps the child and fills in its resource use, from which the peak resident size is
  // taken.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // A launcher ended by a signal is reported as -1, which no test accepts as a pass.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.max_rss_kb = usage.ru_maxrss;
  return r;
}

class ConsoleMode : public ::testing::Test {
 protected:
  // HOME and APPDATA both point at the fixture's temporary folder, so the launcher's data folder
  // is made inside it; the empty fallbacks leave the given URL as the only API address.
  std::vector<std::string> env_for(const std::string& api_url, std::vector<std::string> extra = {}) {
    std::vector<std::string> e = {"PATH=/usr/bin:/bin",
                                  "HOME=" + dir.path().string(),
                                  "APPDATA=" + dir.path().string(),
                                  "VELLA_API_URL=" + api_url,
                                  "VELLA_API_FALLBACKS=",
                                  "NO_PROXY=127.0.0.1,localhost",
                                  "no_proxy=127.0.0.1,localhost"};
    // Extra entries come after the defaults, so a test can add variables such as the test account
    // or a proxy.
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  }

  // The whole expected output for these two values, with "<hwid>" for the identifier.
  static std::string expected(const std::string& base, const std::string& modes, const std::string& login) {
    // The system line is built from this test process's own reading, which the launcher running on
    // the same machine is expected to print identically.
    const SystemInfo info = read_system_info();
    const std::string rule(50, '=');
    return rule + "\n" + "        Vellaquint Launcher v0.0.62 (CLI)         \n" + rule + "\n" +
           "[launcher] API Server URL: " + base + "\n" + "[hwid] Machine HWID: <hwid>\n" + "[system] OS: " + info.os +
           " (" + info.arch + "), CPU Cores: " + std::to_string(info.cpu_cores) + "\n" + "\n" +
           "[test] Running self-test against backend server...\n" + "[test] Modes: " + modes + "\n" +
           "[test] Login: " + login + "\n" + "[test] Self-test complete successfully!\n";
  }

  // Replaces the identifier after its label, checking its form; remembers it.
  std::string masked(const std::string& out) {
    // Only a label followed by exactly 64 lowercase hex digits matches; any other form stays in
    // the output, and the comparison with expected() then fails. hwid keeps its previous value
    // when nothing matches.
    static const std::regex id_line("\\[hwid\\] Machine HWID: ([0-9a-f]{64})\n");
    std::smatch m;
    if (std::regex_search(out, m, id_line)) hwid = m[1];
    return std::regex_replace(out, id_line, "[hwid] Machine HWID: <hwid>\n");
  }

  // Each run uses "--cli" unless other arguments are given, and its output is masked before it is
  // returned.
  RunResult run(const std::string& base, std::vector<std::string> args = {"--cli"},
                std::vector<std::string> extra_env = {}) {
    RunResult r = run_launcher(args, env_for(base, std::move(extra_env)));
    r.out = masked(r.out);
    return r;
  }

  // Each test gets a fresh temporary folder, a fresh fake API and an empty hwid.
  test::TempDir dir;
  FakeApi api;
  std::string hwid;
};

// The name holds Cyrillic letters and a quote to check how the launcher escapes them in its
// printed form.
json pack_json(const char* id) {
  return {{"id", id},           {"name", "Мир \"A\""}, {"description", "d"}, {"mc_version", "1.20.1"},
          {"entry_class", "M"}, {"memory_hint_mb", 4096}, {"join_host", "h:1"}, {"jvm_extra", "-X"},
          {"guarded", true},    {"loader_kind", "forge"},  {"checked_paths", {"mods"}}};
}

// The printed pack for pack_json("a"): keys come out sorted, and fields absent from the reply
// appear anyway, forced_paths as an empty Array, access_kind as Null and pack_folder as
// String("a"), the same as the id.
const std::string kPackLine =
    R"(Object {"access_kind": Null, "checked_paths": Array [String("mods")], "description": String("d"), )"
    R"("entry_class": String("M"), "forced_paths": Array [], "guarded": Bool(true), "id": String("a"), )"
    R"("join_host": String("h:1"), "jvm_extra": String("-X"), "loader_kind": String("forge"), )"
    R"("mc_version": String("1.20.1"), "memory_hint_mb": Number(4096), "name": String("Мир \"A\""), )"
    R"("pack_folder": String("a")})";

TEST_F(ConsoleMode, CatalogueAndSuccessfulSignIn) {
  api.set_json("GET", "/api/client/catalog/packs", 200, {{"status", "ok"}, {"packs", {pack_json("a")}}});
  // The reply carries an extra field and a real token; the expected line below drops extra, fills
  // missing fields with Null and shows the token only as "***".
  api.set_json("POST", "/api/client/account/sign-in", 200,
               {{"status", "ok"}, {"token", "secret-token"}, {"username", "vqcheck"}, {"coins", 12},
                {"rights", {"rpc_toggle"}}, {"extra", 1}});
  const RunResult r = run(api.base_url());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected(api.base_url(), "Ok([" + kPackLine + "])",
                            R"(Object {"block_reason": Null, "blocked": Null, "coins": Number(12), "error": Null, )"
                            R"("rights": Array [String("rpc_toggle")], "status": String("ok"), "telegram_id": Null, )"
                            R"("token": String("***"), "username": String("vqcheck"), "uuid": Null})"));
  EXPECT_EQ(r.out.find("secret-token"), std::string::npos);

  const auto packs = api.requests_to("/api/client/catalog/packs");
  ASSERT_EQ(packs.size(), 1u);
  // Neither request carries an authorization header.
  EXPECT_FALSE(packs[0].has_header("authorization"));
  const auto sign_in = api.requests_to("/api/client/account/sign-in");
  ASSERT_EQ(sign_in.size(), 1u);
  EXPECT_EQ(sign_in[0].header("content-type"), "application/json");
  EXPECT_FALSE(sign_in[0].has_header("authorization"));
  const json body = json::parse(sign_in[0].body);
  // The body must begin with the hwid key, not merely contain it.
  EXPECT_EQ(sign_in[0].body.find("{\"hwid\":"), 0u);
  EXPECT_EQ(body["hwid"], hwid);  // the same identifier as the banner's
  // Without VELLA_TEST_USER and VELLA_TEST_PASSWORD the self-test sends a username of 7 characters
  // and a password of 11.
  EXPECT_EQ(body["username"].get<std::string>().size(), 7u);
  EXPECT_EQ(body["password"].get<std::string>().size(), 11u);
  // The self-test's own core created the data folder.
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / ".vellaquint"));
}

// Each case sets both replies; a refused or blocked sign-in prints only the error and status, and
// a blocked reply's reason is appended to its error after ": ".
TEST_F(ConsoleMode, OutcomesOfTheTwoRequests) {
  struct Case {
    const char* name;
    Reply packs;
    Reply sign_in;
    std::string modes, login;
  } cases[] = {
      {"empty catalogue", Reply::json(200, {{"status", "ok"}, {"packs", json::array()}}),
       Reply::json(200, {{"token", "t"}}), "Ok([])",
       R"(Object {"block_reason": Null, "blocked": Null, "coins": Null, "error": Null, "rights": Array [], )"
       R"("status": Null, "telegram_id": Null, "token": String("***"), "username": Null, "uuid": Null})"},
      {"refused account", Reply::json(200, {{"status", "ok"}, {"packs", json::array()}}),
       Reply::json(401, {{"status", "error"}, {"error", "Invalid username or password"}}), "Ok([])",
       R"(Object {"error": String("Invalid username or password"), "status": String("error")})"},
      {"blocked account", Reply::json(200, {{"status", "ok"}, {"packs", json::array()}}),
       Reply::json(403, {{"error", "Account blocked"}, {"blocked", true}, {"block_reason", "читы"}}), "Ok([])",
       R"(Object {"error": String("Account blocked: читы"), "status": String("error")})"},
      {"quote and line break", Reply{.status = 500, .body = "<html>\n</html>", .content_type = "text/html"},
       Reply::json(400, {{"error", "Bad \"name\"\nline\t2\\"}}),
       R"(Err("error decoding response body"))",
       R"(Object {"error": String("Bad \"name\"\nline\t2\\"), "status": String("error")})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.set("GET", "/api/client/catalog/packs", c.packs);
    api.set("POST", "/api/client/account/sign-in", c.sign_in);
    const RunResult r = run(api.base_url());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, expected(api.base_url(), c.modes, c.login));
  }
}

// A proxy that wants a password answers 407, to a plain request it carries and to the
// CONNECT of one it would tunnel: that is said, not read as the API's reply.
TEST_F(ConsoleMode, AProxyAskingForAPasswordIsNamedForPlainAndTunnelledRequests) {
  test::RawServer proxy;
  // Every request the proxy receives is answered with 407, whatever its method or target.
  proxy.set_reply([](const test::RawRequest&) {
    return std::string("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
                       "Content-Type: text/html\r\nContent-Length: 13\r\n\r\n<html></html>");
  });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  struct Case {
    const char* name;
    std::string base, variable, first_request;
  } cases[] = {
      {"plain http", api.base_url(), "http_proxy", "GET " + api.url("/api/client/catalog/packs")},
      {"https through CONNECT", "https://127.0.0.1:9", "https_proxy", "CONNECT 127.0.0.1:9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy.clear_log();
    // The tests' NO_PROXY would send loopback around the proxy: not here.
    const RunResult r = run_launcher({"--cli"}, {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
                                                "APPDATA=" + dir.path().string(), "VELLA_API_URL=" + c.base,
                                                "VELLA_API_FALLBACKS=", c.variable + "=" + proxy_url});
    EXPECT_EQ(r.exit_code, 0);
    // The error names the URL without its closing parenthesis; each expectation appends the path
    // and ")".
    const std::string text = "proxy authentication required for url (" + c.base;
    EXPECT_EQ(masked(r.out),
              expected(c.base, "Err(\"" + text + "/api/client/catalog/packs)\")",
                       "Object {\"error\": String(\"" + text + "/api/client/account/sign-in)\"), \"status\": String(\"error\")}"));
    const auto seen = proxy.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().method + " " + seen.front().target, c.first_request);
  }
  // Neither case may reach the fake API, neither directly nor through the proxy.
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(ConsoleMode, HugeAndEndlessRepliesEndWithTheBodyErrorAndCodeZero) {
  // Each flood reply opens a JSON object with an unterminated string, then streams the given
  // number of bytes; with_length decides whether a Content-Length announces them.
  auto flood = [](std::uint64_t bytes, bool with_length) {
    Reply r{.status = 200, .body = R"({"status":"ok","packs":[")"};
    r.flood = bytes;
    r.flood_length = with_length;
    return r;
  };
  // 2048 × 1024 × 1024 = 2147483648 bytes.
  constexpr std::uint64_t kTwoGiB = 2048ull * 1024 * 1024;
  const std::string login_error = R"(Object {"error": String("error decoding response body"), "status": String("error")})";
  struct Case {
    const char* name;
    Reply packs, sign_in;
  } cases[] = {
      {"endless, then 2 GiB announced", flood(Reply::kEndless, false), flood(kTwoGiB, true)},
      {"2 GiB unannounced, then endless", flood(kTwoGiB, false), flood(Reply::kEndless, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.set("GET", "/api/client/catalog/packs", c.packs);
    api.set("POST", "/api/client/account/sign-in", c.sign_in);
    const RunResult r = run(api.base_url());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, expected(api.base_url(), R"(Err("error decoding response body"))", login_error));
    // The peak is recorded in the test report under each case's name.
    RecordProperty(std::string("peak_kib ") + c.name, std::to_string(r.max_rss_kb));
    EXPECT_GT(r.max_rss_kb, 0);
    // Far below the 2 GiB a client without a ceiling would hold, with room for copies of
    // the held body, the allocator and huge pages; bench/http_body_bench measures the
    // real figure.
    if (test::kMemoryMeasurable) {
      // The limit is in KiB: 512 × 1024 KiB is 512 MiB.
      EXPECT_LT(r.max_rss_kb, 512 * 1024) << "peak " << r.max_rss_kb / 1024 << " MiB";
    }
  }
}

TEST_F(ConsoleMode, BaseWithTrailingSlashIsShownAsGivenAndUsedWithout) {
  api.set_json("GET", "/api/client/catalog/packs", 200, {{"status", "ok"}, {"packs", json::array()}});
  api.set_json("POST", "/api/client/account/sign-in", 401, {{"error", "no"}});
  // The banner must show the base with both slashes, while each request below is counted once at
  // the single-slash path.
  const std::string base = api.base_url() + "//";
  const RunResult r = run(base);
  EXPECT_EQ(r.out, expected(base, "Ok([])", R"(Object {"error": String("no"), "status": String("error")})"));
  EXPECT_EQ(api.count("/api/client/catalog/packs"), 1u);
  EXPECT_EQ(api.count("/api/client/account/sign-in"), 1u);
}

TEST_F(ConsoleMode, ApiDownStillEndsWithTheLastLineAndCodeZero) {
  const std::string base = api.base_url();
  // With the fake API stopped, both requests fail to connect, yet the run still prints every line
  // and exits with 0.
  api.stop();
  const RunResult r = run(base);
  EXPECT_EQ(r.exit_code, 0);
  const std::string packs_url = base + "/api/client/catalog/packs";
  const std::string sign_in_url = base + "/api/client/account/sign-in";
  EXPECT_EQ(r.out, expected(base, "Err(\"error sending request for url (" + packs_url + ")\")",
                            "Object {\"error\": String(\"error sending request for url (" + sign_in_url +
                                ")\"), \"status\": String(\"error\")}"));
}

TEST_F(ConsoleMode, EmptyApiAddressIsKept) {
  // An empty base is kept as it is: the failing URLs are just the bare paths.
  const RunResult r = run("");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected("", R"x(Err("error sending request for url (/api/client/catalog/packs)"))x",
                            R"x(Object {"error": String("error sending request for url (/api/client/account/sign-in)"), )x"
                            R"x("status": String("error")})x"));
}

TEST_F(ConsoleMode, SwitchAnywhereAndBothSwitchesGiveOneRun) {
  api.set_json("GET", "/api/client/catalog/packs", 200, {{"status", "ok"}, {"packs", json::array()}});
  api.set_json("POST", "/api/client/account/sign-in", 401, {{"error", "no"}});
  const std::string want = expected(api.base_url(), "Ok([])", R"(Object {"error": String("no"), "status": String("error")})");
  // "--test" alone, "--cli" after another argument, and both switches each give exactly one
  // self-test, so three runs make three sign-ins.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--test"}, {"x", "--cli"}, {"--test", "--cli"}}) {
    const RunResult r = run(api.base_url(), args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, want);
  }
  EXPECT_EQ(api.count("/api/client/account/sign-in"), 3u);
}

TEST_F(ConsoleMode, TestAccountComesFromTheEnvironment) {
  api.set_json("GET", "/api/client/catalog/packs", 200, {{"status", "ok"}, {"packs", json::array()}});
  api.set_json("POST", "/api/client/account/sign-in", 401, {{"error", "no"}});
  // These two variables replace the default account, and a space in the password is sent
  // unchanged.
  run(api.base_url(), {"--cli"}, {"VELLA_TEST_USER=tester", "VELLA_TEST_PASSWORD=p@ss word"});
  const auto seen = api.requests_to("/api/client/account/sign-in");
  ASSERT_EQ(seen.size(), 1u);
  const json body = json::parse(seen[0].body);
  EXPECT_EQ(body["username"], "tester");
  EXPECT_EQ(body["password"], "p@ss word");
}

// An API that redirects the sign-in to another port: the self-test's password stays
// home, and the sign-in reads as a request that got no answer.
TEST_F(ConsoleMode, PasswordIsNotSentAcrossARedirect) {
  FakeApi other;
  // The other server answers anything at all with a token, so a followed redirect would be visible
  // both in its request log and in the output.
  other.set_prefix_handler("POST", "/", [](const auto&) { return Reply::json(200, {{"token", "planted"}}); });
  other.set_prefix_handler("GET", "/", [](const auto&) { return Reply::json(200, {{"token", "planted"}}); });
  api.set_json("GET", "/api/client/catalog/packs", 200, {{"status", "ok"}, {"packs", json::array()}});
  // 302, 307 and 308 must all end at the first reply, and 307 and 308 would otherwise repeat the
  // POST with its body.
  for (const int status : {302, 307, 308}) {
    SCOPED_TRACE(status);
    Reply away{.status = status};
    away.headers = {{"Location", other.url("/api/client/account/sign-in")}};
    api.set("POST", "/api/client/account/sign-in", away);
    const RunResult r = run(api.base_url(), {"--cli"}, {"VELLA_TEST_PASSWORD=pw-secret"});
    EXPECT_EQ(r.exit_code, 0);
    // The redirect is the sign-in's answer: a body-less reply, never a second request.
    EXPECT_EQ(r.out, expected(api.base_url(), "Ok([])",
                              "Object {\"error\": String(\"error decoding response body\"), \"status\": String(\"error\")}"));
    EXPECT_TRUE(other.requests().empty()) << other.requests().front().body;
  }
}

// Both runs use the same fixture folder and environment; the identifier must be 64 characters long
// and equal both times.
TEST_F(ConsoleMode, IdentifierIsTheSameOnEveryRun) {
  const std::string base = api.base_url();
  run(base);
  const std::string first = hwid;
  run(base);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(hwid, first);
}

// wants_console_mode scans the whole argument list, including the first entry, and accepts only an
// exact "--cli" or "--test"; case, a single dash, a suffix or a leading space all fail.
TEST(Startup, OnlyTheExactSwitchesSelectConsoleMode) {
  struct Case {
    std::vector<std::string> args;
    bool console;
  } cases[] = {
      {{"launcher"}, false},
      {{"launcher", "--cli"}, true},
      {{"launcher", "a", "b", "--cli"}, true},
      {{"launcher", "--test"}, true},
      {{"--cli"}, true},  // the program's own path is scanned too
      {{"launcher", "--CLI"}, false},
      {{"launcher", "-cli"}, false},
      {{"launcher", "--cli=1"}, false},
      {{"launcher", " --test"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(wants_console_mode(c.args), c.console) << ::testing::PrintToString(c.args);
}

}  // namespace
}  // namespace vella::app
