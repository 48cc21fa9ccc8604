/*
 * Estimates how much of a hub's current budget its devices claim, based on the maxima they declare
 * and not on measurement. snapshot_budget_reports works out what each hub itself draws upstream,
 * hub_budget_report gathers the inputs from one hub, and compute_report does the arithmetic. No
 * state is kept between calls. Each figure carries its quality, source and a note, so an assumed
 * value can be told from a reported or unavailable one.
 */
#include "kalvera_core/power/budget.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::power {

namespace {

using kalvera_platform::sat_add;
using kalvera_platform::sat_mul;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;
using kalvera_platform::types::device::Speed;
using kalvera_platform::types::power::HubBudgetReport;
using kalvera_platform::types::topology::HubKind;

constexpr std::string_view kSourceUnknown = "hub_power_source_unknown";
constexpr std::string_view kHeuristic = "budget_heuristic_assumptions";
// Used in two cases: when a sum leaves out some consumers, and when no consumer declares a current
// and the load is therefore unavailable.
constexpr std::string_view kPartial = "budget_partial_unknown_consumers";
constexpr std::string_view kDeclared = "declared_not_measured";

// The per-port current the model assumes when the hub reports none.
std::uint32_t heuristic_per_port(HubKind kind, bool bus_powered) {
    // Root hubs get the same figures as USB 3.0 hubs, while an unknown kind falls to the lower
    // ones.
    const bool wide = kind == HubKind::RootHub || kind == HubKind::Usb30Hub;
    if (bus_powered) return wide ? 150 : 100;
    return wide ? 900 : 500;
}

// The most a bus-powered hub can hand on, from what it gets upstream.
std::uint32_t bus_powered_cap(HubKind kind, std::optional<std::uint32_t> upstream_draw_ma) {
    switch (kind) {
        case HubKind::Usb20Hub: {
            if (!upstream_draw_ma) return 400;
            // The comparison comes before the subtraction because an unsigned result below zero
            // would wrap to a huge budget. A draw of 350 mA leaves 150, which is used. A draw of
            // 450 leaves 50, which is under 100, so the function returns 400, the same as for an
            // unknown draw.
            const std::uint32_t left = *upstream_draw_ma > 500 ? 0 : 500 - *upstream_draw_ma;
            return left >= 100 ? left : 400;
        }
        case HubKind::Usb30Hub:
            return 900;
        case HubKind::RootHub:
        case HubKind::Unknown:
            break;
    }
    return 500;
}

// A speed that is not listed, an unknown one included, does not count as USB 2, so its port keeps
// the full per-port figure in the root-hub sum.
bool is_usb2(Speed speed) { return speed == Speed::LowSpeed || speed == Speed::FullSpeed || speed == Speed::HighSpeed; }

}  // namespace

