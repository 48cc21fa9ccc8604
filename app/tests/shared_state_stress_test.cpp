// The running state under load: devices come and go while other threads read
// the state the way commands do, the writer is flushed, and shutdown begins in
// the middle of it all. The assertions are modest; the test earns its keep in
// the ThreadSanitizer build, which fails on any data race among these threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_macos/fixture_backend.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_platform/json/write.hpp"
#include "test_support.hpp"

namespace {
namespace shared_state_stress_test_cases {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvera::state::AppState;
using kalvera::state::InitOptions;
using kalvera::testing::folders_in;
using kalvera::testing::wait_until;

const fs::path kLaptop = fs::path(KALVERA_FIXTURES_DIR) / "laptop.json";
const fs::path kStick = fs::path(KALVERA_TEST_DATA_DIR) / "fixtures" / "stick_on_hs02.json";

TEST(SharedStateUnderLoad, HotPlugWhileReadersQueryTheWriterFlushesAndShutdownBegins) {
    kalvera::testing::TempDir dir;
    kalvera::testing::LogCapture log;
    kalvera::runtime::Runtime runtime;
    auto registry = kalvera_macos::registry::FixtureRegistry::load_file(kLaptop);
    ASSERT_TRUE(registry) << registry.error().message_text();
    const auto fixture = *registry;

    InitOptions options;
    options.runtime = &runtime;
    options.folders = folders_in(dir.path());
    options.backend = kalvera_macos::fixture_backend(fixture);
    options.config_watch_period = 5ms;
    options.maintenance_period = 20ms;
    options.diagnostics_period = 20ms;
    auto built = AppState::initialise(std::move(options));
    ASSERT_TRUE(built) << built.error();
    const std::shared_ptr<AppState> app = *built;
    ASSERT_TRUE(wait_until([&] { return log.count("Hotplug-Überwachung aktiv") == 1; }));
    const std::string keyboard = app->snapshots()->current().devices().front()->stable_id;

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    constexpr int kReaders = 3;
    std::vector<std::jthread> threads;
    threads.reserve(kReaders + 1);  // the readers and the writer

    // Readers, as the commands read the state.
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
                const auto events = app->session_events();
                const auto info = app->storage_info();
                const auto budgets = app->budgets();
                const auto power = app->power_budgets();
                const auto details = app->device_details(keyboard, false);
                const auto text = kalvera_platform::json::to_compact(app->snapshots()->current());
                const auto facts = app->app_info();
                (void)events, (void)info, (void)budgets, (void)power, (void)details, (void)text, (void)facts;
                reads.fetch_add(1);
            }
        });
    }
    // The writer flushed by a caller that waits for it.
    threads.emplace_back([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
            if (const auto storage = app->storage()) (void)storage->writer.flush();
            std::this_thread::sleep_for(2ms);
        }
    });
    // Devices plugged in and out.
    std::jthread plugging([&] {
        const auto port = fixture->find("HS02");
        ASSERT_TRUE(port);
        // Past the monitor's debounce, so that each change becomes events.
        for (int i = 0; i < 8 && !stop.load(); ++i) {
            auto stick = fixture->add_subtree(port, kalvera::testing::read_file(kStick));
            ASSERT_TRUE(stick) << stick.error().message_text();
            std::this_thread::sleep_for(400ms);
            fixture->remove_subtree(*stick);
            std::this_thread::sleep_for(400ms);
        }
    });

    // Let the bus change under the readers, then shut down while they go on.
    ASSERT_TRUE(wait_until([&] { return app->session_events().first.size() >= 4; }, 15s));
    const auto started = std::chrono::steady_clock::now();
    app->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);
    std::this_thread::sleep_for(50ms);  // readers keep reading a shut-down state
    stop = true;
    plugging.join();
    threads.clear();
    runtime.stop();

    EXPECT_GT(reads.load(), 0);
    app->shutdown();  // a second shutdown is harmless
}

}  // namespace shared_state_stress_test_cases
}  // namespace
