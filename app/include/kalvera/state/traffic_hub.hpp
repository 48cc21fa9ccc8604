#pragma once

// The traffic hub: the one shared owner of what the running application knows
// about data traffic — the aggregator of one-second windows, the telemetry
// broadcast to the page, the capture status, the open telemetry viewers and
// the background switch, the capture-helper link, the capture-driver record
// and the trace counters. Its mutexes are taken through lock_or_recover with
// their labels; the flags the poll task and the viewer operations race on are
// atomics.
//
// Lock order: "Zuschauerliste" → the helper link's mode lock and the status
// channel's lock; "Rahmenzähler" alone, then the broadcast's own lock;
// "Aggregator", "ETW-Zähler" and "USBPcap-Stand" alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kalvera/persist/persist.hpp"
#include "kalvera/runtime/runtime.hpp"
#include "kalvera/state/diagnostics_hub.hpp"
#include "kalvera/state/helper_link.hpp"
#include "kalvera_core/config/model.hpp"
#include "kalvera_core/snapshot_store.hpp"
#include "kalvera_core/traffic/aggregate.hpp"
#include "kalvera_core/traffic/classify.hpp"
#include "kalvera_etw/pcap/detect.hpp"
#include "kalvera_macos/media/media_system.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_macos/traffic/link_counters.hpp"
#include "kalvera_macos/traffic/traffic_proxy.hpp"
#include "kalvera_platform/helper_proto.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/sync/broadcast.hpp"
#include "kalvera_platform/sync/guarded.hpp"
#include "kalvera_platform/sync/latest_value.hpp"
#include "kalvera_platform/types/capability.hpp"
#include "kalvera_platform/types/topology.hpp"
#include "kalvera_platform/types/traffic.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"

namespace kalvera::traffic {

using kalvera_platform::types::capability::CaptureCapabilityState;
using kalvera_platform::types::capability::TrafficCapability;
using kalvera_platform::types::traffic::TelemetryFrame;
using kalvera_platform::types::traffic::TrafficMetrics;

// What the page shows as the capture state.
struct CaptureStatus {
    bool capturing = false;
    std::optional<TrafficCapability> tier;

    friend bool operator==(const CaptureStatus&, const CaptureStatus&) = default;
};

// One device's line of the traffic overview.
struct TrafficRow {
    std::string device_id;
    std::optional<TrafficMetrics> latest;
    std::uint64_t session_rx_bytes = 0;
    std::uint64_t session_tx_bytes = 0;
    kalvera_core::traffic::classify::ProxyKind proxy = kalvera_core::traffic::classify::ProxyKind::NotObservable;
    std::string explanation;

    friend bool operator==(const TrafficRow&, const TrafficRow&) = default;
};

struct TrafficOverview {
    std::vector<TrafficRow> rows;
    std::vector<kalvera_core::traffic::aggregate::TopTalker> top_talkers;
    CaptureCapabilityState capability;
    bool capturing = false;
};

template <class Sink>
void write_json(Sink& sink, const CaptureStatus& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "capturing", value.capturing);
    json::field(sink, "tier", value.tier);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const TrafficRow& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "deviceId", value.device_id);
    json::field(sink, "latest", value.latest);
    json::field(sink, "sessionRxBytes", value.session_rx_bytes);
    json::field(sink, "sessionTxBytes", value.session_tx_bytes);
    json::field(sink, "proxy", value.proxy);
    json::field(sink, "explanation", value.explanation);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const TrafficOverview& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "rows", value.rows);
    json::field(sink, "topTalkers", value.top_talkers);
    json::field(sink, "capability", value.capability);
    json::field(sink, "capturing", value.capturing);
    sink.end_object();
}

// The one-shot cancel signal of a telemetry viewer: the hub keeps the sending
// half; dropping it (removal or replacement of the viewer) fires the
// receiving half, which the channel's forwarding task watches.
class CancelSignal {
    struct State {
        std::mutex mutex;
        std::condition_variable fired_cv;
        bool fired = false;
    };

public:
    class Receiver {
    public:
        [[nodiscard]] bool fired() const;
        // Waits up to `timeout`; true once fired.
        bool wait_for(std::chrono::milliseconds timeout) const;

