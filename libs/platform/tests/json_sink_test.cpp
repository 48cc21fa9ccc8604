/*
 * Checks that one pair of write_json overloads gives matching JSON as compact text, as indented
 * text and as a nlohmann tree, and that enum words and strict parsing report exact errors on the
 * way back. The sample types cover optional, float, enum, vector and self-nested fields, and
 * nested() builds the awkward value that the compact, tree and copy tests share. Text follows the
 * order of the field calls, while a dumped tree sorts its keys, so the same value has two expected
 * spellings. The remaining cases pin float digits, repair of ill-formed UTF-8 and refusal of
 * duplicate keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree.hpp"
#include "kalvera_platform/json/tree_sink.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_testing/ill_formed_utf8.hpp"

namespace sample {

enum class Shade : std::uint8_t { Dark, Light };

struct Inner {
    std::optional<std::string> name;
    float ratio = 0;
    friend bool operator==(const Inner&, const Inner&) = default;
};

struct Outer {
    std::uint64_t seq = 0;
    std::int64_t at_ms = 0;
    Shade shade = Shade::Dark;
    std::vector<Inner> items;
    // Outer is still incomplete at this point, so it cannot hold another Outer by value. An unset
    // child is written as null.
    kalvera_platform::Box<Outer> child;
    friend bool operator==(const Outer&, const Outer&) = default;
};

template <class Sink>
void write_json(Sink& s, const Inner& v) {
    s.begin_object();
    kalvera_platform::json::field(s, "name", v.name);
    kalvera_platform::json::field(s, "ratio", v.ratio);
    s.end_object();
}

template <class Sink>
void write_json(Sink& s, const Outer& v) {
    using kalvera_platform::json::field;
    // The order of these calls is the key order in the text output, so moving a line changes what
    // the compact and pretty tests expect.
    s.begin_object();
    field(s, "seq", v.seq);
    field(s, "atMs", v.at_ms);
    field(s, "shade", v.shade);
    field(s, "items", v.items);
    field(s, "child", v.child);
    s.end_object();
}

}  // namespace sample

template <>
struct kalvera_platform::json::EnumTable<sample::Shade> {
    static constexpr std::string_view type_name = "Shade";
    // Each entry holds the value, its JSON word and its enumerator name. Error texts list the JSON
    // words in this order, as in "expected `dark` or `light`".
    static constexpr EnumWord<sample::Shade> words[] = {
        {sample::Shade::Dark, "dark", "Dark"},
        {sample::Shade::Light, "light", "Light"},
    };
};

namespace {
namespace json_sink_test_cases {

namespace json = kalvera_platform::json;

sample::Outer nested() {
    sample::Outer inner_outer;
    inner_outer.seq = 2;
    inner_outer.shade = sample::Shade::Light;
    sample::Outer o;
    // The largest 64-bit unsigned value, 2^64 - 1, would lose digits in a double and turn negative
    // in a signed integer.
    o.seq = 18446744073709551615ULL;
    o.at_ms = -5;
    o.items = {{"a\"b\\\n\x01", 0.1f}, {std::nullopt, std::numeric_limits<float>::quiet_NaN()}};
    o.child = kalvera_platform::Box<sample::Outer>(inner_outer);
    return o;
}

TEST(JsonSink, CompactTextKeepsDeclarationOrder) {
    EXPECT_EQ(json::to_compact(nested()),
              R"({"seq":18446744073709551615,"atMs":-5,"shade":"dark","items":[{"name":"a\"b\\\n\u0001","ratio":0.1},)"
              R"({"name":null,"ratio":null}],"child":{"seq":2,"atMs":0,"shade":"light","items":[],"child":null}})");
}

TEST(JsonSink, PrettyText) {
    sample::Outer o;
    o.items = {{"x", 1.0f}};
    EXPECT_EQ(
        json::to_pretty(o),
        "{\n  \"seq\": 0,\n  \"atMs\": 0,\n  \"shade\": \"dark\",\n  \"items\": [\n    {\n      \"name\": \"x\",\n"
        "      \"ratio\": 1.0\n    }\n  ],\n  \"child\": null\n}");
}

TEST(JsonSink, TreeSortsKeysAndKeepsShortFloats) {
    const auto tree = json::to_tree(nested());
    // A plain widening of 0.1f to double would print as 0.10000000149011612, so the tree has to
    // keep the float's short digits.
    EXPECT_EQ(
        tree.dump(),
        R"({"atMs":-5,"child":{"atMs":0,"child":null,"items":[],"seq":2,"shade":"light"},"items":[)"
        R"({"name":"a\"b\\\n\u0001","ratio":0.1},{"name":null,"ratio":null}],"seq":18446744073709551615,"shade":"dark"})");
}

TEST(JsonSink, FloatForms) {
    struct Case {
        float value;
        const char* text;
    };
    // The digits are the shortest that read back as the same float. Whole values keep ".0" unless
    // an exponent is written, as 1.0 and 1e20 show, and infinity becomes null.
    const Case cases[] = {{0.1f, "0.1"},       {1.0f, "1.0"},
                          {-2.5f, "-2.5"},     {1e20f, "1e20"},
                          {1.5e-7f, "1.5e-7"}, {3.4028235e38f, "3.4028235e38"},
                          {0.0f, "0.0"},       {std::numeric_limits<float>::infinity(), "null"}};
    for (const auto& c : cases) {
        std::string out;
        json::append_f32(out, c.value);
        EXPECT_EQ(out, c.text);
    }
}

TEST(JsonSink, IllFormedUtf8IsRepairedByTheProgramsOneRule) {
    for (const auto& c : kalvera_testing::ill_formed_utf8_cases()) {
        SCOPED_TRACE(c.what);
        std::string out;
        json::append_escaped(out, c.in);
        EXPECT_EQ(out, "\"" + std::string(c.repaired) + "\"");
        // The tree path must repair the same input to the same text as the escaping path above,
        // only without the surrounding quotes.
        json::TreeSink tree;
        tree.string_value(c.in);
        EXPECT_EQ(tree.take().get<std::string>(), c.repaired);
    }
}

TEST(JsonSink, BoxCopiesDeeply) {
    auto a = nested();
    auto b = a;
    // If the copy shared its child with the source, this write would turn a.child->seq from 2 into
    // 99.
    b.child->seq = 99;
    EXPECT_EQ(a.child->seq, 2u);
    EXPECT_NE(a, b);
}

TEST(JsonRead, WordsAndRejections) {
    using sample::Shade;
    EXPECT_EQ(json::read_word<Shade>(nlohmann::json("light")).value(), Shade::Light);
    // This reader also takes an object with one key and a null value in place of the bare word.
    // The plain read_word refuses the same object just below.
    EXPECT_EQ(json::read_word_or_unit_map<Shade>(nlohmann::json::parse(R"({"dark":null})")).value(), Shade::Dark);
    EXPECT_EQ(json::read_word<Shade>(nlohmann::json::parse(R"({"dark":null})")).error().message,
              "invalid type: map, expected enum Shade");
    struct Case {
        const char* input;
        const char* message;
    };
    // Words match by exact case, so the enumerator name "Light" is refused although "light" is
    // valid. An object must have exactly one key before that key is looked up as a word.
    const Case cases[] = {
        {R"("Light")", "unknown variant `Light`, expected `dark` or `light`"},
        {"3", "invalid type: integer `3`, expected enum Shade"},
        {"-3", "invalid type: integer `-3`, expected enum Shade"},
        {"1.5", "invalid type: floating point `1.5`, expected enum Shade"},
        {"true", "invalid type: boolean `true`, expected enum Shade"},
        {"null", "invalid type: null, expected enum Shade"},
        {"[]", "invalid type: sequence, expected enum Shade"},
        {R"({"dark":null,"light":null})", "invalid value: map, expected map with a single key"},
        {R"({"grey":null})", "unknown variant `grey`, expected `dark` or `light`"},
    };
    for (const auto& c : cases) {
        const auto r = json::read_word_or_unit_map<Shade>(nlohmann::json::parse(c.input));
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().message, c.message);
    }
    const std::string_view three[] = {"a", "b", "c"};
    // Three words switch to the "one of" list, whereas the two words of Shade above are joined by
    // "or".
    EXPECT_EQ(json::expected_words(three), "one of `a`, `b`, `c`");
    EXPECT_EQ(json::enumerator_name(Shade::Light), "Light");
}

TEST(JsonRead, StrictParseRefusesDuplicateKeys) {
    // The key "a" may appear again at another depth, since only keys within the same object can
    // clash. The next input hides its clash in an object inside an array, so the check has to
    // reach every level.
    EXPECT_EQ(json::parse_strict(R"({"a":1,"b":{"a":2}})").value()["b"]["a"], 2);
    const auto dup = json::parse_strict(R"({"a":1,"b":[{"c":1,"c":2}]})");
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().message, "duplicate field `c`");
    // Truncated input comes back as an error value and does not escape as an exception.
    EXPECT_FALSE(json::parse_strict("{\"a\":").has_value());
    EXPECT_EQ(json::describe_unexpected(nlohmann::json("x\"y")), R"(string "x\"y")");
}

}  // namespace json_sink_test_cases
}  // namespace
