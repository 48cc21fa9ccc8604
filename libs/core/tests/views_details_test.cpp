/*
 * Checks the detail view of one device, built from three inputs: the device record, its port and
 * the raw descriptor bytes. Each block of bytes is parsed on its own, so a damaged one leaves an
 * error text beside its raw bytes and the others still come through. Where the bytes say nothing,
 * the record fills in. Texts follow the UI language in force while the view is built, so a
 * LanguageScope must be alive before build() is called. The last tests cover string roles,
 * declared power and the order of the JSON keys.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_core/enrich.hpp"
#include "kalvera_descriptors/descriptors.hpp"
#include "views_snapshot.hpp"

namespace {
namespace views_details_test_cases {

using namespace views_test;
using namespace kalvera_core::enrich;
using kalvera_i18n::UiLanguage;
using Bytes = std::vector<std::uint8_t>;
using Role = StringRole;

// Vendor 0x05AC, product 0x024F, bcdUSB 0x0201, strings 1, 2 and 3, one configuration.
const Bytes kDevice = {0x12, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00, 0x40, 0xAC,
                       0x05, 0x4F, 0x02, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};

// Configuration 1 ("iConfiguration" 4, bMaxPower 50): HID interface 0 with two
// alternates; the first carries two HID class descriptors, the second one; a
// vendor interface 1 without any ("iInterface" 5 and 6).
const Bytes kConfiguration = {
    0x09, 0x02, 0x3F, 0x00, 0x02, 0x01, 0x04, 0xA0, 0x32,  // configuration, 63 bytes
    0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x01, 0x05,  // interface 0 alt 0, HID keyboard
    0x09, 0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x3F, 0x00,  // HID, report length 63
    0x06, 0x21, 0x11, 0x01, 0x00, 0x00,                    // a second (short) HID descriptor
    0x07, 0x05, 0x81, 0x03, 0x08, 0x00, 0x0A,              // endpoint 0x81
    0x09, 0x04, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x05,  // interface 0 alt 1
    0x05, 0x21, 0x11, 0x01, 0x00,                          // HID descriptor too short to decode
    0x09, 0x04, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x06,  // interface 1, vendor
};

// Builds a length byte, type 0x03 and the text as UTF-16 with the low byte first. "Keys" gives 2 +
// 2 * 4 = 10 bytes. The length must fit in one byte, so the text may have at most 126 units.
Bytes string_descriptor(std::u16string_view text) {
    Bytes out = {static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// BOS: a PD consumer port (5–20 V, 15 W) and a billboard whose DisplayPort mode failed.
Bytes bos_bytes() {
    Bytes consumer = {24,   0x10, 0x08, 0x00, 0x02, 0x00, 0x64, 0x00, 0x90, 0x01, 0x00, 0x00,
                      0xDC, 0x05, 0x00, 0x00, 0xDC, 0x05, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    Bytes billboard(48, 0x00);
    billboard[0] = 48;
    billboard[1] = 0x10;
    billboard[2] = 0x0D;
    billboard[4] = 1;     // one alternate mode
    billboard[8] = 0x02;  // mode 0: attempted, failed
    billboard[40] = 0x10;
    billboard[41] = 0x01;
    billboard[44] = 0x01;  // SVID 0xFF01
    billboard[45] = 0xFF;
    // The header of five bytes: its two length bytes are still zero, and the last one announces
    // the two capabilities that follow.
    Bytes out = {0x05, 0x0F, 0x00, 0x00, 0x02};
    out.insert(out.end(), consumer.begin(), consumer.end());
    out.insert(out.end(), billboard.begin(), billboard.end());
    // Can be filled in only once both blocks are attached: 5 + 24 + 48 = 77 bytes. The sum fits in
    // the low byte, so the high one stays 0.
    out[2] = static_cast<std::uint8_t>(out.size());
    return out;
}

// A consistent device whose record, port and bytes a test can spoil one by one. build() reads the
// current state each time, so a test may change a field and build again.
struct Fixture {
    dev::UsbDevice device =
        views_test::device("0123456789abcdef", 0x05AC, 0x024F, dev::Speed::FullSpeed, dev::DeviceCategory::Keyboard);
    topo::UsbPort port;
    desc::RawDescriptors raw;

    Fixture() {
        device.product = "Magic Keyboard";
        // Deliberately not the name in the string descriptor, so the tests can tell which source
        // was used.
        device.manufacturer = "Record Maker";
        // Equals the configuration value in kConfiguration, which makes that configuration the
        // active one.
        device.current_configuration_value = 1;
        device.device_address = 7;
        device.instance_id = "IOUSB:00240000:05ac:024f";
        port.number = 4;
        port.port_key = at("C", {2, 4});
        port.status = dev::ConnectionStatus::DeviceConnected;
        port.is_type_c = true;
        port.companion = at("C", {2, 8});
        raw.device = kDevice;
        raw.configurations = {kConfiguration};
        raw.bos = bos_bytes();
        raw.language_ids = {0x0409, 0x0407};
        // Each entry is index, language and raw bytes. Index 2 comes in two languages; 4 and 6 are
        // named by the configuration but have no entry; 9 is named by no descriptor.
        raw.strings = {
            {0, 0, {0x06, 0x03, 0x09, 0x04, 0x07, 0x04}},
            {1, 0x0409, string_descriptor(u"Apple Inc.")},
            {2, 0x0409, string_descriptor(u"Magic Keyboard")},
            {2, 0x0407, string_descriptor(u"Magic Tastatur")},
            {3, 0x0409, string_descriptor(u"F0T123")},
            {5, 0x0409, string_descriptor(u"Keys")},
            {9, 0x0409, {0x04, 0x05, 0x41, 0x00}},  // wrong descriptor type
        };
        // Notes are handed through to the view unchanged, whatever the UI language is.
        raw.notes = {{desc::DescriptorKind::HidReport, "Report-Deskriptor nicht gelesen"}};
    }

    // Parses everything anew on each call and changes nothing in the fixture.
    [[nodiscard]] DeviceDetails build() const { return enrich_device_details(device, port, raw); }
};

TEST(ViewsDetails, BuildsEveryPartFromTheRawDescriptors) {
    // Has to stand before build(), since texts are made in the language that is set at that
    // moment.
    const LanguageScope en(UiLanguage::English);
    const Fixture f;
    const DeviceDetails d = f.build();

    EXPECT_EQ(d.stable_id, "0123456789abcdef");
    EXPECT_EQ(d.display_name, "Magic Keyboard");
    EXPECT_EQ(d.manufacturer, "Apple Inc.");  // the string wins over the record
    EXPECT_EQ(d.category, dev::DeviceCategory::Keyboard);
    // Port numbers come from the key's chain {2, 4}; the root is shown as C1.
    EXPECT_EQ(d.connection.port_path, "C1 \u203A P2 \u203A P4");
    EXPECT_EQ(d.connection.device_address, 7);
    EXPECT_EQ(d.connection.instance_id, "IOUSB:00240000:05ac:024f");

    const ParsedDescriptors& p = d.descriptors;
    ASSERT_TRUE(p.device);
    EXPECT_EQ(p.device->id_product, 0x024F);
    EXPECT_EQ(p.device_error, std::nullopt);
    EXPECT_EQ(p.device_raw, kDevice);
    EXPECT_EQ(p.declared_configuration_count, 1);
    // Follows from version 0x0201 in the device bytes; the test with damaged bytes shows that
    // 0x0200 expects none.
    EXPECT_TRUE(p.bos_expected);
    ASSERT_TRUE(p.bos);
    EXPECT_EQ(p.bos_raw, f.raw.bos);
    EXPECT_EQ(p.language_ids, (std::vector<std::uint16_t>{0x0409, 0x0407}));
    EXPECT_EQ(p.notes, f.raw.notes);

    ASSERT_EQ(p.configurations.size(), 1U);
    const ConfigurationView& c = p.configurations[0];
    EXPECT_EQ(c.index, 0);
    ASSERT_TRUE(c.tree);
    EXPECT_TRUE(c.is_active);
    // 50 units of 2 mA at full speed. The note travels with the value, because the figure is what
    // the device declares and not a reading.
    EXPECT_EQ(c.max_power_ma,
              q::Qualified<std::uint32_t>::with_note(100, q::DataQuality::Derived, q::DataSource::ConfigDescriptor,
                                                     "declared_not_measured"));
    EXPECT_EQ(c.raw, kConfiguration);

    // One HID view per alternate with a class descriptor, from the first one.
    ASSERT_EQ(p.hid.size(), 2U);
    EXPECT_EQ(p.hid[0].interface_number, 0);
    EXPECT_EQ(p.hid[0].alternate_setting, 0);
    // 0x3F from the first HID descriptor of this alternate; the short second one is neither used
    // nor reported as an error.
    EXPECT_EQ(p.hid[0].report_descriptor_length, 63);
    EXPECT_EQ(p.hid[0].class_descriptor_error, std::nullopt);
    EXPECT_TRUE(p.hid[0].report_items.empty());
    EXPECT_EQ(p.hid[1].alternate_setting, 1);
    // The descriptor is too short, yet the alternate keeps its view and carries the error in place
    // of the values.
    EXPECT_EQ(p.hid[1].class_descriptor, std::nullopt);
    EXPECT_EQ(p.hid[1].report_descriptor_length, std::nullopt);
    // The expected text comes from the parser itself, fed with the same five bytes, so a new
    // wording does not break this test.
    const auto hid_error = kalvera_descriptors::hid::parse_hid_class(Bytes{0x05, 0x21, 0x11, 0x01, 0x00});
    EXPECT_EQ(p.hid[1].class_descriptor_error, hid_error.error().text(UiLanguage::English));

    ASSERT_EQ(p.strings.size(), 7U);
    EXPECT_EQ(p.strings[0].role, Role::LanguageIds);
    // Index 0 holds the list of languages, not a text. Neither text nor error is set, so an empty
    // text alone does not mean that something failed.
    EXPECT_EQ(p.strings[0].text, std::nullopt);
    EXPECT_EQ(p.strings[0].error, std::nullopt);
    // Roles go by index and not by language, so both entries for index 2 are the product. Index 5
    // gets its role from the interfaces, and index 9 has none.
    const std::optional<Role> roles[] = {Role::LanguageIds,  Role::Manufacturer, Role::Product, Role::Product,
                                         Role::SerialNumber, Role::Interface,    std::nullopt};
    for (std::size_t i = 0; i < p.strings.size(); ++i) EXPECT_EQ(p.strings[i].role, roles[i]) << i;
    EXPECT_EQ(p.strings[3].text, "Magic Tastatur");
    EXPECT_EQ(p.strings[3].language_id, 0x0407);
    EXPECT_EQ(p.strings[6].text, std::nullopt);
    // A wrong type byte costs the entry its text, but the raw bytes stay available beside the
    // error.
    EXPECT_TRUE(p.strings[6].error.has_value());
    EXPECT_EQ(p.strings[6].raw, (Bytes{0x04, 0x05, 0x41, 0x00}));

    EXPECT_EQ(d.type_c.connector.is_type_c, true);
    // The fixture does not set this, and the view reports it as unknown rather than as false.
    EXPECT_EQ(d.type_c.connector.is_user_connectable, std::nullopt);
    EXPECT_EQ(d.type_c.connector.companion_port_path, "C1 \u203A P2 \u203A P8");
    ASSERT_TRUE(d.type_c.pd.consumer);
    EXPECT_EQ(d.type_c.pd.consumer->summary, "5.0\u201320.0 V, max. 15.0 W");
    ASSERT_TRUE(d.type_c.billboard);
    // The billboard was found through the BOS; the device class itself does not say Billboard.
    EXPECT_FALSE(d.type_c.billboard->enumerated_as_billboard);
    ASSERT_EQ(d.type_c.billboard->failed_modes.size(), 1U);
    EXPECT_EQ(d.type_c.billboard->failed_modes[0].label, "DisplayPort Alt Mode");
}

TEST(ViewsDetails, ErrorsStandBesideTheRawBytesInTheUiLanguage) {
    Fixture f;
    f.raw.device[1] = 0x02;  // wrong descriptor type, all 18 bytes still there
    // Announces 32 bytes in all but brings four, so it cannot be parsed. It stands second, behind
    // the good block, which must still be read.
    f.raw.configurations.push_back({0x09, 0x02, 0x20, 0x00});
    // Three bytes are less than the header of a BOS, so the parse fails before the first
    // capability.
    f.raw.bos = Bytes{0x05, 0x0F, 0x40};

    for (const UiLanguage lang : {UiLanguage::German, UiLanguage::English}) {
        // Set anew in each pass. The same fixture must then give its errors in German first and in
        // English next.
        const LanguageScope scope(lang);
        const DeviceDetails d = f.build();
        const ParsedDescriptors& p = d.descriptors;
        EXPECT_EQ(p.device, std::nullopt);
        // Compares with the parser's own message for the same bytes, which ties the view to that
        // text without repeating it here.
        EXPECT_EQ(p.device_error,
                  kalvera_descriptors::device::parse_device_descriptor(f.raw.device).error().text(lang));
        EXPECT_EQ(p.device_raw, f.raw.device);
        // The record stands in for what the device descriptor would have said.
        EXPECT_EQ(p.declared_configuration_count, f.device.descriptor.b_num_configurations);
        EXPECT_FALSE(p.bos_expected);  // the record's bcdUSB is 0x0200
        // The raw bytes still name the strings.
        EXPECT_EQ(d.manufacturer, "Apple Inc.");
        EXPECT_EQ(p.strings[1].role, Role::Manufacturer);
        EXPECT_EQ(p.strings[4].role, Role::SerialNumber);

        ASSERT_EQ(p.configurations.size(), 2U);
        const ConfigurationView& bad = p.configurations[1];
        // The index is the position in the raw list, so a bad block keeps its place and does not
        // shift the others.
        EXPECT_EQ(bad.index, 1);
        EXPECT_EQ(bad.tree, std::nullopt);
        EXPECT_EQ(bad.error,
                  kalvera_descriptors::config::parse_configuration(f.raw.configurations[1]).error().text(lang));
        EXPECT_FALSE(bad.is_active);
        // No power can be read from a broken block. The value is unavailable with a note, not 0
        // mA, which would read as a claim.
        EXPECT_EQ(bad.max_power_ma,
                  q::Qualified<std::uint32_t>::unavailable(q::DataSource::ConfigDescriptor, "ioctl_failed_optional"));
        EXPECT_EQ(bad.raw, f.raw.configurations[1]);
        EXPECT_EQ(p.hid.size(), 2U);  // only from the good block

        EXPECT_EQ(p.bos, std::nullopt);
        EXPECT_EQ(p.bos_error, kalvera_descriptors::bos::parse_bos(*f.raw.bos).error().text(lang));
        EXPECT_EQ(p.bos_raw, f.raw.bos);
        // Everything taken from the BOS disappears with it, although the port is still known to be
        // Type-C.
        EXPECT_EQ(d.type_c.pd.consumer, std::nullopt);
        EXPECT_EQ(d.type_c.billboard, std::nullopt);  // no device class, no BOS
        EXPECT_EQ(p.strings[6].error,
                  kalvera_descriptors::strings::parse_string_descriptor(f.raw.strings[6].data).error().text(lang));
    }
}

TEST(ViewsDetails, EmptyDeviceBytesAndMissingParts) {
    const LanguageScope de(UiLanguage::German);
    Fixture f;
    // Clears all bytes and then puts back one string, which now has no device descriptor to
    // explain its index.
    f.raw = {};
    f.raw.strings = {{1, 0x0409, string_descriptor(u"Apple Inc.")}};
    // With no device bytes, version and configuration count are taken from the record; 0x0201 is
    // what makes a BOS expected.
    f.device.bcd_usb = 0x0201;
    f.device.descriptor.b_num_configurations = 3;
    // Takes away the first source of the display name, so the listed name has to step in.
    f.device.product.reset();
    f.device.product_name = "Listed Name";
    f.port.companion.reset();
    f.port.port_key = at("C");
    const DeviceDetails d = f.build();
    const ParsedDescriptors& p = d.descriptors;

    EXPECT_EQ(p.device, std::nullopt);
    // Bytes that were never read are not a parse error: value and error are both empty, unlike for
    // the damaged descriptor in the test before.
    EXPECT_EQ(p.device_error, std::nullopt);
    EXPECT_TRUE(p.device_raw.empty());
    EXPECT_EQ(p.declared_configuration_count, 3);
    EXPECT_TRUE(p.bos_expected);
    EXPECT_EQ(p.bos, std::nullopt);
    EXPECT_EQ(p.bos_error, std::nullopt);
    EXPECT_EQ(p.bos_raw, std::nullopt);
    EXPECT_EQ(p.strings[0].role, std::nullopt);  // no device descriptor, no roles
    // String 1 does hold a manufacturer, but without a role it cannot be recognised as one, so the
    // record's name is used.
    EXPECT_EQ(d.manufacturer, "Record Maker");
    EXPECT_EQ(d.display_name, "Listed Name");
    // A key without any ports leaves just the root.
    EXPECT_EQ(d.connection.port_path, "C1");
    EXPECT_EQ(d.type_c.connector.companion_port_path, std::nullopt);
    EXPECT_EQ(d.type_c.pd.capability, std::nullopt);
    EXPECT_EQ(d.type_c.billboard, std::nullopt);

    // With both names gone, vendor and product id remain, as four hex digits with leading zeros,
    // behind a word in the UI language.
    f.device.product_name.reset();
    EXPECT_EQ(f.build().display_name, "USB-Ger\u00E4t 05AC:024F");
    // Opened while the German scope is still alive; the inner one applies from here to the end of
    // the test.
    const LanguageScope en(UiLanguage::English);
    EXPECT_EQ(f.build().display_name, "USB device 05AC:024F");

    // A Billboard device without BOS still gets a diagnosis.
    f.raw.device = kDevice;
    // Byte 4 is the device class, and 0x11 stands for Billboard. That alone is enough for a
    // diagnosis, though without a BOS it lists no modes.
    f.raw.device[4] = 0x11;
    const auto billboard = f.build().type_c.billboard;
    ASSERT_TRUE(billboard);
    EXPECT_TRUE(billboard->enumerated_as_billboard);
    EXPECT_TRUE(billboard->all_modes.empty());
}

TEST(ViewsDetails, RolesFromShortDeviceBytes) {
    // No configurations at first, so the roles can come only from the device bytes.
    desc::RawDescriptors raw;
    struct Case {
        // How many bytes of kDevice are kept. The three string indexes stand at offsets 14, 15 and
        // 16, so 14 bytes reach none of them and each further byte adds one role.
        std::size_t length;
        std::vector<std::pair<std::uint8_t, Role>> roles;
    };
    const Case cases[] = {
        {14, {}},
        {15, {{1, Role::Manufacturer}}},
        {16, {{1, Role::Manufacturer}, {2, Role::Product}}},
        {17, {{1, Role::Manufacturer}, {2, Role::Product}, {3, Role::SerialNumber}}},
    };
    for (const auto& c : cases) {
        raw.device.assign(kDevice.begin(), kDevice.begin() + static_cast<std::ptrdiff_t>(c.length));
        EXPECT_EQ(string_roles(raw), c.roles) << c.length;
    }
    // One index named twice keeps its first role; zero indexes are skipped.
    raw.device = kDevice;
    // Product now points at the manufacturer's string, and the serial number at 0, which means no
    // string.
    raw.device[15] = 1;
    raw.device[16] = 0;
    raw.configurations = {kConfiguration};
    // Device roles come first, then those of the configuration. Both alternates of interface 0
    // name index 5, and it is listed once.
    EXPECT_EQ(string_roles(raw),
              (std::vector<std::pair<std::uint8_t, Role>>{
                  {1, Role::Manufacturer}, {4, Role::Configuration}, {5, Role::Interface}, {6, Role::Interface}}));
}

TEST(ViewsDetails, DeclaredPowerAndActiveConfiguration) {
    auto block = kConfiguration;
    // Byte 8 is the declared power. At high speed one unit is 2 mA: 250 * 2 = 500.
    block[8] = 250;
    auto d = views_test::device("x", 1, 2, dev::Speed::HighSpeed);
    d.current_configuration_value = 1;
    auto view = configuration_view(0, block, d);
    EXPECT_EQ(view.max_power_ma.value, 500U);
    EXPECT_TRUE(view.is_active);

    // At SuperSpeed one unit is 8 mA: 112 * 8 = 896. The same byte therefore means something else
    // at another speed.
    block[8] = 112;
    d.speed = dev::Speed::SuperSpeedGen1;
    d.current_configuration_value = 0;  // not configured
    // The index is held in one byte and stops at its limit: 300 becomes 255, where a plain
    // narrowing would give 44.
    view = configuration_view(300, block, d);
    EXPECT_EQ(view.max_power_ma.value, 896U);
    EXPECT_FALSE(view.is_active);
    EXPECT_EQ(view.index, 255);

    d.speed = dev::Speed::Unknown;
    // An unknown speed falls back to the smaller unit of 2 mA: 112 * 2 = 224.
    EXPECT_EQ(configuration_view(0, block, d).max_power_ma.value, 224U);

    // This form takes the bare chain of port numbers, without the controller id.
    EXPECT_EQ(port_path(std::vector<std::uint8_t>{2, 4}), "C1 \u203A P2 \u203A P4");
    EXPECT_EQ(port_path(std::vector<std::uint8_t>{}), "C1");
    // Port numbers are one byte wide but must appear as decimal numbers, up to 255, and not as
    // characters.
    EXPECT_EQ(port_path(std::vector<std::uint8_t>{255, 10}), "C1 \u203A P255 \u203A P10");
}

TEST(ViewsDetails, JsonKeysInOrder) {
    const LanguageScope en(UiLanguage::English);
    const Fixture f;
    // The ordered variant keeps the keys as they were written; plain nlohmann::json sorts them by
    // name, and the checks below could not see the order.
    const auto json = nlohmann::ordered_json::parse(to_compact_json(f.build()));
    auto keys = [](const nlohmann::ordered_json& o) {
        std::vector<std::string> out;
        for (const auto& item : o.items()) out.push_back(item.key());
        return out;
    };
    using K = std::vector<std::string>;
    // The order is part of the output, so moving or renaming a field shows up here.
    EXPECT_EQ(keys(json), (K{"stableId", "displayName", "manufacturer", "vid", "pid", "category", "isComposite",
                             "speed", "capableSpeed", "connection", "descriptors", "typeC"}));
    EXPECT_EQ(keys(json["connection"]),
              (K{"status", "portKey", "portPath", "deviceAddress", "currentConfigurationValue", "containerId",
                 "instanceId", "isHub", "problemCode"}));
    EXPECT_EQ(keys(json["descriptors"]),
              (K{"device", "deviceError", "deviceRaw", "configurations", "declaredConfigurationCount", "bos",
                 "bosError", "bosRaw", "bosExpected", "languageIds", "strings", "hid", "notes"}));
    EXPECT_EQ(keys(json["descriptors"]["configurations"][0]),
              (K{"index", "tree", "error", "isActive", "maxPowerMa", "raw"}));
    // Text, error and role are listed for an entry that has neither text nor error: empty fields
    // are written as null, not left out.
    EXPECT_EQ(keys(json["descriptors"]["strings"][0]), (K{"index", "languageId", "text", "error", "role", "raw"}));
    EXPECT_EQ(keys(json["descriptors"]["hid"][0]),
              (K{"interfaceNumber", "alternateSetting", "classDescriptor", "classDescriptorError",
                 "reportDescriptorLength", "reportItems"}));
    EXPECT_EQ(keys(json["typeC"]), (K{"connector", "pd", "billboard"}));
    EXPECT_EQ(keys(json["typeC"]["connector"]), (K{"isTypeC", "isUserConnectable", "companionPortPath"}));

    // Raw bytes are written as an array of numbers. The document is const, so operator[] adds no
    // key, and each key looked up from here on has to exist.
    EXPECT_EQ(json["descriptors"]["deviceRaw"][0], 0x12);
    EXPECT_EQ(json["descriptors"]["strings"][0]["role"], "languageIds");
    EXPECT_EQ(json["descriptors"]["strings"][1]["role"], "manufacturer");
    EXPECT_EQ(json["descriptors"]["strings"][6]["role"], nullptr);
    EXPECT_EQ(json["descriptors"]["configurations"][0]["maxPowerMa"]["note"], "declared_not_measured");
    EXPECT_EQ(json["descriptors"]["notes"][0]["kind"], "hidReport");
    // The same 15 W that the summary shows as text, here as a plain number in milliwatts.
    EXPECT_EQ(json["typeC"]["pd"]["consumer"]["facts"]["maxOperatingPowerMw"]["value"], 15000);
    EXPECT_EQ(json["typeC"]["billboard"]["failedModes"][0]["state"], "attempted_failed");
}

}  // namespace views_details_test_cases
}  // namespace
