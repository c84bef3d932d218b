// build_fetch's run as a whole: cancel, refused paths, the limit of six, the token's
// reach, addresses, duplicates and progress events.

#include "support/console_capture.hpp"
#include "support/eventually.hpp"
#include "support/hostile_folder.hpp"
#include "fetch_fixture.hpp"

#include "core/prefs.hpp"
#include "net/mirror_table.hpp"

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace vella::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::vector<PackFile> make_files(std::size_t n, std::size_t size = 4096) {
  std::vector<PackFile> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({fmt::format("mods/f{:03}.jar", i), random_bytes(size, static_cast<unsigned>(i + 7))});
  return out;
}

json items(const std::vector<PackFile>& files) {
  json a = json::array();
  for (const auto& f : files) a.push_back(f.item());
  return a;
}

TEST_F(FetchTest, NeverMoreThanSixRequestsInFlight) {
  const auto files = make_files(30);
  // Replies wait until six are held together: a run that stops at six waits for each
  // six, and one that sends a seventh shows it while they are held.
  const auto six = std::make_shared<Gate>(6);
  for (const auto& f : files) {
    Reply r = body_reply(f.body);
    r.gate = six;
    primary.set("GET", "/download/" + f.path, r);
  }
  const auto r = fetch(items(files));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(six->overran()) << "fewer than six requests were ever out at once";
  EXPECT_EQ(primary.max_in_flight(), 6u);
  for (const auto& f : files) EXPECT_EQ(read_file(dest(f)), f.body);
  // Connections are kept for the next file: far fewer than one per request.
  std::set<int> ports;
  for (const auto& req : primary.requests()) ports.insert(req.remote_port);
  EXPECT_LT(ports.size(), 12u);
}

TEST_F(FetchTest, CancelWhileSixRunStopsThemAll) {
  const auto files = make_files(9, 300 * 1024);
  std::vector<std::string> old;
  // Each body stops after its first kilobyte until the test ends: only the cancel can
  // end the run.
  const auto rest = std::make_shared<Gate>();
  for (const auto& f : files) {
    old.push_back("old " + f.path);
    write_file(dest(f), old.back());
    Reply r = body_reply(f.body);
    r.body_gate = rest;
    r.body_gate_after = 1024;
    primary.set("GET", "/download/" + f.path, r);
  }
  auto answer = harness->start("build_fetch", json{{"packId", "pack"}, {"files", items(files)},
                                                   {"installRoot", root.path().string()},
                                                   {"packFolder", "vanilla"}, {"token", "t"}});
  ASSERT_TRUE(test::eventually([&] { return part_files().size() == 6; })) << part_files().size();
  core::cancel_requested = true;
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  harness->join();
  EXPECT_EQ(answer.get(), ipc::CommandResult(std::unexpected(std::string("Запуск отменён"))));
  // Nothing half-written took a file's place, and no part file stays behind.
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(read_file(dest(files[i])), old[i]);
  EXPECT_EQ(part_files(), std::vector<std::string>{});
  EXPECT_TRUE(events().empty());
}

