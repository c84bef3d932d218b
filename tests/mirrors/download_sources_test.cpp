// The ordered download sources: preference, automatic choice with its 300 s, the
// refresh and probe behind them, and the API addresses at the end.

#include "core/app_core.hpp"
#include "core/prefs.hpp"
#include "net/download_sources.hpp"
#include "net/mirror_table.hpp"
#include "support/command_env.hpp"
#include "support/fake_routes.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace vella::net {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Sources = std::vector<std::string>;

// order_download_sources takes the table and a stored preference; in every case here the primary
// comes last, listed mirrors keep table order, and a usable preference is moved or added to the
// front.
TEST(OrderDownloadSources, Cases) {
  // With the primary as the only entry, even the preference "X" is dropped and the primary alone
  // is returned.
  MirrorState only{"P", {{"P", "Main", "", ""}}, {}, {}, {}, {}};
  EXPECT_EQ(order_download_sources(only, "X"), (Sources{"P"}));

  MirrorState t{"P", {{"P", "Main", "", ""}, {"A", "", "", ""}, {"B", "", "", ""}}, {}, {}, {}, {}};
  // Preference B is listed, so B leads, the other mirror A follows, then P.
  EXPECT_EQ(order_download_sources(t, "B"), (Sources{"B", "A", "P"}));
  EXPECT_EQ(order_download_sources(t, "A"), (Sources{"A", "B", "P"}));
  // A preference equal to the primary counts as none, so plain table order A, B, P remains.
  EXPECT_EQ(order_download_sources(t, "P"), (Sources{"A", "B", "P"}));
  // An unlisted preference Z is kept while mirrors are listed: it leads and every listed entry
  // follows.
  EXPECT_EQ(order_download_sources(t, "Z"), (Sources{"Z", "A", "B", "P"}));
}

// m1 answers as a full mirror; m2 only answers the release check, with a 2xx object holding
// platform, which counts as online. What primary lists is set by each test.
class DownloadSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::serve_as_mirror(m1);
    m2.set("GET", test::kReleasePath, test::reply(200, R"({"platform":"x"})"));
  }

  core::AppCore make_core() {
    core::CoreOptions options;
    options.machine_id = [] { return std::string(64, 'f'); };
    // The core reads time as start_ plus offset_ms_, so advance() moves it forward at once and the
    // 300 s and 600 s limits are reached without sleeping.
    options.now = [this] { return start_ + std::chrono::milliseconds(offset_ms_.load()); };
    return core::build_app_core(primary.base_url(), options);
  }
  void advance(std::chrono::milliseconds d) { offset_ms_ += d.count(); }
  // Writes the stored prefs back with only download_mirror changed. A failed store fails the test,
  // but ASSERT in a void helper returns from this helper only.
  void store_preference(core::AppCore& core, const std::string& mirror) {
    core::Prefs p = core::load_prefs(core);
    p.download_mirror = mirror;
    ASSERT_TRUE(core::store_prefs(core, p));
  }
  // Sums every request a choice can send here: the primary's list fetch and the release checks on
  // m1 and m2. An unchanged sum means the call used only cached state.
  std::size_t network_asks() const {
    return primary.count(test::kMirrorsPath) + m1.count(test::kReleasePath) + m2.count(test::kReleasePath);
  }

  test::FakeApi primary, m1, m2;
  test::CommandEnv env{primary.base_url()};
  core::MonoTime start_ = core::MonoClock::now();
  std::atomic<long long> offset_ms_{0};
  // Generous: nothing here waits for a limit, and sanitizer builds run slowly.
  MirrorTimeouts timeouts{.list = 20s, .release = 20s, .resolve = 10s, .connect = 10s};
};

TEST_F(DownloadSourcesTest, OnlyThePrimaryAndTheApiAddresses) {
  test::serve_mirror_list(primary, {});
  // The fallbacks hold a closed port-9 address and the primary again with a trailing slash. The
  // sources drop that copy of the primary, while api_bases below keeps the primary first and the
  // copy too.
  env.env().set("VELLA_API_FALLBACKS", "http://127.0.0.1:9, " + primary.base_url() + "/");
  core::AppCore core = make_core();
  store_preference(core, "https://pinned.example");  // not used while only the primary is listed
  EXPECT_EQ(choose_download_sources(core, timeouts), (Sources{primary.base_url(), "http://127.0.0.1:9"}));
  EXPECT_EQ(m1.count(test::kReleasePath) + primary.count(test::kReleasePath), 0u);  // no probe
  EXPECT_EQ(core.mirror_table.api_bases,
            (Sources{primary.base_url(), primary.base_url(), "http://127.0.0.1:9"}));
}

TEST_F(DownloadSourcesTest, FastestMirrorFirstThenTheOthersThenThePrimary) {
  const std::string closed = "http://127.0.0.1:9";
  // The closed address is listed first, but m1 answers the probe and leads; the /download/ path on
  // m1's entry is gone from both the source and auto_choice.
  test::serve_mirror_list(primary, {test::host(closed), test::host(m1.base_url() + "/download/")});
  core::AppCore core = make_core();
  const Sources sources = choose_download_sources(core, timeouts);
  EXPECT_EQ(sources, (Sources{m1.base_url(), closed, primary.base_url()}));
  ASSERT_TRUE(core.mirror_table.auto_choice.has_value());
  EXPECT_EQ(core.mirror_table.auto_choice->url, m1.base_url());
  EXPECT_EQ(m1.count(test::kReleasePath), 1u);
}

