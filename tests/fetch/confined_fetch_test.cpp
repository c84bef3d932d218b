// build_fetch into a pack folder prepared with hostile shapes: every file outside the
// pack stays as it was, the command answers, and a refusal names what it refused.

#include "fetch_fixture.hpp"
#include "support/hostile_folder.hpp"

#include <functional>

namespace vella::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Case {
  const char* name;
  std::function<void(const fs::path& pack, const fs::path& outside)> prepare;
  std::vector<PackFile> files;
  const char* error_part;  // nullptr: every file arrives
  std::function<void(const fs::path& pack)> check;
};

const PackFile kReg{"mods/reg.jar", "new reg"};
const PackFile kF{"mods/f", "the f body"};
const PackFile kFPart{"mods/f.part", "the f.part body, not f's"};

TEST_F(FetchTest, HostileShapesNeverReachOutside) {
  const Case cases[] = {
      {"link at the file's name",
       [](auto& pack, auto& out) {
         fs::create_directories(pack / "mods");
         fs::create_symlink(out / "reg.jar", pack / "mods" / "reg.jar");
       },
       {kReg}, nullptr,
       [](auto& pack) {
         EXPECT_FALSE(fs::is_symlink(pack / "mods" / "reg.jar"));
         EXPECT_EQ(read_text(pack / "mods" / "reg.jar"), kReg.body);
       }},
      {"FIFO at the file's name", [](auto& pack, auto&) { make_fifo(pack / "mods" / "reg.jar"); }, {kReg}, nullptr,
       [](auto& pack) { EXPECT_EQ(read_text(pack / "mods" / "reg.jar"), kReg.body); }},
      {"FIFO at the old part name", [](auto& pack, auto&) { make_fifo(pack / "mods" / "reg.jar.part"); }, {kReg},
       nullptr,
       [](auto& pack) {
         EXPECT_EQ(read_text(pack / "mods" / "reg.jar"), kReg.body);
         EXPECT_EQ(fs::status(pack / "mods" / "reg.jar.part").type(), fs::file_type::fifo);
       }},
      {"manifest lists f and f.part", [](auto&, auto&) {}, {kF, kFPart, kF, kFPart}, nullptr,
       [](auto& pack) {
         EXPECT_EQ(read_text(pack / "mods" / "f"), kF.body);
         EXPECT_EQ(read_text(pack / "mods" / "f.part"), kFPart.body);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(pack_dir(), ec);
    const fs::path outside = root.path() / "shared";
    fs::remove_all(outside, ec);
    fs::create_directories(pack_dir());
    fs::create_directories(outside);
    fill_outside(outside);
    c.prepare(pack_dir(), outside);
    const auto before = snapshot_tree(outside);

    json list = json::array();
    for (const auto& f : c.files) {
      serve(primary, f);
      list.push_back(f.item());
    }
    const auto r = fetch(list);
    if (c.error_part == nullptr) {
      EXPECT_TRUE(r.has_value()) << r.error();
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
    if (c.check) c.check(pack_dir());
    EXPECT_EQ(snapshot_tree(outside), before);
    for (const auto& p : part_files()) EXPECT_TRUE(p.ends_with(".part")) << p;  // no temporary file stays
  }
}

// Two syncs of one pack at once, round after round: the pack's lock file makes one wait
// for the other, and both answer with every file in place.
TEST_F(FetchTest, TwoSyncsOfOnePackNeverBreakEachOther) {
  std::vector<PackFile> files;
  for (int i = 0; i < 6; ++i) files.push_back({"mods/m" + std::to_string(i) + ".jar", std::string(64 * 1024, static_cast<char>('a' + i))});
  json list = json::array();
  for (const auto& f : files) {
    serve(primary, f);
    list.push_back(f.item());
  }
  const json args{{"packId", "pack"}, {"files", list}, {"installRoot", root.path().string()},
                  {"packFolder", "vanilla"}, {"token", "t"}};
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::error_code ec;
    fs::remove_all(pack_dir() / "mods", ec);
    auto a = harness->start("build_fetch", args);
    auto b = harness->start("build_fetch", args);
    ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    harness->join();
    EXPECT_EQ(a.get(), ipc::CommandResult(nullptr));
    EXPECT_EQ(b.get(), ipc::CommandResult(nullptr));
    for (const auto& f : files) EXPECT_EQ(read_file(dest(f)), f.body);
    EXPECT_EQ(part_files(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vella::test
