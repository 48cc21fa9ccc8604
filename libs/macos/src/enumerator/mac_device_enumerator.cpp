/*
 * Produces USB bus snapshots and reads the descriptors of single devices. A scan captures the
 * controllers from the registry, builds the model from them and stamps it with a running number
 * and a time; snapshot and rescan_hub both rest on it, so a hub rescan costs a full scan.
 * Descriptor reads go another way: the instance ID is parsed back into location, vendor and
 * product, and the matching live service is looked up and handed to the reader. Internally errors
 * are MacError, and the public calls translate them to PlatformError on the way out.
 */
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>

#include "detail/log.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/capture/capture.hpp"
#include "kalvera_macos/model/hubs.hpp"
#include "kalvera_macos/model/instance_id.hpp"

namespace kalvera_macos::enumerator {
namespace {

constexpr detail::logging::Logger kLog{"kalvera_macos::enumerator"};

// The steady clock keeps the logged duration right even if the wall clock is set during a scan.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

MacDeviceEnumerator::MacDeviceEnumerator(Backend backend, const kalvera_platform::Clock& clock,
                                         usb_device::ReadLimits limits)
    : MacDeviceEnumerator(std::move(backend), model::core_services(), clock, limits) {}

// The clock is kept as a pointer, so it has to outlive the enumerator. The reader is built from
// backend_.usb, since the parameter has been moved from by then; this relies on backend_ being
// declared before reader_ in the class.
MacDeviceEnumerator::MacDeviceEnumerator(Backend backend, model::DeviceModelServices services,
                                         const kalvera_platform::Clock& clock, usb_device::ReadLimits limits)
    : backend_(std::move(backend)), services_(std::move(services)), clock_(&clock), reader_(backend_.usb, limits) {}

std::expected<kalvera_platform::types::topology::BusSnapshot, error::MacError> MacDeviceEnumerator::scan() {
    const auto start = std::chrono::steady_clock::now();
    auto nodes = capture::capture_controllers(*backend_.registry, *backend_.usb);
    if (!nodes) return std::unexpected(nodes.error());
    kalvera_platform::types::topology::BusSnapshot snapshot;
    snapshot.controllers = model::build_controllers(*nodes, services_);
    // Drops the captured nodes as soon as the model is built, instead of keeping them until the
    // function returns.
    nodes->clear();
    // fetch_add returns the old value, so a counter at 4 gives this snapshot number 5. A failed
    // capture returns earlier and uses up no number, while each rescan_hub that gets through its
    // scan does.
    snapshot.seq = scans_.fetch_add(1) + 1;
    // A clock that reports a time before its epoch yields 0, so the timestamp is never negative.
    snapshot.taken_at_ms = std::max<std::int64_t>(clock_->now_ms(), 0);
    kLog.info("Bus-Scan abgeschlossen", {{"controllers", snapshot.controllers.size()},
                                         {"devices", snapshot.devices().size()},
                                         {"elapsed_ms", elapsed_ms(start)}});
    return snapshot;
}

std::expected<kalvera_platform::types::topology::BusSnapshot, kalvera_platform::error::PlatformError>
MacDeviceEnumerator::snapshot() {
    auto s = scan();
    if (!s) return std::unexpected(error::to_platform_error(std::move(s.error())));
    return std::move(*s);
}

std::expected<kalvera_platform::traits::HubRescan, kalvera_platform::error::PlatformError>
MacDeviceEnumerator::rescan_hub(const kalvera_platform::traits::HubRef& hub) {
    detail::Span span(kLog, "scan.partial_rescan");
    auto s = scan();
    if (!s) return std::unexpected(error::to_platform_error(std::move(s.error())));
    // The hub is found by its instance ID alone. The result carries the number and time of the
    // fresh scan, not those of the snapshot the caller got the reference from.
    for (const auto* h : s->hubs()) {
        if (h->instance_id == hub.instance_id)
            return kalvera_platform::traits::HubRescan{hub, *h, s->seq, s->taken_at_ms};
    }
    // The scan itself worked but no longer contains the hub, which callers see as a disappeared
    // device.
    return std::unexpected(error::to_platform_error(error::MacError::device_disappeared("rescan_hub")));
}

std::expected<kalvera_platform::types::descriptor::RawDescriptors, kalvera_platform::error::PlatformError>
MacDeviceEnumerator::read_descriptors(const kalvera_platform::types::identity::DeviceRef& device) {
    const auto start = std::chrono::steady_clock::now();
    // Without an instance ID there is nothing to look up, so this is reported like a device that
    // has gone.
    if (!device.instance_id)
        return std::unexpected(error::to_platform_error(error::MacError::device_disappeared("read_descriptors")));
    // The service is looked up anew for each read, so a device unplugged since the last snapshot
    // is noticed here, before the reader starts.
    auto service = find_device_service(*device.instance_id);
    if (!service) return std::unexpected(error::to_platform_error(std::move(service.error())));
    auto raw = reader_.read_descriptors(std::move(*service));
    if (!raw) return std::unexpected(error::to_platform_error(std::move(raw.error())));
    kLog.info("Deskriptoren gelesen", {{"port_chain", fmt::format("{}", device.port_key.port_chain)},
                                       {"configurations", raw->configurations.size()},
                                       {"bos", raw->bos.has_value()},
                                       {"strings", raw->strings.size()},
                                       {"notes", raw->notes.size()},
                                       {"elapsed_ms", elapsed_ms(start)}});
    return std::move(*raw);
}

std::expected<iokit::IoObject, error::MacError> MacDeviceEnumerator::find_device_service(std::string_view instance_id) {
    const auto parsed = model::parse_device_instance_id(instance_id);
    if (!parsed) {
        // fmt::runtime is needed because the format string is chosen by language at run time and
        // cannot be checked by the compiler. Both texts must keep exactly one placeholder for the
        // ID.
        return std::unexpected(error::MacError::invalid_argument(
            "read_descriptors", fmt::format(fmt::runtime(kalvera_i18n::pick("keine Gerätekennung dieses Backends: {}",
                                                                            "not a device ID of this backend: {}")),
                                            instance_id)));
    }
    const auto [loc, vid, pid] = *parsed;
    auto services = iokit::matching_services(*backend_.registry, "IOUSBHostDevice");
    if (!services) return std::unexpected(services.error());
    for (auto& service : *services) {
        const auto props = service.properties({"locationID", "idVendor", "idProduct"});
        // A property that is missing or not an integer counts as a mismatch, so a half-populated
        // registry entry is passed over rather than taken for the device.
        const auto is = [&](std::string_view key, std::int64_t want) {
            auto it = props.find(key);
            const auto* v = it != props.end() ? it->second.as_int() : nullptr;
            return v && *v == want;
        };
        // All three values have to agree. Two identical sticks share vendor and product and differ
        // only in locationID, while another device plugged into the same port shares only the
        // location. The first match is moved out of the list and the remaining services are
        // released on return.
        if (is("locationID", loc) && is("idVendor", vid) && is("idProduct", pid)) return std::move(service);
    }
    return std::unexpected(error::MacError::device_disappeared("read_descriptors"));
}

}  // namespace kalvera_macos::enumerator