    private:
        friend class CancelSignal;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    CancelSignal() : state_(std::make_shared<State>()) {}
    CancelSignal(CancelSignal&&) noexcept = default;
    CancelSignal& operator=(CancelSignal&& other) noexcept;
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;
    ~CancelSignal() { fire(); }

    [[nodiscard]] Receiver receiver() const { return Receiver(state_); }
    // Whether `receiver` is the receiving half of this signal.
    [[nodiscard]] bool feeds(const Receiver& receiver) const noexcept { return receiver.state_ == state_; }

private:
    void fire();
    std::shared_ptr<State> state_;
};

// The open telemetry channels by id, and the background-capture switch.
struct Viewers {
    std::map<std::uint32_t, CancelSignal> channels;
    bool background = false;
};

class TrafficHub {
public:
    using Aggregator = kalvera_core::traffic::aggregate::TrafficAggregator;
    static constexpr std::size_t kTelemetryCapacity = 16;

    TrafficHub() = default;
    TrafficHub(const TrafficHub&) = delete;
    TrafficHub& operator=(const TrafficHub&) = delete;

    // A receiver of the frames sent from now on.
    [[nodiscard]] kalvera_platform::sync::Broadcast<TelemetryFrame>::Receiver subscribe() const {
        return telemetry_.subscribe();
    }
    // A subscriber of the capture status (only real changes are published).
    [[nodiscard]] kalvera_platform::sync::LatestValue<CaptureStatus>::Subscriber subscribe_status() const {
        return status_.subscribe();
    }
    [[nodiscard]] CaptureStatus status() const { return status_.get(); }

    // Registers a viewer; an earlier one under the same id is cancelled.
    [[nodiscard]] CancelSignal::Receiver add_viewer(std::uint32_t id);
    // Unregisters and cancels; true when the id was registered.
    bool remove_viewer(std::uint32_t id);
    // A forwarding task ended: unregisters it, and stops polling when neither
    // a viewer nor background capture is left.
    void viewer_gone(std::uint32_t id);
    // The same for the task that holds `receiver`: a newer registration under
    // the same id stays.
    void viewer_gone(std::uint32_t id, const CancelSignal::Receiver& receiver);
    [[nodiscard]] std::size_t viewer_count() const;
    // Switches background capture; true when it changed. Switching off with
    // no viewer stops polling.
    bool set_background(bool on);

    // Runs `f(Aggregator&)` under "Aggregator" and answers its result.
    template <class F>
    decltype(auto) with_aggregator(F&& f) {
        auto guard = lock_or_recover(aggregator_, "Aggregator");
        return std::forward<F>(f)(*guard);
    }
    [[nodiscard]] auto aggregator() { return lock_or_recover(aggregator_, "Aggregator"); }

    // Queues the history rows of newly sealed windows without waiting; a full
    // queue drops the rest of this poll's rows.
    void record_history(const std::optional<kalvera_storage::writer::StorageWriter>& writer, persist::TrafficSink& sink,
                        const kalvera_core::config::AppConfig& config,
                        const kalvera_platform::types::topology::BusSnapshot& snapshot,
                        const std::vector<TrafficMetrics>& windows, std::int64_t now_ms);
    // Sends one telemetry frame of the windows (none for an empty list) and
    // refreshes the status.
    void publish(std::vector<TrafficMetrics> windows, std::int64_t now_ms);

    // The traffic view: one row per device with an instance id (none without
    // a snapshot), the top talkers, the capability and the polling flag.
    [[nodiscard]] TrafficOverview overview(const kalvera_platform::types::topology::BusSnapshot* snapshot);

    [[nodiscard]] std::optional<TrafficCapability> active_tier() const;
    [[nodiscard]] CaptureCapabilityState capability() const;
    // Recomputes the status and publishes it only when it differs.
    void refresh_status();

    [[nodiscard]] kalvera_etw::pcap::detect::PcapInstallation pcap_installation() const;
    void set_pcap_installation(kalvera_etw::pcap::detect::PcapInstallation record);
    [[nodiscard]] kalvera_platform::helper_proto::EtwStats etw_stats() const;
    [[nodiscard]] const std::shared_ptr<helper_client::HelperLink>& helper() const noexcept { return helper_; }