TEST_F(FetchTest, RefusedPathInTheMiddleFetchesNothing) {
  const auto files = make_files(2);
  for (const auto& f : files) serve(primary, f);
  std::string deep;
  for (int i = 0; i < 1100; ++i) deep += "d/";
  deep += "x.jar";
  // A path that climbs, and one nested deeper than any pack: neither makes a folder.
  for (const std::string& bad : {std::string("mods/../../escape.jar"), deep}) {
    SCOPED_TRACE(bad.substr(0, 40));
    json list = items(files);
    list.insert(list.begin() + 1, json{{"path", bad}, {"sha256", ""}});
    const auto r = fetch(list);
    EXPECT_EQ(r, ipc::CommandResult(std::unexpected("Недопустимый путь файла в манифесте: " + bad)));
    EXPECT_TRUE(primary.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(pack_dir()));
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(FetchTest, EmptyListAnswersNullWithoutAsking) {
  const auto r = fetch(json::array());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(primary.requests().empty());
}

TEST_F(FetchTest, DuplicatesAreFetchedOnceAndEveryListingCounts) {
  const auto files = make_files(2);
  for (const auto& f : files) serve(primary, f);
  json list = items(files);
  list.push_back(json{{"path", "\\" + files[0].path}, {"sha256", files[0].sha256()}});  // the same file
  list.push_back(json{{"sha256", "x"}});                                                  // no path: passed over
  const auto r = fetch(list);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(primary.count("/download/" + files[0].path), 1u);
  const auto ev = events();
  ASSERT_EQ(ev.size(), 3u);
  std::set<std::uint64_t> done;
  for (const auto& e : ev) {
    EXPECT_EQ(e.size(), 2u);
    EXPECT_EQ(e.at("total"), 4);
    done.insert(e.at("done").get<std::uint64_t>());
  }
  EXPECT_EQ(done, (std::set<std::uint64_t>{1, 2, 3}));
}

TEST_F(FetchTest, ProgressCountsOnlyGoUp) {
  const auto files = make_files(64);
  for (const auto& f : files) serve(primary, f);
  const auto r = fetch(items(files));
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto ev = events();
  ASSERT_EQ(ev.size(), files.size());
  for (std::size_t i = 0; i < ev.size(); ++i) EXPECT_EQ(ev[i].at("done"), i + 1) << "event " << i;
}

TEST_F(FetchTest, NoDigestWritesTheBodyAsItCame) {
  const PackFile f{"config/free.cfg", "anything at all"};
  serve(primary, f);
  const auto r = fetch(json::array({json{{"path", f.path}}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(dest(f)), f.body);
}

TEST_F(FetchTest, UpperCaseDigestMatchesAndAPlayersPartFileStays) {
  const PackFile f{"mods/a.jar", random_bytes(5000, 3)};
  serve(primary, f);
  const auto players = dest(f).string() + ".part";
  write_file(players, "the player's own file");
  std::string upper = f.sha256();
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto r = fetch(json::array({json{{"path", f.path}, {"sha256", upper}}}));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read_file(dest(f)), f.body);
  EXPECT_EQ(read_file(players), "the player's own file");
  EXPECT_EQ(part_files(), std::vector<std::string>{players});
}

TEST_F(FetchTest, AddressesArePercentEncoded) {
  const PackFile odd{"mods/My Mod #1 \xc3\xbc%.jar", "odd"};
  const PackFile given{"mods/given.jar", "given"};
  serve(primary, odd);
  primary.set("GET", "/download/files/x y.jar", body_reply(given.body));
  json list = json::array({odd.item(), given.item()});
  list[1]["url"] = "/download/files/x y.jar";
  const auto r = fetch(list, "tok", "a&b c");
  ASSERT_TRUE(r.has_value()) << r.error();
  const auto reqs = primary.requests_to("/download/" + odd.path);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("mode"), "a&b c");
  EXPECT_EQ(reqs[0].params.size(), 1u);
  const auto given_reqs = primary.requests_to("/download/files/x y.jar");
  ASSERT_EQ(given_reqs.size(), 1u);
  EXPECT_TRUE(given_reqs[0].query.empty());
  EXPECT_EQ(read_file(dest(given)), given.body);
}

TEST_F(FetchTest, TokenGoesOnlyToTheNetworksOwnHosts) {
  FakeApi listed, added, fallback;
  const PackFile f{"mods/a.jar", "a"};
  listed.set("GET", "/download/" + f.path, reply(404, ""));
  added.set("GET", "/download/" + f.path, reply(404, ""));
  primary.set("GET", "/download/" + f.path, reply(404, ""));
  serve(fallback, f);
  // The network's list names one mirror; the player's environment adds another.
  env.env().set("VELLA_MIRRORS", added.base_url());
  {
    auto core = handle->lock();
    auto& t = core->mirror_table;
    net::apply_mirror_list(t, json{{"hosts", json::array({json{{"url", listed.base_url()}}})}});
    t.auto_choice = net::AutoChoice{listed.base_url(), core->now()};
    // A fallback address of the API is one of the network's own hosts too.
    core->rest.candidates.push_back(fallback.base_url());
  }
  const auto r = fetch(json::array({f.item()}), "secret");
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(listed.requests().size(), 1u);
  ASSERT_EQ(added.requests().size(), 1u);
  ASSERT_EQ(primary.count("/download/" + f.path), 1u);
  ASSERT_EQ(fallback.requests().size(), 1u);
  EXPECT_EQ(listed.requests()[0].header("authorization"), "Bearer secret");
  EXPECT_FALSE(added.requests()[0].has_header("authorization"));
  EXPECT_EQ(primary.requests_to("/download/" + f.path)[0].header("authorization"), "Bearer secret");
  EXPECT_EQ(fallback.requests()[0].header("authorization"), "Bearer secret");
}

// An item's download path that climbs out of "/download/" once resolved would take the
// token to whatever else the API host serves: such a list is refused before any request.
TEST_F(FetchTest, ItemUrlWithADotSegmentIsRefusedBeforeAnyRequest) {
  const PackFile f{"mods/a.jar", "a"};
  serve(primary, f);
  for (const std::string url : {"/download/../api/client/admin/x?x=1", "/download/%2e%2e/api/client/admin/x",
                                "/download/.%2E/x", "/download/a/./b.jar", "/download/a/%2E", "/download/a/..",
                                "/download/a%2f..%2fb",
                                // as servers read them: ";" starts parameters, a backslash separates
                                "/download/..;/api/client/admin/x", "/download/%2e%2e%3b/api/client/admin/x",
                                "/download/..\\api\\client\\admin\\x", "/download/a%5c..%5cb", "/download/.;x=1/b",
                                // "#" is sent escaped: what follows it is path, not a fragment
                                "/download/#/../../api/client/admin/x", "/download/x#/../../../api/y",
                                "/download/a.jar#/%2e%2e/%2e%2e/api/x", "/download/#/./b.jar", "/download/a#/..;/b"}) {
    SCOPED_TRACE(url);
    json good = f.item();
    json bad = f.item();
    bad["path"] = "mods/b.jar";
    bad["url"] = url;
    const auto r = fetch(json::array({good, bad}), "secret");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Недопустимый путь файла в манифесте: " + url);
    EXPECT_TRUE(primary.requests().empty());
  }
  // Dots inside a name are no segment of their own.
  primary.set("GET", "/download/a..b/c.d.jar", body_reply(f.body));
  json dotted = f.item();
  dotted["url"] = "/download/a..b/c.d.jar";
  const auto ok = fetch(json::array({dotted}), "secret");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(primary.count("/download/a..b/c.d.jar"), 1u);
}

// "#" in a download path is sent escaped, so dots after it are path that the client
// resolves: the API host must never see the request on its own paths with the token.
TEST_F(FetchTest, DotsAfterAHashNeverTakeTheTokenOutOfDownloads) {
  const PackFile f{"mods/a.jar", "a"};
  primary.set("GET", "/api/client/admin/x", body_reply(f.body));
  primary.set("GET", "/api/y", body_reply(f.body));
  for (const std::string url : {"/download/#/../../api/client/admin/x", "/download/x#/../../../api/y"}) {
    SCOPED_TRACE(url);
    json item = f.item();
    item["url"] = url;
    const auto r = fetch(json::array({item}), "secret");
    EXPECT_FALSE(r.has_value());
    if (!r) {
      EXPECT_EQ(r.error(), "Недопустимый путь файла в манифесте: " + url);
    }
  }
  for (const auto& seen : primary.requests())
    EXPECT_FALSE(seen.path.starts_with("/api/") && seen.has_header("authorization")) << seen.target;
  EXPECT_TRUE(primary.requests().empty());
}

// A source may serve its files from storage on another host: the file arrives from
// there, checked by its digest, and that host never sees the token.
TEST_F(FetchTest, FileRedirectedToStorageElsewhereArrivesWithoutTheToken) {
  FakeApi storage;
  const PackFile f{"mods/a.jar", random_bytes(3000, 7)};
  const PackFile tampered{"mods/b.jar", "b"};
  storage.set("GET", "/bucket/a.jar", body_reply(f.body));
  storage.set("GET", "/bucket/b.jar", body_reply("not b"));
  for (const auto& [file, to] : {std::pair{&f, "/bucket/a.jar"}, std::pair{&tampered, "/bucket/b.jar"}}) {
    Reply away{.status = 302};
    away.headers = {{"Location", storage.url(to)}};
    primary.set("GET", "/download/" + file->path, away);
  }
  ASSERT_TRUE(fetch(json::array({f.item()}), "secret").has_value());
  EXPECT_EQ(read_file(dest(f)), f.body);
  EXPECT_FALSE(fetch(json::array({tampered.item()}), "secret").has_value());  // still judged by its digest
  ASSERT_FALSE(storage.requests().empty());
  for (const auto& seen : storage.requests()) {
    EXPECT_FALSE(seen.has_header("authorization"));
    EXPECT_FALSE(seen.has_header("cookie"));
    EXPECT_EQ(seen.target.find("secret"), std::string::npos);
  }
  EXPECT_EQ(primary.requests_to("/download/" + f.path).at(0).header("authorization"), "Bearer secret");
}

// A source that sends a burst now and then, enough to keep the connection open but under
// the floor over its window, fails each attempt within about a window.
TEST_F(FetchTest, BurstySourceFailsTheFileWithinAFewWindows) {
  use_guard(std::chrono::milliseconds{1200});
  const PackFile f{"mods/a.jar", random_bytes(64 * 1024, 3)};
  Reply bursts = body_reply(f.body);
  bursts.drip_bytes = 328;  // 8 KiB per 25 s, scaled to the 1.2 s window
  bursts.drip_interval = std::chrono::milliseconds{1000};
  primary.set("GET", "/download/" + f.path, bursts);
  const auto started = std::chrono::steady_clock::now();
  const auto r = fetch(json::array({f.item()}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(primary.count("/download/" + f.path), 3u);
  // Three attempts of about a window each (the body would take over three minutes).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{15});
  EXPECT_FALSE(std::filesystem::exists(dest(f)));
}

TEST_F(FetchTest, EmptyTokenStillSendsTheHeaderToTheApi) {
  const PackFile f{"mods/a.jar", "a"};
  serve(primary, f);
  ASSERT_TRUE(fetch(json::array({f.item()}), "").has_value());
  EXPECT_EQ(primary.requests_to("/download/" + f.path).at(0).header("authorization"), "Bearer");
}

TEST_F(FetchTest, PlayersMirrorPreferenceGetsNoToken) {
  FakeApi own;
  const PackFile f{"mods/a.jar", "a"};
  serve(own, f);
  {
    auto core = handle->lock();
    core->mirror_table.mirrors.push_back({own.base_url(), "own", "", "", false});
    core::Prefs p = core::load_prefs(*core);
    p.download_mirror = own.base_url();
    ASSERT_TRUE(core::store_prefs(*core, p));
  }
  ASSERT_TRUE(fetch(json::array({f.item()}), "secret").has_value());
  ASSERT_EQ(own.requests().size(), 1u);
  EXPECT_FALSE(own.requests()[0].has_header("authorization"));
}

TEST_F(FetchTest, FirstFailureInListOrderIsReportedAfterEarlierFilesFinish) {
  const auto files = make_files(3);
  // The first file is held until the third has failed.
  Reply slow = body_reply(files[0].body);
  slow.gate = std::make_shared<Gate>();
  primary.set("GET", "/download/" + files[0].path, slow);
  serve(primary, files[1]);
  primary.set_handler("GET", "/download/" + files[2].path, [gate = slow.gate](const RecordedRequest&) {
    gate->open();
    return reply(404, "");
  });
  const auto r = fetch(items(files));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), fmt::format("Не удалось скачать {}: {} \u2014 HTTP 404 Not Found", files[2].path,
                                   primary.base_url()));
  EXPECT_EQ(read_file(dest(files[0])), files[0].body);
  EXPECT_EQ(read_file(dest(files[1])), files[1].body);
}

TEST_F(FetchTest, AttemptsGoRoundTheSourcesInListOrder) {
  FakeApi chosen, other;
  const PackFile f{"mods/a.jar", "a"};
  std::mutex m;
  std::vector<std::string> order;
  const auto record = [&](std::string who) {
    return [&m, &order, who](const RecordedRequest&) {
      std::lock_guard lk(m);
      order.push_back(who);
      return reply(503, "");
    };
  };
  chosen.set_handler("GET", "/download/" + f.path, record("1"));
  other.set_handler("GET", "/download/" + f.path, record("2"));
  primary.set_handler("GET", "/download/" + f.path, record("3"));
  use_mirrors({chosen.base_url(), other.base_url()});
  const auto r = fetch(json::array({f.item()}));
  ASSERT_FALSE(r.has_value());
  // Twice the number of sources, round them in order.
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "1", "2", "3"}));
  // The run fell back: the automatic choice it started from is forgotten.
  EXPECT_EQ(auto_choice(), std::nullopt);
}

