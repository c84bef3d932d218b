// The verified download of an offered build against the fake API: progress texts,
// redirects judged hop by hop, the error table with what stays on disk.

#include "core/app_core.hpp"
#include "support/command_env.hpp"
#include "support/command_harness.hpp"
#include "support/fake_api.hpp"
#include "support/hostile_folder.hpp"
#include "support/peak_memory.hpp"
#include "support/redirect_forms.hpp"
#include "support/update_signer.hpp"
#include "platform/crypto.hpp"
#include "platform/file_replace.hpp"
#include "upkeep/update_download.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace vella::upkeep {
using test::Reply;
using namespace std::chrono_literals;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPid = 4242;

class UpdateDownload : public ::testing::Test {
 protected:
  UpdateDownload() : payload(test::fake_launcher_file(3 * 1048576 + 12345)) {}

  UpdateRequest request(std::string source = "/download/VellaquintLauncher") {
    return {api.base_url(), std::move(source), platform_digest(payload), signer.sign(payload)};
  }
  static std::string platform_digest(const std::string& bytes) { return crypto::sha256_hex(bytes); }

  std::expected<fs::path, std::string> fetch(const UpdateRequest& req, UpdateLimits limits = {}) {
    auto r = fetch_verified_update(req, exe, kPid, trust, [this](const std::string& t) { texts.push_back(t); }, limits);
    if (!r) return std::unexpected(r.error());
    return r->path;
  }
  void serve(std::string_view path, const std::string& bytes) {
    api.set("GET", path, {.status = 200, .body = bytes, .content_type = "application/octet-stream"});
  }
  fs::path tmp() const { return dir.path() / "VellaquintLauncher_update_4242.tmp"; }

  test::TempDir dir;
  fs::path exe = dir.path() / "vellaquint-launcher";
  test::UpdateSigner signer;
  UpdateTrust trust{signer.public_key(), true};
  test::FakeApi api;
  std::string payload;
  std::vector<std::string> texts;
};

TEST_F(UpdateDownload, ProgressTextsInOrderEndingWithTheInstallText) {
  api.set("GET", "/download/VellaquintLauncher",
          {.status = 200, .body = payload, .content_type = "application/octet-stream", .drip_bytes = 1048576,
           .drip_interval = 20ms});
  const auto r = fetch(request());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, tmp());
  EXPECT_EQ(*platform::read_whole_file(tmp()), payload);

  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "Подключение к серверу... 0% (0.0/0.0 МБ)");
  EXPECT_EQ(texts.back(), "Установка обновления... 100%");
  EXPECT_EQ(texts[texts.size() - 2], "Скачивание обновления: 100% (3.0/3.0 МБ)");
  int last_percent = -1;
  for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
    int percent = -1;
    ASSERT_EQ(std::sscanf(texts[i].c_str(), "Скачивание обновления: %d%%", &percent), 1) << texts[i];
    EXPECT_GE(percent, last_percent) << texts[i];
    EXPECT_NE(texts[i].find("/3.0 МБ)"), std::string::npos) << texts[i];
    last_percent = percent;
  }
  EXPECT_FALSE(api.requests_to("/download/VellaquintLauncher")[0].has_header("authorization"));
}

TEST(UpdateProgressText, Table) {
  EXPECT_EQ(download_progress_text(0, 0), "Скачивание обновления: 0% (0.0/0.0 МБ)");
  EXPECT_EQ(download_progress_text(1572864, 0), "Скачивание обновления: 0% (1.5/0.0 МБ)");
  EXPECT_EQ(download_progress_text(1048575, 1048576), "Скачивание обновления: 99% (1.0/1.0 МБ)");
  EXPECT_EQ(download_progress_text(3 * 1048576, 1048576), "Скачивание обновления: 300% (3.0/1.0 МБ)");
}

TEST_F(UpdateDownload, UpperCaseDigestWithSpacesAndRelativeSourceAccepted) {
  serve("/download/x", payload);
  auto req = request("download/x");
  std::string upper = *req.expected_sha256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  req.expected_sha256 = "  " + upper + " ";
  const auto r = fetch(req);
  EXPECT_TRUE(r.has_value()) << r.error();
}

