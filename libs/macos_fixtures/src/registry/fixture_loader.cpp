/*
 * Turns strict JSON text into a tree of registry entries with their properties and USB data, and
 * stops at the first error with a message that names the place. The text is either a bare entry or
 * a map with `root` and `classes`; the class table is read first, because an entry expands its
 * class into a lineage while it is being read. Entries recurse through their children, and
 * property values recurse through lists and tagged maps, each with a depth count that bounds the
 * stack. Errors travel up as finished text in std::expected, so callers pass them on unchanged.
 */
#include "registry/fixture_loader.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "kalvera_platform/json/read.hpp"

namespace kalvera_macos::registry::fixture {
namespace {

namespace pj = kalvera_platform::json;
using Json = nlohmann::json;

// The error is the complete message with its place already in it; adding the place again further
// up would repeat it.
template <class T>
using Result = std::expected<T, std::string>;

// The deepest nesting of entries, and of values inside a property.
constexpr unsigned kMaxDepth = 256;

// Where a value lies in the document: a chain of keys and indexes up to the
// top, kept on the stack of the reading functions. Its JSON pointer text is
// built only for an error message, so that reading stays linear in the size
// of the document however long its keys and however deep its nesting.
class Place {
public:
    Place() = default;  // the top level
    explicit Place(std::string_view prefix) : prefix_(prefix) {}
    // Only the address of the parent and a view of the key are kept, so both must outlive this
    // object. That holds while places are passed down the call chain; storing one or returning it
    // past its parent would leave it dangling.
    Place(const Place& parent, std::string_view key) : parent_(&parent), key_(key) {}
    Place(const Place& parent, std::size_t index) : parent_(&parent), index_(index), is_index_(true) {}

    // The JSON pointer ("/root/children/0"), empty for the top level.
    [[nodiscard]] std::string pointer() const {
        // The links run from the value up to the top, but the text starts at the top, so the chain
        // is collected first and then walked backwards.
        std::vector<const Place*> chain;
        for (const Place* p = this; p; p = p->parent_) chain.push_back(p);
        std::string out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->append_to(out);
        return out;
    }

private:
    void append_to(std::string& out) const {
        // Only the top of the chain has no parent. It adds its prefix as it stands, without a
        // slash or escaping, since the prefix is itself a pointer: prefix `/props` and key `a/b`
        // give `/props/a~1b`.
        if (!parent_) {
            out += prefix_;
            return;
        }
        out += '/';
        if (is_index_) {
            out += std::to_string(index_);
            return;
        }
        // JSON Pointer reserves `~` and `/` inside a key. Escaping character by character in one
        // pass keeps the `~` of a freshly written `~1` from being escaped again.
        for (char c : key_) {
            if (c == '~')
                out += "~0";
            else if (c == '/')
                out += "~1";
            else
                out += c;
        }
    }

