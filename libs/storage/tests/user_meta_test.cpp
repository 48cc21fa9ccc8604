/*
 * Checks names, favourites and groups that users attach to devices, using a database file in a
 * temporary directory. Each fixture test starts with two seeded devices and changes them through
 * the writer connection. The list functions read through a separate pool on the same file, so
 * those checks see what was committed, while single columns are read directly over the writer. The
 * tests pin how text is cleaned, which unknown ids are tolerated and how groups keep their place.
 */
#include "kalvera_storage/user_meta.hpp"

#include <gtest/gtest.h>

#include "kalvera_platform/json/write.hpp"
#include "support.hpp"

namespace {
namespace user_meta_test_cases {

using namespace storage_test;
using kalvera_storage::StorageError;
using kalvera_storage::read_pool::ReadPool;
namespace user_meta = kalvera_storage::user_meta;

constexpr const char* dev_a = "00000000000000aa";
constexpr const char* dev_b = "00000000000000bb";

class UserMetaTest : public ::testing::Test {
protected:
    // Both devices must exist before a test runs, because a group membership for an unknown device
    // is an error.
    UserMetaTest() : writer(open_at(dir.file("kalvera.db"))), pool(ReadPool::open(dir.file("kalvera.db")).value()) {
        add_device(writer, dev_a);
        add_device(writer, dev_b);
    }
    // Reads the column itself instead of going through user_meta, so a removed name shows up as
    // nullopt.
    std::optional<std::string> custom_name(std::string_view device) {
        return text_of(writer, "SELECT custom_name FROM devices WHERE device_id = '" + std::string(device) + "'");
    }
    // Flattens each group to name:sort_order:color:member_count, with "-" for a missing colour,
    // for example "Lab:1:#ff0000:0". The order returned by groups() is kept, so comparing the list
    // checks the ordering too.
    std::vector<std::string> group_summary() {
        std::vector<std::string> out;
        const auto all = user_meta::groups(pool).value();
        out.reserve(all.size());
        for (const auto& g : all)
            out.push_back(g.name + ":" + std::to_string(g.sort_order) + ":" + g.color.value_or("-") + ":" +
                          std::to_string(g.member_count));
        return out;
    }