// Each redirect is decided by the client's one follow, on libcurl's own resolution of
// its Location, with the update's rule.
TEST_F(UpdateDownload, RedirectsJudgedHopByHop) {
  test::Utf8Locale locale;
  test::FakeApi other;  // the same host on another port
  other.set("GET", "/file", {.status = 200, .body = payload, .content_type = "application/octet-stream"});
  auto redirect = [](std::string to) {
    return Reply{.status = 302, .body = "", .headers = {{"Location", std::move(to)}}};
  };
  api.set("GET", "/to-other-port", redirect(other.url("/file")));
  api.set("GET", "/to-localhost", redirect("http://localhost:" + std::to_string(other.port()) + "/file"));
  api.set("GET", "/two/1", redirect("/two/2"));
  api.set("GET", "/two/2", redirect(other.url("/file")));
  api.set("GET", "/three/1", redirect("/three/2"));
  api.set("GET", "/three/2", redirect("/three/3"));
  api.set("GET", "/three/3", redirect(other.url("/file")));
  // 127.0.0.1 in full-width digits: libcurl connects to 127.0.0.1 (IDN), but it is no
  // spelling of the API's host the rule can take.
  api.set("GET", "/idn", redirect(test::spelled_url(test::kSpellings[3], other.port(), "/file")));
  // libcurl reads an address after a no-break space as a path on the API's own origin;
  // a second reading that trimmed it would go to the other port.
  api.set("GET", "/no-break-space", redirect("\xC2\xA0" + other.url("/file")));
  const std::string refused = "Сервер вернул ошибку: HTTP 302 Found";

  struct Case {
    const char* source;
    bool loopback_http;
    std::optional<std::string> error;
    std::size_t other_hits;
  };
  std::vector<Case> cases = {
      {"/to-other-port", true, std::nullopt, 1},
      {"/to-other-port", false, refused, 0},  // plain http: only test builds follow it
      {"/to-localhost", true, refused, 0},    // another host name
      {"/two/1", true, std::nullopt, 1},
      {"/three/1", true, refused, 0},  // a third redirect
      {"/no-break-space", true, "Сервер вернул ошибку: HTTP 404 Not Found", 0},
  };
  if (test::libcurl_converts_idn()) cases.push_back({"/idn", true, refused, 0});
  for (const auto& c : cases) {
    other.clear_log();
    fs::remove(tmp());
    trust.loopback_http = c.loopback_http;
    const auto r = fetch(request(c.source));
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.source;
      EXPECT_EQ(r.error(), *c.error) << c.source;
      EXPECT_FALSE(fs::exists(tmp())) << c.source;
    } else {
      EXPECT_TRUE(r.has_value()) << c.source << ": " << r.error();
    }
    EXPECT_EQ(other.count("/file"), c.other_hits) << c.source;
  }
}

