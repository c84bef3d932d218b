// build_fetch against sources that fail in every way a network can: each case ends
// with the command's own reply and error texts, and only whole, checked files in place.

#include "fetch_fixture.hpp"

#include <fmt/format.h>

#include <functional>

namespace vella::test {
namespace {

using namespace std::chrono_literals;

struct Fakes {
  FakeApi& primary;
  FakeApi& mirror;
  std::string closed;  // nothing listens there
};

struct FaultCase {
  const char* name;
  // Scripts the sources for `file` (the one that meets the fault); answers the mirror
  // addresses to put before the primary.
  std::function<std::vector<std::string>(Fakes&, const PackFile& file)> arrange;
  // Empty: the run succeeds. Otherwise the exact error, with {P}, {M} and {C} standing
  // for the primary's, the mirror's and the closed address.
  std::string error;
  std::size_t primary_requests;
  std::size_t mirror_requests;
  // The waits after failed attempts add up to at least this.
  std::chrono::milliseconds waits{0};
  // The client's low-speed guard, shortened where a silent source is what is met (0: the
  // client's own).
  std::chrono::seconds guard{0};
};

Reply with(Reply r, const std::function<void(Reply&)>& change) {
  change(r);
  return r;
}

const std::string kPath = "mods/a.bin";

const FaultCase kCases[] = {
    {"ConnectionRefusedThenNextSource",
     [](Fakes& f, const PackFile& file) {
       serve(f.primary, file);
       return std::vector<std::string>{f.closed};
     },
     "", 1, 0, 200ms},
    {"NeverAnswersUntilTheLowSpeedGuard",
     [](Fakes& f, const PackFile& file) {
       f.mirror.set("GET", "/download/" + kPath, hanging_reply());
       serve(f.primary, file);
       return std::vector<std::string>{f.mirror.base_url()};
     },
     "", 1, 1, 2200ms, 2s},
    {"TricklingBodyArrivesWhole",
     [](Fakes& f, const PackFile& file) {
       f.primary.set("GET", "/download/" + kPath, with(body_reply(file.body), [](Reply& r) {
                       r.drip_bytes = 8 * 1024;
                       r.drip_interval = 5ms;
                     }));
       return std::vector<std::string>{};
     },
     "", 1, 0},
    {"ServerErrorThenSuccessFromTheSameSource",
     [](Fakes& f, const PackFile& file) {
       f.primary.queue("GET", "/download/" + kPath, reply(500, "boom"));
       serve(f.primary, file);
       return std::vector<std::string>{};
     },
     "", 2, 0, 200ms},
    {"NotFoundOnFirstSourceThenSecond",
     [](Fakes& f, const PackFile& file) {
       f.mirror.set("GET", "/download/" + kPath, reply(404, "no"));
       serve(f.primary, file);
       return std::vector<std::string>{f.mirror.base_url()};
     },
     "", 1, 1, 200ms},
    {"CutBodyThenWholeBody",
     [](Fakes& f, const PackFile& file) {
       f.primary.queue("GET", "/download/" + kPath,
                       with(body_reply(file.body), [](Reply& r) { r.truncate_at = 1000; }));
       serve(f.primary, file);
       return std::vector<std::string>{};
     },
     "", 2, 0, 200ms},
    {"WrongBytesThenRightBytesFromNextSource",
     [](Fakes& f, const PackFile& file) {
       f.mirror.set("GET", "/download/" + kPath, body_reply(random_bytes(file.body.size(), 99)));
       serve(f.primary, file);
       return std::vector<std::string>{f.mirror.base_url()};
     },
     "", 1, 1, 300ms},
    {"RefusedAndNotFoundEverywhere",
     [](Fakes& f, const PackFile&) {
       f.primary.set("GET", "/download/" + kPath, reply(404, "no"));
       return std::vector<std::string>{f.closed};
     },
     "Не удалось скачать mods/a.bin: {C} \u2014 Network error: error sending request for url "
     "({C}/download/mods/a.bin?mode=pack); {P} \u2014 HTTP 404 Not Found",
     2, 0, 2000ms},
    {"CutBodyEverywhere",
     [](Fakes& f, const PackFile& file) {
       f.primary.set("GET", "/download/" + kPath,
                     with(body_reply(file.body), [](Reply& r) { r.truncate_at = 1000; }));
       return std::vector<std::string>{};
     },
     "Не удалось скачать mods/a.bin: {P} \u2014 Read bytes error: error decoding response body", 3, 0, 1200ms},
    {"NotFoundWithACutBodyIsItsStatus",
     [](Fakes& f, const PackFile&) {
       f.primary.set("GET", "/download/" + kPath,
                     with(reply(404, "<html>no such file</html>"), [](Reply& r) { r.truncate_at = 6; }));
       return std::vector<std::string>{};
     },
     "Не удалось скачать mods/a.bin: {P} \u2014 HTTP 404 Not Found", 3, 0, 1200ms},
    {"WrongBytesEverywhere",
     [](Fakes& f, const PackFile&) {
       f.primary.set("GET", "/download/" + kPath, body_reply("not it"));
       return std::vector<std::string>{};
     },
     "Не удалось скачать mods/a.bin: {P} \u2014 Hash mismatch for mods/a.bin: expected {SHA}, got "
     "{BAD}",
     3, 0, 900ms},
};

std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
      text.replace(at, key.size(), value);
  return text;
}

class FaultMatrixTest : public FetchTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  FakeApi mirror;
};

TEST_P(FaultMatrixTest, EndsWithTheCommandsReplyAndOnlyCheckedFilesInPlace) {
  const FaultCase& c = GetParam();
  const PackFile faulty{kPath, random_bytes(200 * 1024, 1)};
  const PackFile good{"config/b.txt", random_bytes(3000, 2)};
  const std::string old_content = "the file from the last build";
  write_file(dest(faulty), old_content);

  if (c.guard.count() > 0) use_guard(c.guard);
  Fakes fakes{primary, mirror, fmt::format("http://127.0.0.1:{}", closed_port())};
  const auto mirrors = c.arrange(fakes, faulty);
  serve(primary, good);
  serve(mirror, good);
  if (!mirrors.empty()) use_mirrors(mirrors);

  const auto started = std::chrono::steady_clock::now();
  const auto r = fetch(nlohmann::json::array({faulty.item(), good.item()}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, c.waits);

  if (c.error.empty()) {
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(read_file(dest(faulty)), faulty.body);
  } else {
    ASSERT_FALSE(r.has_value());
    const std::string expected = fill(c.error, {{"{P}", primary.base_url()},
                                                {"{M}", mirror.base_url()},
                                                {"{C}", fakes.closed},
                                                {"{SHA}", faulty.sha256()},
                                                {"{BAD}", crypto::sha256_hex("not it")}});
    EXPECT_EQ(r.error(), expected);
    // A body that failed never takes the old file's place.
    EXPECT_EQ(read_file(dest(faulty)), old_content);
  }
  // Whatever is in place is whole and checked; nothing half-written is left over.
  EXPECT_EQ(read_file(dest(good)), good.body);
  EXPECT_EQ(part_files(), std::vector<std::string>{});
  EXPECT_EQ(primary.count("/download/" + kPath), c.primary_requests);
  EXPECT_EQ(mirror.count("/download/" + kPath), c.mirror_requests);
  // A run that had to leave the automatic choice forgets it.
  if (!mirrors.empty() && c.error.empty()) {
    EXPECT_EQ(auto_choice(), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vella::test
