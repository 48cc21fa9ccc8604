/*
 * Estimates the traffic of USB devices from byte counters of disks and network interfaces and from
 * the nominal rates of media streams. poll() drives it: it refreshes the device mapping when that
 * is too old, reads the current counters and turns the difference from the previous poll into
 * rates. Counter state therefore carries over between calls, and the first poll gives nominal
 * samples but no measured ones. Interface counters have 32 bits and are first widened to running
 * 64-bit totals, so that a wrap does not look like a reset.
 */
#include "kalvera_macos/traffic/traffic_proxy.hpp"

#include <fmt/format.h>

#include "kalvera_macos/correlate.hpp"
#include "kalvera_macos/media/media_streams.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_macos::traffic_proxy {

namespace {

using kalvera_platform::sat_add;
using kalvera_platform::sat_sub;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::types::traffic::ActivityLevel;

// Half the range of a 32-bit counter: a larger step forward is a fall back.
constexpr std::uint32_t kHalfCounterRange = 0x8000'0000U;

// (now − previous) × 1000 / elapsed, in 128 bits, stopping at the largest u64.
std::uint64_t rate_per_s(std::uint64_t now, std::uint64_t previous, std::int64_t elapsed_ms) {
    // The factor 1000 could overflow 64 bits. Callers must ensure now >= previous and elapsed_ms >
    // 0, as poll() does. Going from 1000 to 6000 bytes in 2000 ms gives 2500 per second.
    __extension__ using u128 = unsigned __int128;
    const u128 rate = static_cast<u128>(now - previous) * 1000u / static_cast<u128>(elapsed_ms);
    return rate > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(rate);
}

// The first pair with the key decides. A negative or non-integer value counts as missing, which
// keeps the later cast to unsigned lossless.
std::optional<std::int64_t> non_negative_int(const iokit::PropertyPairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs) {
        if (k != key) continue;
        const auto* i = v.as_int();
        if (!i || *i < 0) return std::nullopt;
        return *i;
    }
    return std::nullopt;
}

}  // namespace

void widen(WidenedInterface& widened, std::uint32_t ibytes, std::uint32_t obytes, std::uint64_t entry_id) {
    // Unsigned subtraction steps across a wrap: from 4294967000 to 500 the step is 796. A counter
    // that fell from 1000 to 400 gives 4294966696, above half the range, and counts as a reset.
    const auto rx_step = static_cast<std::uint32_t>(ibytes - widened.last_rx);
    const auto tx_step = static_cast<std::uint32_t>(obytes - widened.last_tx);
    const bool reset = widened.entry_id != entry_id || rx_step > kHalfCounterRange || tx_step > kHalfCounterRange;
    // On a reset neither total grows, even if only one direction fell back. The baselines below
    // still move on, so the next step is counted from the new values.
    if (!reset) {
        widened.rx_total = sat_add(widened.rx_total, std::uint64_t{rx_step});
        widened.tx_total = sat_add(widened.tx_total, std::uint64_t{tx_step});
    }
    widened.last_rx = ibytes;
    widened.last_tx = obytes;
    widened.entry_id = entry_id;
}

// Takes the driver by value and keeps it in the result, since read_disks() queries its statistics
// on later polls. A driver without a USB instance is dropped.
std::optional<UsbDisk> map_usb_disk(iokit::IoObject driver) {
    auto path = driver.registry_path();
    if (!path) return std::nullopt;
    iokit::IoObject parent = driver.parent();
    if (parent.is_null()) return std::nullopt;
    auto instance = correlate::usb_instance_of(std::move(parent));
    if (!instance) return std::nullopt;
    return UsbDisk{std::move(*instance), std::move(*path), std::move(driver)};
}

std::optional<UsbInterface> map_usb_interface(const iokit::IoObject& interface_service) {
    const auto props = interface_service.properties({"BSD Name"});
    const auto it = props.find("BSD Name");
    if (it == props.end() || !it->second.as_string()) return std::nullopt;
    iokit::IoObject parent = interface_service.parent();
    if (parent.is_null()) return std::nullopt;
    auto instance = correlate::usb_instance_of(std::move(parent));
    if (!instance) return std::nullopt;
    // The entry id tells an interface apart from a later one with the same BSD name; widen()
    // treats a change as a reset.
    const std::uint64_t entry_id = interface_service.entry() ? interface_service.entry()->entry_id() : 0;
    return UsbInterface{*it->second.as_string(), std::move(*instance), entry_id};
}

std::vector<ProxySample> nominal_samples(const std::vector<media_model::MediaStream>& streams, std::int64_t now_ms,
                                         const DeviceDirectory& directory) {
    struct Sum {
        std::uint64_t rx = 0;
        std::uint64_t tx = 0;
        bool running = false;
        bool video = false;
    };
    std::map<std::string, Sum, std::less<>> sums;
    for (const auto& stream : streams) {
        if (!stream.nominal_rate) continue;
        // A stopped stream adds 0 but still creates a sum, so a device with only stopped streams
        // can get an Idle sample. A running output of 192000 and a stopped input of 96000 give tx
        // 192000, rx 0 and Active.
        const std::uint64_t rate = stream.running ? *stream.nominal_rate : 0;
        Sum& sum = sums[stream.instance_id];
        if (stream.output) {
            sum.tx = sat_add(sum.tx, rate);
        } else {
            sum.rx = sat_add(sum.rx, rate);
        }
        sum.running = sum.running || stream.running;
        sum.video = sum.video || stream.video;
    }
    std::vector<ProxySample> out;
    for (const auto& [instance_id, sum] : sums) {
        const auto* entry = directory.by_instance_id(instance_id);
        if (!entry) continue;
        out.push_back(ProxySample{entry->stable_id, now_ms, sum.rx, sum.tx, DataQuality::Derived,
                                  sum.video ? DataSource::CoreMediaIoNominal : DataSource::CoreAudioNominal, true,
                                  sum.running ? ActivityLevel::Active : ActivityLevel::Idle, entry->speed});
    }
    return out;
}

