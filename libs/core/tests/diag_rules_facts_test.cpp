// The rules that read an optional input: hub budgets (D-007), history facts
// (D-010) and the traffic window (D-013).

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "diag_test_support.hpp"
#include "kalvera_core/diagnostics/rules/d007_hub_budget.hpp"
#include "kalvera_core/diagnostics/rules/d010_phantom.hpp"
#include "kalvera_core/diagnostics/rules/d013_saturation.hpp"
#include "kalvera_core/power/budget.hpp"

namespace {
namespace diag_rules_facts_test_cases {

using namespace diag_test;
using namespace kalvera_core::diagnostics;
using kalvera_i18n::UiLanguage;
using kalvera_platform::types::capability::TrafficCapability;
using kalvera_platform::types::diagnostics::Confidence;
using kalvera_platform::types::diagnostics::FindingSeverity;
using kalvera_platform::types::power::HubBudgetReport;
using kalvera_platform::types::power::PortPowerFault;
using Lines = std::vector<std::string>;

// Fixed run time: the traffic samples below are placed relative to it, and every helper passes it
// on as `now`.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Builds a hub report by hand. `pct` is not computed from the two currents, so a test can set the
// percentage freely; the defaults of 650 mA against 500 mA correspond to 130 %, the value most
// tests pass.
HubBudgetReport report(std::string hub, std::optional<float> pct, std::uint32_t declared = 650,
                       std::uint32_t total = 500) {
    HubBudgetReport r;
    r.hub_id = std::move(hub);
    r.declared_load_ma = Qualified<std::uint32_t>::of(declared, DataQuality::Derived, DataSource::ConfigDescriptor);
    r.total_budget_ma = Qualified<std::uint32_t>::of(total, DataQuality::Estimated, DataSource::BudgetModel);
    // A missing percentage becomes an unavailable value with a reason, not 0 %, so the rule sees
    // "unknown" and not "idle".
    r.utilization_pct = pct ? Qualified<float>::of(*pct, DataQuality::Estimated, DataSource::Computed)
                            : Qualified<float>::unavailable(DataSource::Computed, "hub_power_source_unknown");
    return r;
}

// The snapshot and the event window are empty and the traffic and history pointers null: whatever
// a draft contains was taken from the reports.
std::vector<rule::FindingDraft> budget_drafts(const std::vector<HubBudgetReport>& reports) {
    const topo::BusSnapshot s;
    const events::EventWindow w;
    const rule::RuleInputs inputs{s, w, reports, nullptr, nullptr, kNow};
    return rules::HubBudget{}.evaluate(inputs);
}

TEST(DiagHubBudgetRule, FiresAboveOneHundredPercent) {
    // Three hubs around the limit: exactly 100 % is not above it, 100.5 % is, and a hub with
    // unknown utilization stays silent. All three carry the same 650 mA and 500 mA, so the rule
    // must go by the percentage and not redo the division.
    const auto drafts = budget_drafts({report("exactly", 100.0f), report("over", 100.5f), report("unknown", {})});
    ASSERT_EQ(drafts.size(), 1u);
    // The finding concerns the hub, so the hub's id stands in the device field and no port is
    // named.
    EXPECT_EQ(drafts[0].device_id, "over");
    EXPECT_EQ(drafts[0].port_key, std::nullopt);
    EXPECT_EQ(drafts[0].confidence, Confidence::Medium);
    EXPECT_EQ(drafts[0].recommendation_key, "diag.rec.d007");
}

TEST(DiagHubBudgetRule, EvidenceAndSeverity) {
    // Without a hard signal from the hub the excess rests on declared maxima and an estimated
    // budget, so it stays a warning with just these two lines.
    auto plain = budget_drafts({report("h", 130.0f)});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].severity, FindingSeverity::Warning);
    EXPECT_EQ(
        descriptions(plain[0]),
        (Lines{"Σ deklarierter Maxima (bMaxPower): 650 mA — keine Messung",
               "Geschätztes Budget: 500 mA (Heuristik nach Kapitel 5.4, Annahme: budget_heuristic_assumptions)"}));
    EXPECT_EQ(plain[0].evidence[0].source, DataSource::ConfigDescriptor);
    EXPECT_EQ(plain[0].evidence[1].quality, DataQuality::Estimated);

