// Registry access: value conversion, texts from buffers, property readers,
// walks of the service plane, service lookup and handle ownership.

#include "kalvera_macos/iokit.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_support.hpp"

namespace kalvera_macos::iokit {
namespace {
namespace iokit_test_cases {

using registry::CfValue;
using testing::load_text;

TEST(Convert, KeepsFourShapesAndDropsTheRest) {
    using registry::CfArray;
    // An empty `out` means the value is dropped, which is how convert reports a value it cannot
    // represent.
    struct Case {
        CfValue in;
        std::optional<PropValue> out;
    };
    // Numbers survive only as whole values that fit a signed 64-bit integer: 3.0 becomes 3, while
    // 2.5, infinity, 1e19 (the limit is about 9.22e18) and the largest unsigned value are dropped.
    // Data is kept up to 16 bytes, so 16 pass, 17 do not, and empty data stays a value. Arrays are
    // dropped.
    const Case cases[] = {
        {CfValue::real(2.5), std::nullopt},
        {CfValue::real(3.0), PropValue{PropValue::Int{3}}},
        {CfValue::real(std::numeric_limits<double>::infinity()), std::nullopt},
        {CfValue::real(1e19), std::nullopt},
        {CfValue::integer(-1), PropValue{PropValue::Int{-1}}},
        {CfValue::unsigned_integer(std::numeric_limits<std::uint64_t>::max()), std::nullopt},
        {CfValue::string("x"), PropValue{PropValue::String{"x"}}},
        {CfValue::boolean(true), PropValue{PropValue::Bool{true}}},
        {CfValue::data(std::vector<std::uint8_t>(16, 7)), PropValue{PropValue::Data{std::vector<std::uint8_t>(16, 7)}}},
        {CfValue::data(std::vector<std::uint8_t>(17, 7)), std::nullopt},
        {CfValue::data({}), PropValue{PropValue::Data{{}}}},
        {CfValue(CfValue::Storage(CfArray{})), std::nullopt},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(convert(cases[i].in), cases[i].out) << "case " << i;
}

TEST(BufferToString, StopsAtNulAndReplacesInvalidUtf8) {
    // All 128 characters are used and no NUL follows, so the reader has to stop at the end of the
    // buffer.
    std::array<char, 128> full{};
    full.fill('A');
    EXPECT_EQ(buffer_to_string(full), std::string(128, 'A'));
    const char nul[] = {0x41, 0x00, 0x42};
    EXPECT_EQ(buffer_to_string(nul), "A");
    // 0xC3 opens a two-byte character that 'b' does not continue: one replacement, and 'b' is
    // kept. 0xE2 0x82 is the start of a three-byte character, and both bytes share one
    // replacement. 0xFF can never occur in UTF-8 and gets its own, while 0xC3 0xA9 is valid and
    // passes unchanged.
    const char bad[] = {'a', char(0xC3), 'b', char(0xE2), char(0x82), 'c', char(0xFF), char(0xC3), char(0xA9)};
    // The literal is split because a hex escape takes in every hex digit that follows; "\xBDb"
    // would be read as one escape.
    EXPECT_EQ(buffer_to_string(bad),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD"
              "c\xEF\xBF\xBD\xC3\xA9");
    // A multi-byte character cut by the end of the buffer.
    const char cut[] = {'x', char(0xE2), char(0x82)};
    EXPECT_EQ(buffer_to_string(cut), "x\xEF\xBF\xBD");
}

TEST(Properties, PicksListedKeysFromOneTable) {
    auto reg = load_text(R"({"name": "e", "props": {"a": 1, "b": 2.5, "c": "t", "d": {"data": "0102"}},
        "children": [{"name": "unreadable", "props": null}]})");
    IoObject e(reg->root());
    // Five keys are asked for and three come back: "missing" is not there, and "b" holds 2.5,
    // which convert drops. A caller cannot tell these two cases apart.
    const auto props = e.properties({"c", "b", "a", "missing", "d"});
    EXPECT_EQ(props.size(), 3u);
    EXPECT_EQ(*props.at("a").as_int(), 1);
    EXPECT_EQ(*props.at("c").as_string(), "t");
    EXPECT_EQ(*props.at("d").as_data(), (std::vector<std::uint8_t>{1, 2}));
    // A table that cannot be read gives an empty result, not an error.
    EXPECT_TRUE(IoObject(reg->find("unreadable")).properties({"a"}).empty());
}

TEST(Properties, DictionaryReaders) {
    auto reg = load_text(R"({"props": {
        "arr": {"array": [{"dict": {"x": 1, "big": {"data": "000102030405060708090a0b0c0d0e0f10"}}},
                          {"dict": {}}, 5]},
        "set": {"set": [{"dict": {"s": "a"}}, {"dict": {"s": "b"}}]},
        "one": {"dict": {"k": true, "r": 1.5}},
        "num": 3}})");
    IoObject e(reg->root());
    // The array has three elements but gives two lists: the 5 is no dictionary and is skipped,
    // while the empty dictionary keeps its place as an empty list. Inside the first, "big" is 17
    // bytes long, one over the limit, and only "x" remains.
    const auto lists = e.dictionary_list_property("arr");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0], (PropertyPairs{{"x", PropValue{PropValue::Int{1}}}}));
    EXPECT_TRUE(lists[1].empty());
    const auto members = e.dictionary_list_property("set");
    ASSERT_EQ(members.size(), 2u);
    // Relies on the fixture keeping a set's members in the order of the document.
    EXPECT_EQ(*members[1][0].second.as_string(), "b");
    EXPECT_TRUE(e.dictionary_list_property("missing").empty());
    // A property of the wrong shape reads like an absent one, here a number where a list is
    // expected and below an array where a dictionary is expected.
    EXPECT_TRUE(e.dictionary_list_property("num").empty());
    EXPECT_EQ(e.dictionary_property("one"), (PropertyPairs{{"k", PropValue{PropValue::Bool{true}}}}));
    EXPECT_TRUE(e.dictionary_property("arr").empty());

    // Built by hand because keys in a JSON document are always strings. The entry with the number
    // 1 as its key is left out, and the one after it is still read.
    registry::CfDictionary mixed;
    mixed.entries.emplace_back(CfValue::integer(1), CfValue::integer(2));
    mixed.entries.emplace_back(CfValue::string("k"), CfValue::integer(3));
    EXPECT_EQ(dictionary_entries(mixed), (PropertyPairs{{"k", PropValue{PropValue::Int{3}}}}));
}