    const Place* parent_ = nullptr;
    std::string_view prefix_;
    std::string_view key_;
    std::size_t index_ = 0;
    bool is_index_ = false;
};

std::string at(const std::string& message, const Place& place) {
    // The pointer of the top level is the empty string, which would leave the message ending in
    // nothing, so words replace it.
    const std::string pointer = place.pointer();
    return message + " at " + (pointer.empty() ? std::string("the top level") : pointer);
}

Place child_pointer(const Place& parent, std::string_view key) { return Place(parent, key); }

Place child_pointer(const Place& parent, std::size_t index) { return Place(parent, index); }

// True when `value` nests more than `levels` levels of sequences and maps;
// without recursion, so that no nesting can exhaust the stack.
bool nests_deeper(const Json& value, std::size_t levels) {
    // Each item carries the number of levels around it. With `levels` 1, `[5]` passes because its
    // array makes level 1, while `[[5]]` is refused when the inner array is taken with 1 level
    // above it.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [v, above] = pending.back();
        pending.pop_back();
        // Scalars add no level, so they are dropped whatever their depth.
        if (!v->is_structured()) continue;
        if (above + 1 > levels) return true;
        for (const Json& child : *v) pending.emplace_back(&child, above + 1);
    }
    return false;
}

std::unexpected<std::string> too_deep(const Place& place) {
    return std::unexpected(at(fmt::format("values nested deeper than {} levels", kMaxDepth), place));
}

// Keys such as `_note` are notes for human readers. The loops over maps skip them too, so they
// reach neither a property table nor a dictionary.
bool is_comment(std::string_view key) { return key.starts_with('_'); }

// Returns std::unexpected instead of a Result, so that functions with different value types can
// all return it directly.
std::unexpected<std::string> type_error(const Json& value, std::string_view expected, const Place& pointer) {
    return std::unexpected(at(pj::invalid_type(value, expected).message, pointer));
}

// Refuses every key of an object that is neither known nor a comment.
Result<void> check_keys(const Json& object, std::span<const std::string_view> known, const Place& pointer) {
    for (const auto& [key, _] : object.items()) {
        if (is_comment(key)) continue;
        bool ok = false;
        for (auto k : known) ok = ok || k == key;
        if (!ok) return std::unexpected(at(fmt::format("unknown field `{}`", key), pointer));
    }
    // An empty object passes as well: this refuses surplus keys only, and required ones are tested
    // by the callers.
    return {};
}

Result<std::string> read_text(const Json& value, const Place& pointer) {
    if (!value.is_string()) return type_error(value, "a string", pointer);
    return value.get<std::string>();
}

// Reads pairs of hex digits, high digit first, in either case. Spaces, colons, tabs and newlines
// may stand anywhere, even inside a pair, so `12 01` and `1:201` both give the bytes 0x12 and
// 0x01. An empty text gives no bytes and is no error.
Result<std::vector<std::uint8_t>> read_hex(const Json& value, const Place& pointer) {
    if (!value.is_string()) return type_error(value, "a string of hex digits", pointer);
    const auto& text = value.get_ref<const std::string&>();
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    // Holds the high digit that waits for its partner. -1 marks that none is waiting, because 0 is
    // a valid digit.
    int pending = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\n' || c == '\t') continue;
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0)
            return std::unexpected(
                at(pj::invalid_value(pj::describe_unexpected(value), "hex digits").message, pointer));
        if (pending < 0) {
            pending = digit;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    // A digit still waiting here means an odd count, as in `123`; padding it would change the
    // bytes silently, so the text is refused.
    if (pending >= 0)
        return std::unexpected(
            at(pj::invalid_value(pj::describe_unexpected(value), "an even number of hex digits").message, pointer));
    return out;
}

// An unsigned or signed integer given as a JSON integer or as a text in decimal
// or with "0x" in hexadecimal.
struct Integer {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

Result<Integer> read_integer(const Json& value, const Place& pointer) {
    // This test must come first: is_number_integer is also true for unsigned numbers, and values
    // above the int64 maximum would not survive being read as signed.
    if (value.is_number_unsigned()) return Integer{false, value.get<std::uint64_t>()};
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= 0) return Integer{false, static_cast<std::uint64_t>(v)};
        // Negating the smallest int64 directly would overflow. Adding 1 first avoids that:
        // -9223372036854775808 becomes -9223372036854775807, is negated to 9223372036854775807,
        // and the final unsigned 1 gives 9223372036854775808.
        return Integer{true, static_cast<std::uint64_t>(-(v + 1)) + 1};
    }
    if (value.is_string()) {
        std::string_view text = value.get_ref<const std::string&>();
        Integer out;
        // The sign is taken before the base prefix, so `-0x10` is read as -16. A second sign fails
        // later, since from_chars accepts none for an unsigned type.
        if (text.starts_with('-')) {
            out.negative = true;
            text.remove_prefix(1);
        }
        int base = 10;
        // from_chars does not accept the `0x` prefix even in base 16, so it is cut off here.
        if (text.starts_with("0x") || text.starts_with("0X")) {
            base = 16;
            text.remove_prefix(2);
        }
        const auto* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, out.magnitude, base);
        // The empty test catches ``, `-` and `0x`; the error code catches wrong first characters
        // and values beyond 64 bits; the end test catches trailing characters, as in `12ab`.
        if (text.empty() || ec != std::errc() || ptr != end)
            return std::unexpected(
                at(pj::invalid_value(pj::describe_unexpected(value), "an integer").message, pointer));
        // `-0` counts as plain zero; with the flag left on, unsigned targets would refuse it as
        // negative.
        if (out.negative && out.magnitude == 0) out.negative = false;
        return out;
    }
    return type_error(value, "an integer", pointer);
}