    auto signalled = report("h", 130.0f);
    // Faults reported by the hub itself raise the severity to an error although the percentage is
    // the same. The lines keep a fixed order: load, budget, the note on devices that could not be
    // counted, then one line per fault in list order. That makes evidence[3] the first fault.
    signalled.hard_signals = {PortPowerFault::Overcurrent, PortPowerFault::NotEnoughPower};
    signalled.unknown_consumers = 2;
    auto hard = budget_drafts({signalled});
    EXPECT_EQ(hard[0].severity, FindingSeverity::Error);
    EXPECT_EQ(descriptions(hard[0]),
              (Lines{"Σ deklarierter Maxima (bMaxPower): 650 mA — keine Messung",
                     "Geschätztes Budget: 500 mA (Heuristik nach Kapitel 5.4, Annahme: budget_heuristic_assumptions)",
                     "2 Gerät(e) ohne lesbaren Konfigurationsdeskriptor — die Summe ist unvollständig",
                     "Der Hub meldet Überstrom an einem Port", "Der Hub meldet „nicht genug Strom\" an einem Port"}));
    EXPECT_EQ(hard[0].evidence[3].source, DataSource::ConnectionStatus);
    EXPECT_EQ(hard[0].evidence[3].quality, DataQuality::Reported);

    // A listed "none" writes no line but still makes it an error.
    auto none = report("h", 130.0f);
    none.hard_signals = {PortPowerFault::None};
    const auto quiet = budget_drafts({none});
    EXPECT_EQ(quiet[0].severity, FindingSeverity::Error);
    EXPECT_EQ(quiet[0].evidence.size(), 2u);

    LanguageGuard english(UiLanguage::English);
    EXPECT_EQ(descriptions(budget_drafts({signalled})[0]),
              (Lines{"Σ of declared maxima (bMaxPower): 650 mA — not a measurement",
                     "Estimated budget: 500 mA (heuristic per chapter 5.4, assumption: budget_heuristic_assumptions)",
                     "2 device(s) without a readable configuration descriptor — the sum is incomplete",
                     "The hub reports overcurrent on a port", "The hub reports \"not enough power\" on a port"}));
}

// A device declaring a current near the 32-bit limit must not make its hub
// look unloaded.
TEST(DiagHubBudgetRule, HugeDeclaredCurrentStillExceedsTheBudget) {
    auto huge = device("huge");
    // 4'294'967'195 mA plus the 500 mA of the second device is 400 over the 32-bit maximum. Plain
    // unsigned addition would wrap to 399 mA, which is below a budget of 500 mA, and the hub would
    // pass as fine.
    huge.power.declared_max_ma = Qualified<std::uint32_t>::of(std::numeric_limits<std::uint32_t>::max() - 100,
                                                              DataQuality::Reported, DataSource::ConfigDescriptor);
    auto modest = device("modest");
    modest.power.declared_max_ma =
        Qualified<std::uint32_t>::of(500, DataQuality::Reported, DataSource::ConfigDescriptor);
    std::vector<topo::UsbPort> ports;
    ports.push_back(port(key({1}), dev::ConnectionStatus::DeviceConnected, huge));
    ports.push_back(port(key({2}), dev::ConnectionStatus::DeviceConnected, modest));
    const auto s = snapshot(hub("hub", topo::HubKind::Usb20Hub, std::move(ports), false));
    // Unlike the other tests, this one takes its reports from the real budget calculation, because
    // the sum is formed there and not in the rule.
    const auto drafts = budget_drafts(kalvera_core::power::snapshot_budget_reports(s));
    ASSERT_EQ(drafts.size(), 1u);
    // The sum stops at 4'294'967'295, the largest 32-bit value, and does not wrap.
    EXPECT_EQ(drafts[0].evidence[0].description, "Σ deklarierter Maxima (bMaxPower): 4294967295 mA — keine Messung");
}