HubBudgetReport compute_report(std::string_view hub_id, HubKind kind, std::optional<bool> bus_powered,
                               std::uint8_t highest_port_number, std::span<const Consumer> consumers,
                               const std::optional<Qualified<std::uint32_t>>& usable_per_port,
                               std::optional<std::uint32_t> upstream_draw_ma, std::uint32_t usb2_count) {
    HubBudgetReport report;
    report.hub_id = std::string(hub_id);

    // Both the per-port assumption and the cap depend on how the hub is powered, so without that
    // fact all four figures are marked unavailable instead of being guessed.
    if (!bus_powered) {
        report.per_port_budget_ma = Qualified<std::uint32_t>::unavailable(DataSource::BudgetModel, kSourceUnknown);
        report.total_budget_ma = Qualified<std::uint32_t>::unavailable(DataSource::BudgetModel, kSourceUnknown);
        report.declared_load_ma = Qualified<std::uint32_t>::unavailable(DataSource::ConfigDescriptor, kSourceUnknown);
        report.utilization_pct = Qualified<float>::unavailable(DataSource::Computed, kSourceUnknown);
        return report;
    }

    // Per-port budget: the hub's own when usable, else the model's.
    const bool heuristic = !usable_per_port.has_value();
    // A usable figure without a value would count as 0 and make the total 0, which leaves the
    // utilization unavailable. hub_budget_report passes one only when it has a value.
    const std::uint32_t per_port =
        heuristic ? heuristic_per_port(kind, *bus_powered) : usable_per_port->value.value_or(0);
    report.per_port_budget_ma = heuristic ? Qualified<std::uint32_t>::with_note(per_port, DataQuality::Estimated,
                                                                                DataSource::BudgetModel, kHeuristic)
                                          : *usable_per_port;

    // Total budget.
    const std::uint32_t ports = highest_port_number;
    std::uint32_t total = sat_mul(per_port, ports);
    if (*bus_powered) {
        // A bus-powered USB 2.0 hub with 7 ports and no figure of its own gets 7 × 100 = 700 mA,
        // cut to 400 when its upstream draw is 100.
        total = std::min(total, bus_powered_cap(kind, upstream_draw_ma));
    } else if (kind == HubKind::RootHub && heuristic) {
        // A USB 2 device on a root-hub port is budgeted at 500 mA.
        const std::uint32_t usb2 = std::min(usb2_count, ports);
        total = sat_add(sat_mul(usb2, std::min(per_port, std::uint32_t{500})), sat_mul(ports - usb2, per_port));
    }
    // The total stays an estimate even when the per-port figure is the hub's own, because the port
    // count and the cap are still model assumptions.
    report.total_budget_ma =
        Qualified<std::uint32_t>::with_note(total, DataQuality::Estimated, DataSource::BudgetModel, kHeuristic);

    // Declared load. The sum saturates: a device declaring an absurd current
    // must make the hub look full, never wrap around to look empty.
    std::uint32_t declared = 0;
    std::size_t unknown = 0;
    for (const Consumer& consumer : consumers) {
        if (consumer.declared_max_ma) {
            declared = sat_add(declared, *consumer.declared_max_ma);
        } else {
            ++unknown;
        }
    }
    // An empty hub is not "none known": its load is a true 0 and its utilization 0 %. If devices
    // are present but none declares a current, 0 would be misleading, so the load is unavailable.
    const bool none_known = !consumers.empty() && unknown == consumers.size();
    if (none_known) {
        report.declared_load_ma = Qualified<std::uint32_t>::unavailable(DataSource::ConfigDescriptor, kPartial);
    } else {
        report.declared_load_ma = Qualified<std::uint32_t>::with_note(
            declared, DataQuality::Derived, DataSource::ConfigDescriptor, unknown > 0 ? kPartial : kDeclared);
    }

    // Utilisation.
    if (total == 0 || none_known) {
        report.utilization_pct =
            Qualified<float>::unavailable(DataSource::Computed, none_known ? kPartial : kHeuristic);
    } else {
        // Converting before dividing keeps the fraction that integer division would drop. The
        // result is not capped: 500 mA declared against 400 mA gives 125 %.
        const float pct = static_cast<float>(declared) / static_cast<float>(total) * 100.0f;
        report.utilization_pct = Qualified<float>::with_note(pct, DataQuality::Estimated, DataSource::Computed,
                                                             unknown > 0 ? kPartial : kHeuristic);
    }

    report.unknown_consumers = kalvera_platform::sat_cast<std::uint16_t>(unknown);
    // Port faults are added whatever the load figures say, so a hub with little declared load can
    // still show one.
    for (const Consumer& consumer : consumers) report.add_hard_signal(consumer.fault);
    return report;
}

// Ports without a device are left out, so they do not count as unknown consumers. A device that
// declares no current is kept with an empty value.
std::vector<Consumer> consumers_of(const kalvera_platform::types::topology::UsbHub& hub) {
    std::vector<Consumer> consumers;
    for (const auto& port : hub.ports) {
        if (!port.device) continue;
        consumers.push_back(
            {port.device->power.declared_max_ma.value, kalvera_platform::types::power::port_power_fault(port.status)});
    }
    return consumers;
}

HubBudgetReport hub_budget_report(const kalvera_platform::types::topology::UsbHub& hub,
                                  std::optional<std::uint32_t> upstream_draw_ma) {
    std::optional<Qualified<std::uint32_t>> usable;
    const auto& own = hub.per_port_budget_ma;
    // The hub's own figure is taken only if it was measured, reported or derived. With any other
    // quality compute_report falls back to its own assumption and labels it as such.
    if (own.value && (own.quality == DataQuality::Measured || own.quality == DataQuality::Reported ||
                      own.quality == DataQuality::Derived)) {
        usable = own;
    }
    std::uint32_t usb2 = 0;
    for (const auto& port : hub.ports) {
        if (port.device && is_usb2(port.device->speed)) ++usb2;
    }
    const std::vector<Consumer> consumers = consumers_of(hub);
    return compute_report(hub.instance_id, hub.kind, hub.is_bus_powered.value, hub.highest_port_number, consumers,
                          usable, upstream_draw_ma, usb2);
}

// A child hub's draw is declared by the device that contains it, so the draws are first collected
// by hub id and then looked up per hub. The map's keys are views into the snapshot's strings and
// hold only while the snapshot lives.
std::vector<HubBudgetReport> snapshot_budget_reports(const kalvera_platform::types::topology::BusSnapshot& snapshot) {
    std::unordered_map<std::string_view, std::optional<std::uint32_t>> draws;
    for (const auto* device : snapshot.devices()) {
        if (device->child_hub) draws[device->child_hub->instance_id] = device->power.declared_max_ma.value;
    }
    std::vector<HubBudgetReport> reports;
    const auto hubs = snapshot.hubs();
    reports.reserve(hubs.size());
    for (const auto* hub : hubs) {
        const auto found = draws.find(hub->instance_id);
        // A root hub belongs to no device and so has no entry. It gets an empty draw, just like a
        // hub whose device declares none.
        reports.push_back(hub_budget_report(*hub, found == draws.end() ? std::nullopt : found->second));
    }
    return reports;
}

}  // namespace kalvera_core::power