    // Members are built in this order and destroyed in reverse: the directory has to exist before
    // the two databases are opened in it, and both are closed before it goes away.
    TempDir dir;
    db::Connection writer;
    ReadPool pool;
};

TEST(NameRules, TrimUnicodeSpaceAndCutTo120Characters) {
    struct Case {
        std::string input;
        std::optional<std::string> cleaned;
    };
    const std::string a120(120, 'a');
    // An umlaut takes two bytes in UTF-8, so 130 of them are 260 bytes and the 120 characters kept
    // are the first 240 bytes. A limit counted in bytes would stop after 60 letters.
    std::string umlauts;
    for (int i = 0; i < 130; ++i) umlauts += "ä";
    // Trimming comes before the cut. In the row with 119 x, the leading blanks go first, leaving
    // 122 characters, and the cut at 120 then keeps one of the two inner blanks. Text with nothing
    // left gives nullopt, not an empty string, and separators inside a name stay.
    const Case cases[] = {
        {" \tDesk hub\t ", "Desk hub"},
        {"\u3000\u00a0Kamera\u2009\n", "Kamera"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {a120 + "b", a120},
        {umlauts, umlauts.substr(0, 240)},
        {"  " + std::string(119, 'x') + "  y", std::string(119, 'x') + " "},  // the cut is not trimmed again
        {"a\u2028b", "a\u2028b"},
    };
    for (const auto& c : cases) EXPECT_EQ(user_meta::clean_name(c.input), c.cleaned) << c.input;
}

TEST_F(UserMetaTest, CustomNamesAreCleanedAndRemovedByBlanks) {
    ASSERT_TRUE(user_meta::set_custom_name(writer, dev_a, std::string(" \tMein Stick\t ")).has_value());
    EXPECT_EQ(custom_name(dev_a), "Mein Stick");
    std::string long_name;
    for (int i = 0; i < 121; ++i) long_name += "é";
    ASSERT_TRUE(user_meta::set_custom_name(writer, dev_b, long_name).has_value());
    // SQLite's length() counts characters for text, so 121 two-byte letters come back as 120.
    EXPECT_EQ(scalar(writer, "SELECT length(custom_name) FROM devices WHERE device_id = '00000000000000bb'"), 120);

    auto names = user_meta::all_custom_names(pool).value();
    // Sorted here so that the check does not depend on the order in which the names are returned.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], (std::pair<std::string, std::string>{dev_a, "Mein Stick"}));

    // A name can be removed in two ways, by text that is blank after cleaning or by passing
    // nullopt. Both leave NULL in the column, and such devices drop out of all_custom_names.
    ASSERT_TRUE(user_meta::set_custom_name(writer, dev_a, std::string("   ")).has_value());
    EXPECT_EQ(custom_name(dev_a), std::nullopt);
    ASSERT_TRUE(user_meta::set_custom_name(writer, dev_b, std::nullopt).has_value());
    EXPECT_EQ(custom_name(dev_b), std::nullopt);
    EXPECT_TRUE(user_meta::all_custom_names(pool).value().empty());
    // An id without a device row counts as success, so callers can't use the result to learn
    // whether the device exists.
    EXPECT_TRUE(user_meta::set_custom_name(writer, "ffffffffffffffff", std::string("x")).has_value());
}

TEST_F(UserMetaTest, FavouritesListOnlyMarkedDevices) {
    ASSERT_TRUE(user_meta::set_favorite(writer, dev_a, true).has_value());
    ASSERT_TRUE(user_meta::set_favorite(writer, dev_b, true).has_value());
    // Marking and then unmarking must leave dev_b out of the list, not merely listed with a false
    // flag.
    ASSERT_TRUE(user_meta::set_favorite(writer, dev_b, false).has_value());
    EXPECT_EQ(user_meta::favorites(pool).value(), std::vector<std::string>{dev_a});
    EXPECT_TRUE(user_meta::set_favorite(writer, "ffffffffffffffff", true).has_value());
}

TEST_F(UserMetaTest, GroupsGetTheNextSortOrderAndKeepItOnANameConflict) {
    const auto lab = user_meta::create_group(writer, " Lab ", std::string("#ff0000")).value();
    const auto five = user_meta::create_group(writer, "five", std::string("blue")).value();
    // Moves the group to a high place before it is deleted. Only Lab with place 1 remains, so the
    // next group gets 2 and not 6: the place follows from the groups still there.
    exec(writer, "UPDATE device_groups SET sort_order = 5 WHERE name = 'five'");
    ASSERT_TRUE(user_meta::delete_group(writer, five).has_value());
    const auto next = user_meta::create_group(writer, "next", std::nullopt).value();
    EXPECT_NE(next, lab);
    EXPECT_EQ(group_summary(), (std::vector<std::string>{"Lab:1:#ff0000:0", "next:2:-:0"}));

    // The same name again: same id and place, the colour replaced (cleared).
    EXPECT_EQ(user_meta::create_group(writer, "Lab", std::nullopt).value(), lab);
    EXPECT_EQ(group_summary(), (std::vector<std::string>{"Lab:1:-:0", "next:2:-:0"}));
    // Names compare byte for byte.
    EXPECT_NE(user_meta::create_group(writer, "lab", std::nullopt).value(), lab);
    // Deleting an id that no group has is a success.
    EXPECT_TRUE(user_meta::delete_group(writer, 999).has_value());
}

TEST_F(UserMetaTest, ABlankGroupNameIsRefusedInTheCurrentLanguage) {
    // The language is not part of the fixture, so the earlier choice is remembered here and set
    // again after the loop for the tests that follow.
    const auto before = kalvera_i18n::language();
    for (auto lang : {kalvera_i18n::UiLanguage::English, kalvera_i18n::UiLanguage::German}) {
        kalvera_i18n::set_language(lang);
        auto refused = user_meta::create_group(writer, " \t ", std::string("red"));
        ASSERT_FALSE(refused.has_value());
        // Searched for as a part of the message, which leaves room for other text around the
        // sentence.
        const std::string text = refused.error().message();
        EXPECT_NE(text.find(lang == kalvera_i18n::UiLanguage::English ? "A group needs a name."
                                                                      : "Eine Gruppe braucht einen Namen."),
                  std::string::npos)
            << text;
    }
    kalvera_i18n::set_language(before);
    // Neither refused attempt may have left a row behind.
    EXPECT_EQ(scalar(writer, "SELECT COUNT(*) FROM device_groups"), 0);
}

TEST_F(UserMetaTest, GroupsAreOrderedBySortOrderThenByteWiseName) {
    for (const char* name : {"beta", "Alpha", "alpha", "Zeta"}) ASSERT_TRUE(user_meta::create_group(writer, name, {}));
    // Equal places make the name decide. Bytes of capitals are lower than those of small letters,
    // so "Zeta" comes before "alpha"; an ordering that ignores case would put it last.
    exec(writer, "UPDATE device_groups SET sort_order = 3");
    std::vector<std::string> names;
    const auto all = user_meta::groups(pool).value();
    names.reserve(all.size());
    for (const auto& g : all) names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Zeta", "alpha", "beta"}));
}

TEST_F(UserMetaTest, MembershipsCountOnceAndFollowTheirGroupAndDevice) {
    const auto g1 = user_meta::create_group(writer, "one", {}).value();
    const auto g2 = user_meta::create_group(writer, "two", {}).value();
    // The second round repeats the same assignments, which must succeed without raising the member
    // count.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(user_meta::assign_group(writer, g1, dev_a, true).has_value());
        ASSERT_TRUE(user_meta::assign_group(writer, g2, dev_a, true).has_value());
        ASSERT_TRUE(user_meta::assign_group(writer, g2, dev_b, true).has_value());
    }
    EXPECT_EQ(group_summary(), (std::vector<std::string>{"one:1:-:1", "two:2:-:2"}));

    // Unlike names and favourites, assigning an unknown device fails, because a membership row
    // would point to no device.
    auto unknown = user_meta::assign_group(writer, g1, "ffffffffffffffff", true);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), StorageError::Kind::Sqlite);
    EXPECT_EQ(unknown.error().step(), "assign group");

