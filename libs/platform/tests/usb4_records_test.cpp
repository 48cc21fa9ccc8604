/*
 * Builds USB4 records in memory, serialises them with `json::to_compact` and compares the result
 * with the exact expected text, so key names, key order, null handling and number formatting are
 * all fixed at once. Two helper functions supply a nearly empty router and a filled port, which
 * the larger cases reuse and extend. The later tests walk tables of single values and also check
 * their `enumerator_name` text. The tests share no mutable state and can run in any order.
 */
#include "kalvera_platform/types/usb4.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {
namespace usb4_records_test_cases {

namespace json = kalvera_platform::json;
using namespace kalvera_platform::types::usb4;
using kalvera_platform::quality::DataQuality;
using kalvera_platform::quality::DataSource;

// Leaves the identity fields, ports and adapters at their defaults. Two tests start from this
// router, so a value changed here has to change in both expected texts.
Usb4Router anonymous_router() {
    Usb4Router r;
    r.domain_id = 0;
    r.topology_id = {1, 0, 3};
    return r;
}

Usb4Port bonded_port() {
    Usb4Port p;
    p.is_dfp = true;
    p.lane0_adapter_number = 1;
    p.lane1_adapter_number = 2;
    p.supported_speeds = {Usb4LinkSpeed::gen2(), Usb4LinkSpeed::gen3()};
    p.current_speed = Usb4LinkSpeed::gen3();
    p.negotiated_width = Usb4LinkWidth::dual();
    // The target speed differs from the current one, so a writer that mixed up the two fields
    // would fail the comparison.
    p.target_speed = Usb4LinkSpeed::unknown(9);
    p.lane_bonded = true;
    p.tbt3_compatible_mode = false;
    p.downstream_topology_id = std::vector<std::uint8_t>{1, 2};
    return p;
}

TEST(Usb4Json, EmptySnapshot) {
    // Only three fields are set below; the empty list, false, 0 and empty note in the expected
    // text come from the record's defaults.
    Usb4DomainSnapshot s;
    s.taken_at_ms = 1700000000000;
    s.quality = DataQuality::Unavailable;
    s.source = DataSource::Usb4TraceLogging;
    EXPECT_EQ(json::to_compact(s),
              R"({"takenAtMs":1700000000000,"domains":[],"rundownComplete":false,"unknownEvents":0,)"
              R"("quality":"unavailable","source":"usb4_trace_logging","note":""})");
}

TEST(Usb4Json, RouterWithoutIdentityStillWritesItsLists) {
    // Unset identity values stay in the output as null, while empty lists are written as [], so
    // the set of keys does not depend on what is known.
    EXPECT_EQ(json::to_compact(anonymous_router()),
              R"({"domainId":0,"topologyId":[1,0,3],"deviceInstancePath":null,"vendorId":null,"productId":null,)"
              R"("vendorName":null,"modelName":null,"uuid":null,"firmwareVersion":null,"ports":[],"adapters":[]})");
}

TEST(Usb4Json, FullFabric) {
    Usb4Router router = anonymous_router();
    router.device_instance_path = "USB4\\ROUTER\\1";
    // Numeric ids come out in decimal: 0x8087 is 32903, and 0x0B26 below is 2854.
    router.vendor_id = 0x8087;
    router.product_id = 0x0B26;
    router.vendor_name = "Intel";
    router.model_name = "Dock \"X\"";
    // The largest 64-bit value must keep every digit; passing it through a double would round it.
    router.uuid = std::numeric_limits<std::uint64_t>::max();
    router.firmware_version = 0x00330000;
    // Lane numbers, flags, speed list and downstream topology keep their defaults, giving 0,
    // false, [] and null beside the filled port.
    Usb4Port bare;
    bare.current_speed = Usb4LinkSpeed::gen4();
    // A raw value of 0 must still be written as "raw":0, not dropped as if it were absent.
    bare.negotiated_width = Usb4LinkWidth::unknown(0);
    bare.target_speed = Usb4LinkSpeed::gen4();
    router.ports = {bonded_port(), bare};
    // These initialisers are positional, so their order must follow the member order. The raw
    // types appear in decimal: 0x000E0101 becomes 917761 and 0x00200101 becomes 2097409.
    router.adapters = {
        {Usb4AdapterKind::DisplayPort, 5, 0x000E0101, true, false, 20, 4, std::nullopt},
        {Usb4AdapterKind::Usb3, 7, 0x00200101, std::nullopt, true, std::nullopt, std::nullopt, 2},
    };
    // The domain is 3 but its router still says 0: each record writes its own id, and none is
    // taken from the parent. The router is copied here, so later changes to it would not reach the
    // snapshot.
    Usb4Domain domain{3, {router}, {{3, 1, "aa-bb", std::nullopt, 65535}}};
    // 4294967295 is the unsigned 32-bit maximum; a signed 32-bit conversion would print -1.
    Usb4DomainSnapshot s{42,       {domain}, true, 4294967295u, DataQuality::Reported, DataSource::Usb4TraceLogging,
                         "rundown"};

    EXPECT_EQ(
        json::to_compact(s),
        R"({"takenAtMs":42,"domains":[{"domainId":3,"routers":[{"domainId":0,"topologyId":[1,0,3],)"
        R"("deviceInstancePath":"USB4\\ROUTER\\1","vendorId":32903,"productId":2854,"vendorName":"Intel",)"
        R"("modelName":"Dock \"X\"","uuid":18446744073709551615,"firmwareVersion":3342336,)"
        R"("ports":[{"isDfp":true,"lane0AdapterNumber":1,"lane1AdapterNumber":2,)"
        R"("supportedSpeeds":[{"kind":"gen2"},{"kind":"gen3"}],"currentSpeed":{"kind":"gen3"},)"
        R"("negotiatedWidth":{"kind":"dual"},"targetSpeed":{"kind":"unknown","raw":9},)"
        R"("laneBonded":true,"tbt3CompatibleMode":false,"downstreamTopologyId":[1,2]},)"
        R"({"isDfp":false,"lane0AdapterNumber":0,"lane1AdapterNumber":0,"supportedSpeeds":[],)"
        R"("currentSpeed":{"kind":"gen4"},"negotiatedWidth":{"kind":"unknown","raw":0},"targetSpeed":{"kind":"gen4"},)"
        R"("laneBonded":false,"tbt3CompatibleMode":false,"downstreamTopologyId":null}],)"
        R"("adapters":[{"kind":"displayPort","adapterNumber":5,"adapterTypeRaw":917761,"isTunneled":true,)"
        R"("isDownstream":false,"dpMaxLinkRate":20,"dpMaxLinkCount":4,"usb3ActualLinkRate":null},)"
        R"({"kind":"usb3","adapterNumber":7,"adapterTypeRaw":2097409,"isTunneled":null,"isDownstream":true,)"
        R"("dpMaxLinkRate":null,"dpMaxLinkCount":null,"usb3ActualLinkRate":2}]}],)"
        R"("peers":[{"domainId":3,"lane0AdapterNumber":1,"localDomainUuid":"aa-bb","remoteDomainUuid":null,)"
        R"("maxHopId":65535}]}],"rundownComplete":true,"unknownEvents":4294967295,)"
        R"("quality":"reported","source":"usb4_trace_logging","note":"rundown"})");
}

