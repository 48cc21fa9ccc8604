#pragma once

// The running application's state: built once by AppState::initialise and
// held for the whole run. It owns the snapshot store and the monitor's
// channels, the platform enumerator, the history database handles, the hubs,
// the session's event list and the slots the background threads fill for the
// commands. It keeps no thread or task handles: the runtime that runs them
// belongs to whoever started the program.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kalvera/config/folders.hpp"
#include "kalvera/config/hub.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/bus_source.hpp"
#include "kalvera/state/diagnostics_hub.hpp"
#include "kalvera/state/monitor_reports.hpp"
#include "kalvera/state/notify_hub.hpp"
#include "kalvera/state/traffic_hub.hpp"
#include "kalvera_benchmark/coordinator.hpp"
#include "kalvera_core/config/file.hpp"
#include "kalvera_core/enrich.hpp"
#include "kalvera_core/monitor/device_monitor.hpp"
#include "kalvera_core/monitor/input.hpp"
#include "kalvera_core/snapshot_store.hpp"
#include "kalvera_macos/backend.hpp"
#include "kalvera_macos/disk_eject.hpp"
#include "kalvera_macos/registry/fixture_watch.hpp"
#include "kalvera_platform/events.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/sync/guarded.hpp"
#include "kalvera_platform/sync/latest_value.hpp"
#include "kalvera_platform/traits.hpp"
#include "kalvera_platform/types/hub_power.hpp"
#include "kalvera_platform/types/power.hpp"
#include "kalvera_storage/read_pool.hpp"
#include "kalvera_storage/retention.hpp"
#include "kalvera_storage/storage.hpp"

namespace kalvera::state {

// The open history database as the application holds it.
struct StorageHandles {
    kalvera_storage::writer::StorageWriter writer;
    kalvera_storage::read_pool::ReadPool reader;
    std::string path;
    // The open storage, emptied by the first shutdown (lock "Datenbank").
    Guarded<std::optional<kalvera_storage::Storage>> slot;

    StorageHandles(kalvera_storage::Storage storage);
};

struct InitOptions {
    bool mock = false;
    // Runs the threads and tasks; required unless `mock`.
    runtime::Runtime* runtime = nullptr;
    // Where the per-user folders and the environment are read from.
    config::FolderSources folders = config::FolderSources::from_system();
    // The outcome of the start-up read of config.toml; the configuration hub
    // reports it (a recovery from an unparsable file included) when given.
    std::optional<kalvera_core::config::LoadOutcome> first_load;
    // A ready backend in place of the one choose_bus_source picks (tests).
    std::optional<kalvera_macos::Backend> backend;
    // What ejects disks in place of the one the bus source brings (tests).
    std::shared_ptr<kalvera_macos::disk_eject::DiskArbitration> disk_arbitration;
    // The window-hidden flag the power sampler reads (none: never hidden).
    std::function<bool()> window_hidden;
    // Periods of the maintenance and diagnostics threads.
    std::chrono::milliseconds maintenance_period{60'000};
    std::chrono::milliseconds diagnostics_period{30'000};
    // How often the configuration-following tasks look for a change.
    std::chrono::milliseconds config_watch_period{100};
    // The volumes and test file of the disk benchmark (none: this machine's).
    std::shared_ptr<const kalvera_benchmark::platform::BenchmarkPlatform> benchmark_platform;
    // How long the shutdown waits for a cancelled benchmark run to end.
    std::chrono::milliseconds benchmark_stop_wait{5'000};
};

// The database summary of the settings page.
struct StorageInfo {
    bool available = false;
    std::optional<std::string> path;
    std::optional<std::int64_t> device_count;
    std::optional<std::int64_t> event_count;
    kalvera_storage::retention::RetentionConfig retention;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> note;
};

struct AppInfo {
    std::string version;
    std::string channel;
    bool mock_backend = false;
    std::optional<std::string> fixture;
    bool live_monitoring = false;
};

template <class Sink>
void write_json(Sink& sink, const StorageInfo& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "available", value.available);
    json::field(sink, "path", value.path);
    json::field(sink, "deviceCount", value.device_count);
    json::field(sink, "eventCount", value.event_count);
    json::field(sink, "retention", value.retention);
    json::field(sink, "sizeBytes", value.size_bytes);
    json::field(sink, "note", value.note);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const AppInfo& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "version", value.version);
    json::field(sink, "channel", value.channel);
    json::field(sink, "mockBackend", value.mock_backend);
    json::field(sink, "fixture", value.fixture);
    json::field(sink, "liveMonitoring", value.live_monitoring);
    sink.end_object();
}

class AppState : public std::enable_shared_from_this<AppState> {
public:
    // Builds the state; every failure inside is logged and leaves the state
    // degraded. Fails only when the registry fixture cannot be loaded.
    [[nodiscard]] static std::expected<std::shared_ptr<AppState>, std::string> initialise(InitOptions options);

    // Cancels a running benchmark and waits a while for it to end, then
    // closes the history database on the thread "kalvera-shutdown", waiting
    // at most 5 s; later calls do nothing.
    void shutdown();