    // Taking a device out twice is fine as well; the second call finds nothing to remove.
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(user_meta::assign_group(writer, g2, dev_b, false).has_value());
    EXPECT_EQ(group_summary(), (std::vector<std::string>{"one:1:-:1", "two:2:-:1"}));

    // A plain DELETE without any user_meta call, so the database itself has to drop the
    // memberships.
    exec(writer, "DELETE FROM devices WHERE device_id = '00000000000000aa'");  // forgetting a device
    EXPECT_EQ(group_summary(), (std::vector<std::string>{"one:1:-:0", "two:2:-:0"}));

    ASSERT_TRUE(user_meta::assign_group(writer, g2, dev_b, true).has_value());
    ASSERT_TRUE(user_meta::delete_group(writer, g1).has_value());
    EXPECT_EQ(group_summary(), (std::vector<std::string>{"two:2:-:1"}));
    // The row left is dev_b: dev_a was deleted above, and removing a group takes no device with
    // it.
    EXPECT_EQ(scalar(writer, "SELECT COUNT(*) FROM devices"), 1);
}

// Comparing the whole text fixes the names and order of the keys, and that a missing colour is
// written as null instead of being left out.
TEST(DeviceGroup, JsonHasFiveKeysInOrder) {
    EXPECT_EQ(kalvera_platform::json::to_compact(user_meta::DeviceGroup{3, "Lab", std::nullopt, 1, 2}),
              R"({"groupId":3,"name":"Lab","color":null,"sortOrder":1,"memberCount":2})");
    EXPECT_EQ(kalvera_platform::json::to_compact(std::vector<user_meta::DeviceGroup>{{1, "a", "red", 1, 0}}),
              R"([{"groupId":1,"name":"a","color":"red","sortOrder":1,"memberCount":0}])");
}

}  // namespace user_meta_test_cases
}  // namespace