MacProxyCollector::MacProxyCollector(std::shared_ptr<registry::Registry> registry,
                                     std::shared_ptr<link_counters::LinkCounterSource> links,
                                     media_system::MediaBackend media)
    : registry_(std::move(registry)), links_(std::move(links)), media_(std::move(media)) {}

void MacProxyCollector::map_devices(std::int64_t now_ms) {
    std::vector<UsbDisk> disks;
    if (auto drivers = iokit::matching_services(*registry_, "IOBlockStorageDriver")) {
        for (auto& driver : *drivers) {
            if (auto disk = map_usb_disk(std::move(driver))) disks.push_back(std::move(*disk));
        }
    }
    std::vector<UsbInterface> interfaces;
    if (auto services = iokit::matching_services(*registry_, "IONetworkInterface")) {
        for (const auto& service : *services) {
            if (auto iface = map_usb_interface(service)) interfaces.push_back(std::move(*iface));
        }
    }
    // Both lists are replaced together, also by empty ones when a query fails, and the time is set
    // either way. The next attempt waits until this mapping is too old.
    disks_ = std::move(disks);
    interfaces_ = std::move(interfaces);
    mapping_time_ms_ = now_ms;
}

void MacProxyCollector::read_disks(std::vector<Reading>& out) const {
    for (const auto& disk : disks_) {
        const auto statistics = disk.driver.dictionary_property("Statistics");
        const auto read = non_negative_int(statistics, "Bytes (Read)");
        const auto written = non_negative_int(statistics, "Bytes (Write)");
        if (!read || !written) continue;
        out.push_back(Reading{disk.path, disk.instance_id,
                              Counters{static_cast<std::uint64_t>(*read), static_cast<std::uint64_t>(*written)},
                              DataSource::IoBlockStorageStatistics});
    }
}

void MacProxyCollector::read_interfaces(std::vector<Reading>& out) {
    if (!links_) return;
    const auto counters = links_->read();
    if (!counters) return;
    for (const auto& iface : interfaces_) {
        const auto link = counters->find(iface.bsd_name);
        if (link == counters->end()) continue;
        auto widened = widened_.find(iface.bsd_name);
        // At first sight the totals start at 0 with the current counters as baseline, so bytes
        // moved earlier do not count as traffic.
        if (widened == widened_.end()) {
            widened = widened_
                          .emplace(iface.bsd_name,
                                   WidenedInterface{0, 0, link->second.ibytes, link->second.obytes, iface.entry_id})
                          .first;
        } else {
            widen(widened->second, link->second.ibytes, link->second.obytes, iface.entry_id);
        }
        // The prefix keeps interface keys apart from the registry paths that disks use as keys in
        // the same map.
        out.push_back(Reading{fmt::format("if:{}", iface.bsd_name), iface.instance_id,
                              Counters{widened->second.rx_total, widened->second.tx_total},
                              DataSource::BsdInterfaceCounters});
    }
}

std::vector<ProxySample> MacProxyCollector::poll(std::int64_t now_ms, const DeviceDirectory& directory) {
    if (sat_sub(now_ms, mapping_time_ms_) > kMappingMaxAgeMs) map_devices(now_ms);

    std::vector<Reading> readings;
    readings.reserve(disks_.size() + interfaces_.size());
    read_disks(readings);
    read_interfaces(readings);

    std::vector<ProxySample> samples;
    const bool had_last_poll = last_poll_ms_.has_value();
    const std::int64_t elapsed = had_last_poll ? sat_sub(now_ms, *last_poll_ms_) : 0;
    std::map<std::string, Counters, std::less<>> next;
    for (auto& reading : readings) {
        const auto* entry = directory.by_instance_id(reading.instance_id);
        // A positive elapsed time rules out a division by zero and polls where the clock stood
        // still or went back.
        if (had_last_poll && entry && elapsed > 0) {
            const auto previous = previous_.find(reading.key);
            // If either counter fell, the unsigned difference would be huge, so no sample is made
            // and the new values only serve as the next baseline.
            if (previous != previous_.end() && previous->second.rx <= reading.counters.rx &&
                previous->second.tx <= reading.counters.tx) {
                samples.push_back(
                    ProxySample{entry->stable_id, now_ms, rate_per_s(reading.counters.rx, previous->second.rx, elapsed),
                                rate_per_s(reading.counters.tx, previous->second.tx, elapsed), DataQuality::Measured,
                                reading.source, false, ActivityLevel::Unknown, entry->speed});
            }
        }
        // Recorded even without a sample or a directory entry, so that the next poll can compute a
        // rate. The fresh map drops keys not read this time, which keeps previous_ and
        // last_poll_ms_ from the same poll.
        next.insert_or_assign(std::move(reading.key), reading.counters);
    }
    previous_ = std::move(next);
    last_poll_ms_ = now_ms;

    auto nominal = nominal_samples(media::usb_media_streams(*registry_, media_), now_ms, directory);
    samples.insert(samples.end(), std::make_move_iterator(nominal.begin()), std::make_move_iterator(nominal.end()));
    return samples;
}

}  // namespace kalvera_macos::traffic_proxy
