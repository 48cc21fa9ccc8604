/*
 * Pins the JSON form of the BOS records. Each test fills records by hand, without a device, and
 * compares the compact text character by character, so key names, key order, null handling and
 * enum words all count as a fixed format. The sorted value tree is checked against the same data,
 * which shows that both output paths agree on content and differ in key order.
 */
#include "kalvera_platform/types/bos.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kalvera_platform/json/tree.hpp"

namespace {
namespace bos_records_test_cases {

namespace json = kalvera_platform::json;
namespace q = kalvera_platform::quality;
using namespace kalvera_platform::types::bos;

// Builds the expected form of a number the device merely declares: quality Reported, source
// BosPdConsumerPort and a fixed note. The full-summary test uses it for three of the four consumer
// values.
q::Qualified<std::uint32_t> declared(std::uint32_t v) {
    return q::Qualified<std::uint32_t>::with_note(v, q::DataQuality::Reported, q::DataSource::BosPdConsumerPort,
                                                  "declared_not_measured");
}

TEST(BosRecords, EmptySummaryWritesEveryKey) {
    // Absent optionals are written as null and an empty raw list as [], so a reader can rely on
    // the keys being present.
    EXPECT_EQ(json::to_compact(BosInfo{}),
              R"({"usb2LpmCapable":null,"ssSpeedsSupported":null,"sspMaxLaneSpeedGbps":null,)"
              R"("sspMaxLaneCount":null,"pd":null,"pdConsumer":null,"billboard":null,"raw":[]})");
    // A preferred mode of 0 is an ordinary index and is written as 0, unlike the missing
    // vconnPower, which becomes null.
    EXPECT_EQ(json::to_compact(BillboardInfo{2, 0, std::nullopt, {}}),
              R"({"numberOfAlternateModes":2,"preferredAlternateMode":0,"vconnPower":null,"modes":[]})");
}

TEST(BosRecords, FullSummary) {
    BosInfo bos;
    bos.usb2_lpm_capable = true;
    // JSON numbers are decimal: 0x0E is expected as 14 below, and the attributes 0x0000'0046 as
    // 70.
    bos.ss_speeds_supported = 0x0E;
    bos.ssp_max_lane_speed_gbps = 10;
    bos.ssp_max_lane_count = 2;
    bos.pd = BosPdCapability{0x0000'0046};
    // A peak power too large for 32 bits is left out; the others stay.
    bos.pd_consumer = BosPdConsumer{
        declared(5000), declared(20000), declared(60000),
        q::Qualified<std::uint32_t>::with_note(std::nullopt, q::DataQuality::Unavailable,
                                               q::DataSource::BosPdConsumerPort, "declared_value_implausible")};
    // The raw word and the decoded milliwatts travel together: 0x8003 is written as 32771 beside
    // 1500. The record stores both as given and does not derive one from the other here.
    bos.billboard = BillboardInfo{2, 1, VconnPower{0x8003, 1500}, {}};
    bos.billboard->modes.push_back({0xFF01, 0, "DisplayPort", AltModeState::AttemptedFailed});
    // A mode without a known name keeps its svidName key with null. 0x1234 appears as 4660.
    bos.billboard->modes.push_back({0x1234, 3, std::nullopt, AltModeState::Reserved});
    bos.raw = {5, 15, 12, 0, 1};
    EXPECT_EQ(json::to_compact(bos),
              R"({"usb2LpmCapable":true,"ssSpeedsSupported":14,"sspMaxLaneSpeedGbps":10,"sspMaxLaneCount":2,)"
              R"("pd":{"bmAttributes":70},"pdConsumer":{)"
              R"("minVoltageMv":{"value":5000,"quality":"reported","source":"bos_pd_consumer_port",)"
              R"("note":"declared_not_measured"},)"
              R"("maxVoltageMv":{"value":20000,"quality":"reported","source":"bos_pd_consumer_port",)"
              R"("note":"declared_not_measured"},)"
              R"("maxOperatingPowerMw":{"value":60000,"quality":"reported","source":"bos_pd_consumer_port",)"
              R"("note":"declared_not_measured"},)"
              R"("peakOperatingPowerMw":{"value":null,"quality":"unavailable","source":"bos_pd_consumer_port",)"
              R"("note":"declared_value_implausible"}},)"
              R"("billboard":{"numberOfAlternateModes":2,"preferredAlternateMode":1,)"
              R"("vconnPower":{"raw":32771,"milliwatts":1500},"modes":[)"
              R"({"svid":65281,"alternateModeIndex":0,"svidName":"DisplayPort","state":"attempted_failed"},)"
              R"({"svid":4660,"alternateModeIndex":3,"svidName":null,"state":"reserved"}]},"raw":[5,15,12,0,1]})");

    // The value tree holds the same facts with sorted keys.
    const auto tree = json::to_tree(bos);
    // Sorting applies at each level: "modes" moves ahead of "numberOfAlternateModes", and
    // "milliwatts" ahead of "raw" inside vconnPower.
    EXPECT_EQ(tree.at("billboard").dump(),
              R"({"modes":[{"alternateModeIndex":0,"state":"attempted_failed","svid":65281,"svidName":"DisplayPort"},)"
              R"({"alternateModeIndex":3,"state":"reserved","svid":4660,"svidName":null}],"numberOfAlternateModes":2,)"
              R"("preferredAlternateMode":1,"vconnPower":{"milliwatts":1500,"raw":32771}})");

    EXPECT_EQ(json::to_compact(VconnPower{7, std::nullopt}), R"({"raw":7,"milliwatts":null})");
}

TEST(BosRecords, AltModeStateWords) {
    const std::vector<AltModeState> all{AltModeState::NotAttempted, AltModeState::AttemptedFailed,
                                        AltModeState::Configured, AltModeState::Reserved};
    EXPECT_EQ(json::to_compact(all), R"(["not_attempted","attempted_failed","configured","reserved"])");
    EXPECT_EQ(json::enumerator_name(AltModeState::AttemptedFailed), "AttemptedFailed");
    // The numeric values must run 0, 1, 2, 3 in this order, so reordering the enumerators fails
    // here even if the words stay right.
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(all[i]), i);
}

}  // namespace bos_records_test_cases
}  // namespace
