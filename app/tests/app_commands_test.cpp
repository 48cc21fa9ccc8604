// The application's own commands: performance statistics and the spans that
// feed them, the cold start, settings and the configuration round trip, the
// notification rules, the login item and the wipe of everything collected.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "command_calls.hpp"
#include "kalvera/commands/handler.hpp"
#include "kalvera/commands/settings.hpp"
#include "kalvera/data_wipe/data_wipe.hpp"
#include "kalvera/export/run.hpp"
#include "kalvera/perf_stats/perf_stats.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/logging/span.hpp"
#include "kalvera_platform/os.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "opener/open_files.hpp"
#include "sql_reader.hpp"
#include "test_support.hpp"

namespace {
namespace app_commands_test_cases {

namespace fs = std::filesystem;
namespace perf = kalvera::perf_stats;
using namespace std::chrono_literals;
using kalvera::bridge::CommandReply;
using kalvera::commands::CommandHandler;
using kalvera::commands::HandlerOptions;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::LogCapture;
using kalvera::testing::SqlReader;
using kalvera::testing::wait_until;
using json = nlohmann::json;

// The recorded machine that start() loads for each AppCommands test, so device counts come from
// this file and not from the computer the tests run on. KALVERA_FIXTURES_DIR has to be defined by
// the build.
const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";

using Collect = kalvera::testing::ReplyCollector;

using kalvera::testing::call;

// A refused command carries its sentence as a JSON string, so parsing removes the quotes and
// escapes before a comparison. A successful reply gives an empty string, which makes a test
// expecting a refusal fail on its comparison. A refusal that is not a JSON string throws and fails
// the test as well.
std::string rejection(const CommandReply& reply) {
    if (reply.ok) return "";
    return json::parse(reply.json).get<std::string>();
}

// ---- performance statistics ----

TEST(PerfStats, PercentileIndexIsTheNearestRankWithinTheSamples) {
    // The expected index is the rank, n times percent over 100 rounded up, minus one. With 21
    // samples and 95 percent that is 19.95, so rank 20 and index 19; with 20 samples it is exactly
    // rank 19 and index 18. Percent 0 would give rank 0 and an index below the array, so it is
    // held at index 0.
    struct Case {
        std::size_t n;
        unsigned percent;
        std::size_t index;
    };
    for (const Case c : {Case{1, 50, 0}, Case{1, 95, 0}, Case{2, 50, 0}, Case{2, 95, 1}, Case{20, 50, 9},
                         Case{20, 95, 18}, Case{21, 95, 19}, Case{100, 95, 94}, Case{256, 50, 127}, Case{256, 95, 243},
                         Case{3, 100, 2}, Case{3, 0, 0}}) {
        EXPECT_EQ(perf::percentile_index(c.n, c.percent), c.index) << "n=" << c.n << " p=" << c.percent;
    }
}

// The order of the names is part of what is checked. Other tests pick a span by its position in
// snapshot(), such as 0 for the cold start, 3 for event.to_ui and 6 for db.write_batch, and so do
// the readers of the perf_stats reply. A name inserted in the middle of the table shifts these
// indices.
TEST(PerfStats, AFreshStoreReportsEveryNameWithZerosAndTheFourBudgets) {
    perf::Store store;
    const auto stats = store.snapshot();
    ASSERT_EQ(stats.size(), 9u);
    const std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> expected{
        {"app.cold_start", 1'500'000}, {"scan.full_snapshot", 400'000}, {"scan.partial_rescan", 400'000},
        {"event.to_ui", 250'000},      {"ipc.frame_encode", {}},        {"etw.decode_batch", {}},
        {"db.write_batch", {}},        {"poll.power_data", {}},         {"poll.perf_counters", {}},
    };
    for (std::size_t i = 0; i < stats.size(); ++i) {
        EXPECT_EQ(stats[i].name, expected[i].first);
        EXPECT_EQ(stats[i].budget_us, expected[i].second) << stats[i].name;
        // The fields are unsigned, so no negative value can cancel a positive one and a sum of
        // zero stands for zero in each of them.
        EXPECT_EQ(stats[i].count + stats[i].p50_us + stats[i].p95_us + stats[i].max_us + stats[i].worst_ever_us +
                      stats[i].samples,
                  0u);
        EXPECT_FALSE(stats[i].over_budget);
    }
    // The page reads these exact camelCase keys, so the comparison is on the whole text, including
    // the order of the fields.
    EXPECT_EQ(kalvera_platform::json::to_compact(stats[3]),
              R"({"name":"event.to_ui","count":0,"p50Us":0,"p95Us":0,"maxUs":0,"worstEverUs":0,"samples":0,)"
              R"("budgetUs":250000,"overBudget":false})");
}

TEST(PerfStats, TheRingKeepsTheNewest256AndTheWorstEver) {
    perf::Store store;
    // The ring has 256 slots, so the values 257 to 300 go round and overwrite slots 0 to 43, while
    // slots 44 to 255 keep the values 45 to 256.
    for (std::uint64_t us = 1; us <= 300; ++us) store.record("db.write_batch", us);
    const auto ring = store.ring("db.write_batch");
    ASSERT_TRUE(ring);
    ASSERT_EQ(ring->samples().size(), 256u);
    // samples() is in slot order, not in order of age: slot 0 holds 257 and slot 43 holds 300, the
    // newest.
    for (std::size_t slot = 0; slot < 44; ++slot) EXPECT_EQ(ring->samples()[slot], 257 + slot);
    // These slots were written once: slot 44 holds 45, the oldest value left, and slot 255 holds
    // 256.
    for (std::size_t slot = 44; slot < 256; ++slot) EXPECT_EQ(ring->samples()[slot], 1 + slot);
    // The next write goes to slot 300 - 256 = 44, which is also where the oldest sample sits.
    EXPECT_EQ(ring->next(), 44u);
    const auto stats = store.snapshot()[6];
    EXPECT_EQ(stats.name, "db.write_batch");
    // The count covers every recording since the last reset, while samples stops at the size of
    // the ring. The percentiles and max_us come from the ring alone.
    EXPECT_EQ(stats.count, 300u);
    EXPECT_EQ(stats.samples, 256u);
    EXPECT_EQ(stats.max_us, 300u);
    EXPECT_EQ(stats.worst_ever_us, 300u);
    // The ring holds 45 … 300: rank 128 and rank 244.
    EXPECT_EQ(stats.p50_us, 45u + 127u);
    // Sorted, the ring starts at 45, so index 127 is 172 for the p50 and index 243 is 288 for the
    // p95.
    EXPECT_EQ(stats.p95_us, 45u + 243u);

    // The worst ever outlives the ring; a reset forgets it.
    perf::Store worst;
    worst.record("poll.power_data", 9'000);
    // Exactly 256 further recordings fill the ring once, so the last of them overwrites the 9,000
    // in slot 0. One fewer would leave it in place and max_us would still be 9,000.
    for (int i = 0; i < 256; ++i) worst.record("poll.power_data", 10);
    EXPECT_EQ(worst.snapshot()[7].max_us, 10u);
    EXPECT_EQ(worst.snapshot()[7].worst_ever_us, 9'000u);
    worst.reset();
    worst.record("poll.power_data", 5);
    EXPECT_EQ(worst.snapshot()[7].count, 1u);
    EXPECT_EQ(worst.snapshot()[7].worst_ever_us, 5u);
}

TEST(PerfStats, OverBudgetMeansTheP95IsStrictlyAboveTheBudget) {
    perf::Store over;
    // With a single sample the p50, the p95 and the maximum all fall on index 0, so one recording
    // a microsecond above the budget is enough to flag the span.
    over.record("event.to_ui", 250'001);
    const auto stats = over.snapshot()[3];
    EXPECT_EQ(stats.p50_us, 250'001u);
    EXPECT_EQ(stats.p95_us, 250'001u);
    EXPECT_EQ(stats.max_us, 250'001u);
    EXPECT_TRUE(stats.over_budget);

    perf::Store exact;
    // A p95 equal to the budget is within it; a comparison with >= would fail here.
    exact.record("event.to_ui", 250'000);
    EXPECT_FALSE(exact.snapshot()[3].over_budget);

    // Nineteen quick and one slow: the p95 (rank 19) is still quick.
    perf::Store one_slow;
    for (int i = 0; i < 19; ++i) one_slow.record("scan.full_snapshot", 1'000);
    // Sorted, indices 0 to 18 are quick and index 19 is slow. For 20 samples the p95 reads index
    // 18, which is 1,000 and below the budget of 400,000, although the maximum is far above it.
    one_slow.record("scan.full_snapshot", 900'000);
    EXPECT_FALSE(one_slow.snapshot()[1].over_budget);
    one_slow.record("scan.full_snapshot", 900'000);  // 21 samples: rank 20 is slow
    // For 21 samples the p95 reads index 19, the first of the two slow values, so 900,000 is
    // compared with 400,000.
    EXPECT_TRUE(one_slow.snapshot()[1].over_budget);
    // A span without a budget is never over it.
    perf::Store no_budget;
    // The largest 64-bit value has to come back unchanged in max_us, so durations are neither
    // narrowed nor capped on their way through the store.
    no_budget.record("ipc.frame_encode", std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(no_budget.snapshot()[4].over_budget);
    EXPECT_EQ(no_budget.snapshot()[4].max_us, std::numeric_limits<std::uint64_t>::max());
}

TEST(PerfStats, NamesMatchByteForByteOrAreOnlyCounted) {
    perf::Store store;
    // Near misses of real names: a trailing dot, a capital letter, a missing last letter, nothing
    // at all and a trailing space. Each of them raises the unknown counter and none is attributed
    // to the span it resembles.
    for (const char* name : {"event.to_ui.", "Event.to_ui", "event.to_u", "", "scan.full_snapshot "}) {
        store.record(name, 7);
    }
    EXPECT_EQ(store.unknown_spans(), 5u);
    for (const auto& stats : store.snapshot()) EXPECT_EQ(stats.count, 0u) << stats.name;
    // The unknown counter belongs to the measurements, so a reset clears it together with the
    // rings.
    store.reset();
    EXPECT_EQ(store.unknown_spans(), 0u);
}

TEST(PerfStats, TheColdStartIsMeasuredOnceAndNotAfterAMinute) {
    using Clock = std::chrono::steady_clock;
    // The times are passed in as values, so a whole minute can be tested without waiting. Any
    // fixed point would do, as only the distance from the mark counts.
    const Clock::time_point t0{std::chrono::hours(5)};
    {
        perf::Store store;
        perf::ColdStart cold;
        // Without a mark there is no starting point, so finish() answers with nothing and records
        // nothing.
        EXPECT_FALSE(cold.finish(t0, store)) << "nothing marked";
        cold.mark(t0);
        // The answer is in whole milliseconds, cut off rather than rounded, while the store keeps
        // the microseconds: 812,345 µs is answered as 812 and stored as 812,345.
        EXPECT_EQ(cold.finish(t0 + 812'345us, store), 812u);
        EXPECT_EQ(store.snapshot()[0].max_us, 812'345u);
        EXPECT_FALSE(cold.finish(t0 + 900ms, store)) << "measured once";
        // The later call at 900 ms has added no sample, because the first measurement used up the
        // mark.
        EXPECT_EQ(store.snapshot()[0].count, 1u);
    }
    {
        perf::Store store;
        perf::ColdStart cold;
        cold.mark(t0);
        EXPECT_EQ(cold.finish(t0 + 60s, store), 60'000u) << "exactly a minute still counts";
        // A new mark arms the measurement again after a finished one. The warning about 61 seconds
        // shows that it was taken up, since without a mark there would be nothing to discard.
        cold.mark(t0);
        LogCapture log;
        EXPECT_FALSE(cold.finish(t0 + 61s, store));
        EXPECT_EQ(log.count("Kaltstartmessung verworfen — so lange dauert kein Start; vermutlich war der Bildschirm "
                            "gesperrt seconds=61"),
                  1u);
        EXPECT_FALSE(cold.finish(t0 + 62s, store));
        // The one sample is the start of exactly 60 seconds; the discarded one has left no trace
        // in the statistics.
        EXPECT_EQ(store.snapshot()[0].count, 1u);
    }
    {
        perf::Store store;
        perf::ColdStart cold;
        cold.mark(t0);
        // abandon() takes the mark away, so a window opened later, here after two seconds, is not
        // counted as a slow start.
        cold.abandon();  // started hidden in the tray
        EXPECT_FALSE(cold.finish(t0 + 2s, store));
        EXPECT_EQ(store.snapshot()[0].count, 0u);
    }
}

TEST(PerfStats, TheLayerTimesOnlyTheTableNames) {
    perf::Store store;
    perf::PerfStatsLayer layer(store);
    // The span layer is shared by the whole process, so the one in force before is kept and put
    // back. The layer here lives on the stack and must not stay installed once this test returns.
    auto* previous = kalvera_platform::logging::install_span_layer(&layer);
    {
        kalvera_platform::logging::Span timed("scan.partial_rescan");
        kalvera_platform::logging::Span other("scan.partial_rescan_x");
        // sleep_for waits at least the time given, so the measured duration has a firm lower bound
        // of 2,000 µs. There is no upper bound, as a busy machine may take longer.
        std::this_thread::sleep_for(2ms);
        // The duration ends at close(), not at the end of the block. Neither the second close()
        // nor the destructor may record again, which the count of 1 checks.
        timed.close();
        timed.close();  // once only
    }
    kalvera_platform::logging::install_span_layer(previous);
    { kalvera_platform::logging::Span after("scan.partial_rescan"); }
    // The span opened after the old layer was put back does not reach this store, so it would show
    // up here as a count of 2 if the layer were still installed.
    const auto stats = store.snapshot()[2];
    EXPECT_EQ(stats.count, 1u);
    EXPECT_GE(stats.max_us, 2'000u);
    // The store counts each name it does not know, so a zero shows that the layer dropped the
    // other span itself instead of handing it over.
    EXPECT_EQ(store.unknown_spans(), 0u) << "the layer never times other names";
}

// ---- commands over a running application ----

class AppCommands : public ::testing::Test {
protected:
    // The language is a setting of the whole process and the sentences are compared word for word.
    // It is set here and also written to the configuration file, so that a start which reads the
    // file arrives at German too.
    void SetUp() override {
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
        kalvera::testing::write_file(config_folder() / "config.toml", "[general]\nlanguage = \"de\"\n");
    }
    // Kept apart from SetUp() so that a test can first place files, install the span layer or
    // reset the statistics. The optional function changes the options before the application is
    // built.
    void start(const std::function<void(InitOptions&)>& adjust = {}) {
        auto loaded = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
        ASSERT_TRUE(loaded) << loaded.error().message_text();
        InitOptions options;
        options.runtime = &runtime;
        options.folders = kalvera::testing::folders_in(dir.path());
        options.backend = kalvera_macos::fixture_backend(*loaded);
        // Runs after the defaults are filled in, so a test can replace any of them, as
        // without_database() does with the environment of the folders.
        if (adjust) adjust(options);
        auto built = AppState::initialise(std::move(options));
        ASSERT_TRUE(built) << built.error();
        app = *built;
        // The handler gets the fixture's clock in place of the system's, so what depends on the
        // date gives the same result on any day. The function reads clock_ms through this, so the
        // fixture has to outlive the handler.
        handler = std::make_unique<CommandHandler>(
            app, HandlerOptions{.runtime = &runtime, .clock = [this] { return clock_ms.load(); }});
    }
    // Taken down from the user to the used: the handler holds the application and points to the
    // runtime, and the application was given the runtime as well, so the runtime stops last. app
    // is null when a test never got through start(). shutdown() may come a second time here, after
    // a test that called it itself.
    void TearDown() override {
        handler.reset();
        if (app) app->shutdown();
        runtime.stop();
        kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    }
    fs::path config_folder() const { return kalvera::testing::config_folder_in(dir.path()); }
    // Only a configuration folder: no data folder, so no database.
    static void without_database(InitOptions& options, const fs::path& root) {
        // Stands in for the lookup of environment variables. Only XDG_CONFIG_HOME has a value;
        // HOME and the variable for the data folder are reported as unset, so no place for a
        // database can be derived from them. The path is copied into the function because it may
        // be called after root has gone.
        options.folders.env = [config = (root / "config").string()](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "XDG_CONFIG_HOME") return config;
            return std::nullopt;
        };
    }

    // Declared first and so destroyed last: the files of the application stay in place until the
    // members that may still have them open are gone.
    kalvera::testing::TempDir dir;
    kalvera::runtime::Runtime runtime;
    std::shared_ptr<AppState> app;
    std::unique_ptr<CommandHandler> handler;
    // 2026-12-15 00:30:00 UTC
    std::atomic<std::int64_t> clock_ms{1'797'294'600'000};
};

TEST_F(AppCommands, PerfCommandsReportResetAndMarkTheColdStartOnce) {
    start();
    // The commands report on one store for the whole process, which also holds what earlier tests
    // and the start just above have recorded. The reset makes the exact counts below possible.
    perf::reset();
    perf::record("etw.decode_batch", 1234);
    perf::record("no.such_span", 1);
    auto report = json::parse(call(*handler, "perf_stats").json);
    EXPECT_EQ(report["ringCapacity"], 256);
    // The expectation holds for a build without debug support; the refusal of the export at the
    // end of this test depends on the same condition.
    EXPECT_EQ(report["debugBuild"], false);
    EXPECT_EQ(report["unknownSpans"], 1);
    ASSERT_EQ(report["spans"].size(), 9u);
    EXPECT_EQ(report["spans"][5]["name"], "etw.decode_batch");
    EXPECT_EQ(report["spans"][5]["p95Us"], 1234);

    LogCapture log;
    EXPECT_EQ(call(*handler, "perf_stats_reset").json, "null");
    EXPECT_EQ(log.count("Performance-Messwerte zurückgesetzt"), 1u);
    report = json::parse(call(*handler, "perf_stats").json);
    EXPECT_EQ(report["unknownSpans"], 0);
    EXPECT_EQ(report["spans"][5]["count"], 0);

    // Marked immediately before the command, so that the time is far below the minute after which
    // a start is discarded.
    perf::mark_process_start();
    const auto first = call(*handler, "perf_mark_interactive");
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(json::parse(first.json).is_number_unsigned()) << first.json;
    EXPECT_EQ(log.with("Oberfläche interaktiv (PERF-01) millis=").size(), 1u);
    // The store was reset a moment ago, so the one sample is the one of this command.
    EXPECT_EQ(json::parse(call(*handler, "perf_stats").json)["spans"][0]["count"], 1);
    // The mark is used up, so the second call is still a success but answers null instead of a
    // number.
    EXPECT_EQ(call(*handler, "perf_mark_interactive").json, "null");
    EXPECT_EQ(log.count("Kaltstart war schon gemessen oder lief nicht"), 1u);
    EXPECT_NE(rejection(call(*handler, "perf_stats_export")).find("Debug-Build"), std::string::npos);
}

TEST_F(AppCommands, TheMonitorsScansAndTheWritersBatchesAreTimed) {
    // Installed before the start, so that spans opened while the application comes up are timed as
    // well. The statistics are emptied first, so nothing counted below is left over from another
    // test.
    perf::install_layer();
    perf::reset();
    start();
    ASSERT_TRUE(call(*handler, "rescan_bus").ok);
    // Batches are written on the writer's side. Waiting for the flush makes sure that at least one
    // of them has been finished, and so timed, before the statistics are read.
    ASSERT_TRUE(app->storage()->writer.flush());
    ASSERT_TRUE(call(*handler, "get_system_power").ok);
    const auto spans = json::parse(call(*handler, "perf_stats").json)["spans"];
    // Lower bounds only, because the monitor and the writer go on working in the background and
    // may add samples at any moment.
    EXPECT_GE(spans[1]["count"], 1) << "scan.full_snapshot";
    EXPECT_GE(spans[6]["count"], 1) << "db.write_batch";
    EXPECT_GE(spans[7]["count"], 1) << "poll.power_data";
    EXPECT_EQ(json::parse(call(*handler, "perf_stats").json)["unknownSpans"], 0);
}

TEST_F(AppCommands, AConfigurationSentBackUnchangedStaysTheSameWithoutProblems) {
    start();
    const auto view = json::parse(call(*handler, "get_config").json);
    EXPECT_EQ(view["path"], (config_folder() / "config.toml").string());
    EXPECT_EQ(view["problems"], json::array());
    // The configuration is sent back exactly as it was read, so any field that is lost, renamed or
    // rounded on the way in or out shows up as a difference or as a problem.
    const auto applied = call(*handler, "set_config", json{{"config", view["config"]}}.dump());
    ASSERT_TRUE(applied.ok) << applied.json;
    const auto again = json::parse(applied.json);
    EXPECT_EQ(again["config"], view["config"]);
    EXPECT_EQ(again["problems"], json::array());
    EXPECT_EQ(again["recovered"], false);
    // The reply to set_config has the same form as the one of get_config, and the state it
    // describes is the one kept, not a copy made for the answer alone.
    EXPECT_EQ(json::parse(call(*handler, "get_config").json), again);
    // The file was written and reads back to the same configuration.
    auto reread = kalvera::config::ConfigHub::load(config_folder());
    EXPECT_EQ(json::parse(kalvera_platform::json::to_compact(reread->current())), view["config"]);
    EXPECT_TRUE(reread->problems().empty());
}

TEST_F(AppCommands, AValueOutOfRangeIsClampedWithItsSentenceAndReachesTheServices) {
    start();
    // Subscribed before the change, so that the new value can only arrive by being published.
    auto subscriber = app->config()->subscribe();
    auto config = json::parse(call(*handler, "get_config").json)["config"];
    // Above the allowed range of 1 to 5, so 9 is set to 5. The change is accepted all the same:
    // the reply is a success with a sentence in problems, not a refusal.
    config["traffic"]["proxy_poll_interval_s"] = 9;
    const auto applied = json::parse(call(*handler, "set_config", json{{"config", config}}.dump()).json);
    EXPECT_EQ(applied["config"]["traffic"]["proxy_poll_interval_s"], 5);
    EXPECT_EQ(applied["problems"],
              json::array({"traffic.proxy_poll_interval_s = 9 liegt außerhalb von 1–5; es gilt 5."}));
    // The problems belong to the configuration in force, so a page that asks later sees the same
    // sentence as the one that sent the change.
    EXPECT_EQ(json::parse(call(*handler, "get_config").json)["problems"], applied["problems"]);
    EXPECT_EQ(subscriber.get().traffic.proxy_poll_interval_s, 5u) << "published to the services";
    EXPECT_NE(kalvera::testing::read_file(config_folder() / "config.toml").find("proxy_poll_interval_s = 5"),
              std::string::npos);

    // What does not read as a configuration is refused by the binding, and nothing changes.
    config["traffic"]["proxy_poll_interval_s"] = "fast";
    // The arguments are decoded before the command runs, so a value of the wrong type never
    // reaches the range check. Out of range is corrected, unreadable is refused as a whole.
    const std::string refused = rejection(call(*handler, "set_config", json{{"config", config}}.dump()));
    EXPECT_EQ(refused, "invalid args `config` for command `set_config`: invalid type: string \"fast\", expected u32");
    // Still the 5 from the clamped change above.
    EXPECT_EQ(json::parse(call(*handler, "get_config").json)["config"]["traffic"]["proxy_poll_interval_s"], 5);
}

TEST_F(AppCommands, AFailedSaveIsAnsweredAndTheRunningConfigurationStays) {
    start();
    auto subscriber = app->config()->subscribe();
    auto config = json::parse(call(*handler, "get_config").json)["config"];
    // A folder where the file should be: the file cannot be replaced.
    fs::remove(config_folder() / "config.toml");
    // A file cannot be renamed over or written to where a directory of that name stands, so saving
    // fails even for a user who may write everywhere.
    fs::create_directories(config_folder() / "config.toml");
    // Within the allowed range, so the value is not altered by the clamp and the failure can only
    // come from saving.
    config["traffic"]["proxy_poll_interval_s"] = 3;
    const auto reply = call(*handler, "set_config", json{{"config", config}}.dump());
    ASSERT_FALSE(reply.ok);
    EXPECT_FALSE(rejection(reply).empty());
    EXPECT_NE(json::parse(call(*handler, "get_config").json)["config"]["traffic"]["proxy_poll_interval_s"], 3);
    // The services must not see a configuration that is not on disk, so the change may be
    // published only after the file has been written.
    EXPECT_NE(subscriber.get().traffic.proxy_poll_interval_s, 3u);
}

TEST_F(AppCommands, NotificationRulesAreInForceAndStored) {
    start();
    EXPECT_EQ(call(*handler, "notify_rules").json, "[]");
    // The fields are written in the order in which the program puts them out, because the text is
    // compared as it stands with both the reply and the stored row.
    const std::string rules =
        R"([{"id":"r1","trigger":{"kind":"deviceConnected"},"deviceFilter":null,"channel":"toast","enabled":true}])";
    // fmt reads doubled braces as plain ones, so the argument becomes {"rules":[...]} with the
    // list in place of the single pair.
    EXPECT_EQ(call(*handler, "notify_set_rules", fmt::format(R"({{"rules":{}}})", rules)).json, "null");
    EXPECT_EQ(call(*handler, "notify_rules").json, rules);
    // The row is read over a second connection, which sees committed data only.
    ASSERT_TRUE(app->storage()->writer.flush());
    SqlReader db(kalvera::testing::database_in(dir.path()));
    EXPECT_EQ(db.value("SELECT value FROM settings_kv WHERE key = 'notify.rules'"), rules);

    // A list that does not read leaves the rules alone.
    const std::string refused =
        rejection(call(*handler, "notify_set_rules", R"({"rules":[{"id":"x","trigger":{"kind":"never"}}]})"));
    EXPECT_TRUE(refused.starts_with("invalid args `rules` for command `notify_set_rules`: ")) << refused;
    EXPECT_EQ(rejection(call(*handler, "notify_set_rules", "{}")),
              "invalid args `rules` for command `notify_set_rules`: command notify_set_rules missing required key "
              "rules");
    // Both refused calls fail while their arguments are read, before the list in force is touched.
    EXPECT_EQ(call(*handler, "notify_rules").json, rules);

    // Without a window there is no notification service.
    EXPECT_EQ(rejection(call(*handler, "notify_send_test")),
              "Der Hinweis ließ sich nicht zustellen (kein Fenster geöffnet). Prüfen Sie die Mitteilungen in den "
              "Systemeinstellungen von macOS.");
}

TEST_F(AppCommands, WithoutADatabaseRulesHoldForTheSessionAndSettingsAreRefused) {
    start([&](InitOptions& options) { without_database(options, dir.path()); });
    ASSERT_FALSE(app->storage());
    const std::string rules =
        R"([{"id":"r","trigger":{"kind":"powerAlert"},"deviceFilter":null,"channel":"logOnly","enabled":false}])";
    // The call is refused because nothing can be stored, and yet the new rules apply, as the next
    // check shows. The list is therefore in force regardless of whether it could be saved, and the
    // refusal only says that it will not be remembered.
    EXPECT_EQ(rejection(call(*handler, "notify_set_rules", fmt::format(R"({{"rules":{}}})", rules))),
              "Ohne Datenbank lässt sich keine Einstellung merken.");
    EXPECT_EQ(call(*handler, "notify_rules").json, rules);
    // Switched in the middle of the test: the sentence is chosen when the refusal is made, so the
    // same application answers in English from here on.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(rejection(call(*handler, "set_ui_setting", R"({"key":"ui.close_to_tray","value":"true"})")),
              "Settings cannot be saved without a database.");
    EXPECT_EQ(kalvera::commands::write_setting(*app, "ui.close_to_tray", "true").error(),
              "Settings cannot be saved without a database.");
    // This form takes the writer itself instead of the application, so an empty optional stands
    // for a session without a database.
    EXPECT_EQ(kalvera::commands::write_setting_async(std::nullopt, "export.schedules", "[]").error(),
              "Settings cannot be saved without a database.");
    // With no stored value to read, and also with no application at all, the answer is no, so
    // closing the window does not hide it in a tray.
    EXPECT_FALSE(kalvera::commands::tray_wanted(app.get()));
    EXPECT_FALSE(kalvera::commands::tray_wanted(nullptr));
}

// A setting the page is told is saved is in the database: the commands wait
// for the commit, and a write the database refuses (a full disk) is a
// rejection with the storage sentence, not a success.
TEST_F(AppCommands, SettingsAreAnsweredOnlyOnceCommittedAndRefusedWritesAreRejected) {
    start();
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    const std::string rules =
        R"([{"id":"r","trigger":{"kind":"powerAlert"},"deviceFilter":null,"channel":"logOnly","enabled":false}])";
    // One entry for each command that stores a setting, with the key of the row it has to write.
    // The same calls are made twice, first with a willing database and then with one that refuses.
    struct Case {
        const char* command;
        std::string arguments;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"set_ui_setting", R"({"key":"ui.close_to_tray","value":"true"})", "ui.close_to_tray"},
        {"notify_set_rules", fmt::format(R"({{"rules":{}}})", rules), "notify.rules"},
        {"export_schedules_set", R"({"schedules":[]})", "export.schedules"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Accepted: the row is there the moment the answer is.
        const auto reply = call(*handler, c.command, c.arguments);
        ASSERT_TRUE(reply.ok) << reply.json;
        // Deliberately without a flush: a new connection sees the row only if it was committed
        // before the reply came. A flush here would hide an answer given too early.
        EXPECT_EQ(kalvera::testing::SqlReader(app->storage()->path)
                      .rows(fmt::format("SELECT COUNT(*) FROM settings_kv WHERE key = '{}'", c.key))[0][0],
                  "1");
    }
    // The database refuses every further settings row, as a full disk would.
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(app->storage()->path.c_str(), &db), SQLITE_OK);
        // The application's own writer may be in the middle of a transaction, so this connection
        // waits up to five seconds for the lock instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        // Triggers are part of the database file, so they also bind the connection that the
        // application already has open. There is one for updates and one for inserts, so that it
        // does not matter how the writer replaces a row. RAISE(ABORT) fails the statement with the
        // text that the reply must contain.
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER disk_full BEFORE UPDATE ON settings_kv "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;"
                               "CREATE TRIGGER disk_full_new BEFORE INSERT ON settings_kv "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // The values are the same as those already stored, so success would also be the wrong answer
    // for a command that only compared the table with its request: the write itself has to be
    // reported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto reply = call(*handler, c.command, c.arguments);
        ASSERT_FALSE(reply.ok);
        EXPECT_NE(rejection(reply).find("database or disk is full"), std::string::npos) << rejection(reply);
    }
}

// Another connection holds the database's write lock, as a long wipe holds the
// writer: the settings commands wait for their commit, but not on the thread
// of the other commands, and each answer agrees with what is stored once the
// writer is free. Two values of one key keep their order.
TEST_F(AppCommands, SettingsWaitingForABusyWriterHoldBackNoOtherCommand) {
    start();
    const fs::path reports = dir.path() / "reports";
    fs::create_directories(reports);
    // The schedule is disabled, so it is only stored and never runs a report while the test is at
    // work.
    const json schedule = {{"id", "p1"},          {"kind", "deviceList"},          {"format", "csv"},
                           {"interval", "daily"}, {"targetDir", reports.string()}, {"retentionCount", 30},
                           {"enabled", false},    {"maskSerials", false}};
    const std::string rules_a =
        R"([{"id":"a","trigger":{"kind":"powerAlert"},"deviceFilter":null,"channel":"logOnly","enabled":false}])";
    const std::string rules_b =
        R"([{"id":"b","trigger":{"kind":"powerAlert"},"deviceFilter":null,"channel":"logOnly","enabled":true}])";
    // Opens a new connection for each question. A missing row gives JSON null and text that is not
    // JSON gives a discarded value rather than an exception, so either one shows up as a failed
    // comparison.
    const auto stored_row = [&](std::string_view key) {
        const auto rows =
            SqlReader(app->storage()->path).rows(fmt::format("SELECT value FROM settings_kv WHERE key = '{}'", key));
        return rows.empty() ? json() : json::parse(rows[0][0], nullptr, false);
    };
    // Each command is sent twice with different values for the same key. The read function is
    // called only after both replies, and it must give the second value.
    struct Case {
        const char* command;
        std::string first;
        std::string second;
        // What the matching read gives for the value stored last.
        std::function<json()> read;
        json expected;
    };
    // The rules are read from the table and not through notify_rules, because that command gives
    // the list in force, which can be ahead of what is stored.
    const std::vector<Case> cases = {
        {"set_ui_setting", R"({"key":"overview.widget_layout","value":"first"})",
         R"({"key":"overview.widget_layout","value":"second"})",
         [&] { return json::parse(call(*handler, "get_ui_settings").json)["overviewLayout"]; }, "second"},
        {"notify_set_rules", fmt::format(R"({{"rules":{}}})", rules_a), fmt::format(R"({{"rules":{}}})", rules_b),
         [&] { return stored_row("notify.rules"); }, json::parse(rules_b)},
        {"export_schedules_set", R"({"schedules":[]})", json{{"schedules", {schedule}}}.dump(),
         [&] { return json::parse(call(*handler, "export_schedules_get").json)["schedules"][0]["id"]; }, "p1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(app->storage()->path.c_str(), &db), SQLITE_OK);
        // Closes the connection on every way out of the loop body, including a failed ASSERT.
        // Closing also ends an open transaction, so the writer is not left blocked.
        const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> closes(db, &sqlite3_close);
        // The program's own writer may be committing observations right now:
        // wait for it as any second writer would.
        sqlite3_busy_timeout(db, 10000);
        // IMMEDIATE takes the write lock at once, without anything being written. A plain BEGIN
        // would wait for the first write and leave the application's writer free.
        ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        auto first = std::make_shared<Collect>();
        auto second = std::make_shared<Collect>();
        // invoke() hands over the call and comes back, so both settings are under way while the
        // lock is held. The order of these two calls is the order that the stored value must
        // reflect.
        handler->invoke(c.command, c.first, kalvera::bridge::Responder(first));
        handler->invoke(c.command, c.second, kalvera::bridge::Responder(second));
        auto info = std::make_shared<Collect>();
        handler->invoke("get_app_info", "{}", kalvera::bridge::Responder(info));
        // Answered while the writer is still held: the settings wait elsewhere.
        EXPECT_TRUE(info->get(std::chrono::seconds(4)).ok) << "get_app_info waited behind the settings";
        EXPECT_FALSE(first->ready()) << "answered before its row could be committed";
        // Nothing was changed in this transaction; ending it only releases the lock, and the two
        // waiting writes can then be committed.
        ASSERT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
        const auto first_reply = first->get();
        const auto second_reply = second->get();
        EXPECT_TRUE(first_reply.ok) << first_reply.json;
        ASSERT_TRUE(second_reply.ok) << second_reply.json;
        EXPECT_EQ(c.read(), c.expected) << "the later value is the one stored";
    }
}

TEST_F(AppCommands, TheTrayIsWantedOnlyForExactlyTrue) {
    start();
    // The comparison is with the exact text, so other spellings of yes, including one with a
    // trailing space, count as no. The direct call, the tray_state command and the settings page
    // must agree on each value.
    for (const auto& [value, wanted] :
         std::vector<std::pair<std::string, bool>>{{"TRUE", false}, {"true ", false}, {"1", false}, {"true", true}}) {
        ASSERT_TRUE(kalvera::commands::write_setting_async(app->storage()->writer, "ui.close_to_tray", value));
        EXPECT_EQ(kalvera::commands::tray_wanted(app.get()), wanted) << value;
        EXPECT_EQ(json::parse(call(*handler, "tray_state").json)["enabled"], wanted) << value;
        EXPECT_EQ(json::parse(call(*handler, "get_ui_settings").json)["closeToTray"], wanted) << value;
    }
}

TEST_F(AppCommands, TheLoginItemIsWrittenAndRemoved) {
    start();
    const char* old = ::getenv("XDG_CONFIG_HOME");
    // Copied into a string, because the pointer from getenv() may no longer be valid once setenv()
    // has changed the variable.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "xdg").c_str(), 1);
    const fs::path entry = dir.path() / "xdg" / "autostart" / "org.kalvera.kalvera.desktop";
    EXPECT_EQ(call(*handler, "autostart_state").json, "false");
    EXPECT_EQ(call(*handler, "set_autostart", R"({"enabled":true})").json, "null");
    EXPECT_TRUE(fs::exists(entry));
    // An entry without this argument would open the window at each login instead of starting in
    // the background.
    EXPECT_NE(kalvera::testing::read_file(entry).find("--minimized"), std::string::npos);
    EXPECT_EQ(call(*handler, "autostart_state").json, "true");
    EXPECT_EQ(call(*handler, "set_autostart", R"({"enabled":false})").json, "null");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(call(*handler, "autostart_state").json, "false");

    // A folder that cannot be made: the sentence names the cause.
    kalvera::testing::write_file(dir.path() / "blocked", "a file, not a folder");
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "blocked").c_str(), 1);
    // The configuration folder is now a plain file, so no autostart folder can be made below it.
    // The cause stands in parentheses within the sentence; only the text around it is checked, as
    // the cause comes from the system.
    const std::string refused = rejection(call(*handler, "set_autostart", R"({"enabled":true})"));
    EXPECT_TRUE(refused.starts_with("Der Autostart-Eintrag ließ sich nicht ändern (")) << refused;
    EXPECT_TRUE(refused.ends_with(").")) << refused;
    // The variable belongs to the whole process, so later tests must find it as it was, and unset
    // if it was unset before.
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// ---- files shown to the user ----

// A desktop whose file manager and opener are stand-ins that note each call.
struct RecordedDesktop {
    bool file_manager = true;  // a file manager answers on the bus
    bool launcher_works = true;
    std::vector<std::vector<std::string>> shown;    // the URIs of each ShowItems call
    std::vector<std::vector<std::string>> started;  // the argv of each opener started

    // The functions hold a pointer to this object, so it must outlive the Desktop it returns. Each
    // call is noted before it may fail, so the lists also show the attempts that did not work.
    kalvera::opener::Desktop desktop() {
        return {[this](const std::vector<std::string>& uris) -> std::expected<void, std::string> {
                    shown.push_back(uris);
                    if (!file_manager) return std::unexpected(std::string("The name is not activatable"));
                    return {};
                },
                [this](const std::vector<std::string>& argv) -> std::expected<void, std::string> {
                    started.push_back(argv);
                    if (!launcher_works) return std::unexpected(std::string("No such file or directory"));
                    return {};
                }};
    }
};

// Nothing is percent-encoded, so this matches the program's URIs only for paths without spaces or
// other characters that need it. The names used with it here have none.
std::string uri_of(const fs::path& path) { return "file://" + path.string(); }

TEST(OpenFiles, OneOpenerOpensOrShowsWithOneSetOfSentences) {
    namespace opener = kalvera::opener;
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    kalvera::testing::TempDir dir;
    const fs::path file = dir.path() / "report.csv";
    kalvera::testing::write_file(file, "a;b");
    const fs::path gone = dir.path() / "gone.csv";
    using Argv = std::vector<std::vector<std::string>>;

    // One row for each combination that takes a different way. shown and started give the exact
    // calls expected, so an empty list means that this part of the desktop must not be asked at
    // all.
    struct Case {
        const char* what;
        bool reveal;  // false: open
        bool present;
        bool file_manager;
        bool launcher_works;
        std::optional<std::string> failure;
        Argv shown;
        Argv started;
    };
    const std::string cause = "No such file or directory";
    // Three rules show in the rows: opening never asks the file manager, revealing starts the
    // opener only after the file manager has failed and then with the folder instead of the file,
    // and a missing file ends the attempt before either is called.
    const std::vector<Case> cases = {
        {"open", false, true, true, true, std::nullopt, {}, {{"xdg-open", file.string()}}},
        {"open without file manager", false, true, false, true, std::nullopt, {}, {{"xdg-open", file.string()}}},
        {"open, missing", false, false, true, true, gone.string() + " does not exist", {}, {}},
        {"open, launcher fails",
         false,
         true,
         true,
         false,
         "The file could not be opened: " + cause,
         {},
         {{"xdg-open", file.string()}}},
        {"reveal", true, true, true, true, std::nullopt, {{uri_of(file)}}, {}},
        {"reveal, launcher fails but the file manager shows it",
         true,
         true,
         true,
         false,
         std::nullopt,
         {{uri_of(file)}},
         {}},
        {"reveal without file manager: its folder",
         true,
         true,
         false,
         true,
         std::nullopt,
         {{uri_of(file)}},
         {{"xdg-open", dir.path().string()}}},
        {"reveal, missing", true, false, true, true, gone.string() + " does not exist", {}, {}},
        {"reveal without file manager, launcher fails",
         true,
         true,
         false,
         false,
         "The folder could not be opened: " + cause,
         {{uri_of(file)}},
         {{"xdg-open", dir.path().string()}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedDesktop desktop;
        desktop.file_manager = c.file_manager;
        desktop.launcher_works = c.launcher_works;
        const fs::path& path = c.present ? file : gone;
        const auto result =
            c.reveal ? opener::reveal(path, desktop.desktop()) : opener::open_with_shell(path, desktop.desktop());
        // Success becomes an empty optional, so one comparison covers both the outcome and the
        // sentence.
        EXPECT_EQ(result ? std::optional<std::string>() : std::optional<std::string>(result.error()), c.failure);
        EXPECT_EQ(desktop.shown, c.shown);
        EXPECT_EQ(desktop.started, c.started);
    }

    // The same sentences in German.
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    RecordedDesktop failing;
    failing.file_manager = false;
    failing.launcher_works = false;
    EXPECT_EQ(opener::open_with_shell(file, failing.desktop()).error(), "Datei nicht zu öffnen: " + cause);
    EXPECT_EQ(opener::reveal(file, failing.desktop()).error(), "Ordner nicht zu öffnen: " + cause);
    // The desktop would fail too, but the check for the file comes first, so the sentence is about
    // the missing file.
    EXPECT_EQ(opener::reveal(gone, failing.desktop()).error(), gone.string() + " gibt es nicht");
}

TEST(OpenFiles, TheConfigurationFileIsShownSelectedOrElseItsFolderOpened) {
    namespace opener = kalvera::opener;
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    kalvera::testing::TempDir dir;
    const fs::path folder = dir.path() / "org.kalvera.kalvera";
    RecordedDesktop desktop;

    // A missing folder is refused before anything is started, so the list compared after the next
    // call still holds one entry only.
    EXPECT_EQ(opener::open_config_folder(folder, desktop.desktop()).error(), folder.string() + " gibt es nicht");
    fs::create_directories(folder);
    // The folder exists but has no config.toml yet. There is nothing to select, so the folder
    // itself is opened and the file manager is not asked.
    ASSERT_TRUE(opener::open_config_folder(folder, desktop.desktop()));
    EXPECT_EQ(desktop.started, (std::vector<std::vector<std::string>>{{"xdg-open", folder.string()}}));
    EXPECT_TRUE(desktop.shown.empty());

    kalvera::testing::write_file(folder / "config.toml", "");
    desktop.started.clear();
    ASSERT_TRUE(opener::open_config_folder(folder, desktop.desktop()));
    // With the file in place it is revealed instead, and the folder opens only when the file
    // manager does not answer.
    EXPECT_EQ(desktop.shown, (std::vector<std::vector<std::string>>{{uri_of(folder / "config.toml")}}));
    EXPECT_TRUE(desktop.started.empty()) << "the file manager shows the file selected";

    // Without a file manager the folder opens; when that fails too, the folder sentence.
    desktop.file_manager = false;
    ASSERT_TRUE(opener::open_config_folder(folder, desktop.desktop()));
    EXPECT_EQ(desktop.started, (std::vector<std::vector<std::string>>{{"xdg-open", folder.string()}}));
    desktop.launcher_works = false;
    EXPECT_EQ(opener::open_config_folder(folder, desktop.desktop()).error(),
              "Ordner nicht zu öffnen: No such file or directory");
    // Without the file the folder is opened directly like any other path, so a failure now gives
    // the sentence about a file and not the one about a folder.
    fs::remove(folder / "config.toml");
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    EXPECT_EQ(opener::open_config_folder(folder, desktop.desktop()).error(),
              "The file could not be opened: No such file or directory");

    RecordedDesktop licences_desktop;
    // The argument is the resource folder or the reason why it could not be found. That reason is
    // passed on within the sentence, and no opener is started.
    EXPECT_EQ(
        opener::open_third_party_licenses(std::unexpected(std::string("no resources")), licences_desktop.desktop())
            .error(),
        "The license directory was not found: no resources");
    const fs::path licences = dir.path() / "LICENSE-THIRD-PARTY.txt";
    EXPECT_EQ(opener::open_third_party_licenses(dir.path(), licences_desktop.desktop()).error(),
              licences.string() + " does not exist");
    kalvera::testing::write_file(licences, "zlib, MIT, …");
    // On success the answer is the path that was opened, not just an empty result.
    EXPECT_EQ(opener::open_third_party_licenses(dir.path(), licences_desktop.desktop()), licences.string());
    // One start in total, so neither of the two refused attempts before it has reached the opener.
    EXPECT_EQ(licences_desktop.started, (std::vector<std::vector<std::string>>{{"xdg-open", licences.string()}}));
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
}

// An opener standing in for `xdg-open`: the only program on PATH while it
// lives, with the script given.
class StandInOpener {
public:
    // PATH holds nothing but the temporary folder afterwards, so a script may use only what is
    // built into the shell or named with its full path. The old value is copied before it is
    // replaced.
    explicit StandInOpener(std::string_view script) {
        kalvera::testing::write_file(dir.path() / "xdg-open", "#!/bin/sh\n" + std::string(script) + "\n");
        // Without the execute permission the script could not be started, and each case would
        // report that instead of its own ending.
        fs::permissions(dir.path() / "xdg-open", fs::perms::owner_all);
        if (const char* path = std::getenv("PATH")) saved_ = path;
        ::setenv("PATH", dir.path().c_str(), 1);
    }
    ~StandInOpener() {
        if (saved_) {
            ::setenv("PATH", saved_->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
    }
    StandInOpener(const StandInOpener&) = delete;
    StandInOpener& operator=(const StandInOpener&) = delete;

    // Public so that a test can remove the script or read the files that it writes next to itself.
    kalvera::testing::TempDir dir;

private:
    std::optional<std::string> saved_;
};

TEST(OpenFiles, HowTheOpenerEndsIsTheAnswer) {
    namespace opener = kalvera::opener;
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    kalvera::testing::TempDir scratch;
    const fs::path file = scratch.path() / "Kalvera Handbuch.pdf";
    kalvera::testing::write_file(file, "%PDF-1.4");
    // No file manager on the bus; the real opener (the stand-in on PATH).
    const kalvera::opener::Desktop no_file_manager{
        [](const std::vector<std::string>&) -> std::expected<void, std::string> {
            return std::unexpected(std::string("no file manager"));
        },
        {}};
    // Turns a success into a visible text, so that a case which should have failed is reported by
    // its comparison instead of reading an error that is not there.
    const auto failure = [](const std::expected<void, std::string>& result) {
        return result ? std::string("<opened>") : result.error();
    };

    struct Case {
        const char* what;
        const char* script;  // empty: no opener on PATH at all
        std::optional<std::string> cause;
    };
    // The shell kills itself with $$, its own process id, so the opener ends by a signal and has
    // no exit status. An empty script stands for an opener that is not there.
    const std::vector<Case> cases{
        {"opened", "exit 0", std::nullopt},
        {"no handler for the file", "exit 3", "xdg-open ended with status 3"},
        {"the handler failed", "exit 4", "xdg-open ended with status 4"},
        {"killed", "kill -9 $$", "xdg-open was ended by signal 9"},
        {"not installed", "", "No such file or directory"},
    };
    for (const auto& c : cases) {
        // The variable has the same name as the namespace alias, but a name in front of :: is
        // looked up among namespaces and types only, so opener::open_with_shell still means the
        // namespace.
        StandInOpener opener(c.script);
        if (std::string_view(c.script).empty()) fs::remove(opener.dir.path() / "xdg-open");
        const auto direct = opener::open_with_shell(file, no_file_manager);
        const auto shown = opener::reveal(file, no_file_manager);
        if (!c.cause) {
            // The message is put together only when the check fails, so error() is not read from a
            // successful result.
            EXPECT_TRUE(direct) << c.what << ": " << direct.error();
            EXPECT_TRUE(shown) << c.what << ": " << shown.error();
            continue;
        }
        EXPECT_EQ(failure(direct), "The file could not be opened: " + *c.cause) << c.what;
        EXPECT_EQ(failure(shown), "The folder could not be opened: " + *c.cause) << c.what;
    }

    // The opener gets the path as its one argument.
    {
        StandInOpener opener("printf '%s\\n' \"$#\" \"$1\" > \"${0%/*}/args\"");
        ASSERT_TRUE(opener::open_with_shell(file));
        // Read without waiting: open_with_shell() returns only after this short script has ended,
        // as it needs its status for the answer.
        EXPECT_EQ(kalvera::testing::read_file(opener.dir.path() / "args"), "1\n" + file.string() + "\n");
    }
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    StandInOpener failing("exit 4");
    EXPECT_EQ(failure(opener::open_with_shell(file)), "Datei nicht zu öffnen: xdg-open endete mit dem Status 4");
}

TEST(OpenFiles, AnOpenerStillRunningAtTheBoundIsTakenToShowThePath) {
    // The stand-in notes its process id and stays, as a viewer run in the
    // foreground does, until the test ends it.
    StandInOpener opener("echo $$ > \"${0%/*}/pid\"; exec /bin/sleep 60");
    const fs::path pid_file = opener.dir.path() / "pid";
    // The opener would run for 60 seconds and the bound is 200 ms. Reaching the bound counts as
    // success and leaves the process running.
    EXPECT_TRUE(kalvera_platform::os::run_detached({"xdg-open", "/"}, 200ms));
    // The script may be slower than the bound, so the file can be missing or incomplete at first.
    // The line break is written last and shows that the whole number is there.
    ASSERT_TRUE(wait_until([&] { return kalvera::testing::read_file(pid_file).ends_with('\n'); }));
    const pid_t pid = std::stoi(kalvera::testing::read_file(pid_file));
    ASSERT_GT(pid, 0);
    // Signal 0 is not delivered; kill() only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the opener is still running";
    ::kill(pid, SIGKILL);
}

// ---- the data wipe ----

TEST(DataWipe, OnlyOldDailyLogFilesGoAndLinksAreNeverFollowed) {
    kalvera::testing::TempDir dir;
    const fs::path folder = dir.path() / "config";
    const fs::path outside = dir.path() / "outside";
    kalvera::testing::write_file(outside / "precious.log", "keep me");
    fs::create_directories(outside / "tree");
    kalvera::testing::write_file(outside / "tree" / "inner.txt", "keep me too");
    // The first three carry the name of a daily log and a date, the one of the helper included.
    // The last two have another name or another ending and must be left alone.
    for (const char* name : {"kalvera-2026-12-14.log", "kalvera-2026-12-15.log", "kalvera-helper-2026-11-01.log",
                             "other.log", "kalvera-2026-12-01.txt"}) {
        kalvera::testing::write_file(folder / name, "x");
    }
    fs::create_directories(folder / "kalvera-2026-01-01.log");  // a folder with the name of a log file
    // The three links have names of old logs and lead to a file, to a folder and to nothing. Each
    // is to be removed as a link, with its target untouched.
    fs::create_symlink(outside / "precious.log", folder / "kalvera-2026-12-10.log");
    fs::create_directory_symlink(outside / "tree", folder / "kalvera-2026-12-11.log");
    fs::create_symlink(outside / "missing.log", folder / "kalvera-2026-12-12.log");

    // 2026-12-15 00:30 UTC: the 14th is yesterday, whatever the local calendar says.
    const auto cleanup = kalvera::data_wipe::delete_old_logs(folder, 1'797'294'600'000);
    // Deleted are the logs of 14 December and 1 November and the three links, which makes 5. Kept
    // is only the log of the current day; the folder and the files with other names are in neither
    // number.
    EXPECT_EQ(cleanup, (kalvera::data_wipe::LogCleanup{.deleted = 5, .kept = 1}));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"kalvera-2026-12-15.log", "other.log", "kalvera-2026-12-01.txt",
                                           "kalvera-2026-01-01.log"}));
    // Checked by content: a wipe that followed the links would have removed the file outside or
    // emptied the folder there.
    EXPECT_EQ(kalvera::testing::read_file(outside / "precious.log"), "keep me");
    EXPECT_EQ(kalvera::testing::read_file(outside / "tree" / "inner.txt"), "keep me too");

    LogCapture log;
    // A folder that cannot be read gives zeros and one line in the log, so the rest of a wipe can
    // go on.
    EXPECT_EQ(kalvera::data_wipe::delete_old_logs(dir.path() / "none", 0), (kalvera::data_wipe::LogCleanup{}));
    EXPECT_EQ(log.with("Protokollordner nicht lesbar — keine Protokolldatei gelöscht").size(), 1u);
}

TEST(DataWipe, ArchivesAreCountedByName) {
    kalvera::testing::TempDir dir;
    for (const char* name : {"kalvera.db", "kalvera.db-wal", "kalvera.corrupt-1797294600000.db",
                             "kalvera.corrupt-1797294600000.db-wal", "corrupt.db"}) {
        kalvera::testing::write_file(dir.path() / name, "x");
    }
    // The archived database and its -wal file count separately, which makes 2. The database in use
    // and a file that merely has the word in its name do not count.
    EXPECT_EQ(kalvera::data_wipe::count_archives(dir.path()), 2u);
    EXPECT_EQ(kalvera::data_wipe::count_archives(dir.path() / "none"), 0u);
}

TEST_F(AppCommands, TheWipeEmptiesHistoryAndReentersThePresentDevices) {
    start();
    const fs::path db_path = kalvera::testing::database_in(dir.path());
    ASSERT_TRUE(app->storage()->writer.flush());
    SqlReader db(db_path);
    // The number of devices in the present snapshot, with the tree laid out flat. After the wipe
    // the tables must hold exactly this many again.
    const auto devices =
        static_cast<long long>(kalvera_core::flatten::flatten_devices(*app->snapshots()->current_shared()).size());
    ASSERT_GT(devices, 0);
    // Something to forget (a rollup watermark, yesterday's log) and something to keep.
    ASSERT_TRUE(app->storage()->writer.send_blocking(kalvera_storage::writer::WriteOp::SetSetting{
        std::string(kalvera_storage::settings_keys::watermark_power_1m), "5"}));
    ASSERT_TRUE(app->storage()->writer.send_blocking(kalvera_storage::writer::WriteOp::SetSetting{
        std::string(kalvera_storage::settings_keys::close_to_tray), "true"}));
    ASSERT_TRUE(app->storage()->writer.flush());
    kalvera::testing::write_file(config_folder() / "kalvera-2026-12-14.log", "old");
    kalvera::testing::write_file(config_folder() / "kalvera-2026-12-15.log", "today");
    // The wipe only reports archives, it does not remove them, so this one has to appear as
    // archivesLeft.
    kalvera::testing::write_file(db_path.parent_path() / "kalvera.corrupt-1.db", "x");

    LogCapture log;
    const auto reply = call(*handler, "storage_wipe_all");
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(reply.json, R"({"databaseWiped":true,"logFilesDeleted":1,"logFilesKept":1,"archivesLeft":1})");
    EXPECT_EQ(log.count("Alle gesammelten Daten gelöscht database_wiped=true log_files_deleted=1"), 1u);
    EXPECT_FALSE(fs::exists(config_folder() / "kalvera-2026-12-14.log"));
    EXPECT_TRUE(fs::exists(config_folder() / "kalvera-2026-12-15.log"));

    // The present devices are back with open observations and the heartbeat of the wipe.
    EXPECT_EQ(db.count("SELECT count(*) FROM devices WHERE device_id != 'system-power'"), devices);
    // One observation without an end for each device: more would mean that old ones survived,
    // fewer that a present device was not entered again.
    EXPECT_EQ(db.count("SELECT count(*) FROM device_observations WHERE disconnected_at_ms IS NULL"), devices);
    // The time is the one of the fixture's clock, so the wipe uses the clock given to the handler
    // throughout, for the logs as well as here.
    EXPECT_EQ(db.value("SELECT value FROM settings_kv WHERE key = 'session.lastAliveMs'"), "1797294600000");
    EXPECT_EQ(db.count("SELECT count(*) FROM settings_kv WHERE key = 'rollup.watermark.power.1m'"), 0);
    EXPECT_EQ(db.value("SELECT value FROM settings_kv WHERE key = 'ui.close_to_tray'"), "true") << "not history";
    EXPECT_EQ(app->session_events().first.size(), 0u);
}

TEST_F(AppCommands, WithoutADatabaseTheWipeStillClearsTheFiles) {
    start([&](InitOptions& options) { without_database(options, dir.path()); });
    kalvera::testing::write_file(config_folder() / "kalvera-2026-12-01.log", "old");
    const auto reply = call(*handler, "storage_wipe_all");
    // The missing database is reported in databaseWiped but does not make the command fail, and
    // the logs are cleared as usual.
    EXPECT_EQ(reply.json, R"({"databaseWiped":false,"logFilesDeleted":1,"logFilesKept":0,"archivesLeft":0})");
}

TEST_F(AppCommands, AfterACorruptDatabaseWasMovedAsideTheWipeCountsItsArchive) {
    // Not a database at all: moved aside at the start, the session runs without history.
    kalvera::testing::write_file(kalvera::testing::database_in(dir.path()), std::string(8192, 'x'));
    start();
    ASSERT_FALSE(app->storage());
    const auto reply = call(*handler, "storage_wipe_all");
    ASSERT_TRUE(reply.ok) << reply.json;
    // The archive is found although the session has no storage, so the search cannot depend on an
    // open database.
    EXPECT_EQ(nlohmann::json::parse(reply.json)["archivesLeft"], 1) << reply.json;
}

TEST_F(AppCommands, AClosedWriterRefusesTheWipeAndLeavesTheFiles) {
    start();
    kalvera::testing::write_file(config_folder() / "kalvera-2026-12-01.log", "old");
    // The application object remains and still has its storage, but the writer no longer takes
    // orders. This is a different case from a session without a database, where the wipe goes on
    // to the files.
    app->shutdown();
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::English);
    const std::string refused = rejection(call(*handler, "storage_wipe_all"));
    EXPECT_TRUE(refused.starts_with("The data could not be deleted: ")) << refused;
    // The database comes first and the files after it, so a refusal leaves everything in place
    // instead of a half-finished wipe.
    EXPECT_TRUE(fs::exists(config_folder() / "kalvera-2026-12-01.log"));
}

TEST(AppCommandsWithoutState, TheWipeAndTheTestNotificationNeedTheState) {
    kalvera::runtime::Runtime runtime;
    // No application and no clock: only commands that need neither can succeed.
    CommandHandler handler{nullptr, HandlerOptions{.runtime = &runtime, .clock = {}}};
    kalvera_i18n::set_language(kalvera_i18n::UiLanguage::German);
    EXPECT_EQ(rejection(call(handler, "storage_wipe_all")), "Anwendungszustand nicht verfügbar.");
    EXPECT_EQ(rejection(call(handler, "notify_send_test")), "Anwendungszustand nicht verfügbar.");
    // This command gets the state as a parameter, so the refusal comes from the binding in its own
    // fixed wording. The two above are called without it and answer with a translated sentence.
    EXPECT_EQ(rejection(call(handler, "notify_rules")),
              "state not managed for field `state` on command `notify_rules`");
    // The statistics belong to the process and not to the application, so they can be read even
    // when the application failed to come up.
    EXPECT_EQ(call(handler, "perf_stats").ok, true);
    runtime.stop();
}

}  // namespace app_commands_test_cases
}  // namespace
