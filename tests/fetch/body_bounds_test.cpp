// build_fetch against sources that would fill the disk or hold the Play: a body may
// not run past what its item allows, and a trickle fails under the speed floor. Each
// fails with the ordinary read error, leaves the old file and no part file behind.

#include "fetch_fixture.hpp"
#include "support/peak_memory.hpp"
#include "sync/build_fetch.hpp"

namespace vella::test {
namespace {

using namespace std::chrono_literals;

const std::string kPath = "mods/a.bin";

struct BoundCase {
  const char* name;
  std::optional<std::uint64_t> size;  // the item's `size`
  std::function<Reply(const PackFile&)> reply;
  bool succeeds = false;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

const BoundCase kCases[] = {
    {"EndlessBody", 1000, [](const PackFile&) { return Reply::flooding(Reply::kEndless, false); }},
    // 8 GiB announced, no size given: over the fixed ceiling before any of the body.
    {"HugeContentLength", std::nullopt, [](const PackFile&) { return Reply::flooding(8ull << 30, true); }},
    // The right bytes, but far more of them than the manifest said.
    {"BodyPastTheManifestSize", 1000, [](const PackFile& f) { return body_reply(f.body); }},
    {"TrickleOfTwoBytesASecond", 1000,
     [](const PackFile& f) {
       Reply r = body_reply(f.body);
       r.drip_bytes = 2;
       r.drip_interval = 1000ms;
       return r;
     }},
    // A size slightly off still lets a body with the right digest through.
    {"SizeSlightlyOffPasses", 200 * 1024 - 100, [](const PackFile& f) { return body_reply(f.body); }, true},
};

class BodyBoundsTest : public FetchTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(BodyBoundsTest, FailsWithinItsLimitAndLeavesNothing) {
  const BoundCase& c = GetParam();
  const PackFile file{kPath, random_bytes(200 * 1024, 7)};
  const std::string old_content = "the file from the last build";
  write_file(dest(file), old_content);
  primary.set("GET", "/download/" + kPath, c.reply(file));
  nlohmann::json item = file.item();
  if (c.size) item["size"] = *c.size;

  if (kMemoryMeasurable) reset_peak_memory();
  const auto started = std::chrono::steady_clock::now();
  const auto r = fetch(nlohmann::json::array({item}));
  // Three attempts, each ended by its bound: generous, far under what the faults would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 40s);
  if (kMemoryMeasurable) {
    EXPECT_LT(peak_memory_bytes(), 200 * kMiB);
  }

  if (c.succeeds) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(read_file(dest(file)), file.body);
  } else {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Не удалось скачать mods/a.bin: " + primary.base_url() +
                             " \u2014 Read bytes error: error decoding response body");
    EXPECT_EQ(read_file(dest(file)), old_content);
    EXPECT_EQ(primary.count("/download/" + kPath), 3u);
  }
  EXPECT_EQ(part_files(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Bounds, BodyBoundsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BoundCase>& p) { return std::string(p.param.name); });

TEST(BodyCeiling, SizeWithAMarginElseTheFixedCeiling) {
  const sync::FetchSettings settings;
  sync::PlannedFile f;
  EXPECT_EQ(sync::body_ceiling(f, settings), settings.unsized_ceiling);
  f.size = 1000;
  EXPECT_GT(sync::body_ceiling(f, settings), 1000u);
  EXPECT_LT(sync::body_ceiling(f, settings), 1000u + 128 * 1024);
  f.size = 100ull << 20;
  EXPECT_LT(sync::body_ceiling(f, settings), 110ull << 20);  // a small margin, not a multiple
  f.size = ~std::uint64_t{0};
  EXPECT_EQ(sync::body_ceiling(f, settings), ~std::uint64_t{0});
}

TEST(FetchPlan, SizeIsReadOnlyWhenAWholeNumber) {
  const auto plan = sync::plan_build_fetch(nlohmann::json::parse(
      R"([{"path":"a","size":12},{"path":"b","size":-1},{"path":"c","size":"12"},{"path":"d","size":1.5},{"path":"e"}])"));
  ASSERT_TRUE(plan);
  std::vector<std::uint64_t> sizes;
  for (const auto& f : plan->files) sizes.push_back(f.size);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{12, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace vella::test