TEST_F(FetchTest, AutomaticChoiceStaysAfterAFallbackFromTheChosenMirror) {
  FakeApi chosen, automatic;
  const PackFile f{"mods/a.jar", "a"};
  chosen.set("GET", "/download/" + f.path, reply(503, ""));
  serve(automatic, f);
  use_mirrors({automatic.base_url(), chosen.base_url()});
  {
    auto core = handle->lock();
    core::Prefs p = core::load_prefs(*core);
    p.download_mirror = chosen.base_url();
    ASSERT_TRUE(core::store_prefs(*core, p));
  }
  ASSERT_TRUE(fetch(json::array({f.item()})).has_value());
  EXPECT_EQ(chosen.count("/download/" + f.path), 1u);
  // Only an automatic choice that was the first source is forgotten.
  EXPECT_EQ(auto_choice(), automatic.base_url());
}

TEST_F(FetchTest, AutomaticChoiceIsClearedAfterACancelThatFollowedAFallback) {
  FakeApi m;
  const PackFile f{"mods/a.jar", "a"};
  m.set("GET", "/download/" + f.path, reply(503, ""));
  Reply held = body_reply(f.body);
  held.hang = true;
  primary.set("GET", "/download/" + f.path, held);
  use_mirrors({m.base_url()});
  auto answer = harness->start("build_fetch", json{{"packId", "pack"}, {"files", json::array({f.item()})},
                                                   {"installRoot", root.path().string()},
                                                   {"packFolder", "vanilla"}, {"token", "t"}});
  ASSERT_TRUE(test::eventually([&] { return primary.count("/download/" + f.path) == 1; }));
  core::cancel_requested = true;
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  harness->join();
  EXPECT_EQ(answer.get(), ipc::CommandResult(std::unexpected(std::string("Запуск отменён"))));
  EXPECT_EQ(auto_choice(), std::nullopt);
}

