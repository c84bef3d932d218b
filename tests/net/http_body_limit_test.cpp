// Replies bodies held in memory have a ceiling: endless and huge bodies from a
// loopback server end with the ordinary body error, within bounded memory, and no
// exception of a caller's callback reaches libcurl.

#include "platform/http/http_client.hpp"
#include "support/command_env.hpp"
#include "support/fake_api.hpp"
#include "support/peak_memory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vella::http {
namespace {

using namespace std::chrono_literals;
using test::FakeApi;
using test::kMiB;
using test::Reply;

constexpr std::uint64_t kTwoGiB = 2048 * kMiB;

Reply flood(std::uint64_t bytes, bool with_length) {
  Reply r{.status = 200, .body = R"({"platform":")", .content_type = "application/json"};
  r.flood = bytes;
  r.flood_length = with_length;
  return r;
}

class HttpBodyLimitTest : public ::testing::Test {
 protected:
  test::CommandEnv env;
  FakeApi api;
  ClientPtr client = Client::create();
};

TEST_F(HttpBodyLimitTest, HugeAndEndlessBodiesEndWithTheBodyErrorInBoundedMemory) {
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"endless, chunked", flood(Reply::kEndless, false)},
      {"2 GiB with Content-Length", flood(kTwoGiB, true)},
      {"2 GiB without Content-Length", flood(kTwoGiB, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.set("GET", "/big", c.reply);
    const bool reset = test::kMemoryMeasurable && test::reset_peak_memory();
    const std::uint64_t before = test::peak_memory_bytes();
    // The ceiling, not the time limit, ends it: the limit is only there so that a client
    // without a ceiling fails instead of reading for ever.
    auto resp = client->send({.url = api.url("/big"), .timeout = 240s});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().kind, ErrorKind::Body);
    EXPECT_EQ(resp.error().text, "error decoding response body");
    EXPECT_FALSE(resp.error().timed_out);
    const std::uint64_t peak = test::peak_memory_bytes();
    // Far below the 2 GiB a client without a ceiling would hold, with room for the
    // allocator, the server's threads and huge pages; what it really takes is measured
    // by bench/http_body_bench.
    if (reset) {
      EXPECT_LT(peak - std::min(peak, before), 512 * kMiB) << peak / kMiB << " MiB";
    }
    if (test::kMemoryMeasurable) {
      EXPECT_LT(peak, 1024 * kMiB) << peak / kMiB << " MiB";
    }
    RecordProperty(std::string("peak_mib_") + (c.reply.flood_length ? "len" : "chunked"),
                   std::to_string(peak / kMiB));
  }
}

TEST_F(HttpBodyLimitTest, TheCeilingIsExactAnnouncedOrNot) {
  for (const bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "with length" : "chunked");
    Reply r{.status = 200, .body = "", .content_type = "text/plain"};
    r.flood = 1000;
    r.flood_length = with_length;
    api.set("GET", "/b", r);
    auto fits = client->send({.url = api.url("/b"), .max_body = 1000});
    ASSERT_TRUE(fits) << fits.error().text;
    EXPECT_EQ(fits->body, std::string(1000, 'x'));
    auto over = client->send({.url = api.url("/b"), .max_body = 999});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ErrorKind::Body);
    EXPECT_EQ(over.error().text, "error decoding response body");
  }
  // The connection of a refused reply is not reused half-read.
  api.set_json("GET", "/ok", 200, {{"k", 1}});
  auto next = client->send({.url = api.url("/ok")});
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_EQ(next->body, R"({"k":1})");
}

TEST_F(HttpBodyLimitTest, ALengthAnnouncedWithoutABodyIsNoBreach) {
  Reply not_modified{.status = 304, .body = "", .content_type = "application/json"};
  not_modified.headers = {{"Content-Length", "5000000"}};
  api.set("GET", "/same", not_modified);
  auto same = client->send({.url = api.url("/same"), .max_body = 1000});
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_EQ(same->status, 304);
  EXPECT_TRUE(same->body.empty());
}

TEST_F(HttpBodyLimitTest, StreamHandsEveryByteToItsSinkWhateverTheCeiling) {
  Reply r{.status = 200, .body = "", .content_type = "application/octet-stream"};
  r.flood = 3 * kMiB;
  r.flood_length = true;
  api.set("GET", "/file", r);
  std::uint64_t got = 0;
  auto resp = client->stream({.url = api.url("/file"), .max_body = 1024},
                             [&](std::string_view chunk) { got += chunk.size(); return true; });
  ASSERT_TRUE(resp) << resp.error().text;
  EXPECT_EQ(got, 3 * kMiB);
}

TEST_F(HttpBodyLimitTest, ThrowingCallbacksEndTheTransferWithAnError) {
  api.set("GET", "/file", flood(4 * kMiB, true));
  auto sink_throws = client->stream({.url = api.url("/file")},
                                    [](std::string_view) -> bool { throw std::runtime_error("disk full"); });
  ASSERT_FALSE(sink_throws);
  EXPECT_EQ(sink_throws.error().kind, ErrorKind::Body);
  EXPECT_EQ(sink_throws.error().text, "error decoding response body");

  auto progress_throws = client->stream(
      {.url = api.url("/file")}, [](std::string_view) { return true; },
      [](std::uint64_t, std::uint64_t) { throw std::bad_alloc(); });
  ASSERT_FALSE(progress_throws);
  EXPECT_EQ(progress_throws.error().kind, ErrorKind::Body);

  auto abort_throws = client->send({.url = api.url("/file"), .abort = []() -> bool { throw std::logic_error("x"); }});
  ASSERT_FALSE(abort_throws);
  EXPECT_EQ(abort_throws.error().kind, ErrorKind::Aborted);
}

TEST_F(HttpBodyLimitTest, EndlessHeadersEndTheRequest) {
  Reply r = Reply::json(200, {});
  for (int i = 0; i < 200; ++i) r.headers.emplace_back("X-Pad-" + std::to_string(i), std::string(8000, 'h'));
  api.set("GET", "/h", r);
  auto resp = client->send({.url = api.url("/h")});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().kind, ErrorKind::Send);
}

}  // namespace
}  // namespace vella::http
