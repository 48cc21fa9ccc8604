/*
 * Pins down what the export masking hides and what it must leave alone. Single rules come first:
 * shortened serials, zeroed container ids in text and in raw descriptor bytes, and stable ids
 * replaced under a key. The report-level tests then run these rules together on the shared fixture
 * and look for their results in the device tree, the events and the findings. Since masking works
 * on a copy, the caller's data is checked as well.
 */
#include <gtest/gtest.h>

#include <set>

#include "fixture.hpp"
#include "kalvera_export/masking.hpp"

namespace {
namespace masking_test_cases {

using namespace kalvera_export::masking;
using namespace export_test;

// Eight characters is the shortest serial that still shows its tail: ABC1234 has seven and loses
// everything, ABCDEFGH has eight and keeps EFGH. Length counts code points, not bytes, so ÄÖÜß
// stays whole although it takes eight bytes.
TEST(MaskSerial, KeepsTheLastFourCharactersOfLongSerials) {
    const std::pair<std::string, std::string> cases[] = {
        {"ABC1234", "SER…"},
        {"ABCD12345", "SER…2345"},
        {"", "SER…"},
        {"ABCDEFGH", "SER…EFGH"},
        {"Grüße-ÄÖÜß", "SER…ÄÖÜß"},  // multi-byte characters are never cut
        {"AB\xF0\x9F\x94\x91"
         "CDEFGH",
         "SER…EFGH"},
        {"SER…2345", "SER…2345"},                // masking twice changes nothing
        {"ABCDEFG\xFF", "SER…EFG\xEF\xBF\xBD"},  // a bad byte counts as U+FFFD
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(mask_serial(in), out) << in;
}

// The part after the last backslash is shortened by the mask_serial rule, so 0123456789 becomes
// SER…6789. The tail 5&2a3b4c&0&1, which holds ampersands, stays readable, as does an id without a
// backslash. An empty tail still gives SER….
TEST(MaskInstanceId, MasksOnlyASerialAfterTheLastBackslash) {
    struct Case {
        const char* in;
        bool mask;
        const char* out;
    };
    const Case cases[] = {
        {"USB\\VID_1234&PID_5678\\0123456789", true, "USB\\VID_1234&PID_5678\\SER…6789"},
        {"USB\\VID_1234&PID_5678\\5&2a3b4c&0&1", true, "USB\\VID_1234&PID_5678\\5&2a3b4c&0&1"},
        {"IOUSB:14100000:05ac:12a8", true, "IOUSB:14100000:05ac:12a8"},
        {"ROOT\\ABC", true, "ROOT\\SER…"},
        {"USB\\VID_1234&PID_5678\\0123456789", false, "USB\\VID_1234&PID_5678\\0123456789"},
        {"USB\\", true, "USB\\SER…"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_instance_id(c.in, c.mask), c.out) << c.in;
}

TEST(MaskContainerId, BlanksTheWholeId) {
    EXPECT_EQ(mask_container_id(" {6B29FC40-CA47-1067-B31D-00DD010662DA} "), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(mask_container_id("{{}}"), "00000000-0000-0000-0000-000000000000");
}

// The function walks length-prefixed blocks: byte 0 is the length, byte 1 the descriptor type,
// byte 2 the capability type. In a block with 0x10 and 0x04 the identifier starts at offset 4, so
// the 0x77 before it must survive.
TEST(BlankContainerIds, ZeroesOnlyTheIdentifierBytes) {
    using Bytes = std::vector<std::uint8_t>;
    Bytes uuid(16);
    for (std::size_t i = 0; i < 16; ++i) uuid[i] = static_cast<std::uint8_t>(0xA0 + i);
    // The total is stored low byte first: 5 for this header plus 20 for one capability is 25. It
    // is not adjusted when a case adds usb2; the buffer then holds 32 bytes, and the identifier
    // must be zeroed past byte 25 too.
    const Bytes header = {5, 0x0F, 25, 0, 1};
    const Bytes cap_head = {20, 0x10, 0x04, 0x77};
    const Bytes usb2 = {7, 0x10, 0x02, 0x1E, 0xF4, 0x00, 0x00};
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes zero16(16, 0);
    struct Case {
        const char* name;
        Bytes in;
        Bytes out;
    };
    // Length 2 is the telling case: stepping over those two bytes would land on cap_head and zero
    // the identifier, so unchanged output shows that the walk stopped. Length 0 would never move
    // the walk forward. A block cut short still loses the bytes it has, here 6 of 16.
    const std::vector<Case> cases = {
        {"header and container id", join({header, cap_head, uuid}), join({header, cap_head, zero16})},
        {"after another capability", join({header, usb2, cap_head, uuid}), join({header, usb2, cap_head, zero16})},
        {"cut short by the buffer's end", join({header, cap_head, Bytes(uuid.begin(), uuid.begin() + 6)}),
         join({header, cap_head, Bytes(6, 0)})},
        {"length 2 ends the walk", join({header, Bytes{2, 0x10}, cap_head, uuid}),
         join({header, Bytes{2, 0x10}, cap_head, uuid})},
        {"length 0 ends the walk", join({header, Bytes{0, 0x10, 0x04}, cap_head, uuid}),
         join({header, Bytes{0, 0x10, 0x04}, cap_head, uuid})},
        {"another capability type stays", join({header, Bytes{20, 0x10, 0x05, 0}, uuid}),
         join({header, Bytes{20, 0x10, 0x05, 0}, uuid})},
        {"empty", {}, {}},
        {"header longer than the buffer", Bytes{9, 0x0F, 9}, Bytes{9, 0x0F, 9}},
    };
    // Taken by value, because blank_container_ids edits the buffer in place and the table is
    // const.
    for (auto c : cases) {
        blank_container_ids(c.in);
        EXPECT_EQ(c.in, c.out) << c.name;
    }
}

TEST(IdKeyTest, KeyedIdsAreStablePerKeyAndDifferAcrossKeys) {
    const auto key = test_key();
    const auto id = key.keyed_id(kDiskId);
    EXPECT_EQ(id.size(), 16U);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(key.keyed_id(kDiskId), id);
    EXPECT_NE(key.keyed_id(kKeyboardId), id);
    EXPECT_NE(id, kDiskId);
    std::set<std::string> across;
    // Each round draws a new key, so eight distinct results show that one device gets a different
    // id under each.
    for (int i = 0; i < 8; ++i) across.insert(IdKey::random().keyed_id(kDiskId));
    EXPECT_EQ(across.size(), 8U);
}

// An id inside a sentence becomes the same value that keyed_id gives, so text and id fields of one
// report still point to the same device.
TEST(IdKeyTest, KeysIdsWrittenIntoText) {
    const auto key = test_key();
    const std::string keyed = key.keyed_id(kDiskId);
    EXPECT_EQ(key.key_ids_in_text(std::string("Gerät ") + std::string(kDiskId) + " zieht 896 mA"),
              "Gerät " + keyed + " zieht 896 mA");
    EXPECT_EQ(key.key_ids_in_text(std::string(kDiskId)), keyed);
    EXPECT_EQ(key.key_ids_in_text("(" + std::string(kDiskId) + ")"), "(" + keyed + ")");
    // Longer or shorter hex runs and runs inside words are not ids.
    for (const std::string& text : {std::string(kDiskId) + "0", "x" + std::string(kDiskId), std::string("abcdef12"),
                                    std::string(kDiskId) + "g", std::string("9F8E7D6C5B4A3921")}) {
        // These stay as they are: one digit too many, an x or g touching the run, only 8 digits,
        // and 16 digits in upper case.
        EXPECT_EQ(key.key_ids_in_text(text), text);
    }
}

TEST(MaskReportData, WithoutMaskingTheDataItselfIsRead) {
    const auto data = full_data();
    const auto view = mask_report_data(data, false, test_key());
    EXPECT_FALSE(view.is_copy());
    // Compares addresses, since an equal copy would pass a comparison of values. The view refers
    // to the caller's object, which therefore has to outlive it.
    EXPECT_EQ(&view.get(), &data);
}

TEST(MaskReportData, MasksACopyOnEveryLevel) {
    const auto data = full_data();
    const auto key = test_key();
    const auto view = mask_report_data(data, true, key);
    ASSERT_TRUE(view.is_copy());
    EXPECT_EQ(data, full_data());  // the caller's data is untouched

    const auto& root = view->snapshot->controllers.at(0).root_hub;
    EXPECT_EQ(root.instance_id, "USB\\ROOT_HUB30\\4&1a2b3c4d&0&0");
    const auto& hub_device = *root.ports.at(0).device;
    EXPECT_EQ(hub_device.stable_id, key.keyed_id(kHubSerialId));
    EXPECT_EQ(hub_device.serial_number, "SER…0211");
    const auto& child = *hub_device.child_hub;
    EXPECT_EQ(child.instance_id, "USB\\VID_05E3&PID_0610\\SER…0211");
    const auto& disk = *child.ports.at(1).device;
    EXPECT_EQ(disk.serial_number, "SER…LM2P");
    EXPECT_EQ(disk.instance_id, "USB\\VID_0781&PID_5583\\SER…LM2P");
    EXPECT_EQ(disk.container_id, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(disk.stable_id, key.keyed_id(kDiskId));
    // Skips 5 header bytes and 4 capability bytes, which leaves the 16-byte identifier.
    EXPECT_EQ(std::vector<std::uint8_t>(disk.bos->raw.begin() + 9, disk.bos->raw.end()),
              std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(child.ports.at(2).device, nullptr);

    EXPECT_EQ(view->hubs.at(1).hub, "USB\\VID_05E3&PID_0610\\SER…0211");
    EXPECT_EQ(view->hubs.at(0).budget->hub_id, "USB\\ROOT_HUB30\\4&1a2b3c4d&0&0");
    EXPECT_EQ(view->events.at(0).instance_id, "USB\\VID_0781&PID_5583\\SER…LM2P");
    EXPECT_EQ(view->events.at(0).stable_id, key.keyed_id(kDiskId));
    EXPECT_EQ(view->events.at(1).stable_id, std::nullopt);
    EXPECT_EQ(view->findings.at(1).device_id, key.keyed_id(kDiskId));
    EXPECT_EQ(view->findings.at(0).device_id, std::nullopt);
    EXPECT_EQ(view->findings.at(0).evidence.at(1).description, "Gerät " + key.keyed_id(kDiskId) + " zieht 896 mA");
    EXPECT_EQ(view->traffic_rows.at(0).device_id, key.keyed_id(kDiskId));
    EXPECT_EQ(view->top_talkers.at(1).device_id, key.keyed_id(kCameraId));
    // Names are not identifiers.
    EXPECT_EQ(view->traffic_rows.at(0).display_name, "Ultra Fit");
}

// The total is the larger of the given count and the events held: 40 with 100 events gives 100,
// while 5000 stays 5000.
TEST(ReportDataBuilders, EventsTotalIsNeverBelowTheEventsHeld) {
    const std::vector<kalvera_platform::events::DeviceEvent> hundred(100);
    EXPECT_EQ(ReportData::fresh({}, 0).with_events(hundred, 40).events_total, 100U);
    EXPECT_EQ(ReportData::fresh({}, 0).with_events(hundred, 5000).events_total, 5000U);
    const auto fresh = ReportData::fresh({"1", "direct", "macOS", false, std::nullopt}, 42);
    EXPECT_EQ(fresh.generated_at_ms, 42);
    EXPECT_FALSE(fresh.snapshot.has_value());
    EXPECT_EQ(fresh.event_source, kalvera_export::EventSource::Session);
    EXPECT_EQ(fresh.events_total, 0U);
}

}  // namespace masking_test_cases
}  // namespace