TEST_F(FetchTest, ManifestCommandsHoldTheCoreAcrossEverySource) {
  const std::string path = "/api/client/catalog/packs/pack/files";
  const json diff_args{{"packId", "pack"}, {"knownHashes", json::object()}, {"checkedPaths", json::array()},
                       {"enabledOptional", json::array()}, {"token", ""}, {"forceUpdate", json::array()}};
  const std::vector<std::pair<std::string, json>> commands{{"build_diff", diff_args},
                                                           {"extras_list", json{{"packId", "pack"}, {"token", ""}}}};
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    FakeApi first, second;
    std::mutex m;
    std::vector<std::string> order;
    const auto note = [&](std::string who) {
      std::lock_guard lk(m);
      order.push_back(std::move(who));
    };
    const auto held = std::make_shared<Gate>();
    first.set_handler("GET", path, [&](const RecordedRequest&) {
      note("1");
      Reply r = reply(503, "");
      r.gate = held;
      return r;
    });
    second.set_handler("GET", path, [&](const RecordedRequest&) {
      note("2");
      return reply(503, "");
    });
    primary.set_handler("GET", path, [&](const RecordedRequest&) {
      note("3");
      return Reply::json(200, json{{"entries", json::array()}});
    });
    handle->lock()->mirror_table.mirrors.clear();
    use_mirrors({first.base_url(), second.base_url()});

    auto answer = std::async(std::launch::async, [&] { return harness->call(name, args, 60s); });
    ASSERT_TRUE(held->wait_arrived(1));
    // Another user of the core queues up while the first source is asked.
    auto other = std::async(std::launch::async, [&] {
      auto core = handle->lock();
      note("core");
    });
    ASSERT_TRUE(eventually([&] { return handle->queued() == 2; }));
    held->open();
    const auto out = answer.get();
    other.get();
    ASSERT_TRUE(out.reply && out.reply->has_value()) << (out.reply ? out.reply->error() : "no answer");
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "3", "core"}));
  }
}

