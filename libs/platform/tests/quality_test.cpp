/*
 * Pins how a qualified value is written, how qualities are ranked and how their words are read
 * back. The writing tests compare literal text, and the reading test runs through the same word
 * tables the enumerations publish, so a new word is covered without a new case.
 */
#include "kalvera_platform/quality.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree.hpp"

namespace {
namespace quality_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::quality;

TEST(Qualified, AlwaysWritesFourKeys) {
    const auto battery = Qualified<std::uint32_t>::unavailable(DataSource::IoRegistryBattery, "no_battery_present");
    EXPECT_EQ(json::to_compact(battery),
              R"({"value":null,"quality":"unavailable","source":"io_registry_battery","note":"no_battery_present"})");
    // JSON has no notation for NaN, so the value is written as null. The quality stays derived,
    // which means a null value alone does not imply unavailable.
    Qualified<float> nan{std::numeric_limits<float>::quiet_NaN(), DataQuality::Derived, DataSource::Computed, "x"};
    EXPECT_EQ(json::to_compact(nan), R"({"value":null,"quality":"derived","source":"computed","note":"x"})");
    Qualified<std::vector<std::uint32_t>> pdos{std::vector<std::uint32_t>{1, 2}, DataQuality::Reported,
                                               DataSource::IoPortPowerSource, std::nullopt};
    EXPECT_EQ(json::to_compact(pdos),
              R"({"value":[1,2],"quality":"reported","source":"io_port_power_source","note":null})");
    EXPECT_EQ(json::to_tree(pdos).dump(),
              R"({"note":null,"quality":"reported","source":"io_port_power_source","value":[1,2]})");
}

// Weaker qualities compare greater, and weakest() returns the weaker one whichever side it is
// passed on: the weaker argument is second in the first call and first in the other.
TEST(Qualified, QualitiesRankAndAggregateToTheWeakest) {
    EXPECT_LT(DataQuality::Measured, DataQuality::Unavailable);
    EXPECT_EQ(weakest(DataQuality::Reported, DataQuality::Estimated), DataQuality::Estimated);
    EXPECT_EQ(weakest(DataQuality::Derived, DataQuality::Measured), DataQuality::Derived);
}

TEST(Qualified, EveryWordReadsBack) {
    for (const auto& w : json::enum_words<DataSource>()) {
        // On a failed read, value() throws and the test fails.
        EXPECT_EQ(json::read_word<DataSource>(nlohmann::json(std::string(w.json))).value(), w.value);
    }
    for (const auto& w : json::enum_words<DataQuality>()) {
        EXPECT_EQ(json::read_word<DataQuality>(nlohmann::json(std::string(w.json))).value(), w.value);
    }
    // A fixed count, so adding or removing a source requires changing this number too.
    EXPECT_EQ(json::enum_words<DataSource>().size(), 35u);
    for (const char* bad : {"Measured", "", "io-registry-usb", "Io_registry_usb"}) {
        EXPECT_FALSE(json::read_word<DataSource>(nlohmann::json(bad)).has_value()) << bad;
        EXPECT_FALSE(json::read_word<DataQuality>(nlohmann::json(bad)).has_value()) << bad;
    }
    // A number is refused even where it would match an enumerator's position.
    EXPECT_FALSE(json::read_word<DataQuality>(nlohmann::json(0)).has_value());
}

}  // namespace quality_test_cases
}  // namespace
