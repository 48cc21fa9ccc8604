/*
 * Samples the declared current, power state and system charge rate at intervals and queues them
 * for the database. The runtime calls step repeatedly; it settles the mode and due time, and takes
 * a sample once that time has come. A sample passes from collect_samples through PowerSink, which
 * drops repeated values and puts device rows ahead of the samples. The returned wait is short, so
 * changes to the view or configuration are noticed between samples.
 */
#include "kalvera/state/power_sampler.hpp"

#include <algorithm>
#include <utility>

#include "kalvera/state/clock.hpp"
#include "kalvera/state/tray.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/span.hpp"

namespace kalvera::power_sampler {

namespace logging = kalvera_platform::logging;
namespace quality = kalvera_platform::quality;
namespace rows = kalvera_storage::rows;
using kalvera_platform::json::json_word;
using kalvera_platform::types::device::Speed;
using kalvera_storage::writer::WriteOp;

namespace {

constexpr logging::Logger kLog{"kalvera::power_sampler"};
// How often a wait looks for a change of the power view or the configuration.
constexpr auto kLook = std::chrono::milliseconds(100);

// The weaker of two qualities: measured, reported, derived, estimated.
bool weaker(quality::DataQuality a, quality::DataQuality b) { return static_cast<int>(a) > static_cast<int>(b); }

// The time stamp is left out on purpose: it differs from sample to sample, so comparing it would
// defeat the repeat filter.
bool same_values(const rows::PowerSampleRow& a, const rows::PowerSampleRow& b) {
    return a.declared_max_ma == b.declared_max_ma && a.d_state == b.d_state &&
           a.system_charge_mw == b.system_charge_mw && a.quality == b.quality && a.source == b.source;
}

}  // namespace

std::string_view mode_name(SamplerMode mode) noexcept {
    switch (mode) {
        case SamplerMode::Idle:
            return "Idle";
        case SamplerMode::Foreground:
            return "Foreground";
        case SamplerMode::Background:
            return "Background";
    }
    return {};
}

// Switched-off polling wins over everything else. A power view that is open in a hidden window
// counts as background.
SamplerMode mode_of(bool power_view, bool hidden, const kalvera_core::config::AppConfig& config) {
    if (!config.active_profile().power_polling) return SamplerMode::Idle;
    return power_view && !hidden ? SamplerMode::Foreground : SamplerMode::Background;
}

std::optional<std::chrono::seconds> pause_of(SamplerMode mode, const kalvera_core::config::AppConfig& config) {
    switch (mode) {
        case SamplerMode::Idle:
            return std::nullopt;
        case SamplerMode::Foreground:
            // The configured interval is held between 5 and 60 seconds: 2 becomes 5, and 300
            // becomes 60.
            return std::chrono::seconds(std::clamp<std::uint32_t>(config.power.poll_interval_s, 5, 60));
        case SamplerMode::Background:
            return std::chrono::seconds(60);
    }
    return std::nullopt;
}

// Builds at most one row per device, plus one for the system's charge rate. Devices with neither a
// usable current nor a known power state get no row.
std::vector<rows::PowerSampleRow> collect_samples(
    const kalvera_platform::types::topology::BusSnapshot& snapshot,
    const std::optional<kalvera_platform::types::power::SystemPowerFacts>& facts, std::int64_t now_ms) {
    std::vector<rows::PowerSampleRow> out;
    for (const auto* device : snapshot.devices()) {
        const auto& power = device->power;
        std::optional<quality::Qualified<std::uint32_t>> current;
        if (power.declared_max_ma.value) {
            current = power.declared_max_ma;
        } else if (!device->configurations.empty()) {
            // The first configuration serves as fallback when none matches the current value.
            const auto* config = &device->configurations.front();
            for (const auto& candidate : device->configurations) {
                if (candidate.b_configuration_value == device->current_configuration_value) {
                    config = &candidate;
                    break;
                }
            }
            // USB descriptors count bMaxPower in steps of 8 mA at SuperSpeed and above and 2 mA
            // below that, so a raw 50 means 400 mA or 100 mA.
            const std::uint32_t unit = device->speed > Speed::HighSpeed ? 8 : 2;
            current = quality::Qualified<std::uint32_t>::of(
                config->b_max_power_raw * unit, quality::DataQuality::Derived, quality::DataSource::ConfigDescriptor);
        }
        if (current && current->quality == quality::DataQuality::Unavailable) current.reset();

        std::optional<quality::Qualified<kalvera_platform::types::power::DState>> d_state;
        if (power.d_state.value && *power.d_state.value != kalvera_platform::types::power::DState::Unknown &&
            power.d_state.quality != quality::DataQuality::Unavailable) {
            d_state = power.d_state;
        }
        if (!current && !d_state) continue;

        rows::PowerSampleRow row;
        row.device_id = device->stable_id;
        row.window_start_ms = now_ms;
        quality::DataQuality q{};
        quality::DataSource s{};
        if (current) {
            row.declared_max_ma = current->value;
            q = current->quality;
            s = current->source;
        }
        if (d_state) {
            row.d_state = std::string(json_word(*d_state->value));
            // The row has one quality for both values, so the weaker one is named together with
            // its source. A measured current with a derived power state is marked derived; on a
            // tie the power state's source is kept.
            if (!current || !weaker(current->quality, d_state->quality)) {
                q = d_state->quality;
                s = d_state->source;
            }
        }
        row.quality = std::string(json_word(q));
        row.source = std::string(json_word(s));
        out.push_back(std::move(row));
    }
    if (facts && facts->charge_rate_mw.value && facts->charge_rate_mw.quality != quality::DataQuality::Unavailable) {
        rows::PowerSampleRow row;
        // The charge rate belongs to no USB device and is stored under a reserved id.
        row.device_id = std::string(rows::system_power_id);
        row.window_start_ms = now_ms;
        row.system_charge_mw = *facts->charge_rate_mw.value;
        row.quality = std::string(json_word(facts->charge_rate_mw.quality));
        row.source = std::string(json_word(facts->charge_rate_mw.source));
        out.push_back(std::move(row));
    }
    return out;
}

// Turns samples into write operations and remembers what it has handed out. The caller must call
// forget if an operation is not queued, or later samples would be skipped as already written.
std::vector<WriteOp> PowerSink::write_ops(const kalvera_platform::types::topology::BusSnapshot& snapshot,
                                          std::vector<rows::PowerSampleRow> rows_in, std::int64_t now_ms) {
    std::vector<WriteOp> ops;
    std::vector<rows::PowerSampleRow> kept;
    for (auto& row : rows_in) {
        // An unchanged sample is skipped until kRepeatMs has passed since the last one kept; a
        // changed value goes through at once.
        if (auto last = last_samples_.find(row.device_id); last != last_samples_.end() &&
                                                           same_values(last->second.row, row) &&
                                                           now_ms - last->second.at_ms < kRepeatMs) {
            continue;
        }
        auto written = device_rows_.find(row.device_id);
        if (written == device_rows_.end() || now_ms - written->second >= kRepeatMs) {
            if (row.device_id == rows::system_power_id) {
                ops.push_back(WriteOp::upsert_device(rows::DeviceRow::system_power(now_ms)));
            } else {
                const auto* port = snapshot.find_device_port(row.device_id);
                // Without a device row to refer to, the sample is dropped too, and nothing is
                // remembered, so the next round tries again.
                if (port == nullptr || !port->device) continue;
                ops.push_back(
                    WriteOp::upsert_device(rows::DeviceRow::from_device(*port->device, port->port_key, now_ms)));
            }
            device_rows_[row.device_id] = now_ms;
        }
        // The row is copied here before the next line moves it away.
        last_samples_[row.device_id] = Last{row, now_ms};
        kept.push_back(std::move(row));
    }
    // The samples come last, so the device rows they refer to are queued first.
    if (!kept.empty()) ops.push_back(WriteOp::PowerSamples{std::move(kept)});
    return ops;
}

void PowerSink::forget() {
    device_rows_.clear();
    last_samples_.clear();
}

Sampler::Sampler(SamplerParts parts) : parts_(std::move(parts)) {
    if (!parts_.clock) parts_.clock = [] { return state::now_ms(); };
    if (!parts_.hidden) parts_.hidden = [] { return false; };
}

// Reading with borrow_and_update marks both values as seen, so step does not treat the same change
// as new again. The due time always counts from now.
void Sampler::settle(std::chrono::steady_clock::time_point now) {
    const auto config = parts_.config.borrow_and_update();
    const bool view = parts_.power_view.borrow_and_update();
    const SamplerMode mode = mode_of(view, parts_.hidden(), config);
    if (mode_ != mode) {
        kLog.debug("Energie-Abtaster", {{"current", mode_name(mode)}});
        mode_ = mode;
    }
    const auto pause = pause_of(mode, config);
    // Idle has no pause and therefore no due time, which keeps step from sampling.
    due_ = pause ? std::optional(now + *pause) : std::nullopt;
}

std::optional<std::chrono::milliseconds> Sampler::step(std::chrono::steady_clock::time_point now) {
    const bool changed = parts_.power_view.has_changed() || parts_.config.has_changed();
    // A pending change is still handled before a closed channel ends the sampler; nullopt is the
    // end signal.
    if (!changed && (parts_.power_view.is_closed() || parts_.config.is_closed())) {
        kLog.info("Energie-Abtaster beendet");
        return std::nullopt;
    }
    // The first call only sets the schedule, so the first sample follows a full pause later. A
    // change likewise restarts the pause.
    if (!mode_ || changed) {
        settle(now);
    } else if (due_ && now >= *due_) {
        sample();
        settle(now);
    }
    if (!due_) return kLook;
    // With 40 ms left the wait is 40 ms, with 5 s left it is 100 ms, and a time already reached
    // gives 1 ms instead of zero or less.
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*due_ - now), std::chrono::milliseconds(1),
                      kLook);
}

