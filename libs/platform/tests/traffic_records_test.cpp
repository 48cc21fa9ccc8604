/*
 * Fixes the JSON text of the traffic, telemetry, capability, history and counter records, and the
 * counting of telemetry frames. Many expectations are complete texts, so a renamed key, a changed
 * order or a dropped null fails the test. A shared sample window serves both alone and inside a
 * telemetry frame. The last test checks the words and names of the enumerations by position, which
 * ties them to the declaration order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kalvera_platform/helper_proto.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/capability.hpp"
#include "kalvera_platform/types/history.hpp"
#include "kalvera_platform/types/traffic.hpp"

namespace {
namespace traffic_records_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::types::traffic;
using namespace kalvera_platform::types::capability;
using namespace kalvera_platform::types::history;
using kalvera_platform::helper_proto::EtwStats;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;
using kalvera_platform::quality::Qualified;

// Returns a fresh, fully filled window on each call, so a test can change its copy without
// touching the others.
TrafficMetrics disk_window() {
    TrafficMetrics m;
    m.device_id = "0123456789abcdef";
    m.window_start_ms = 1700000000000;
    // The largest 64-bit count. A double cannot hold it exactly, so it comes out right only if the
    // writer treats it as an integer all the way.
    m.rx_bytes = 18446744073709551615ULL;
    m.tx_bytes = 4096;
    m.utilization_pct = Qualified<float>::with_note(12.5f, DataQuality::Derived, DataSource::Computed,
                                                    "utilization_vs_nominal_link_rate");
    m.quality = DataQuality::Measured;
    m.source = DataSource::IoBlockStorageStatistics;
    m.activity = ActivityLevel::Active;
    m.tier = TrafficCapability::Proxy;
    m.nominal = false;
    return m;
}

TEST(TrafficMetricsJson, CountedWindow) {
    EXPECT_EQ(
        json::to_compact(disk_window()),
        R"({"deviceId":"0123456789abcdef","windowStartMs":1700000000000,)"
        R"("rxBytes":18446744073709551615,"txBytes":4096,)"
        R"("utilizationPct":{"value":12.5,"quality":"derived","source":"computed","note":"utilization_vs_nominal_link_rate"},)"
        R"("quality":"measured","source":"io_block_storage_statistics","activity":"active","tier":"proxy","nominal":false})");
}

TEST(TrafficMetricsJson, UnavailableWindowStillWritesAllTenKeys) {
    // Byte counts, tier and nominal are left at their defaults and still written, as 0, "proxy"
    // and false. The zeros do not mean that nothing was transferred; a reader has to look at the
    // quality to see that nothing was counted.
    TrafficMetrics m;
    m.device_id = "fedcba9876543210";
    m.window_start_ms = 60000;
    m.utilization_pct = Qualified<float>::unavailable(DataSource::Computed, "no_throughput_counter_for_class");
    m.quality = DataQuality::Unavailable;
    m.source = DataSource::CoreAudioNominal;
    m.activity = ActivityLevel::Unknown;
    EXPECT_EQ(
        json::to_compact(m),
        R"({"deviceId":"fedcba9876543210","windowStartMs":60000,"rxBytes":0,"txBytes":0,)"
        R"("utilizationPct":{"value":null,"quality":"unavailable","source":"computed","note":"no_throughput_counter_for_class"},)"
        R"("quality":"unavailable","source":"core_audio_nominal","activity":"unknown","tier":"proxy","nominal":false})");
}

TEST(TrafficMetricsJson, NonFiniteUtilizationIsNullInsideItsObject) {
    // JSON has no form for NaN or the infinities. Only the value turns into null, while quality
    // and source keep what they said before, so null does not always go with "unavailable".
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()}) {
        TrafficMetrics m = disk_window();
        m.utilization_pct.value = bad;
        EXPECT_NE(
            json::to_compact(m).find(R"("utilizationPct":{"value":null,"quality":"derived","source":"computed",)"),
            std::string::npos);
    }
    TrafficMetrics m = disk_window();
    // Widened to a double, 0.1f would print as 0.10000000149011612, so the number has to be
    // formatted as a float.
    m.utilization_pct.value = 0.1f;  // shortest text of the float, not of a double
    EXPECT_NE(json::to_compact(m).find(R"({"value":0.1,)"), std::string::npos);
}

TEST(TelemetryFrameJson, EmptyPowerListAndNoActiveTier) {
    // Empty lists are written as [] and a missing tier as null, so the keys are there even in an
    // idle frame.
    TelemetryFrame f;
    f.seq = 1;
    f.sent_at_ms = 1700000000500;
    EXPECT_EQ(json::to_compact(f), R"({"seq":1,"sentAtMs":1700000000500,"traffic":[],"power":[],"tierActive":null})");

    // The expected text contains the window as written on its own, so this checks only the
    // nesting; the window's form is covered by the tests above.
    f.traffic = {disk_window()};
    f.tier_active = TrafficCapability::Proxy;
    EXPECT_EQ(json::to_compact(f), R"({"seq":1,"sentAtMs":1700000000500,"traffic":[)" +
                                       json::to_compact(disk_window()) + R"(],"power":[],"tierActive":"proxy"})");
}

TEST(TelemetryFrameJson, PowerPairsFollowTheTraffic) {
    TelemetryFrame f;
    f.seq = 7;
    kalvera_platform::types::power::PowerInformation p;
    p.d_state = Qualified<kalvera_platform::types::power::DState>::of(kalvera_platform::types::power::DState::D2,
                                                                      DataQuality::Reported, DataSource::IoRegistryUsb);
    // A pair becomes an array of two, the device id and then the record, and not an object keyed
    // by the id. The list could therefore hold the same id twice.
    f.power.emplace_back("0123456789abcdef", p);
    const std::string text = json::to_compact(f);
    // Only the beginning of the pair and one value inside it are checked, which leaves the rest of
    // the power record free to grow.
    EXPECT_NE(text.find(R"("power":[["0123456789abcdef",{"declaredMaxMa":{)"), std::string::npos);
    EXPECT_NE(text.find(R"("dState":{"value":"d2",)"), std::string::npos);
}

TEST(TelemetryFrame, SequenceStopsAtTheLargestValue) {
    EXPECT_EQ(next_frame_seq(0), 1u);
    EXPECT_EQ(next_frame_seq(41), 42u);
    // At the largest value the count stays put instead of wrapping to 0. Frame numbers thus do not
    // fall back, but from there on they repeat.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(next_frame_seq(max - 1), max);
    EXPECT_EQ(next_frame_seq(max), max);
}

TEST(CaptureCapabilityJson, LocalStateListsThreeTiers) {
    // The tiers are listed as pcap, etw, proxy, the reverse of their declaration order. Only proxy
    // is available here; the others give a reason, and an available tier has null in its place.
    EXPECT_EQ(
        json::to_compact(local_capability_state(TrafficCapability::Proxy, false)),
        R"({"activeTier":"proxy","tiers":[{"tier":"pcap","availability":{"available":false,"reason":"platformUnsupported"}},)"
        R"({"tier":"etw","availability":{"available":false,"reason":"platformUnsupported"}},)"
        R"({"tier":"proxy","availability":{"available":true,"reason":null}}],"perfCountersBroken":false})");
    // Without an active tier the list is still written, and the second argument is passed through
    // to the last key. The full text is added to the message because these checks see only its two
    // ends.
    const std::string idle = json::to_compact(local_capability_state(std::nullopt, true));
    EXPECT_TRUE(idle.starts_with(R"({"activeTier":null,"tiers":[{"tier":"pcap")")) << idle;
    EXPECT_TRUE(idle.ends_with(R"(],"perfCountersBroken":true})")) << idle;
    // A default record means not available, with no reason known.
    EXPECT_EQ(json::to_compact(TrafficAvailability{}), R"({"available":false,"reason":null})");
}

TEST(HistorySourceJson, EntriesAndTheEmptyLocalList) {
    EXPECT_EQ(json::to_compact(std::vector<HistorySourceInfo>{}), "[]");
    // The fields are set by position: kind, available, needs activation, needs elevation, blocker.
    // The three flags share one type, so swapping two of them would still compile.
    const std::vector<HistorySourceInfo> list = {
        {HistorySourceKind::DriverFrameworksLog, false, true, true, CapabilityBlocker::ChannelDisabled},
        {HistorySourceKind::SetupApiLog, true, false, false, std::nullopt},
    };
    EXPECT_EQ(json::to_compact(list),
              R"([{"kind":"driverFrameworksLog","available":false,"requiresActivation":true,"requiresElevation":true,)"
              R"("blocker":"channelDisabled"},)"
              R"({"kind":"setupApiLog","available":true,"requiresActivation":false,"requiresElevation":false,)"
              R"("blocker":null}])");
}

TEST(EtwStatsJson, CountersInOrder) {
    // Different numbers in the first seven fields reveal a counter written under the wrong key,
    // and the last one covers the full 64-bit range.
    const EtwStats s{1, 2, 3, 4, 5, 6, 7, std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(json::to_compact(s),
              R"({"eventsProcessed":1,"eventsLost":2,"buffersLost":3,"parseErrors":4,"unknownSchema":5,)"
              R"("schemaMismatch":6,"channelDrops":7,"uncorrelatedHandles":18446744073709551615})");
}

// Compares an enumeration's table with a list of words and names in declaration order. The type
// has to be given by the caller, since it cannot be deduced from the list.
template <class E>
void expect_words(std::initializer_list<std::pair<std::string_view, std::string_view>> expected) {
    // Stops on a different count before any comparison, so an enumerator added without a matching
    // entry is noticed. It leaves only this function; the caller goes on with the next
    // enumeration.
    ASSERT_EQ(json::enum_words<E>().size(), expected.size()) << json::EnumTable<E>::type_name;
    std::size_t i = 0;
    for (const auto& [word, name] : expected) {
        // Turns the position into the enumerator, which works only while the values run from 0
        // without gaps: position 2 of the traffic tiers is Pcap and must give "pcap".
        const auto value = static_cast<E>(i++);  // declaration order
        EXPECT_EQ(json::json_word(value), word);
        EXPECT_EQ(json::enumerator_name(value), name);
    }
}

TEST(TrafficEnumerations, WordsNamesAndOrder) {
    // A new enumerator must be entered at the place where it is declared; one put in the middle
    // shifts those behind it, and their checks fail too.
    expect_words<ActivityLevel>({{"unknown", "Unknown"}, {"idle", "Idle"}, {"active", "Active"}});
    expect_words<TrafficCapability>({{"proxy", "Proxy"}, {"etw", "Etw"}, {"pcap", "Pcap"}});
    expect_words<CapabilityBlocker>({{"elevationRequired", "ElevationRequired"},
                                     {"elevationDenied", "ElevationDenied"},
                                     {"driverNotInstalled", "DriverNotInstalled"},
                                     {"osTooOld", "OsTooOld"},
                                     {"groupMembershipMissing", "GroupMembershipMissing"},
                                     {"sessionLimitReached", "SessionLimitReached"},
                                     {"notSupportedByHardware", "NotSupportedByHardware"},
                                     {"channelDisabled", "ChannelDisabled"},
                                     {"platformUnsupported", "PlatformUnsupported"}});
    expect_words<HistorySourceKind>({{"devPkeyTimestamps", "DevPkeyTimestamps"},
                                     {"kernelPnpEventLog", "KernelPnpEventLog"},
                                     {"registryEnum", "RegistryEnum"},
                                     {"driverFrameworksLog", "DriverFrameworksLog"},
                                     {"setupApiLog", "SetupApiLog"}});
}

}  // namespace traffic_records_test_cases
}  // namespace
