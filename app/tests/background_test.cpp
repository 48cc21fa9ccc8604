/*
 * Drives the background work of the application from outside and watches what comes of it: a
 * database check that may run at the start, the spreading of device events to their receivers, and
 * two tasks that follow the configuration. The decisions and texts are compared directly. The
 * reporters run on the test's own thread over hubs built in a fixture, so their effects can be
 * read at once. Spawned tasks run on a runtime, so their effects are polled or received with a
 * time limit, and the runtime is stopped before what they use goes away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "kalvera/config/hub.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/background.hpp"
#include "kalvera/state/clock.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera_core/notify/rules.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/logging/repeat_fold.hpp"
#include "kalvera_storage/settings_keys.hpp"
#include "kalvera_storage/storage.hpp"
#include "test_support.hpp"

namespace {
namespace background_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvera::state::parse_decimal_i64;
using kalvera_i18n::UiLanguage;
using kalvera_platform::events::DeviceEvent;
using kalvera_platform::events::DeviceEventKind;

// The whole text has to be a decimal number with at most one sign. Spaces, trailing letters, a hex
// prefix or a lone sign give no value instead of a partial one: "4x2" is not read as 4. One beyond
// INT64_MAX is refused too, so an overflow can't wrap into a plausible time.
TEST(IntegrityCheck, StoredTimesAreReadStrictly) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1700000000000", 1'700'000'000'000},
        {"+42", 42},
        {"-42", -42},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"4x2", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_decimal_i64(text), expected) << '"' << text << '"';
}

TEST(IntegrityCheck, RunsWhenTheLastCheckIsOldUnreadableOrMissing) {
    // One day in milliseconds: 24 × 60 × 60 × 1000. Stored times and `now` use the same unit,
    // while the interval is given in days.
    constexpr std::int64_t day = 86'400'000;
    const std::int64_t now = 100 * day;
    struct Case {
        std::optional<std::string> last;
        std::uint32_t interval;
        bool due;
    };
    // The limit belongs to the due side: with 7 days and now at day 100, a check at day 93 is due,
    // one a millisecond later is not. A time in the future gives a negative age and so waits. With
    // interval 0 an age of 0 is already enough. The smallest 64-bit value would overflow in a
    // plain subtraction, which is why the difference has to saturate.
    const Case cases[] = {
        {std::nullopt, 7, true},
        {"garbage", 7, true},
        {" 1", 7, true},
        {std::to_string(now - 7 * day), 7, true},
        {std::to_string(now - 7 * day + 1), 7, false},
        {std::to_string(now + day), 7, false},  // clock set back
        {std::to_string(now), 0, true},
        {"-9223372036854775808", 7, true},  // the difference saturates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kalvera::state::integrity_check_due(c.last, now, c.interval), c.due) << c.last.value_or("(none)");
    }
}

// A write found the database damaged in an earlier run and left its mark:
// the check runs at this start although the last one is recent, and the mark
// goes once it has run.
TEST(IntegrityCheck, AMarkOfDamageMakesTheCheckRunWhateverTheInterval) {
    kalvera::testing::TempDir dir;
    const std::string path = (dir.path() / "kalvera.db").string();
    auto storage = kalvera_storage::Storage::open(path, kalvera_storage::StorageOptions{});
    ASSERT_TRUE(storage.has_value());
    // The last check is stored as having run just now. Without this entry the missing time alone
    // would make the check due, and the mark would prove nothing.
    ASSERT_TRUE(storage->writer()
                    .send_blocking(kalvera_storage::writer::WriteOp::SetSetting{
                        std::string(kalvera_storage::settings_keys::last_integrity_check),
                        std::to_string(kalvera::state::now_ms())})
                    .has_value());
    // The setting goes in through the writer, while the check reads through the read pool, so it
    // is flushed before the task starts.
    ASSERT_TRUE(storage->writer().flush().has_value());
    const fs::path marker = kalvera_storage::damage_marker_path(path);
    kalvera::testing::write_file(marker, "");

    // The capture begins before the task is spawned, since the line awaited below may be written
    // at any moment after that.
    kalvera::testing::LogCapture logs;
    kalvera::runtime::Runtime runtime;
    auto note = std::make_shared<kalvera_platform::sync::Guarded<std::optional<std::string>>>(std::nullopt);
    ASSERT_TRUE(
        kalvera::state::spawn_integrity_check(runtime, storage->read_pool(), storage->writer(), note, 365, marker));
    // The line without findings shows that the check really ran despite the interval of 365 days.
    // The mark is awaited separately, because it is removed after the run and may still be there
    // when the line appears.
    EXPECT_TRUE(kalvera::testing::wait_until(
        [&] { return !logs.matching("Integritätsprüfung der Datenbank ohne Befund").empty(); }));
    EXPECT_TRUE(kalvera::testing::wait_until([&] { return !fs::exists(marker); }));
    // The task works with the storage's pool and writer, so the runtime stops before the storage
    // is closed.
    runtime.stop();
    (void)std::move(*storage).close();
}

TEST(IntegrityCheck, TheNoteOfADamagedDatabaseInBothLanguages) {
    EXPECT_EQ(kalvera::state::damaged_note_text(UiLanguage::English),
              "The database is damaged: new history can no longer be stored in it. Kalvera checks it at the next "
              "start. Back up the database folder before deleting data; details are in the log.");
    EXPECT_TRUE(kalvera::state::damaged_note_text(UiLanguage::German).starts_with("Die Datenbank ist beschädigt"));
}

TEST(IntegrityCheck, TheNoteCountsTheProblemsInBothLanguages) {
    // A single problem has a wording of its own in both languages ("einen Schaden", "1 problem"),
    // other counts put the number before the plural. So 1 and 3 are both tested, the long common
    // rest just once for each language.
    EXPECT_EQ(kalvera::state::integrity_note_text(1, UiLanguage::German),
              "Die Integritätsprüfung hat einen Schaden in der Datenbank gefunden. Die Chronik kann unvollständig "
              "sein. Sichern Sie den Ordner der Datenbank, bevor Sie Daten löschen; Einzelheiten stehen im Protokoll.");
    EXPECT_TRUE(kalvera::state::integrity_note_text(3, UiLanguage::German)
                    .starts_with("Die Integritätsprüfung hat 3 Schäden in der Datenbank gefunden."));
    EXPECT_EQ(kalvera::state::integrity_note_text(1, UiLanguage::English),
              "The integrity check found 1 problem in the database. The history may be incomplete. Back up the "
              "database folder before deleting data; details are in the log.");
    EXPECT_NE(kalvera::state::integrity_note_text(3, UiLanguage::English).find("found 3 problems in"),
              std::string::npos);
}

// The reporters over the laptop fixture, with parts of their own.
class Reporters : public ::testing::Test {
protected:
    // The enumerator is needed for one snapshot and ends with this method; the reporters then work
    // on the stored copy of the devices. SetUp leaves `parts.writer` alone, so the test about
    // persistence sets its own.
    void SetUp() override {
        auto registry =
            kalvera_macos::registry::FixtureRegistry::load_file(fs::path(KALVERA_FIXTURES_DIR) / "laptop.json");
        ASSERT_TRUE(registry);
        kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::fixture_backend(*registry));
        parts.snapshots = std::make_shared<kalvera_core::snapshot_store::SnapshotStore>(*enumerator.snapshot());
        parts.diagnostics = std::make_shared<kalvera::diagnostics::DiagnosticsHub>();
        parts.notify = std::make_shared<kalvera::notify::NotifyHub>();
        parts.session_events = std::make_shared<kalvera::state::Guarded<kalvera::state::SessionEvents>>();
        parts.last_scan_failure = std::make_shared<kalvera::state::Guarded<kalvera::state::ScanFailure>>();
        // The rule has no device filter and writes to the log, so a match for the connected device
        // can be counted as a log line without showing a notification.
        auto rules = kalvera_core::notify::read_rules_text(
            R"([{"id":"r1","trigger":{"kind":"deviceConnected"},"deviceFilter":null,"channel":"logOnly","enabled":true}])");
        ASSERT_TRUE(rules) << rules.error().message;
        parts.notify->set_rules(*rules);
    }
    // The pause switch is global and outlives the fixture. Left on, it would silence the rules in
    // tests that run later in the same process.
    void TearDown() override { kalvera::tray::PAUSED = false; }

    // The stable id is taken from the first device of the snapshot, so the event speaks of a
    // device the other parts can look up. It needs the snapshot store from SetUp with at least one
    // device in it.
    DeviceEvent connected() const {
        DeviceEvent event;
        event.id = 1;
        event.timestamp_utc_ms = kalvera::state::now_ms();
        event.kind = DeviceEventKind::DeviceConnected;
        event.stable_id = parts.snapshots->current().devices().front()->stable_id;
        event.display_name = "USB Keyboard";
        return event;
    }

    kalvera::testing::LogCapture log;
    kalvera::state::Reporting parts;
};

TEST_F(Reporters, ABatchReachesWindowRulesSessionTrayAndDiagnostics) {
    kalvera::state::report_batch(parts, {connected()});
    EXPECT_EQ(parts.diagnostics->window_events().size(), 1u);
    EXPECT_EQ(log.count("Benachrichtigung (nur Protokoll) rule=r1"), 1u);
    EXPECT_EQ(lock_or_recover(*parts.session_events, "Sitzungsereignisse")->total, 1u);
    // Three is the number of devices in the snapshot, not of events: the batch held one event, yet
    // the tray counts what is connected.
    EXPECT_EQ(kalvera::tray::observed_device_count(), 3u);
    EXPECT_EQ(parts.diagnostics->runs(), 1u);
    EXPECT_EQ(log.count("Ereignisse veröffentlicht count=1"), 1u);

    // An empty batch still runs the diagnostics.
    kalvera::state::report_batch(parts, {});
    EXPECT_EQ(parts.diagnostics->runs(), 2u);
}

TEST_F(Reporters, PausedMonitoringSilencesOnlyTheNotifications) {
    kalvera::tray::PAUSED = true;
    kalvera::state::report_batch(parts, {connected()});
    // The text is searched without a rule name, so a line from whichever rule would be noticed.
    // The window, the session total and the diagnostics below still take the event.
    EXPECT_EQ(log.count("Benachrichtigung (nur Protokoll)"), 0u);
    EXPECT_EQ(parts.diagnostics->window_events().size(), 1u);
    EXPECT_EQ(lock_or_recover(*parts.session_events, "Sitzungsereignisse")->total, 1u);
    EXPECT_EQ(parts.diagnostics->runs(), 1u);
}

TEST_F(Reporters, AClosedWriterIsReportedOncePerBatch) {
    std::int64_t clock = 0;
    // The folding of repeated lines asks this clock for the time, so a minute passes when the test
    // adds 60,000 and no real waiting is needed.
    kalvera_platform::logging::detail::set_repeat_clock([&clock] { return clock; });
    parts.writer = kalvera_storage::writer::StorageWriter{};  // never opened: closed
    kalvera::state::report_batch(parts, {connected(), connected()});
    EXPECT_EQ(log.count("Ereignis nicht persistiert"), 1u);
    // The next batch tries again; the same failure within the minute is
    // counted, and the count written with the first failure after it.
    kalvera::state::report_batch(parts, {connected()});
    EXPECT_EQ(log.count("Ereignis nicht persistiert"), 1u);
    clock += 60'000;
    kalvera::state::report_batch(parts, {connected()});
    const auto lines = log.with("Ereignis nicht persistiert");
    // The three lines are the first failure at 0, the count of the one swallowed in between, and
    // the failure at 60,000 written out again. The count comes before the new failure and repeats
    // its text, so the search finds it as well.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("… 1 weiteres Mal in der letzten Minute"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], lines[0]);
    // The clock function refers to a local variable of this test, so it is taken out again before
    // that variable ends.
    kalvera_platform::logging::detail::set_repeat_clock({});
}

// The slot holds one time and one message, not a list: the second report replaces both parts of
// the first.
TEST_F(Reporters, TheFailureSlotKeepsTheLatestFailure) {
    kalvera::state::report_failure(parts, 10, "erster");
    kalvera::state::report_failure(parts, 20, "zweiter");
    EXPECT_EQ(*lock_or_recover(*parts.last_scan_failure, "Scanfehler"),
              std::make_pair(std::int64_t{20}, std::string("zweiter")));
}

class ConfigTasks : public ::testing::Test {
protected:
    void SetUp() override {
        // The file has to be there before the hub loads the folder. Its 300 ms is the value the
        // debounce task is expected to send first.
        kalvera::testing::write_file(dir.path() / "config.toml", "[monitoring]\nevent_debounce_ms = 300\n");
        hub = kalvera::config::ConfigHub::load(dir.path());
    }
    void TearDown() override { runtime.stop(); }

    // `config` is a copy, so the hub sees nothing of the change until `apply` takes the whole
    // configuration. A failed assertion in here leaves this helper but not the test that called
    // it.
    void set(const std::function<void(kalvera_core::config::AppConfig&)>& change) {
        auto config = hub->current();
        change(config);
        ASSERT_TRUE(hub->apply(config));
    }

    kalvera::testing::TempDir dir;
    kalvera::testing::LogCapture log;
    std::shared_ptr<kalvera::config::ConfigHub> hub;
    kalvera::runtime::Runtime runtime;
};

TEST_F(ConfigTasks, TheDebounceValueIsSentAtOnceAndOnlyWhenItChanges) {
    auto [input, receiver] = kalvera_core::monitor::input_channel();
    kalvera::state::spawn_debounce_setting(runtime, input, hub->subscribe(), 5ms);
    // `receiver` is a structured binding, and the init capture gives the lambda a plain reference
    // to it. A message that does not come within 10 s yields no value, so the test fails instead
    // of hanging.
    const auto next = [&receiver = receiver]() -> std::optional<std::int64_t> {
        auto received = receiver.recv_for(10s);
        if (!received) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::get<kalvera_core::monitor::SetDebounce>(*received).duration)
            .count();
    };
    EXPECT_EQ(next(), 300) << "sent once at start, even at the loop's own default";
    set([](auto& c) { c.general.theme = kalvera_core::config::Theme::Light; });
    set([](auto& c) { c.monitoring.event_debounce_ms = 300; });
    set([](auto& c) { c.monitoring.event_debounce_ms = 450; });
    // Messages arrive in order, so this also proves that the changed theme and the repeated 300
    // sent nothing: a message from either would be received here in place of 450.
    EXPECT_EQ(next(), 450);
    EXPECT_FALSE(receiver.try_recv()) << "unchanged values send nothing";
}

TEST_F(ConfigTasks, ThePowerAlertSwitchFollowsTheConfigurationAndEndsWithTheHubs) {
    auto diagnostics = std::make_shared<kalvera::diagnostics::DiagnosticsHub>();
    auto notify = std::make_shared<kalvera::notify::NotifyHub>();
    kalvera::state::spawn_power_alert_switch(runtime, diagnostics, notify, hub->subscribe(), 5ms);
    // The task switches the two hubs one after the other: each change is awaited in both.
    const auto switched = [&](bool enabled) {
        return kalvera::testing::wait_until([&] {
            return diagnostics->power_alerts_enabled() == enabled && notify->engine()->power_alerts_muted == !enabled;
        });
    };
    set([](auto& c) { c.power.alerts_enabled = false; });
    EXPECT_TRUE(switched(false)) << "alerts off in the diagnostics and muted in the notifications";
    set([](auto& c) { c.power.alerts_enabled = true; });
    EXPECT_TRUE(switched(true)) << "alerts on again in both";
    // The weak pointer watches the hub without owning it. After the reset it can expire at once
    // only if the task, which is still running, holds no strong reference.
    std::weak_ptr<kalvera::diagnostics::DiagnosticsHub> gone = diagnostics;
    diagnostics.reset();
    EXPECT_TRUE(gone.expired()) << "the task keeps no hub alive";
}

}  // namespace background_test_cases
}  // namespace