// An entry without a readable name shows up as "?" and keeps its position, so a comparison of
// order stays meaningful.
std::vector<std::string> names(const std::vector<IoObject>& objects) {
    std::vector<std::string> out;
    out.reserve(objects.size());
    for (const auto& o : objects) out.push_back(o.entry_name().value_or("?"));
    return out;
}

// Children are listed when their parent is expanded, and the entry added last is expanded first.
// From A, B the walk takes B and lists B1, B2, then A and lists A1, then A1 and lists A1x. A
// breadth-first walk would put A1 before B1. The argument limits the depth: 1 gives the children
// only, 0 nothing.
TEST(ServicePlane, DescendantsFollowTheWorkListOrder) {
    auto reg = load_text(R"({"name": "r", "children": [
        {"name": "A", "children": [{"name": "A1", "children": [{"name": "A1x"}]}]},
        {"name": "B", "children": [{"name": "B1"}, {"name": "B2"}]}]})");
    IoObject root(reg->root());
    EXPECT_EQ(names(root.children()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(root.descendants(1)), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(root.descendants(2)), (std::vector<std::string>{"A", "B", "B1", "B2", "A1"}));
    EXPECT_EQ(names(root.descendants(3)), (std::vector<std::string>{"A", "B", "B1", "B2", "A1", "A1x"}));
    EXPECT_TRUE(root.descendants(0).empty());
}

