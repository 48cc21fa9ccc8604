/*
 * Pins the exact JSON text of an import result and the sentence given where no import is
 * available. The result is an array of two elements, the summary object and the list of devices.
 * Whole strings are compared, so the names and order of the keys and the absence of spaces are
 * part of what is checked.
 */
#include <gtest/gtest.h>

#include "kalvera_core/history/import_summary.hpp"

namespace {
namespace history_import_test_cases {

using namespace kalvera_core::history;
using kalvera_i18n::UiLanguage;

TEST(HistoryImport, ResultIsASummaryAndTheDeviceList) {
    EXPECT_EQ(import_result_text({ImportSummary{}, {}}),
              R"([{"observations":0,"devices":0,"withStableId":0,"spans":0,"withoutDuration":0},[]])");

    // The numeric ids come out in decimal: 0x0781 as 1921 and 0x5581 as 21889. The instance id
    // holds single backslashes, which JSON doubles, and a negative time passes through unchanged.
    ImportedDevice known{
        "00112233aabbccdd",
        "USB\\VID_0781&PID_5581\\123",
        0x0781,
        0x5581,
        "Ultra",
        1'600'000'000'000,
        1'700'000'000'000,
        -5,
        {{1'700'000'000'000, 1'700'000'060'000, ObservationOrigin::ImportEventlog}, {1, 2, ObservationOrigin::Live}},
        ObservationOrigin::ImportDevpkey};
    // Fields without a value are written as null and not left out, and the origin of a default
    // device is "live".
    ImportedDevice unknown;
    unknown.spans.push_back({10, 20, ObservationOrigin::ImportDevpkey});
    EXPECT_EQ(import_result_text({ImportSummary{7, 2, 1, 3, 4}, {known, unknown}}),
              R"([{"observations":7,"devices":2,"withStableId":1,"spans":3,"withoutDuration":4},)"
              R"([{"stableId":"00112233aabbccdd","instanceId":"USB\\VID_0781&PID_5581\\123","vid":1921,"pid":21889,)"
              R"("displayName":"Ultra","firstInstallMs":1600000000000,"lastArrivalMs":1700000000000,)"
              R"("lastRemovalMs":-5,"spans":[{"connectedAtMs":1700000000000,"disconnectedAtMs":1700000060000,)"
              R"("origin":"importEventlog"},{"connectedAtMs":1,"disconnectedAtMs":2,"origin":"live"}],)"
              R"("origin":"importDevpkey"},{"stableId":null,"instanceId":null,"vid":null,"pid":null,)"
              R"("displayName":null,"firstInstallMs":null,"lastArrivalMs":null,"lastRemovalMs":null,)"
              R"("spans":[{"connectedAtMs":10,"disconnectedAtMs":20,"origin":"importDevpkey"}],"origin":"live"}]])");
}

TEST(HistoryImport, NotAvailableSentence) {
    EXPECT_EQ(import_not_available_text(UiLanguage::German), "Den Historienimport gibt es auf diesem System nicht.");
    EXPECT_EQ(import_not_available_text(UiLanguage::English), "History import is not available on this system.");
}

}  // namespace history_import_test_cases
}  // namespace