// Only the snapshot and the history facts are filled. The rule needs both: the connected devices
// tell it which vendor and product pairs to look up, the history holds the counts.
std::vector<rule::FindingDraft> phantom_drafts(const topo::BusSnapshot& s, const facts::HistoryFacts& history) {
    const events::EventWindow w;
    const rule::RuleInputs inputs{s, w, {}, nullptr, &history, kNow};
    return rules::PhantomCluster{}.evaluate(inputs);
}

// All these devices share one vendor and product pair, the same one the tests use as key in the
// history maps. Without a `serial` argument the device reports none, which the rule requires.
dev::UsbDevice logitech(std::string id, std::optional<std::string> serial = std::nullopt) {
    auto d = device(std::move(id), 0x046d, 0xc077);
    d.product_name = "M105 Optical Mouse";
    d.serial_number = std::move(serial);
    return d;
}

// Puts the devices on ports 1, 2, 3 and so on in list order. The order matters, since the rule
// names the first suitable device it meets.
topo::BusSnapshot mice(std::vector<dev::UsbDevice> devices) {
    std::vector<topo::UsbPort> ports;
    ports.reserve(devices.size());
    std::uint8_t n = 1;
    for (auto& d : devices) ports.push_back(port(key({n++}), dev::ConnectionStatus::DeviceConnected, std::move(d)));
    return snapshot_with(std::move(ports));
}

TEST(DiagPhantomRule, OneDraftPerVendorAndProduct) {
    facts::HistoryFacts history;
    // Both maps are keyed by vendor and product id. 5 instances on 2 ports are the smallest
    // numbers that fire, as the threshold table further down shows.
    history.records[{0x046d, 0xc077}] = 5;
    history.port_chains[{0x046d, 0xc077}] = 2;
    const auto drafts =
        phantom_drafts(mice({logitech("serialled", "ABC"), logitech("first"), logitech("second")}), history);
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].device_id, "first");
    // No port is named even though "first" sits on port 2 of the snapshot.
    EXPECT_EQ(drafts[0].port_key, std::nullopt);
    EXPECT_EQ(drafts[0].severity, FindingSeverity::Info);
    EXPECT_EQ(drafts[0].confidence, Confidence::Medium);
    EXPECT_EQ(drafts[0].recommendation_key, "diag.rec.d010");
    EXPECT_EQ(descriptions(drafts[0]),
              (Lines{"5 Registry-Instanzen von M105 Optical Mouse an 2 verschiedenen Ports",
                     "Gerät meldet keine Seriennummer — Windows legt dann je Port eine eigene Instanz an"}));
    EXPECT_EQ(drafts[0].evidence[0].source, DataSource::RegistryEnum);
    EXPECT_EQ(drafts[0].evidence[1].source, DataSource::DeviceDescriptor);

    LanguageGuard english(UiLanguage::English);
    // A single connected device gives the same numbers as three did: the 5 and the 2 come from the
    // history and do not count what is plugged in now.
    EXPECT_EQ(descriptions(phantom_drafts(mice({logitech("first")}), history)[0]),
              (Lines{"5 registry instances of M105 Optical Mouse on 2 different ports",
                     "Device reports no serial number — Windows then creates a separate instance for each port"}));
}