TEST_F(UpdateDownload, ErrorTable) {
  const std::string mismatch = "Адрес обновления не совпадает с адресом сервера";
  const std::string broken = "Файл обновления поврежден или не подходит для этой системы";
  std::string mz = test::fake_launcher_file(2 * 1048576);
  mz[0] = 'M';
  mz[1] = 'Z';
  const std::string small = test::fake_launcher_file(1048575);

  struct Case {
    const char* what;
    std::function<UpdateRequest()> setup;
    std::string error;
    bool sent = true;
  };
  auto with = [this](auto change) {
    return [this, change] {
      serve("/download/VellaquintLauncher", payload);
      UpdateRequest r = request();
      change(r);
      return r;
    };
  };
  auto serving = [this](std::string bytes) {
    return [this, bytes] {
      serve("/download/VellaquintLauncher", bytes);
      return UpdateRequest{api.base_url(), "/download/VellaquintLauncher", crypto::sha256_hex(bytes), signer.sign(bytes)};
    };
  };
  const std::string no_digest = "Сервер не передал контрольную сумму обновления";
  const std::vector<Case> cases = {
      {"digest absent", with([](UpdateRequest& r) { r.expected_sha256.reset(); }), no_digest, false},
      {"digest of 63", with([](UpdateRequest& r) { r.expected_sha256->pop_back(); }), no_digest, false},
      {"digest of 65", with([](UpdateRequest& r) { *r.expected_sha256 += "0"; }), no_digest, false},
      {"digest with g", with([](UpdateRequest& r) { (*r.expected_sha256)[0] = 'g'; }), no_digest, false},
      {"API base without authority", with([](UpdateRequest& r) { r.api_base = "127.0.0.1"; }),
       "Некорректный адрес API", false},
      {"another port", with([](UpdateRequest& r) { r.source_url = "http://127.0.0.1:9/x"; }), mismatch,
       false},
      {"userinfo", with([this](UpdateRequest& r) { r.source_url = "http://u@127.0.0.1:" + std::to_string(api.port()) + "/x"; }),
       mismatch, false},
      {"nothing listening", with([](UpdateRequest& r) { r.api_base = "http://127.0.0.1:9"; }),
       "Ошибка загрузки: error sending request for url (http://127.0.0.1:9/download/VellaquintLauncher)",
       false},
      {"404", [this] { return request("/nowhere"); }, "Сервер вернул ошибку: HTTP 404 Not Found"},
      {"unknown status",
       [this] {
         api.set("GET", "/odd", {.status = 599, .body = "x"});
         return request("/odd");
       },
       "Сервер вернул ошибку: HTTP 599 <unknown status code>"},
      {"cut body",
       [this] {
         api.set("GET", "/cut", {.status = 200, .body = payload, .truncate_at = 100000});
         return request("/cut");
       },
       "Ошибка скачивания: error decoding response body"},
      {"digest differs", with([](UpdateRequest& r) { r.expected_sha256 = std::string(64, 'a'); }),
       "Контрольная сумма обновления не совпала, файл отброшен"},
      {"unsigned", with([](UpdateRequest& r) { r.signature.reset(); }),
       "Обновление отклонено: Некорректная подпись обновления"},
      {"signed by another key",
       with([this](UpdateRequest& r) { r.signature = test::UpdateSigner().sign(payload); }),
       "Обновление отклонено: Подпись обновления неверна"},
      {"signed, below the size floor", serving(small), broken},
      {"signed, a Windows program", serving(mz), broken},
  };
  for (const auto& c : cases) {
    api.clear_log();
    texts.clear();
    fs::remove(tmp());
    const auto r = fetch(c.setup());
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(api.requests().size() > 0, c.sent) << c.what;
    // A failed download leaves no file behind, however far it got.
    EXPECT_FALSE(fs::exists(tmp())) << c.what;
    // The first text comes only once the request is about to go out.
    EXPECT_EQ(!texts.empty(), c.sent || c.error.starts_with("Ошибка загрузки")) << c.what;
  }
}

TEST_F(UpdateDownload, StalledBodyFailsUnderTheSpeedFloor) {
  // The headers and the first bytes, then nothing until the test ends: no clock bounds
  // the whole download, the speed floor (its window short here) ends the stall.
  Reply slow{.status = 200, .body = payload};
  slow.body_gate = std::make_shared<test::Gate>();
  slow.body_gate_after = 64 * 1024;
  api.set("GET", "/slow", slow);
  const auto started = std::chrono::steady_clock::now();
  // The window also spans the wait for the head, which on two busy cores under the race
  // checker can pass a second: long enough that only the held body can trip it.
  const auto r = fetch(request("/slow"), {.slow_window = 5s});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Ошибка скачивания: ")) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_FALSE(fs::exists(tmp()));  // a cut download takes its file with it
}

TEST_F(UpdateDownload, BodyPastTheCeilingFailsAtOnceAndLeavesNoFile) {
  // A launcher build is about 60 MB: the ceiling is a few times that, far from a gigabyte.
  EXPECT_GE(UpdateLimits{}.max_bytes, 120u << 20);
  EXPECT_LE(UpdateLimits{}.max_bytes, 512u << 20);

  api.set("GET", "/announced", Reply::flooding(8ull << 30, true));
  api.set("GET", "/endless", Reply::flooding(Reply::kEndless, false));
  for (const char* path : {"/announced", "/endless"}) {
    if (test::kMemoryMeasurable) test::reset_peak_memory();
    const auto r = fetch(request(path), {.max_bytes = 4u << 20});
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), "Ошибка скачивания: error decoding response body") << path;
    EXPECT_FALSE(fs::exists(tmp())) << path;
    if (test::kMemoryMeasurable) {
      EXPECT_LT(test::peak_memory_bytes(), 200 * test::kMiB) << path;
    }
  }
}

