// The update check: the offer rules over the server's release record, and the whole
// check against the fake API.

#include "platform/crypto.hpp"
#include "platform/self_update.hpp"
#include "support/console_capture.hpp"
#include "support/fake_api.hpp"
#include "support/fake_routes.hpp"
#include "upkeep/update_check.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace vella::upkeep {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Two different 64-digit hex digests: kLocal stands for the running build, kOther for a build the
// server may offer.
const std::string kOther = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kLocal = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

TEST(UpdateOffer, Rules) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<json> offer;
  };
  const json no = nullptr;
  // parse_server_version rejects repeated members, wrongly typed members and non-JSON, so those
  // rows stay nullopt. decide_update_offer trims and lower-cases the digest before comparing it to
  // kLocal. It declines an empty, blank, null or missing digest, and any absent, null, empty or
  // blank "sig". A missing or null "file" becomes "/download/VellaquintLauncher", while an empty
  // one is kept. The signature passes on untouched.
  const std::vector<Case> cases = {
      {"same digest, other case and spaces", R"({"sha256":"  FFEEDDCCBBAA99887766554433221100FFEEDDCCBBAA99887766554433221100 ","sig":"s"})", std::nullopt},
      {"empty digest", R"({"sha256":"","sig":"s"})", std::nullopt},
      {"blank digest", R"({"sha256":" \t ","sig":"s"})", std::nullopt},
      {"no digest", R"({"sig":"s","file":"/f"})", std::nullopt},
      {"null digest", R"({"sha256":null,"sig":"s"})", std::nullopt},
      {"unsigned: absent", R"({"sha256":")" + kOther + R"("})", std::nullopt},
      {"unsigned: null", R"({"sha256":")" + kOther + R"(","sig":null})", std::nullopt},
      {"unsigned: empty", R"({"sha256":")" + kOther + R"(","sig":""})", std::nullopt},
      {"unsigned: blank", R"({"sha256":")" + kOther + R"(","sig":"   "})", std::nullopt},
      {"signed, no file", R"({"sha256":" )" + kOther + R"( ","sig":"s"})",
       json{{"sha256", kOther}, {"signature", "s"}, {"source_url", "/download/VellaquintLauncher"}}},
      {"signed, empty file kept", R"({"sha256":")" + kOther + R"(","sig":"s","file":""})",
       json{{"sha256", kOther}, {"signature", "s"}, {"source_url", ""}}},
      {"signature passed on untrimmed, digest lower-cased", R"({"sha256":"ABC","sig":" s\n","file":"https://x/y"})",
       json{{"sha256", "abc"}, {"signature", " s\n"}, {"source_url", "https://x/y"}}},
      {"extra members ignored", R"({"sha256":"ab","sig":"s","file":null,"platform":"linux-x64"})",
       json{{"sha256", "ab"}, {"signature", "s"}, {"source_url", "/download/VellaquintLauncher"}}},
      {"repeated member", R"({"sha256":"ab","sig":"s","sig":"t"})", std::nullopt},
      {"member of another type", R"({"sha256":"ab","sig":5})", std::nullopt},
      {"not JSON", "<html>ok</html>", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<json> got;
    // got stays nullopt both when parsing fails and when no offer is made, so either outcome
    // matches a nullopt row.
    if (auto resp = parse_server_version(c.body))
      if (auto offer = decide_update_offer(kLocal, *resp)) got = offer_to_json(*offer);
    EXPECT_EQ(got, c.offer) << c.what;
  }
  // Member order of the page's object.
  EXPECT_EQ(offer_to_json({"a", "b", "c"}).dump(), R"({"sha256":"a","signature":"b","source_url":"c"})");
}

TEST(UpdateOffer, UnsignedOfferIsLoggedWhenLoggingIsOn) {
  std::optional<UpdateOffer> offer;
  const auto [out, err] = test::capture_console(
      [&] { offer = decide_update_offer(kLocal, ServerVersionResp{std::nullopt, kOther, "  "}); });
  EXPECT_FALSE(offer.has_value());
  // The refusal goes to standard error, and the server's digest to standard output before it.
  EXPECT_EQ(err, "[update] server offered an update without signature, ignored\n");
  EXPECT_EQ(out, "[update] Server launcher hash: " + kOther + "\n");
}

class UpdateCheck : public ::testing::Test {
 protected:
  std::string local_hash() {
    // check_for_update compares the offer against the digest of the running program. So the test
    // hashes its own binary through /proc/self/exe to build an offer that must be refused.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    return crypto::sha256_hex(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  test::FakeApi api;
};

TEST_F(UpdateCheck, OffersASignedOtherBuildAndAsksForThisPlatform) {
  api.set_json("GET", "/api/client/app/release", 200, {{"sha256", kOther}, {"sig", "c2ln"}});
  const auto offer = check_for_update(api.base_url());
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->sha256, kOther);
  const auto reqs = api.requests_to("/api/client/app/release");
  ASSERT_EQ(reqs.size(), 1u);
  // The release request names the platform in its query and carries no authorization header.
  EXPECT_EQ(reqs[0].query, "platform=linux-x64");
  EXPECT_FALSE(reqs[0].has_header("authorization"));
}

TEST_F(UpdateCheck, TheRunningBuildItselfIsNoOffer) {
  api.set_json("GET", "/api/client/app/release", 200, {{"sha256", local_hash()}, {"sig", "c2ln"}});
  EXPECT_FALSE(check_for_update(api.base_url()).has_value());
}

TEST_F(UpdateCheck, FailuresAnswerNothing) {
  const json signed_other = {{"sha256", kOther}, {"sig", "c2ln"}};
  // Each row must end in "no offer" rather than an error. Non-200 statuses, an HTML page and a
  // reply that never comes all count. So does a body padded with 200000 spaces before valid JSON,
  // which is expected to yield nothing.
  const std::vector<std::pair<const char*, test::Reply>> cases = {
      {"304", {.status = 304, .body = ""}},
      {"404", test::Reply::json(404, signed_other)},
      {"500", test::Reply::json(500, signed_other)},
      {"HTML", {.status = 200, .body = "<html></html>", .content_type = "text/html"}},
      {"never answered", test::hanging_reply()},
      {"endless", {.status = 200, .body = std::string(200000, ' ') + signed_other.dump()}},
  };
  for (const auto& [what, reply] : cases) {
    api.set("GET", "/api/client/app/release", reply);
    // The one-second overall limit bounds the never-answered row, so the loop ends quickly.
    EXPECT_FALSE(check_for_update(api.base_url(), {.overall = 1000ms}).has_value()) << what;
  }
  // Nothing listens on loopback port 9, so the failed connection also answers nothing.
  EXPECT_FALSE(check_for_update("http://127.0.0.1:9").has_value());
}

}  // namespace
}  // namespace vella::upkeep