TEST(DiagPhantomRule, ThresholdsAndMissingPairs) {
    // Both limits must be met, at least 5 records and at least 2 port chains. One below either of
    // them, 4 with 2 or 5 with 1, gives no draft, and a high number on one side does not make up
    // for the other.
    const struct {
        std::optional<std::uint32_t> records;
        std::optional<std::uint32_t> chains;
        std::optional<std::string> serial;
        bool fires;
    } cases[] = {
        {5, 2, std::nullopt, true},
        {4, 2, std::nullopt, false},
        {5, 1, std::nullopt, false},
        {99, std::nullopt, std::nullopt, false},  // missing from the port-chain map
        {std::nullopt, 9, std::nullopt, false},   // no records: 0
        {5, 2, "", false},                        // an empty serial is still a serial
    };
    for (const auto& c : cases) {
        facts::HistoryFacts history;
        // A nullopt leaves the pair out of the map altogether, so the rule has to cope with a
        // failed lookup and not just with a stored zero.
        if (c.records) history.records[{0x046d, 0xc077}] = *c.records;
        if (c.chains) history.port_chains[{0x046d, 0xc077}] = *c.chains;
        EXPECT_EQ(phantom_drafts(mice({logitech("m", c.serial)}), history).size(), c.fires ? 1u : 0u)
            << c.records.value_or(0) << "/" << c.chains.value_or(0);
    }
}

// One traffic reading. A nullopt percentage becomes an unavailable value, and `nominal` marks
// readings that the rule must leave out of its count of hot windows.
kalvera_platform::types::traffic::TrafficMetrics sample(std::string device, std::int64_t at, std::optional<float> pct,
                                                        bool nominal = false) {
    kalvera_platform::types::traffic::TrafficMetrics m;
    m.device_id = std::move(device);
    m.window_start_ms = at;
    m.utilization_pct = pct ? Qualified<float>::of(*pct, DataQuality::Derived, DataSource::Computed)
                            : Qualified<float>::unavailable(DataSource::Computed, "link_speed_unknown");
    m.nominal = nominal;
    return m;
}

// The device id "disk" has to match the id in the samples, otherwise the rule cannot connect the
// traffic with a device. The product name and the link speed set here turn up in the evidence
// texts.
std::vector<rule::FindingDraft> saturation_drafts(const facts::TrafficWindow& window) {
    auto d = device("disk");
    d.product = "SSD";
    d.speed = dev::Speed::SuperSpeedGen1;
    const auto s = snapshot_with_device(d);
    const events::EventWindow w;
    const rule::RuleInputs inputs{s, w, {}, &window, nullptr, kNow};
    return rules::Saturation{}.evaluate(inputs);
}

// `hot` non-nominal samples at 95 %, `nominal_hot` nominal ones at 95 %, the
// rest at `rest` %, `total` samples in all.
facts::TrafficWindow traffic(std::size_t total, std::size_t hot, std::size_t nominal_hot = 0,
                             std::optional<float> rest = 20.0f,
                             std::optional<TrafficCapability> tier = TrafficCapability::Proxy) {
    facts::TrafficWindow w;
    w.set_tier(tier);
    for (std::size_t i = 0; i < total; ++i) {
        // The samples lie 900 ms apart, starting 29 s before the run. With 30 of them, the most
        // used here, the last one is 2.9 s old, so none lies in the future.
        const std::int64_t at = kNow - 29'000 + static_cast<std::int64_t>(i) * 900;
        // Hot samples come first, then nominal ones, then the rest. Callers keep hot + nominal_hot
        // within `total`; a larger sum would be cut off without notice.
        if (i < hot) {
            w.push(sample("disk", at, 95.0f));
        } else if (i < hot + nominal_hot) {
            w.push(sample("disk", at, 95.0f, true));
        } else {
            w.push(sample("disk", at, rest));
        }
    }
    return w;
}