Result<CfValue> integer_value(const Json& value, const Place& pointer) {
    auto i = read_integer(value, pointer);
    if (!i) return std::unexpected(i.error());
    // Values that are not negative may use the full unsigned 64-bit range, so 18446744073709551615
    // is accepted. Negative ones are limited to the signed range, which ends at a magnitude of
    // 2^63.
    if (!i->negative) return CfValue::unsigned_integer(i->magnitude);
    if (i->magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return std::unexpected(
            at(pj::invalid_value(pj::describe_unexpected(value), "an integer of 64 bits").message, pointer));
    // A magnitude of exactly 2^63 has no positive int64 counterpart to negate, so the minimum is
    // returned by name. The last line handles the smaller magnitudes.
    if (i->magnitude == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return CfValue::integer(std::numeric_limits<std::int64_t>::min());
    return CfValue::integer(-static_cast<std::int64_t>(i->magnitude));
}

// A number of at most `bits` bits (unsigned), or, with `allow_signed`, a
// negative value that fits the signed type of that width.
template <class T>
Result<T> small_number(const Json& value, const Place& pointer, std::string_view what) {
    auto i = read_integer(value, pointer);
    if (!i) return std::unexpected(i.error());
    // The signed branch checks against 32 bits whatever T is, and in this code T is std::int32_t
    // whenever it is signed.
    if constexpr (std::is_signed_v<T>) {
        // Return codes: any 32-bit pattern, written signed or unsigned.
        if (!i->negative && i->magnitude <= std::numeric_limits<std::uint32_t>::max())
            return static_cast<T>(static_cast<std::uint32_t>(i->magnitude));
        // Negation happens in 64 bits, so -2147483648 passes without overflow. `0xffffffff` goes
        // through the branch above and gives the same result as -1.
        if (i->negative && i->magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return static_cast<T>(-static_cast<std::int64_t>(i->magnitude));
    } else {
        // For an 8-bit type 255 passes, while 256 and -1 are refused instead of wrapping.
        if (!i->negative && i->magnitude <= std::numeric_limits<T>::max()) return static_cast<T>(i->magnitude);
    }
    return std::unexpected(at(pj::invalid_value(pj::describe_unexpected(value), what).message, pointer));
}

Result<CfValue> real_value(const Json& value, const Place& pointer) {
    // JSON integers are accepted here too: `{"real": 1}` gives the real 1.0, whereas a bare 1
    // becomes an integer value.
    if (value.is_number()) return CfValue::real(value.get<double>());
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // JSON has no number literals for these three values, so they are written as texts,
        // matched exactly and in lower case.
        if (text == "nan") return CfValue::real(std::numeric_limits<double>::quiet_NaN());
        if (text == "inf") return CfValue::real(std::numeric_limits<double>::infinity());
        if (text == "-inf") return CfValue::real(-std::numeric_limits<double>::infinity());
        return std::unexpected(
            at(pj::invalid_value(pj::describe_unexpected(value), "a number, `nan`, `inf` or `-inf`").message, pointer));
    }
    return type_error(value, "a number", pointer);
}

// Declared ahead because value_list and tagged_value call it and it calls them.
Result<CfValue> read_value_at(const Json& value, const Place& pointer, unsigned depth);

// `depth` is the depth of the list itself; its items are read one level deeper. The first bad item
// ends the reading, and the items before it are dropped.
Result<std::vector<CfValue>> value_list(const Json& value, const Place& pointer, unsigned depth) {
    if (!value.is_array()) return type_error(value, "a sequence", pointer);
    std::vector<CfValue> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto v = read_value_at(value[i], child_pointer(pointer, i), depth + 1);
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
    }
    return out;
}

// Feeds the error messages only. The comparisons in tagged_value decide what is accepted, so a new
// tag has to be added in both places.
constexpr std::array<std::string_view, 10> kTags = {"data", "real",  "int", "string", "bool",
                                                    "dict", "array", "set", "date",   "other"};

// A JSON object is not a dictionary by itself: it needs exactly one key, comments aside, that
// names the type of the value. `{"dict": {"a": 1}}` is a dictionary with one entry, while `{"a":
// 1}` fails as an unknown tag.
Result<CfValue> tagged_value(const Json& object, const Place& pointer, unsigned depth) {
    const Json* tag_value = nullptr;
    std::string tag;
    for (const auto& [key, v] : object.items()) {
        if (is_comment(key)) continue;
        // A second key is refused before the first one is looked up, so the message speaks of
        // several keys even if the first tag is unknown.
        if (tag_value)
            return std::unexpected(
                at(pj::invalid_value("map with several keys", "a map with " + pj::expected_words(kTags)).message,
                   pointer));
        tag = key;
        tag_value = &v;
    }
    if (!tag_value)
        return std::unexpected(
            at(pj::invalid_value("map without keys", "a map with " + pj::expected_words(kTags)).message, pointer));
    // This place keeps a view of `tag`, so it is made only after the loop, when the string no
    // longer changes.
    const Place inner = child_pointer(pointer, tag);
    if (tag == "data") {
        auto bytes = read_hex(*tag_value, inner);
        if (!bytes) return std::unexpected(bytes.error());
        return CfValue::data(std::move(*bytes));
    }
    if (tag == "real") return real_value(*tag_value, inner);
    if (tag == "int") return integer_value(*tag_value, inner);
    if (tag == "string") {
        auto s = read_text(*tag_value, inner);
        if (!s) return std::unexpected(s.error());
        return CfValue::string(std::move(*s));
    }
    if (tag == "bool") {
        if (!tag_value->is_boolean()) return type_error(*tag_value, "a boolean", inner);
        return CfValue::boolean(tag_value->get<bool>());
    }
    if (tag == "dict") {
        if (!tag_value->is_object()) return type_error(*tag_value, "a map", inner);
        CfDictionary dict;
        for (const auto& [key, v] : tag_value->items()) {
            // Comment keys are left out here too, so a dictionary written in this form cannot
            // contain a key that starts with an underscore.
            if (is_comment(key)) continue;
            // The tag and its map together count as one level, so the contents are one deeper than
            // the tagged object.
            auto converted = read_value_at(v, child_pointer(inner, key), depth + 1);
            if (!converted) return std::unexpected(converted.error());
            dict.entries.emplace_back(CfValue::string(key), std::move(*converted));
        }
        return CfValue(CfValue::Storage(std::move(dict)));
    }
    if (tag == "array" || tag == "set") {
        // The depth goes on unchanged because value_list adds the level for the items itself.
        auto items = value_list(*tag_value, inner, depth);
        if (!items) return std::unexpected(items.error());
        if (tag == "array") return CfValue(CfValue::Storage(CfArray{std::move(*items)}));
        // The items of a set stay in document order, and repeated ones are not removed here.
        return CfValue(CfValue::Storage(CfSet{std::move(*items)}));
    }
    if (tag == "date" || tag == "other") {
        // Kept as text: writing it out is recursive, so its depth is checked first.
        if (nests_deeper(*tag_value, kMaxDepth - depth)) return too_deep(inner);
        // dump writes JSON, so a date given as a string is stored with its quotation marks.
        if (tag == "date") return CfValue(CfValue::Storage(CfDate{tag_value->dump()}));
        return CfValue(CfValue::Storage(CfOther{tag_value->dump()}));
    }
    return std::unexpected(at(pj::unknown_variant(tag, kTags).message, pointer));
}

Result<std::shared_ptr<const PropertyTable>> read_props(const Json& value, const Place& pointer) {
    // Null is a success that holds a null pointer, which is not the same as an empty table:
    // properties() then returns null, although looking up a single key finds nothing in both
    // cases.
    if (value.is_null()) return std::shared_ptr<const PropertyTable>();
    if (!value.is_object()) return type_error(value, "a map or null", pointer);
    auto table = std::make_shared<PropertyTable>();
    for (const auto& [key, v] : value.items()) {
        if (is_comment(key)) continue;
        // Values directly in the table start at depth 0, independent of how deep their entry lies
        // in the tree.
        auto converted = read_value_at(v, child_pointer(pointer, key), 0);
        if (!converted) return std::unexpected(converted.error());
        table->emplace(key, std::move(*converted));
    }
    return std::shared_ptr<const PropertyTable>(std::move(table));
}

// "device" → 1, "configuration" → 2, "string" → 3, "bos" → 15, or a number.
Result<std::uint8_t> descriptor_type(const Json& value, const Place& pointer) {
    static constexpr std::array<std::string_view, 4> kWords = {"device", "configuration", "string", "bos"};
    if (value.is_string()) {
        const auto& w = value.get_ref<const std::string&>();
        if (w == "device") return std::uint8_t{1};
        if (w == "configuration") return std::uint8_t{2};
        if (w == "string") return std::uint8_t{3};
        if (w == "bos") return std::uint8_t{15};
        // Texts that begin with a digit go on to the number reader, so `15` and `0x0f` both mean
        // the same as `bos`. Other texts are taken as misspelt words, and the message lists the
        // known ones.
        if (!(w.starts_with("0x") || (!w.empty() && w[0] >= '0' && w[0] <= '9')))
            return std::unexpected(at(pj::unknown_variant(w, kWords).message, pointer));
    }
    return small_number<std::uint8_t>(value, pointer, "a descriptor type of 8 bits");
}

Result<usb_access::RequestFault> read_request_fault(const Json& value, const Place& pointer) {
    static constexpr std::array<std::string_view, 6> kKeys = {"descriptor", "index", "language",
                                                              "fail",       "short", "hang"};
    if (!value.is_object()) return type_error(value, "a map", pointer);
    if (auto ok = check_keys(value, kKeys, pointer); !ok) return std::unexpected(ok.error());
    // `descriptor`, `index` and `language` are optional; a field that is absent keeps the default
    // of RequestFault.
    usb_access::RequestFault fault;
    if (value.contains("descriptor")) {
        auto t = descriptor_type(value["descriptor"], child_pointer(pointer, "descriptor"));
        if (!t) return std::unexpected(t.error());
        fault.descriptor_type = *t;
    }
    if (value.contains("index")) {
        auto i = small_number<std::uint8_t>(value["index"], child_pointer(pointer, "index"), "an index of 8 bits");
        if (!i) return std::unexpected(i.error());
        fault.index = *i;
    }
    if (value.contains("language")) {
        auto l = small_number<std::uint16_t>(value["language"], child_pointer(pointer, "language"),
                                             "a language id of 16 bits");
        if (!l) return std::unexpected(l.error());
        fault.language = *l;
    }
    // Counts the kinds present. Each one overwrites fault.kind, which does no harm because the
    // result is returned only when the count is 1: `fail` together with `short` gives 2 and none
    // of them gives 0, both refused below.
    int kinds = 0;
    if (value.contains("fail")) {
        auto c = small_number<std::int32_t>(value["fail"], child_pointer(pointer, "fail"), "a return code of 32 bits");
        if (!c) return std::unexpected(c.error());
        fault.kind = usb_access::RequestFault::Kind::Fail;
        fault.code = *c;
        ++kinds;
    }
    if (value.contains("short")) {
        auto n = small_number<std::uint16_t>(value["short"], child_pointer(pointer, "short"), "a length of 16 bits");
        if (!n) return std::unexpected(n.error());
        fault.kind = usb_access::RequestFault::Kind::Short;
        fault.length = *n;
        ++kinds;
    }
    if (value.contains("hang")) {
        const auto& h = value["hang"];
        // Only `true` is accepted. `false` is an error and is not treated like an absent key.
        if (!h.is_boolean() || !h.get<bool>()) return type_error(h, "`true`", child_pointer(pointer, "hang"));
        fault.kind = usb_access::RequestFault::Kind::Hang;
        ++kinds;
    }
    if (kinds != 1)
        return std::unexpected(
            at(pj::invalid_value("a fault", "exactly one of `fail`, `short` and `hang`").message, pointer));
    return fault;
}

Result<usb_access::OpenFailure> read_open_fault(const Json& value, const Place& pointer) {
    usb_access::OpenFailure failure;
    // The short form is a bare return code, as a number or a text; the stage then keeps its
    // default. The map form below is needed to name a stage, and there `code` is mandatory.
    if (!value.is_object()) {
        auto c = small_number<std::int32_t>(value, pointer, "a return code of 32 bits");
        if (!c) return std::unexpected(c.error());
        failure.code = *c;
        return failure;
    }
    static constexpr std::array<std::string_view, 2> kKeys = {"code", "stage"};
    if (auto ok = check_keys(value, kKeys, pointer); !ok) return std::unexpected(ok.error());
    if (!value.contains("code")) return std::unexpected(at(pj::missing_field("code").message, pointer));
    auto c = small_number<std::int32_t>(value["code"], child_pointer(pointer, "code"), "a return code of 32 bits");
    if (!c) return std::unexpected(c.error());
    failure.code = *c;
    if (value.contains("stage")) {
        static constexpr std::array<std::string_view, 2> kStages = {"plugIn", "interface"};
        auto s = read_text(value["stage"], child_pointer(pointer, "stage"));
        if (!s) return std::unexpected(s.error());
        if (*s == "plugIn")
            failure.stage = usb_access::OpenStage::PlugIn;
        else if (*s == "interface")
            failure.stage = usb_access::OpenStage::Interface;
        else
            return std::unexpected(at(pj::unknown_variant(*s, kStages).message, child_pointer(pointer, "stage")));
    }
    return failure;
}

// Fills `out` step by step, so after an error it may hold part of the faults. read_usb drops the
// whole fixture in that case.
Result<void> read_faults(const Json& value, const Place& pointer, usb_access::DeviceFixture& out) {
    static constexpr std::array<std::string_view, 3> kKeys = {"open", "requests", "configurations"};
    if (!value.is_object()) return type_error(value, "a map", pointer);
    if (auto ok = check_keys(value, kKeys, pointer); !ok) return ok;
    if (value.contains("open")) {
        auto f = read_open_fault(value["open"], child_pointer(pointer, "open"));
        if (!f) return std::unexpected(f.error());
        out.open_failure = *f;
    }
    if (value.contains("requests")) {
        const auto& list = value["requests"];
        const auto p = child_pointer(pointer, "requests");
        if (!list.is_array()) return type_error(list, "a sequence", p);
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto f = read_request_fault(list[i], child_pointer(p, i));
            if (!f) return std::unexpected(f.error());
            out.request_faults.push_back(*f);
        }
    }
    if (value.contains("configurations")) {
        const auto& map = value["configurations"];
        const auto p = child_pointer(pointer, "configurations");
        if (!map.is_object()) return type_error(map, "a map", p);
        for (const auto& [key, code] : map.items()) {
            if (is_comment(key)) continue;
            // JSON keys are texts, so the key is wrapped as a JSON string to reuse the number
            // reader with its decimal and `0x` forms.
            auto index =
                small_number<std::uint8_t>(Json(key), child_pointer(p, key), "a configuration index of 8 bits");
            if (!index) return std::unexpected(index.error());
            auto c = small_number<std::int32_t>(code, child_pointer(p, key), "a return code of 32 bits");
            if (!c) return std::unexpected(c.error());
            // Two spellings of one index, such as `0x1` and `1`, meet in the same slot, and the
            // one read later replaces the earlier.
            out.configuration_failures[*index] = *c;
        }
    }
    return {};
}