TEST(FindingServices, ByClassAndByBsdName) {
    auto reg = load_text(R"({"children": [{"class": "IOMedia", "name": "m", "props": {"BSD Name": "disk2"}},
                                          {"class": "IOMedia", "name": "m2", "props": {"BSD Name": "disk2s1"}}]})");
    // No match is a success with an empty list; errors are kept for lookups that failed.
    auto none = matching_services(*reg, "IOUSBHostDevice");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    auto found = service_for_bsd_name(*reg, "disk2s1");
    // Two layers are checked: whether the lookup worked, and whether it found a service. The
    // negative cases below unwrap the first and expect the second to be empty.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->entry_name(), "m2");
    EXPECT_FALSE(*service_for_bsd_name(*reg, "disk9"));
    // The length is given so that the NUL becomes part of the name: 5 + 1 + 2 = 8 characters. Cut
    // at the NUL it would be "disk2", which exists, and the wrong disk would be returned.
    EXPECT_FALSE(*service_for_bsd_name(*reg, std::string_view("disk2\0s1", 8)));

    reg->fail_matching_description("AppleUSBHostController");
    EXPECT_EQ(matching_services(*reg, "AppleUSBHostController").error(), MacError::io_kit("IOServiceMatching", -1));
    // The earlier failure is tied to another class and need not be cleared. This one strikes the
    // lookup itself and so carries a real code instead of -1.
    reg->fail_matching("IOUSBHostDevice", registry::kReturnNoDevice);
    EXPECT_EQ(matching_services(*reg, "IOUSBHostDevice").error(),
              MacError::io_kit("IOServiceGetMatchingServices", registry::kReturnNoDevice));
}

TEST(Handles, EveryObjectIsReleasedOnce) {
    auto reg = load_text(R"({"name": "r", "children": [{"name": "A", "children": [{"name": "A1"}]}, {"name": "B"}]})");
    // The count is shared by all objects in the process, so the test compares with the value at
    // its start and not with zero.
    const auto before = IoObject::live_handles();
    {
        IoObject root(reg->root());
        auto all = root.descendants(5);
        // One handle for the root and three for its descendants A, B and A1.
        EXPECT_EQ(IoObject::live_handles(), before + 4);
        // A move hands the handle on: the element left in the vector owns nothing, and the count
        // stays the same.
        IoObject moved = std::move(all.front());
        EXPECT_EQ(IoObject::live_handles(), before + 4);
        // The assignment must release the handle to A that `moved` held. The new one for B adds
        // one and the release takes one away, so the count is again four; a missed release would
        // show five.
        moved = IoObject(reg->find("B"));
        EXPECT_EQ(IoObject::live_handles(), before + 4);
    }
    EXPECT_EQ(IoObject::live_handles(), before);
}

TEST(NotificationPortWrapper, ArmsAndReportsPresentServices) {
    auto reg = load_text(R"({"children": [{"class": "IOUSBHostDevice", "name": "d"}]})");
    NotificationPort port(*reg, std::shared_ptr<registry::NotificationPort>(reg->create_notification_port()));
    int calls = 0;
    // The callback has to empty the iterator: IOKit reports further matches only once it has been
    // drained.
    auto present = port.add_matching("IOServiceFirstMatch", "IOUSBHostDevice", [&](registry::Iterator& it) {
        ++calls;
        while (it.next()) {
        }
    });
    ASSERT_TRUE(present);
    // Services already there when the notification is armed come back as the return value and do
    // not go through the callback.
    EXPECT_EQ(names(*present), std::vector<std::string>{"d"});
    // This type is refused as a bad argument, before an injected failure plays any part.
    EXPECT_EQ(port.add_matching("IOServiceMatched", "IOUSBHostDevice", {}).error(),
              MacError::io_kit("IOServiceAddMatchingNotification", registry::kReturnBadArgument));
    reg->fail_matching("IOUSBHostDevice", registry::kReturnError);
    EXPECT_EQ(port.add_matching("IOServiceTerminate", "IOUSBHostDevice", {}).error(),
              MacError::io_kit("IOServiceAddMatchingNotification", registry::kReturnError));
    // The injected failure covers the whole class, so it is lifted before the first registration
    // is put to use.
    reg->clear_failures();
    (void)reg->add_subtree(reg->root(), R"({"class": "IOUSBHostDevice", "name": "e"})");
    // Callbacks run inside the slice, on this thread, so `calls` needs no lock. The single call is
    // for "e": "d" was returned directly, and the two refused registrations did not disturb the
    // first.
    port.run_loop()->run_slice(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, 1);
}

}  // namespace iokit_test_cases
}  // namespace
}  // namespace kalvera_macos::iokit
