// A reply's head ends where libcurl says it ends. libcurl takes a 101 nobody asked for
// as the end of the head and hands every byte after it on as body; the client, which
// waits for a final head after an interim one, must not pass those bytes to anyone.
// Every download that streams to disk meets such a peer here, and interim 100 and 103
// heads before a real reply as the controls.

#include "game/assets/object_download.hpp"
#include "game/java/archive_download.hpp"
#include "platform/crypto.hpp"
#include "platform/file_replace.hpp"
#include "platform/http/http_client.hpp"
#include "platform/owned_folder.hpp"
#include "support/console_capture.hpp"
#include "support/raw_server.hpp"
#include "support/stage_log.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signer.hpp"
#include "sync/build_fetch.hpp"
#include "sync/pack_dir.hpp"
#include "upkeep/update_download.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace vella {
namespace {

namespace fs = std::filesystem;

// How one download ended: its error text (empty: it arrived whole) and where it put
// the file when it did.
struct Outcome {
  std::string error;
  fs::path file;
};

// Every regular file under `root` but the pack folder's lock.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().filename() != sync::kSyncLockName) out.push_back(it->path().string());
  return out;
}

class HeadEnd : public ::testing::Test {
 public:
  // A launcher build, so that the update's own checks pass it too.
  const std::string payload = test::fake_launcher_file(1048576 + 4096);
  test::RawServer peer;
  test::TempDir dir;
  test::UpdateSigner signer;
  http::ClientPtr client = http::Client::create();

  Outcome streamed() {
    // What the caller saw, in order: "head", "body", "progress".
    std::vector<std::string> seen;
    std::string got;
    auto resp = client->stream(
        {.url = peer.url("/file"),
         .on_final_headers =
             [&](long, const http::Headers&) {
               seen.push_back("head");
               return true;
             }},
        [&](std::string_view chunk) {
          seen.push_back("body");
          got.append(chunk);
          return true;
        },
        [&](std::uint64_t received, std::uint64_t) {
          if (received > 0) seen.push_back("progress");
        });
    EXPECT_TRUE(seen.empty() || seen.front() == "head") << "the sink or progress went before the head";
    EXPECT_LE(std::ranges::count(seen, "head"), 1);
    if (!resp) {
      EXPECT_EQ(got, "");
      EXPECT_TRUE(seen.empty()) << seen.front();
      EXPECT_EQ(resp.error().kind, http::ErrorKind::Send);
      return {resp.error().text, {}};
    }
    EXPECT_EQ(resp->status, 200);
    if (got != payload) return {"the body differs", {}};
    return {};
  }

  Outcome update() {
    fs::create_directories(dir.path() / "update");
    const upkeep::UpdateRequest req{peer.url(""), "/file", crypto::sha256_hex(payload), signer.sign(payload)};
    const auto r = upkeep::fetch_verified_update(req, dir.path() / "update" / "vellaquint-launcher", 4242,
                                                 {signer.public_key(), true}, [](const std::string&) {});
    if (!r) return {r.error(), {}};
    return {"", r->path};
  }

  Outcome asset_object() {
    auto folder = platform::OwnedFolder::open(dir.path() / "assets", true, platform::FolderLinks::followed);
    if (!folder) return {folder.error(), {}};
    const game::AssetObject object{crypto::sha1_hex(payload), payload.size()};
    game::ObjectBudget budget{.total = 64u << 20};
    std::expected<bool, std::string> placed;
    const auto text = test::capture_console([&] {
      placed = game::download_asset_object(*client, peer.url("/objects"), object, *folder, "objects", 8u << 20,
                                           budget, {});
    });
    if (!placed) return {placed.error(), {}};
    if (!*placed) return {text.out + text.err, {}};
    return {"", folder->path_of(fs::path("objects") / object.hash.substr(0, 2) / object.hash)};
  }

  Outcome java_archive() {
    auto folder = platform::OwnedFolder::open(dir.path() / "java", true);
    if (!folder) return {folder.error(), {}};
    game::JavaRelease release;
    release.size = payload.size();
    release.digest = game::ArchiveDigest{game::DigestKind::Sha256, crypto::sha256_hex(payload)};
    test::StageLog stages;
    const auto out = game::fetch_java_archive(*client, peer.url("/jdk.tar.gz"), release, *folder, "jdk.tar.gz", 21,
                                              stages, {});
    if (!out.ok) return {out.error.value_or(out.aborted ? "aborted" : "no error given"), {}};
    return {"", folder->path_of("jdk.tar.gz")};
  }

  Outcome build_fetch() {
    sync::FetchRun run;
    run.sources = {{peer.url(""), false}};
    run.pack_id = "pack";
    run.pack_dir = dir.path() / "pack";
    run.client = client;
    run.settings.retry_step = std::chrono::milliseconds(1);
    sync::FetchPlan plan;
    plan.files = {{.path = "mods/a.jar", .sha256 = crypto::sha256_hex(payload), .url = "", .size = payload.size()}};
    plan.total = 1;
    const auto out = sync::fetch_build_files(run, plan);
    if (!out.result) return {out.result.error(), {}};
    return {"", run.pack_dir / "mods" / "a.jar"};
  }
};

TEST_F(HeadEnd, BytesAfterAnUnaskedSwitchReachNoSinkAndLeaveNothing) {
  const std::string ok_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
  struct Reply {
    const char* name;
    std::string head;  // the payload follows it
    bool arrives;
  };
  const Reply replies[] = {
      {"101, then bytes", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false},
      {"101 with Upgrade, then bytes", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n",
       false},
      {"103, 101, then bytes", "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\nHTTP/1.1 101 Switching Protocols\r\n\r\n",
       false},
      {"100, then 200", "HTTP/1.1 100 Continue\r\n\r\n" + ok_head, true},
      {"103, then 200", "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\n" + ok_head, true},
  };
  struct Consumer {
    const char* name;
    Outcome (HeadEnd::*run)();
    // The clear error it gives after a 101 (a part of its text).
    const char* error;
  };
  const Consumer consumers[] = {
      {"a streamed request", &HeadEnd::streamed, "error sending request for url ("},
      {"the update download", &HeadEnd::update, "Ошибка загрузки: error sending request for url ("},
      {"an asset object", &HeadEnd::asset_object, "failed after 3 attempts: error sending request for url ("},
      {"a Java archive", &HeadEnd::java_archive, "error sending request for url ("},
      {"build_fetch", &HeadEnd::build_fetch, "Network error: error sending request for url ("},
  };
  for (const auto& reply : replies) {
    peer.set_reply([&](const test::RawRequest&) { return reply.head + payload; });
    for (const auto& consumer : consumers) {
      SCOPED_TRACE(std::string(consumer.name) + ", " + reply.name);
      fs::remove_all(dir.path());
      fs::create_directories(dir.path());
      peer.clear_log();
      const Outcome out = (this->*consumer.run)();
      EXPECT_FALSE(peer.requests().empty());
      if (reply.arrives) {
        EXPECT_EQ(out.error, "");
        if (!out.file.empty()) {
          EXPECT_EQ(platform::read_whole_file(out.file).value_or(""), payload);
          EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{out.file.string()});
        }
      } else {
        EXPECT_NE(out.error.find(consumer.error), std::string::npos) << out.error;
        EXPECT_EQ(files_under(dir.path()), std::vector<std::string>{});
      }
    }
  }
}

}  // namespace
}  // namespace vella