TEST_F(FetchTest, AutomaticChoiceStaysWhenEveryFileCameFromIt) {
  FakeApi m;
  const PackFile f{"mods/a.jar", "a"};
  serve(m, f);
  use_mirrors({m.base_url()});
  ASSERT_TRUE(fetch(json::array({f.item()})).has_value());
  EXPECT_EQ(auto_choice(), m.base_url());
  EXPECT_EQ(primary.count("/download/" + f.path), 0u);
}

}  // namespace
}  // namespace vella::test

namespace vella::test {
namespace {

TEST_F(FetchTest, ConsoleLinesOfARunAndOfAMismatch) {
  const PackFile f{"mods/a.bin", "right"};
  primary.set("GET", "/download/" + f.path, body_reply("wrong"));
  std::optional<decltype(fetch(nlohmann::json::array()))> fetched;
  const auto [out, err] = capture_console([&] { fetched = fetch(nlohmann::json::array({f.item()})); });
  const auto& r = *fetched;
  const std::string mismatch =
      fmt::format("Hash mismatch for mods/a.bin: expected {}, got {}", f.sha256(), crypto::sha256_hex("wrong"));
  const std::string summary = fmt::format("{} \u2014 {}", primary.base_url(), mismatch);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Не удалось скачать mods/a.bin: " + summary);
  EXPECT_TRUE(out.ends_with(fmt::format("[mirror] downloading 1 files via {}\n", primary.base_url()))) << out;
  EXPECT_EQ(err, fmt::format("[download] Attempt 1 failed: {0}\n[download] Attempt 2 failed: {0}\n"
                             "[download] Attempt 3 failed: {0}\n[download] mods/a.bin failed: {1}\n",
                             mismatch, summary));
}

// A write the system fails is the same from every source: the file fails at once, naming
// where it goes, and nothing half-written stays.
TEST_F(FetchTest, DestinationThatCannotBeReplacedIsAWriteError) {
  const PackFile f{"mods/a.bin", "body"};
  serve(primary, f);
  std::filesystem::create_directories(dest(f) / "inside");
  const auto r = fetch(nlohmann::json::array({f.item()}));
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with(fmt::format("Не удалось скачать mods/a.bin: Write error for {}: ", dest(f).string())))
      << r.error();
  EXPECT_EQ(primary.count("/download/" + f.path), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(dest(f) / "inside"));
  EXPECT_EQ(part_files(), std::vector<std::string>{});