void Sampler::sample() {
    // While paused, step still settles the next due time, so sampling resumes in its usual rhythm.
    if (tray::PAUSED.load()) return;
    const auto snapshot = parts_.snapshots->current_shared();
    const std::int64_t now = parts_.clock();
    std::optional<kalvera_platform::types::power::SystemPowerFacts> facts;
    if (parts_.system_power) {
        const logging::Span span("poll.power_data");
        if (auto read = parts_.system_power(); read) facts = std::move(*read);
    }
    if (facts) {
        // The hub is held weakly; if it is gone, only the alert check is left out.
        if (auto hub = parts_.diagnostics.lock()) hub->power_alerts()->on_system(*facts, now);
    }
    ++samples_;
    if (!parts_.writer) return;
    for (auto& op : sink_.write_ops(*snapshot, collect_samples(*snapshot, facts, now), now)) {
        if (!parts_.writer->try_send(std::move(op))) {
            kLog.warn("Energiewerte nicht eingereiht: Warteschlange voll");
            // The sink has already noted these rows as written. Forgetting them makes the next
            // sample send device rows and values again.
            sink_.forget();
            return;
        }
    }
}

void spawn(runtime::Runtime& runtime, SamplerParts parts) {
    if (!parts.writer) {
        kLog.info("Energie-Abtaster ruht: keine Datenbank");
        return;
    }
    // The task's closure shares ownership, which keeps the sampler and its state alive between
    // steps.
    auto sampler = std::make_shared<Sampler>(std::move(parts));
    runtime.spawn_paced([sampler] { return sampler->step(std::chrono::steady_clock::now()); });
}

}  // namespace kalvera::power_sampler