// Splits a key at its first colon into index and language: `3:0x0409` gives the pair 3 and 0x0409.
// In `1:2:3` the language part would be `2:3`, which is no integer, so the key is refused.
Result<std::pair<std::uint8_t, std::uint16_t>> string_key(std::string_view key, const Place& pointer) {
    const auto colon = key.find(':');
    // All failures share one message that shows the whole key and the expected form; the more
    // detailed errors of the two number reads are discarded.
    const auto fail = [&] {
        return std::unexpected(
            at(pj::invalid_value(fmt::format("key `{}`", key), "a key `index:language`").message, pointer));
    };
    if (colon == std::string_view::npos) return fail();
    auto index = small_number<std::uint8_t>(Json(std::string(key.substr(0, colon))), pointer, "an index of 8 bits");
    auto lang =
        small_number<std::uint16_t>(Json(std::string(key.substr(colon + 1))), pointer, "a language id of 16 bits");
    if (!index || !lang) return fail();
    return std::pair{*index, *lang};
}

Result<std::shared_ptr<const usb_access::DeviceFixture>> read_usb(const Json& value, const Place& pointer) {
    static constexpr std::array<std::string_view, 5> kKeys = {"device", "configurations", "bos", "strings", "faults"};
    if (!value.is_object()) return type_error(value, "a map", pointer);
    if (auto ok = check_keys(value, kKeys, pointer); !ok) return std::unexpected(ok.error());
    // Built as a mutable object and returned as a pointer to const, so entries that share it
    // cannot change it. Parts missing from the map keep the defaults of DeviceFixture.
    auto fixture = std::make_shared<usb_access::DeviceFixture>();
    if (value.contains("device")) {
        auto bytes = read_hex(value["device"], child_pointer(pointer, "device"));
        if (!bytes) return std::unexpected(bytes.error());
        fixture->device = std::move(*bytes);
    }
    if (value.contains("configurations")) {
        const auto& list = value["configurations"];
        const auto p = child_pointer(pointer, "configurations");
        if (!list.is_array()) return type_error(list, "a sequence", p);
        // Document order is kept, so a configuration's position in the list is its position in the
        // fixture.
        for (std::size_t i = 0; i < list.size(); ++i) {
            auto bytes = read_hex(list[i], child_pointer(p, i));
            if (!bytes) return std::unexpected(bytes.error());
            fixture->configurations.push_back(std::move(*bytes));
        }
    }
    if (value.contains("bos")) {
        auto bytes = read_hex(value["bos"], child_pointer(pointer, "bos"));
        if (!bytes) return std::unexpected(bytes.error());
        fixture->bos = std::move(*bytes);
    }
    if (value.contains("strings")) {
        const auto& map = value["strings"];
        const auto p = child_pointer(pointer, "strings");
        if (!map.is_object()) return type_error(map, "a map", p);
        for (const auto& [key, hex] : map.items()) {
            if (is_comment(key)) continue;
            // Errors in the key and in its bytes are both reported at this place, since a key has
            // no pointer of its own.
            const auto kp = child_pointer(p, key);
            auto k = string_key(key, kp);
            if (!k) return std::unexpected(k.error());
            auto bytes = read_hex(hex, kp);
            if (!bytes) return std::unexpected(bytes.error());
            fixture->strings[*k] = std::move(*bytes);
        }
    }
    if (value.contains("faults")) {
        if (auto ok = read_faults(value["faults"], child_pointer(pointer, "faults"), *fixture); !ok)
            return std::unexpected(ok.error());
    }
    return std::shared_ptr<const usb_access::DeviceFixture>(std::move(fixture));
}