TEST_F(DownloadSourcesTest, AutomaticChoiceHolds300Seconds) {
  test::serve_mirror_list(primary, {test::host(m1.base_url()), test::host(m2.base_url())});
  core::AppCore core = make_core();
  const Sources first = choose_download_sources(core, timeouts);
  // Counts the list fetch and both release checks of the first choice.
  const std::size_t asked = network_asks();

  advance(299'999ms);
  EXPECT_EQ(choose_download_sources(core, timeouts), first);
  EXPECT_EQ(network_asks(), asked);  // no traffic at all

  advance(1ms);  // 300 s: probe again; the list itself is younger than 600 s
  (void)choose_download_sources(core, timeouts);
  // The list is still fresh, so only the probes repeat.
  EXPECT_EQ(primary.count(test::kMirrorsPath), 1u);
  EXPECT_EQ(m1.count(test::kReleasePath), 2u);

  advance(300s);  // 600 s since the list was accepted: asked again
  (void)choose_download_sources(core, timeouts);
  EXPECT_EQ(primary.count(test::kMirrorsPath), 2u);
}

TEST_F(DownloadSourcesTest, StoredPreferenceComesFirstWithoutNetwork) {
  test::serve_mirror_list(primary, {test::host(m1.base_url()), test::host(m2.base_url())});
  core::AppCore core = make_core();
  // Filling the table directly means no list fetch is needed, which keeps network_asks at zero
  // while a preference decides.
  apply_mirror_list(core.mirror_table, json{{"hosts", {test::host(m1.base_url()), test::host(m2.base_url())}}});
  // Spaces and the /download/ path are stripped, and the unlisted address leads all listed ones.
  store_preference(core, " https://unlisted.example/download/ ");
  EXPECT_EQ(choose_download_sources(core, timeouts),
            (Sources{"https://unlisted.example", m1.base_url(), m2.base_url(), primary.base_url()}));
  // A listed preference leads and the remaining mirror keeps its place.
  store_preference(core, m2.base_url());
  EXPECT_EQ(choose_download_sources(core, timeouts), (Sources{m2.base_url(), m1.base_url(), primary.base_url()}));
  EXPECT_EQ(network_asks(), 0u);

  // A preference equal to the primary counts as none: the choice probes.
  store_preference(core, primary.base_url() + "/");
  (void)choose_download_sources(core, timeouts);
  EXPECT_GT(network_asks(), 0u);
}

TEST_F(DownloadSourcesTest, FailedAutomaticChoiceIsForgottenAPreferenceStays) {
  test::serve_mirror_list(primary, {test::host(m1.base_url()), test::host(m2.base_url())});
  core::AppCore core = make_core();
  const Sources first = choose_download_sources(core, timeouts);
  ASSERT_TRUE(core.mirror_table.auto_choice.has_value());
  const std::string chosen = first.front();

  // Forgetting a URL other than the chosen one leaves the choice as it is.
  forget_auto_choice(core.mirror_table, "https://some-other.example");
  EXPECT_TRUE(core.mirror_table.auto_choice.has_value());
  forget_auto_choice(core.mirror_table, chosen);
  EXPECT_FALSE(core.mirror_table.auto_choice.has_value());
  const std::size_t probes = m1.count(test::kReleasePath);
  (void)choose_download_sources(core, timeouts);  // probes again at once
  // The cleared choice brings a new probe at once, well before 300 s.
  EXPECT_EQ(m1.count(test::kReleasePath), probes + 1);

  // A stored preference survives forget_auto_choice on its own URL: it still leads and stays in
  // the prefs.
  store_preference(core, m2.base_url());
  forget_auto_choice(core.mirror_table, m2.base_url());
  EXPECT_EQ(choose_download_sources(core, timeouts).front(), m2.base_url());
  EXPECT_EQ(core::load_prefs(core).download_mirror, m2.base_url());
}

TEST_F(DownloadSourcesTest, NoMirrorAnswersTheFirstListedOneLeads) {
  const std::string closed = "http://127.0.0.1:9";
  // The 500 makes m1 fail the release check and port 9 refuses connections, so nothing is online.
  m1.set("GET", test::kReleasePath, test::reply(500, "{}"));
  test::serve_mirror_list(primary, {test::host(m1.base_url()), test::host(closed)});
  core::AppCore core = make_core();
  // With no answer the sources keep list order with the primary last, and no automatic choice is
  // kept.
  EXPECT_EQ(choose_download_sources(core, timeouts), (Sources{m1.base_url(), closed, primary.base_url()}));
  EXPECT_FALSE(core.mirror_table.auto_choice.has_value());
}

TEST_F(DownloadSourcesTest, ServerDownUsesTheCachedList) {
  test::serve_mirror_list(primary, {test::host(m1.base_url())});
  {
    // The first core fetches the list and has left its cache behind by the end of the block.
    core::AppCore first_run = make_core();
    (void)choose_download_sources(first_run, timeouts);
  }
  // The next run finds the server down and reads "mirrors.json".
  primary.set("GET", test::kMirrorsPath, test::reply(500, "<html>"));
  core::AppCore core = make_core();
  // The 500 with an HTML body gives no list, so the cached one supplies m1.
  EXPECT_EQ(choose_download_sources(core, timeouts), (Sources{m1.base_url(), primary.base_url()}));
}

}  // namespace
}  // namespace vella::net