    // Queries.
    [[nodiscard]] StorageInfo storage_info() const;
    [[nodiscard]] std::expected<kalvera_platform::types::power::SystemPowerFacts, std::string> system_power() const;
    [[nodiscard]] std::expected<std::vector<kalvera_platform::types::power::HubPowerFacts>, std::string> power_budgets()
        const;
    [[nodiscard]] std::vector<kalvera_platform::types::power::HubBudgetReport> budgets() const;
    [[nodiscard]] std::expected<kalvera_core::enrich::DeviceDetails, std::string> device_details(
        const std::string& device_id, bool refresh);
    [[nodiscard]] std::pair<std::vector<kalvera_platform::events::DeviceEvent>, std::uint64_t> session_events() const;
    [[nodiscard]] std::expected<kalvera_core::monitor::EventBroadcast::Receiver, std::string> subscribe_events() const;
    [[nodiscard]] std::expected<kalvera_platform::types::topology::BusSnapshot, std::string> rescan() const;
    [[nodiscard]] AppInfo app_info() const;
    void clear_session_data();
    // What a benchmark command works with at this moment: the devices of the
    // current snapshot, the storage writer, the volumes and test file.
    [[nodiscard]] benchmark::RunContext benchmark_context() const;
    // The traffic view of the current snapshot (none while the backend is
    // unavailable).
    [[nodiscard]] traffic::TrafficOverview traffic_overview() const;
    // Starts the viewer-driven traffic polling on the runtime the state was
    // built with; nothing when a poll task is current or no runtime exists.
    void start_traffic_capture();
    // What the poll tasks read traffic from.
    [[nodiscard]] const traffic::TrafficSources& traffic_sources() const noexcept { return traffic_sources_; }

    // Parts.
    // The bus as the monitor last saw it, or why this run has none (a start
    // with --mock): the sentence every command that needs the bus answers.
    [[nodiscard]] std::expected<std::shared_ptr<const kalvera_platform::types::topology::BusSnapshot>, std::string>
    bus() const;
    [[nodiscard]] const std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore>& snapshots() const noexcept {
        return snapshots_;
    }
    [[nodiscard]] const std::shared_ptr<StorageHandles>& storage() const noexcept { return storage_; }
    [[nodiscard]] const std::optional<std::string>& storage_problem() const noexcept { return storage_problem_; }
    // The folder the database is in, or was to be opened in when it could
    // not be (the moved-aside corrupt files lie there); none without one.
    [[nodiscard]] const std::optional<std::filesystem::path>& database_folder() const noexcept {
        return database_folder_;
    }
    [[nodiscard]] const std::shared_ptr<traffic::TrafficHub>& traffic() const noexcept { return traffic_; }
    [[nodiscard]] const std::shared_ptr<diagnostics::DiagnosticsHub>& diagnostics() const noexcept {
        return diagnostics_;
    }
    [[nodiscard]] const std::shared_ptr<notify::NotifyHub>& notify() const noexcept { return notify_; }
    [[nodiscard]] const std::shared_ptr<config::ConfigHub>& config() const noexcept { return config_; }
    [[nodiscard]] const std::shared_ptr<benchmark::BenchmarkHub>& benchmark() const noexcept { return benchmark_; }
    [[nodiscard]] const std::shared_ptr<Guarded<ScanFailure>>& last_scan_failure() const noexcept {
        return last_scan_failure_;
    }
    [[nodiscard]] kalvera_platform::sync::LatestValue<bool>& power_view() noexcept { return power_view_; }
    // Ejects the disks of a device; null without a platform backend.
    [[nodiscard]] const std::shared_ptr<kalvera_macos::disk_eject::DiskEjector>& ejector() const noexcept {
        return ejector_;
    }

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

private:
    AppState() = default;
    friend struct Builder;

    // Asks a running benchmark to stop and waits for it to end, at most the
    // configured time; its test file is removed by the run itself, or, when
    // the run outlasts the quit, as the process ends.
    void stop_benchmark() const;

    // What a query that needs the bus answers without one: why this run has
    // no backend, else that the monitoring is not running.
    [[nodiscard]] std::string bus_refusal() const;

    std::optional<std::string> without_backend_;
    std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore> snapshots_;
    std::shared_ptr<kalvera_core::monitor::EventBroadcast> events_;
    std::optional<kalvera_core::monitor::InputSender> monitor_input_;
    std::shared_ptr<kalvera_platform::traits::DeviceEnumerator> enumerator_;
    std::shared_ptr<kalvera_macos::disk_eject::DiskEjector> ejector_;
    std::shared_ptr<StorageHandles> storage_;
    std::optional<std::string> storage_problem_;
    std::optional<std::filesystem::path> database_folder_;
    std::shared_ptr<Guarded<std::optional<std::string>>> integrity_note_ =
        std::make_shared<Guarded<std::optional<std::string>>>();
    Guarded<std::map<std::pair<std::string, std::string>, kalvera_core::enrich::DeviceDetails>> details_cache_;
    std::shared_ptr<traffic::TrafficHub> traffic_;
    std::shared_ptr<diagnostics::DiagnosticsHub> diagnostics_;
    std::shared_ptr<notify::NotifyHub> notify_;
    std::shared_ptr<config::ConfigHub> config_;
    std::shared_ptr<benchmark::BenchmarkHub> benchmark_;
    std::shared_ptr<const kalvera_benchmark::platform::BenchmarkPlatform> benchmark_platform_;
    std::chrono::milliseconds benchmark_stop_wait_{5'000};
    // Follows the fixture file named by KALVERA_REGISTRY_FIXTURE, so that a
    // device can be plugged in from outside; none for any other source.
    std::unique_ptr<kalvera_macos::registry::FixtureFileWatch> fixture_watch_;
    std::shared_ptr<Guarded<SessionEvents>> session_events_ = std::make_shared<Guarded<SessionEvents>>();
    std::shared_ptr<Guarded<ScanFailure>> last_scan_failure_ = std::make_shared<Guarded<ScanFailure>>();
    kalvera_platform::sync::LatestValue<bool> power_view_{false};
    // The system's power facts (from the same registry as the bus).
    std::shared_ptr<kalvera_platform::traits::SystemPowerSource> power_source_;
    traffic::TrafficSources traffic_sources_;
    // The runtime the background work runs on; it outlives every command.
    runtime::Runtime* runtime_ = nullptr;
};

}  // namespace kalvera::state