// Reads one entry and, through its children, the whole subtree below it. Every field is optional,
// so an empty map is a valid entry with an empty class and name.
Result<FixtureEntryPtr> read_entry(const Json& value, const Place& pointer, const LoadContext& ctx, unsigned depth) {
    static constexpr std::array<std::string_view, 7> kKeys = {"class", "superclasses", "name", "path",
                                                              "props", "children",     "usb"};
    if (!value.is_object()) return type_error(value, "an entry (a map)", pointer);
    // The root has depth 0, so an entry at depth 256 is still read and one at 257 is refused
    // before the recursion goes further.
    if (depth > kMaxDepth)
        return std::unexpected(at(fmt::format("entries nested deeper than {} levels", kMaxDepth), pointer));
    if (auto ok = check_keys(value, kKeys, pointer); !ok) return std::unexpected(ok.error());

    std::string class_name;
    if (auto it = value.find("class"); it != value.end()) {
        auto s = read_text(*it, child_pointer(pointer, "class"));
        if (!s) return std::unexpected(s.error());
        class_name = std::move(*s);
    }
    // Needs the complete class table in `ctx`, and must run before class_name is moved into the
    // entry below.
    std::vector<std::string> lineage = ctx.classes.lineage(class_name);
    if (auto it = value.find("superclasses"); it != value.end()) {
        const auto p = child_pointer(pointer, "superclasses");
        if (!it->is_array()) return type_error(*it, "a sequence of class names", p);
        // A set, not a search of the list: class chains can be long.
        std::set<std::string> known(lineage.begin(), lineage.end());
        for (std::size_t i = 0; i < it->size(); ++i) {
            auto s = read_text((*it)[i], child_pointer(p, i));
            if (!s) return std::unexpected(s.error());
            // Each named superclass brings its own lineage, and only names not yet known are
            // appended, so the order of first appearance is kept. A lineage of A, B joined with
            // one of C, B becomes A, B, C.
            for (auto& c : ctx.classes.lineage(*s))
                if (known.insert(c).second) lineage.push_back(std::move(c));
        }
    }
    std::string name;
    if (auto it = value.find("name"); it != value.end()) {
        auto s = read_text(*it, child_pointer(pointer, "name"));
        if (!s) return std::unexpected(s.error());
        name = std::move(*s);
    }
    // An absent path stays empty and makes get_path return false. A null is refused, since
    // read_text accepts strings only.
    std::optional<std::string> path;
    if (auto it = value.find("path"); it != value.end()) {
        auto s = read_text(*it, child_pointer(pointer, "path"));
        if (!s) return std::unexpected(s.error());
        path = std::move(*s);
    }
    // An entry without `props` gets an empty table, while `"props": null` replaces it with a null
    // pointer.
    std::shared_ptr<const PropertyTable> props = std::make_shared<const PropertyTable>();
    if (auto it = value.find("props"); it != value.end()) {
        auto p = read_props(*it, child_pointer(pointer, "props"));
        if (!p) return std::unexpected(p.error());
        props = std::move(*p);
    }
    std::shared_ptr<const usb_access::DeviceFixture> usb;
    if (auto it = value.find("usb"); it != value.end()) {
        auto u = read_usb(*it, child_pointer(pointer, "usb"));
        if (!u) return std::unexpected(u.error());
        usb = std::move(*u);
    }
    // The constructor draws the id from the tree, so an entry takes its number before its children
    // do: root, first child, that child's children, then the second child. Ids used up by a
    // document that fails later are not given back.
    auto entry = std::make_shared<FixtureEntry>(ctx.tree, std::move(class_name), std::move(lineage), std::move(name),
                                                std::move(path), std::move(props), std::move(usb));
    if (auto it = value.find("children"); it != value.end()) {
        const auto p = child_pointer(pointer, "children");
        if (!it->is_array()) return type_error(*it, "a sequence of entries", p);
        entry->children.reserve(it->size());
        for (std::size_t i = 0; i < it->size(); ++i) {
            auto child = read_entry((*it)[i], child_pointer(p, i), ctx, depth + 1);
            // If a child fails, `entry` goes out of scope and releases the siblings already read,
            // so no partial tree gets out.
            if (!child) return std::unexpected(child.error());
            (*child)->parent_entry = entry;
            // The parent link is set before this move, which empties the child pointer. The link
            // upwards is weak because the parent owns its children; two owning links would keep
            // both alive forever. No tree lock is taken here, as the new entries are not reachable
            // from outside until they are returned.
            entry->children.push_back(std::move(*child));
        }
    }
    return entry;
}