TEST(DiagSaturationRule, CountsHotNonNominalWindows) {
    // 12 of the 30 samples show 95 %, but 3 of them are nominal. The 9 that remain are too few,
    // whereas 10 fire further down.
    EXPECT_TRUE(saturation_drafts(traffic(30, 9, 3)).empty()) << "nominal rates do not count";
    // Every window is hot here, and still nothing is reported: a full share does not replace the
    // minimum number of windows.
    EXPECT_TRUE(saturation_drafts(traffic(9, 9)).empty()) << "fewer than ten windows";
    // If 80 % itself counted as hot, the other 21 samples would join the 9 and all 30 would be
    // hot.
    EXPECT_TRUE(saturation_drafts(traffic(30, 9, 0, 80.0f)).empty()) << "exactly 80 % is not above";
    // The other 21 samples have no utilization at all, and an unknown value must not pass as hot.
    EXPECT_TRUE(saturation_drafts(traffic(30, 9, 0, std::nullopt)).empty());

    // One more hot window than in the first case is enough. The 3 nominal samples are part of the
    // 30 in the text but not of the 10.
    const auto drafts = saturation_drafts(traffic(30, 10, 3));
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].severity, FindingSeverity::Info);
    EXPECT_EQ(drafts[0].recommendation_key, "diag.rec.d013");
    EXPECT_EQ(drafts[0].device_id, "disk");
    EXPECT_EQ(drafts[0].port_key, key({1}));
    EXPECT_EQ(descriptions(drafts[0]),
              (Lines{"10 von 30 Sekundenfenstern über 80 % der Linkkapazität (SSD)",
                     "Linkgeschwindigkeit: SuperSpeed (5 Gbit/s); gemessen auf Volume-Ebene — der "
                     "USB-Protokoll-Overhead ist darin nicht enthalten"}));
    // The count is marked Measured, although sample() labels each single percentage Derived.
    EXPECT_EQ(drafts[0].evidence[0].quality, DataQuality::Measured);
    EXPECT_EQ(drafts[0].evidence[1].source, DataSource::Computed);
}

TEST(DiagSaturationRule, TierDecidesConfidenceSourceAndLevel) {
    // The tier says where the readings come from. A missing tier is handled like Proxy: medium
    // confidence, volume level and a note on the overhead. Etw and Pcap both give high confidence
    // and the driver-level wording and differ only in the source they name.
    const struct {
        std::optional<TrafficCapability> tier;
        Confidence confidence;
        DataSource source;
        const char* english_level;
    } cases[] = {
        {TrafficCapability::Proxy, Confidence::Medium, DataSource::PerfCounterDisk,
         "measured at volume level — USB protocol overhead is not included"},
        {std::nullopt, Confidence::Medium, DataSource::PerfCounterDisk,
         "measured at volume level — USB protocol overhead is not included"},
        {TrafficCapability::Etw, Confidence::High, DataSource::EtwUcx, "measured at driver level"},
        {TrafficCapability::Pcap, Confidence::High, DataSource::UsbPcap, "measured at driver level"},
    };
    // The German wording is checked before the guard below switches the language for the rest of
    // the test.
    EXPECT_EQ(saturation_drafts(traffic(12, 12, 0, 20.0f, TrafficCapability::Etw))[0].evidence[1].description,
              "Linkgeschwindigkeit: SuperSpeed (5 Gbit/s); gemessen auf Treiberebene");
    LanguageGuard english(UiLanguage::English);
    for (const auto& c : cases) {
        // 12 of 12 hot windows clear every threshold, so only the tier can change the outcome
        // between the rows.
        const auto drafts = saturation_drafts(traffic(12, 12, 0, 20.0f, c.tier));
        ASSERT_EQ(drafts.size(), 1u);
        EXPECT_EQ(drafts[0].confidence, c.confidence);
        EXPECT_EQ(drafts[0].evidence[0].source, c.source);
        EXPECT_EQ(descriptions(drafts[0]),
                  (Lines{"12 of 12 one-second windows above 80 % of link capacity (SSD)",
                         std::string("Link speed: SuperSpeed (5 Gbit/s); ") + c.english_level}));
    }
}

}  // namespace diag_rules_facts_test_cases
}  // namespace