TEST_F(UpdateDownload, LocalFailures) {
  serve("/download/VellaquintLauncher", payload);
  // Nowhere to put the download.
  fs::create_directories(tmp() / "in-the-way");
  auto r = fetch(request());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Не удалось создать временный файл: " + tmp().string() + ": Is a directory (os error 21)");
  fs::remove_all(tmp());

  // A link planted at the temporary name: the download replaces the link and never
  // writes through it.
  const fs::path victim = tmp().parent_path().parent_path() / "victim";
  { std::ofstream(victim, std::ios::binary) << "someone else's file"; }
  fs::create_symlink(victim, tmp());
  r = fetch(request());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(fs::is_symlink(tmp()));
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
  fs::remove(tmp());

  const UpdateRequest req = request();
  auto no_exe = fetch_verified_update(req, std::unexpected(std::string("gone (os error 2)")), kPid, trust, [](auto&) {});
  ASSERT_FALSE(no_exe.has_value());
  EXPECT_EQ(no_exe.error(), "Путь к exe не найден: gone (os error 2)");
  no_exe = fetch_verified_update(req, fs::path("vellaquint-launcher"), kPid, trust, [](auto&) {});
  ASSERT_FALSE(no_exe.has_value());
  EXPECT_EQ(no_exe.error(), "Каталог лаунчера не найден");
}

// The launcher installed by root, updated by a player who may not write its folder: the
// error names the file it could not make there.
TEST_F(UpdateDownload, TemporaryFileInAFolderThePlayerCannotWriteIsNamed) {
  const auto player = test::nameless_user();
  if (!player) GTEST_SKIP() << "needs root and a user with no name";
  if (!test::kForkedChildMayStartThreads) GTEST_SKIP() << "the download starts threads in a forked child";
  serve("/download/VellaquintLauncher", payload);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string error = test::text_as_user(*player, [this] {
    const auto r = fetch(request());
    return r ? std::string("downloaded") : r.error();
  });
  EXPECT_EQ(error, "Не удалось создать временный файл: " + tmp().string() + ": Permission denied (os error 13)");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The command as the page calls it: events under "app:update", the error as its answer.
TEST(UpdateCommands, FailedUpdateAnswersItsTextAfterTheFirstEvent) {
  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, '0'); };
  test::CommandHarness harness(core::make_core_handle(core::build_app_core(api.base_url(), options)));

  auto out = harness.call("app_update", {{"sourceUrl", "/download/VellaquintLauncher"},
                                         {"expectedSha256", std::string(64, 'a')}, {"signature", nullptr}});
  ASSERT_TRUE(out.reply.has_value());
  ASSERT_FALSE(out.reply->has_value());
  EXPECT_EQ(out.reply->error(), "Сервер вернул ошибку: HTTP 404 Not Found");
  const auto events = harness.app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "app:update");
  EXPECT_EQ(events[0].payload, "Подключение к серверу... 0% (0.0/0.0 МБ)");

  api.set_json("GET", "/api/client/app/release", 200, {{"sha256", std::string(64, 'b')}, {"sig", "c2ln"}});
  out = harness.call("app_build_info");
  ASSERT_TRUE(out.reply.has_value() && out.reply->has_value());
  EXPECT_EQ(**out.reply, (nlohmann::json{{"sha256", std::string(64, 'b')}, {"signature", "c2ln"},
                                         {"source_url", "/download/VellaquintLauncher"}}));
  api.set("GET", "/api/client/app/release", {.status = 500});
  out = harness.call("app_build_info");
  ASSERT_TRUE(out.reply.has_value() && out.reply->has_value());
  EXPECT_TRUE((*out.reply)->is_null());
}

}  // namespace
}  // namespace vella::upkeep

namespace vella::upkeep {
namespace {

// Two calls share the temporary file's name: the second one's download starts only
// after the first one has ended.
TEST(UpdateCommands, ConcurrentCallsRunOneAfterTheOther) {
  test::FakeApi api;
  test::CommandEnv env{api.base_url()};
  std::atomic<int> in_flight{0}, most{0};
  api.set_handler("GET", "/download/VellaquintLauncher", [&](const test::RecordedRequest&) {
    const int now = ++in_flight;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(300ms);
    --in_flight;
    return Reply{.status = 503, .body = "busy"};
  });
  core::CoreOptions options;
  options.machine_id = [] { return std::string(64, '0'); };
  test::CommandHarness harness(core::make_core_handle(core::build_app_core(api.base_url(), options)));
  const nlohmann::json args = {{"sourceUrl", "/download/VellaquintLauncher"}, {"expectedSha256", std::string(64, 'a')}};
  auto first = harness.start("app_update", args);
  auto second = harness.start("app_update", args);
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(first.get().error(), "Сервер вернул ошибку: HTTP 503 Service Unavailable");
  EXPECT_EQ(second.get().error(), "Сервер вернул ошибку: HTTP 503 Service Unavailable");
  EXPECT_EQ(api.count("/download/VellaquintLauncher"), 2u);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace vella::upkeep