    // Read and written directly by the poll-task starter and the poll task.
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> history_drops{0};
    std::atomic<bool> polling{false};
    std::atomic<bool> perf_counters_broken{false};
    std::atomic<bool> tier_a_allowed{true};

private:
    template <class T>
    using Guarded = kalvera_platform::sync::Guarded<T>;

    // Under "Zuschauerliste": no viewer and background off stop polling.
    void stop_if_unwanted(const Viewers& viewers);

    kalvera_platform::sync::Broadcast<TelemetryFrame> telemetry_{kTelemetryCapacity};
    std::shared_ptr<helper_client::HelperLink> helper_ = std::make_shared<helper_client::HelperLink>();
    kalvera_platform::sync::LatestValue<CaptureStatus> status_{CaptureStatus{}};
    Guarded<Aggregator> aggregator_{Aggregator{}};
    Guarded<Viewers> viewers_;
    Guarded<std::uint64_t> frame_counter_{0};
    Guarded<kalvera_platform::helper_proto::EtwStats> etw_stats_;
    Guarded<kalvera_etw::pcap::detect::PcapInstallation> pcap_installation_;
};

// Where the poll task reads traffic: the registry of the bus, the network
// interface counters and the media streams.
struct TrafficSources {
    std::shared_ptr<kalvera_macos::registry::Registry> registry;
    std::shared_ptr<kalvera_macos::link_counters::LinkCounterSource> links;
    kalvera_macos::media_system::MediaBackend media;
};

// What a poll task holds.
struct PollParts {
    std::shared_ptr<TrafficHub> hub;
    std::shared_ptr<diagnostics::DiagnosticsHub> diagnostics;
    kalvera_platform::sync::LatestValue<kalvera_core::config::AppConfig>::Subscriber config;
    std::optional<kalvera_storage::writer::StorageWriter> writer;
    std::shared_ptr<kalvera_core::snapshot_store::SnapshotStore> snapshots;
    TrafficSources sources;
    std::function<std::int64_t()> clock;
};

// The seconds between two readings: 0 counts as 1, above 5 as 5.
[[nodiscard]] std::uint32_t poll_interval_s(std::uint32_t configured) noexcept;

// One poll task: its state between cycles. `cycle` runs one cycle (the tick
// itself is the caller's) and answers the pause before the next one, or
// none when the task should end.
class PollTask {
public:
    explicit PollTask(PollParts parts, std::uint64_t generation);

    // False once polling was switched off or a newer task took over.
    [[nodiscard]] bool current() const;
    // One cycle: tier switch, interval, reading, aggregation, diagnostics
    // window, history and telemetry.
    void cycle();
    [[nodiscard]] std::uint32_t interval_s() const noexcept { return interval_s_; }

private:
    PollParts parts_;
    std::uint64_t generation_;
    kalvera_macos::traffic_proxy::MacProxyCollector collector_;
    std::uint32_t interval_s_ = 1;
    std::optional<std::int64_t> prev_poll_ms_;
    std::optional<std::uint64_t> last_seq_;
    bool last_tier_a_ = true;
    persist::TrafficSink sink_;
};

// Starts a poll task on the runtime unless one is current.
void spawn_poll_task(runtime::Runtime& runtime, PollParts parts);

// The background-capture task: every 30 s and at every configuration change
// it switches background capture by the setting, the active profile and the
// tray pause, and keeps a poll task running while it is on.
struct BackgroundParts {
    std::weak_ptr<TrafficHub> hub;
    std::weak_ptr<diagnostics::DiagnosticsHub> diagnostics;
    std::weak_ptr<kalvera_core::snapshot_store::SnapshotStore> snapshots;
    kalvera_storage::writer::StorageWriter writer;
    kalvera_platform::sync::LatestValue<kalvera_core::config::AppConfig>::Subscriber config;
    TrafficSources sources;
    std::chrono::milliseconds period{30'000};
};
void spawn_background_capture(runtime::Runtime& runtime, BackgroundParts parts);

// One decision of the background-capture task; false when it should end.
bool background_step(runtime::Runtime& runtime, BackgroundParts& parts);

}  // namespace kalvera::traffic