TEST(Usb4Json, TaggedValuesWriteTheTagFirst) {
    struct SpeedCase {
        Usb4LinkSpeed speed;
        const char* text;
        std::string_view name;
    };
    // Unknown speeds are tried at 0 and 255, both ends of a byte. The raw number appears only in
    // the JSON; the name is "Unknown" for both.
    const SpeedCase speeds[] = {
        {Usb4LinkSpeed::gen2(), R"({"kind":"gen2"})", "Gen2"},
        {Usb4LinkSpeed::gen3(), R"({"kind":"gen3"})", "Gen3"},
        {Usb4LinkSpeed::gen4(), R"({"kind":"gen4"})", "Gen4"},
        {Usb4LinkSpeed::unknown(255), R"({"kind":"unknown","raw":255})", "Unknown"},
        {Usb4LinkSpeed::unknown(0), R"({"kind":"unknown","raw":0})", "Unknown"},
    };
    for (const auto& c : speeds) {
        EXPECT_EQ(json::to_compact(c.speed), c.text);
        EXPECT_EQ(enumerator_name(c.speed), c.name);
    }

    struct WidthCase {
        Usb4LinkWidth width;
        const char* text;
        std::string_view name;
    };
    const WidthCase widths[] = {
        {Usb4LinkWidth::single(), R"({"kind":"single"})", "Single"},
        {Usb4LinkWidth::dual(), R"({"kind":"dual"})", "Dual"},
        {Usb4LinkWidth::unknown(3), R"({"kind":"unknown","raw":3})", "Unknown"},
    };
    for (const auto& c : widths) {
        EXPECT_EQ(json::to_compact(c.width), c.text);
        EXPECT_EQ(enumerator_name(c.width), c.name);
    }

    struct AvailabilityCase {
        Usb4Availability value;
        const char* text;
        std::string_view name;
    };
    // Availability is an object too, but its tag key is "state" instead of "kind".
    const AvailabilityCase availability[] = {
        {Usb4Availability::Available, R"({"state":"available"})", "Available"},
        {Usb4Availability::NoUsb4Hardware, R"({"state":"noUsb4Hardware"})", "NoUsb4Hardware"},
        {Usb4Availability::FeatureFlagOff, R"({"state":"featureFlagOff"})", "FeatureFlagOff"},
        {Usb4Availability::NotImplemented, R"({"state":"notImplemented"})", "NotImplemented"},
    };
    for (const auto& c : availability) {
        EXPECT_EQ(json::to_compact(c.value), c.text);
        EXPECT_EQ(enumerator_name(c.value), c.name);
    }
}

TEST(Usb4Json, AdapterKindWords) {
    // Adapter kinds are written as bare JSON strings, so the expected text includes the quotation
    // marks.
    const std::pair<Usb4AdapterKind, std::string_view> kinds[] = {{Usb4AdapterKind::Pcie, "\"pcie\""},
                                                                  {Usb4AdapterKind::DisplayPort, "\"displayPort\""},
                                                                  {Usb4AdapterKind::Usb3, "\"usb3\""},
                                                                  {Usb4AdapterKind::Other, "\"other\""}};
    for (const auto& [kind, text] : kinds) EXPECT_EQ(json::to_compact(kind), text);
    // The enumerator name keeps its capital D, unlike the JSON word "displayPort".
    EXPECT_EQ(json::enumerator_name(Usb4AdapterKind::DisplayPort), "DisplayPort");
}

}  // namespace usb4_records_test_cases
}  // namespace