  // A file where its folder goes: that file is named, not the one that cannot be there.
  std::filesystem::remove_all(pack_dir());
  write_file(pack_dir() / "mods", "not a folder");
  primary.clear_log();
  EXPECT_EQ(fetch(nlohmann::json::array({f.item()})),
            ipc::CommandResult(std::unexpected(
                fmt::format("Не удалось скачать mods/a.bin: Write error for {}: {}: Not a directory (os error 20)",
                            dest(f).string(), (pack_dir() / "mods").string()))));
  EXPECT_EQ(primary.count("/download/" + f.path), 1u);
}

// A pack folder no one may write in (immutable): its lock cannot be made, and the pack
// folder is named.
TEST_F(FetchTest, APackFolderWhereTheLockCannotBeMadeIsNamed) {
  const PackFile f{"mods/a.bin", "body"};
  serve(primary, f);
  std::filesystem::create_directories(pack_dir());
  if (!set_immutable(pack_dir(), true)) GTEST_SKIP() << "no immutable folders here";
  const auto r = fetch(nlohmann::json::array({f.item()}));
  set_immutable(pack_dir(), false);
  EXPECT_EQ(r, ipc::CommandResult(std::unexpected(pack_dir().string() + ": Operation not permitted (os error 1)")));
  EXPECT_EQ(primary.count("/download/" + f.path), 0u);
}

}  // namespace
}  // namespace vella::test