Result<ClassTable> read_classes(const Json& value, const Place& pointer) {
    if (!value.is_object()) return type_error(value, "a map of class names", pointer);
    // Maps each class to the name of its parent.
    std::map<std::string, std::string, std::less<>> table;
    for (const auto& [key, parent] : value.items()) {
        if (is_comment(key)) continue;
        auto s = read_text(parent, child_pointer(pointer, key));
        if (!s) return std::unexpected(s.error());
        table.emplace(key, std::move(*s));
    }
    ClassTable classes(std::move(table));
    // Checked before the table is handed out: with `{"A": "B", "B": "A"}` a walk up the parents
    // would never reach a top. The message names one class of the cycle and points at the table as
    // a whole.
    if (auto cycle = classes.find_cycle())
        return std::unexpected(
            at(pj::invalid_value(fmt::format("class `{}`", *cycle), "a class table without cycles").message, pointer));
    return classes;
}

Result<CfValue> read_value_at(const Json& value, const Place& pointer, unsigned depth) {
    // Comes before everything else, so this one test bounds the recursion through lists, sets and
    // dictionaries alike.
    if (depth > kMaxDepth) return too_deep(pointer);
    switch (value.type()) {
        case Json::value_t::null:
            // Gives the same value as `{"other": null}`, whose dump is also `null`.
            return CfValue(CfValue::Storage(CfOther{"null"}));
        case Json::value_t::boolean:
            return CfValue::boolean(value.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            // The spelling of the number decides its type: 1 is an integer, while 1.0 takes the
            // next case and becomes a real.
            return integer_value(value, pointer);
        case Json::value_t::number_float:
            return CfValue::real(value.get<double>());
        case Json::value_t::string:
            return CfValue::string(value.get<std::string>());
        case Json::value_t::array: {
            auto items = value_list(value, pointer, depth);
            if (!items) return std::unexpected(items.error());
            return CfValue(CfValue::Storage(CfArray{std::move(*items)}));
        }
        case Json::value_t::object:
            return tagged_value(value, pointer, depth);
        // Covers the library's binary and discarded types, which do not come from parsing JSON
        // text.
        default:
            return type_error(value, "a property value", pointer);
    }
}

}  // namespace

