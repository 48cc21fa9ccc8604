/*
 * Pins the JSON form of endpoints, interfaces, configurations, device descriptors and read notes,
 * and the small functions that decode or compose their bytes. Most records are filled by hand and
 * compared as exact compact text, which fixes key order as well as content. The device descriptor
 * also goes the other way, from its fields back to the eighteen raw bytes. The raw descriptor set
 * has no JSON check here, just copying and equality.
 */
#include "kalvera_platform/types/descriptor.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "kalvera_platform/json/tree.hpp"

namespace {
namespace descriptor_records_test_cases {

namespace json = kalvera_platform::json;
namespace q = kalvera_platform::quality;
using namespace kalvera_platform::types::descriptor;

TEST(DescriptorRecords, EndpointForms) {
    // Bit 7 of the address gives the direction, so 0x81 is "in" and is still written whole as 129.
    // An endpoint without burst information writes null, which stays distinct from a number.
    const UsbEndpoint interrupt_in{0x81,        direction_of_address(0x81), transfer_type_of_attributes(0x03), 8, 10,
                                   std::nullopt};
    EXPECT_EQ(json::to_compact(interrupt_in),
              R"({"address":129,"direction":"in","transferType":"interrupt","maxPacketSize":8,"bInterval":10,)"
              R"("maxBurst":null})");
    const UsbEndpoint bulk_out{0x01, direction_of_address(0x01), transfer_type_of_attributes(0x02), 1024, 0, 15};
    EXPECT_EQ(json::to_compact(bulk_out),
              R"({"address":1,"direction":"out","transferType":"bulk","maxPacketSize":1024,"bInterval":0,)"
              R"("maxBurst":15})");

    // The transfer type is the two low bits; higher bits (sync, usage) do not matter.
    struct Case {
        std::uint8_t attributes;
        TransferType type;
        const char* word;
    };
    // Worked through: 0x0D is binary 1101, whose low bits 01 mean isochronous, and 0x13 is 10011,
    // whose low bits 11 mean interrupt. Comparing the whole byte would match neither.
    const Case cases[] = {{0x00, TransferType::Control, "\"control\""},
                          {0x0D, TransferType::Isochronous, "\"isochronous\""},
                          {0x02, TransferType::Bulk, "\"bulk\""},
                          {0x13, TransferType::Interrupt, "\"interrupt\""}};
    for (const auto& c : cases) {
        EXPECT_EQ(transfer_type_of_attributes(c.attributes), c.type);
        EXPECT_EQ(json::to_compact(c.type), c.word);
    }
    // 0x80 and 0x7F are the values on either side of the direction bit.
    EXPECT_EQ(direction_of_address(0x80), EndpointDirection::In);
    EXPECT_EQ(direction_of_address(0x7F), EndpointDirection::Out);
    EXPECT_EQ(json::enumerator_name(TransferType::Isochronous), "Isochronous");
}

TEST(DescriptorRecords, ConfigurationWithInterfaces) {
    // isSelfPowered is not set here and is expected as false, so the test also pins that default.
    ConfigurationInfo config;
    config.b_configuration_value = 1;
    config.supports_remote_wakeup = true;
    // The raw byte counts units of 2 mA, so 250 matches the 500 mA below. Both are stored by hand;
    // writing the JSON does not convert one into the other.
    config.b_max_power_raw = 250;
    config.max_power_ma = q::Qualified<std::uint32_t>::with_note(
        500, q::DataQuality::Reported, q::DataSource::ConfigDescriptor, "declared_not_measured");
    UsbInterface hid{0, 0, {3, 1, 1}, std::nullopt, {}};
    hid.endpoints.push_back({0x81, EndpointDirection::In, TransferType::Interrupt, 8, 10, std::nullopt});
    config.interfaces.push_back(hid);
    // The quotes in the name have to come out escaped, and an interface without endpoints writes
    // an empty list.
    config.interfaces.push_back({1, 1, {1, 2, 0}, "Audio \"Out\"", {}});
    config.raw = {9, 2, 59, 0};
    EXPECT_EQ(json::to_compact(config),
              R"({"bConfigurationValue":1,"isSelfPowered":false,"supportsRemoteWakeup":true,"bMaxPowerRaw":250,)"
              R"("maxPowerMa":{"value":500,"quality":"reported","source":"config_descriptor",)"
              R"("note":"declared_not_measured"},"interfaces":[{"bInterfaceNumber":0,"bAlternateSetting":0,)"
              R"("classTriple":[3,1,1],"interfaceName":null,"endpoints":[{"address":129,"direction":"in",)"
              R"("transferType":"interrupt","maxPacketSize":8,"bInterval":10,"maxBurst":null}]},)"
              R"({"bInterfaceNumber":1,"bAlternateSetting":1,"classTriple":[1,2,0],"interfaceName":"Audio \"Out\"",)"
              R"("endpoints":[]}],"raw":[9,2,59,0]})");
    // Compares just the first 40 characters: in the tree bMaxPowerRaw moves up to second place,
    // while the compact form has it fourth.
    EXPECT_EQ(json::to_tree(config).dump().substr(0, 40), R"({"bConfigurationValue":1,"bMaxPowerRaw":)");
}

TEST(DescriptorRecords, DeviceDescriptorComposedRaw) {
    // Nothing reported: eighteen bytes, 18 and 1, then zeros.
    DeviceDescriptorInfo zeros;
    // The composed bytes are stored back into the same record. The length 18 and the type 1 are
    // constants, present even when all fields are zero.
    zeros.raw = compose_raw(zeros);
    EXPECT_EQ(zeros.raw, (std::vector<std::uint8_t>{18, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(json::to_compact(zeros),
              R"({"bcdUsb":0,"bDeviceClass":0,"bDeviceSubClass":0,"bDeviceProtocol":0,"bMaxPacketSize0":0,)"
              R"("idVendor":0,"idProduct":0,"bcdDevice":0,"iManufacturer":0,"iProduct":0,"iSerialNumber":0,)"
              R"("bNumConfigurations":0,"raw":[18,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");

    // Two-byte fields are written low byte first: 0x0320 becomes 0x20, 0x03 and 0x085E becomes
    // 0x5E, 0x08. The raw member is empty here, so the bytes must come from the separate fields.
    const DeviceDescriptorInfo info{0x0320, 0xEF, 0x02, 0x01, 9, 0x046D, 0x085E, 0x0317, 1, 2, 3, 1, {}};
    EXPECT_EQ(compose_raw(info), (std::vector<std::uint8_t>{18, 1, 0x20, 0x03, 0xEF, 0x02, 0x01, 9, 0x6D, 0x04, 0x5E,
                                                            0x08, 0x17, 0x03, 1, 2, 3, 1}));
}

TEST(DescriptorRecords, ReadNotes) {
    const std::vector<DescriptorReadNote> notes{
        {DescriptorKind::Device, "Gerät nicht erreichbar"},
        {DescriptorKind::Configuration, "c"},
        {DescriptorKind::Bos, "b"},
        {DescriptorKind::String, "s"},
        {DescriptorKind::HidReport, "h"},
    };
    EXPECT_EQ(json::to_compact(notes),
              R"([{"kind":"device","message":"Gerät nicht erreichbar"},{"kind":"configuration","message":"c"},)"
              R"({"kind":"bos","message":"b"},{"kind":"string","message":"s"},{"kind":"hidReport","message":"h"}])");
    EXPECT_EQ(json::enumerator_name(DescriptorKind::HidReport), "HidReport");
}

TEST(DescriptorRecords, RawDescriptorsCopyWhole) {
    RawDescriptors raw;
    raw.device = {18, 1};
    raw.configurations = {{9, 2}, {9, 2, 0}};
    raw.bos = std::vector<std::uint8_t>{5, 15};
    raw.language_ids = {0x0409};
    raw.strings = {{0, 0, {4, 3, 9, 4}}, {1, 0x0409, {4, 3, 'A', 0}}};
    raw.notes = {{DescriptorKind::String, "x"}};
    // The copy must own its nested lists: after a byte is added to one of its strings the two
    // differ, so the original was not changed with it. It also shows that equality looks into the
    // string data.
    auto copy = raw;
    EXPECT_EQ(copy, raw);
    copy.strings[1].data.push_back(0);
    EXPECT_NE(copy, raw);
}

}  // namespace descriptor_records_test_cases
}  // namespace