Result<CfValue> read_value(const Json& value, const std::string& pointer) {
    // The given pointer becomes the prefix of every place in the messages, so a caller can name
    // where the value sits in a larger document. The view of it only has to last for this call.
    return read_value_at(value, Place(pointer), 0);
}

Result<Document> read_document(std::string_view text, const std::shared_ptr<Tree>& tree) {
    auto parsed = pj::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error().message);
    Json& doc = *parsed;
    const Place top;
    if (!doc.is_object()) return type_error(doc, "an entry or a document (a map)", top);

    LoadContext ctx{tree, ClassTable{}};
    // Either key is enough to choose the document form. Entry fields such as `name` beside them
    // are then refused as unknown, and `classes` without `root` is reported as a missing field.
    const bool document_form = doc.contains("root") || doc.contains("classes");
    if (!document_form) {
        // In this form there is no class table, so the entries are read with an empty one.
        auto root = read_entry(doc, top, ctx, 0);
        if (!root) return std::unexpected(root.error());
        // The parsed document is ours: it is kept without a copy.
        return Document{std::move(*root), std::move(ctx.classes), std::move(doc)};
    }
    static constexpr std::array<std::string_view, 2> kKeys = {"root", "classes"};
    if (auto ok = check_keys(doc, kKeys, top); !ok) return std::unexpected(ok.error());
    if (auto it = doc.find("classes"); it != doc.end()) {
        auto classes = read_classes(*it, Place(top, "classes"));
        if (!classes) return std::unexpected(classes.error());
        // Has to happen before the root is read, because lineages are worked out during that
        // reading and not updated afterwards.
        ctx.classes = std::move(*classes);
    }
    auto it = doc.find("root");
    if (it == doc.end()) return std::unexpected(at(pj::missing_field("root").message, top));
    auto root = read_entry(*it, Place(top, "root"), ctx, 0);
    if (!root) return std::unexpected(root.error());
    // Only the part under `root` is kept as JSON; the classes are returned in their own member.
    // Moving it is possible now because the entries hold copies of their texts and no references
    // into the parsed document.
    return Document{std::move(*root), std::move(ctx.classes), std::move(*it)};
}

// Reads a single entry with its subtree, using the tree and class table of the caller, so its ids
// continue those of that tree. The document form is not accepted: `root` would be an unknown
// field. The returned entry has no parent yet.
Result<FixtureEntryPtr> read_entry_text(std::string_view text, const LoadContext& ctx) {
    auto parsed = pj::parse_strict(text);
    if (!parsed) return std::unexpected(parsed.error().message);
    return read_entry(*parsed, Place(), ctx, 0);
}

}  // namespace kalvera_macos::registry::fixture
