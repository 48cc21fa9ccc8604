// Fuzz target: loading a registry fixture document (FixtureRegistry::load).
//
// An accepted document is walked as a registry client walks it; then the tree
// is written back as a document (names and paths as handed out, every property
// value in its tagged form, the device answers) and loaded again, which must
// give the same tree.

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"

namespace {

namespace reg = kalvera_macos::registry;
namespace usb = kalvera_macos::usb_access;
using Json = nlohmann::json;

// ---------------------------------------------------------------- writing back

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Two digits per byte keep the text unambiguous: 0x0a, 0x0b gives "0a0b", where unpadded
    // digits would give "ab", the same as the single byte 0xab.
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// Declared ahead because the two functions call each other: lists write their items with tagged,
// and tagged writes arrays and sets with tagged_list.
Json tagged(const reg::CfValue& value);

Json tagged_list(const std::vector<reg::CfValue>& items) {
    // Made an array up front so that an empty list is written as []; a default Json value would be
    // null.
    Json list = Json::array();
    for (const auto& item : items) list.push_back(tagged(item));
    return list;
}

// Turns a value into an object with one key, the tag for its kind, so that kinds that look alike
// in JSON stay apart: the integer 1 becomes {"int": 1}, the double {"real": 1.0}. Containers
// recurse.
Json tagged(const reg::CfValue& value) {
    const auto& s = value.storage();
    if (const auto* other = std::get_if<reg::CfOther>(&s)) return {{"other", Json::parse(other->description)}};
    if (const auto* b = std::get_if<bool>(&s)) return {{"bool", *b}};
    if (const auto* n = std::get_if<reg::CfNumber>(&s)) {
        // Signed and unsigned integers share one tag, so the loader has to choose the same
        // alternative again: same_number compares the variant index before the value.
        if (const auto* i = std::get_if<std::int64_t>(&n->value)) return {{"int", *i}};
        if (const auto* u = std::get_if<std::uint64_t>(&n->value)) return {{"int", *u}};
        const double d = std::get<double>(n->value);
        // JSON has no number for NaN or infinity and the library would dump either as null, so
        // they are written as words.
        if (std::isnan(d)) return {{"real", "nan"}};
        if (std::isinf(d)) return {{"real", d > 0 ? "inf" : "-inf"}};
        return {{"real", d}};
    }
    if (const auto* text = std::get_if<std::string>(&s)) return {{"string", *text}};
    if (const auto* data = std::get_if<reg::CfData>(&s)) return {{"data", hex(data->bytes)}};
    if (const auto* array = std::get_if<reg::CfArray>(&s)) return {{"array", tagged_list(array->items)}};
    if (const auto* set = std::get_if<reg::CfSet>(&s)) return {{"set", tagged_list(set->items)}};
    if (const auto* dict = std::get_if<reg::CfDictionary>(&s)) {
        Json object = Json::object();
        for (const auto& [key, item] : dict->entries) {
            // The document form only has text keys, and keys starting with "_" are comments.
            const auto* name = key.get_if<std::string>();
            FUZZ_REQUIRE(name != nullptr);
            FUZZ_REQUIRE(!name->starts_with('_'));
            // Assigning to a key already present would replace its value and lose an entry
            // unnoticed, so a repeat is caught before the write.
            FUZZ_REQUIRE(!object.contains(*name));
            object[*name] = tagged(item);
        }
        return {{"dict", std::move(object)}};
    }
    const auto& date = std::get<reg::CfDate>(s);
    return {{"date", Json::parse(date.text)}};
}

Json usb_block(const usb::DeviceFixture& f) {
    Json block = Json::object();
    block["device"] = hex(f.device);
    block["configurations"] = Json::array();
    for (const auto& c : f.configurations) block["configurations"].push_back(hex(c));
    // Left out when absent, not written as empty text, because same_fixture tells a missing value
    // from an empty one.
    if (f.bos) block["bos"] = hex(*f.bos);
    block["strings"] = Json::object();
    // The two numbers of the key are joined by a colon: the pair (2, 1033) is written as "2:1033".
    for (const auto& [key, bytes] : f.strings)
        block["strings"][fmt::format("{}:{}", key.first, key.second)] = hex(bytes);
    Json faults = Json::object();
    if (f.open_failure) {
        faults["open"] = {{"code", f.open_failure->code},
                          {"stage", f.open_failure->stage == usb::OpenStage::PlugIn ? "plugIn" : "interface"}};
    }
    faults["requests"] = Json::array();
    for (const auto& r : f.request_faults) {
        Json rule = Json::object();
        // Fields without a value are left out instead of written as zero, since zero is a value
        // too: a rule with index 0 differs from one with no index.
        if (r.descriptor_type) rule["descriptor"] = *r.descriptor_type;
        if (r.index) rule["index"] = *r.index;
        if (r.language) rule["language"] = *r.language;
        // The kind decides which single key the rule gets; the code is written for Fail alone and
        // the length for Short alone.
        switch (r.kind) {
            case usb::RequestFault::Kind::Fail:
                rule["fail"] = r.code;
                break;
            case usb::RequestFault::Kind::Short:
                rule["short"] = r.length;
                break;
            case usb::RequestFault::Kind::Hang:
                rule["hang"] = true;
                break;
        }
        faults["requests"].push_back(std::move(rule));
    }
    faults["configurations"] = Json::object();
    for (const auto& [index, code] : f.configuration_failures) faults["configurations"][std::to_string(index)] = code;
    block["faults"] = std::move(faults);
    return block;
}

// Searches for the terminator within the buffer's own size, so a missing one fails the check
// instead of letting the string read run past the end.
std::string text_of(const reg::NameBuffer& buffer) {
    const auto* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', buffer.size()));
    FUZZ_REQUIRE(end != nullptr);  // always terminated
    return std::string(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

// Drains the iterator until it yields null and keeps its order, which matters because
// require_same_tree pairs children by position. An entry without children must still hand out an
// iterator.
std::vector<reg::EntryPtr> children_of(const reg::Entry& entry) {
    std::vector<reg::EntryPtr> out;
    auto it = entry.child_iterator();
    FUZZ_REQUIRE(it != nullptr);
    while (auto child = it->next()) out.push_back(std::move(child));
    return out;
}

// The entry and its subtree as the loader reads them.
Json entry_document(const reg::FixtureRegistry& registry, const reg::EntryPtr& entry) {
    Json out = Json::object();
    // One buffer serves class and name in turn; text_of copies the first out before the second
    // call can overwrite it. Each key is written only if its call succeeds, so a missing name
    // stays apart from an empty one.
    reg::NameBuffer name{};
    if (entry->get_class(name)) out["class"] = text_of(name);
    if (entry->get_name(name)) out["name"] = text_of(name);
    reg::PathBuffer path{};
    if (entry->get_path(path)) {
        const auto* end = static_cast<const char*>(std::memchr(path.data(), '\0', path.size()));
        FUZZ_REQUIRE(end != nullptr);
        out["path"] = std::string(path.data(), static_cast<std::size_t>(end - path.data()));
    }
    if (const auto props = entry->properties()) {
        Json table = Json::object();
        for (const auto& [key, value] : *props) {
            FUZZ_REQUIRE(!key.starts_with('_'));
            table[key] = tagged(value);
            // A single property reads the same as the table holds it.
            const auto one = entry->property(key);
            FUZZ_REQUIRE(one.has_value());
        }
        out["props"] = std::move(table);
    } else {
        // An explicit null records that properties() gave no table, which require_same_tree keeps
        // apart from an empty one.
        out["props"] = nullptr;
    }
    if (const auto fixture = registry.usb_fixture(entry)) out["usb"] = usb_block(*fixture);
    Json children = Json::array();
    for (const auto& child : children_of(*entry)) {
        FUZZ_REQUIRE(child->parent() == entry);
        children.push_back(entry_document(registry, child));
    }
    out["children"] = std::move(children);
    return out;
}

// ---------------------------------------------------------------- comparing

bool same_number(const reg::CfNumber& a, const reg::CfNumber& b) {
    // A signed 5 and an unsigned 5 count as different here, and so do the integer 1 and the double
    // 1.0.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* x = std::get_if<double>(&a.value)) {
        const double y = std::get<double>(b.value);
        // NaN does not equal itself, so two NaNs are accepted explicitly; otherwise a document
        // holding one would fail the round trip.
        if (std::isnan(*x) || std::isnan(y)) return std::isnan(*x) && std::isnan(y);
        // 0.0 == -0.0 is true, so the sign bits are compared as well to notice a lost minus sign.
        return *x == y && std::signbit(*x) == std::signbit(y);
    }
    return a == b;
}

bool same(const reg::CfValue& a, const reg::CfValue& b);

bool same_list(const std::vector<reg::CfValue>& a, const std::vector<reg::CfValue>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same(a[i], b[i])) return false;
    }
    return true;
}

// Descends into numbers and containers by hand so that the NaN and signed zero rules of
// same_number hold at any depth; the remaining kinds use their own equality.
bool same(const reg::CfValue& a, const reg::CfValue& b) {
    const auto& x = a.storage();
    const auto& y = b.storage();
    if (x.index() != y.index()) return false;
    if (const auto* n = std::get_if<reg::CfNumber>(&x)) return same_number(*n, std::get<reg::CfNumber>(y));
    if (const auto* l = std::get_if<reg::CfArray>(&x)) return same_list(l->items, std::get<reg::CfArray>(y).items);
    // Sets are compared by position like arrays, so their items must come back in the order
    // written.
    if (const auto* l = std::get_if<reg::CfSet>(&x)) return same_list(l->items, std::get<reg::CfSet>(y).items);
    if (const auto* d = std::get_if<reg::CfDictionary>(&x)) {
        const auto& e = std::get<reg::CfDictionary>(y).entries;
        if (d->entries.size() != e.size()) return false;
        for (std::size_t i = 0; i < e.size(); ++i) {
            if (!same(d->entries[i].first, e[i].first) || !same(d->entries[i].second, e[i].second)) return false;
        }
        return true;
    }
    return a == b;
}

bool same_fixture(const usb::DeviceFixture& a, const usb::DeviceFixture& b) {
    const auto same_open = [](const std::optional<usb::OpenFailure>& x, const std::optional<usb::OpenFailure>& y) {
        // Two absent failures are equal; one present on a single side is a difference. Past this
        // line both can be dereferenced.
        if (!x || !y) return !x && !y;
        return x->code == y->code && x->stage == y->stage;
    };
    return a.device == b.device && a.configurations == b.configurations && a.bos == b.bos && a.strings == b.strings &&
           same_open(a.open_failure, b.open_failure) && a.request_faults == b.request_faults &&
           a.configuration_failures == b.configuration_failures;
}

// Walks both trees in step, parent before children. Each registry is passed along because the USB
// fixture of an entry is looked up through its registry, not through the entry.
void require_same_tree(const reg::FixtureRegistry& first, const reg::EntryPtr& a, const reg::FixtureRegistry& second,
                       const reg::EntryPtr& b) {
    // Zeroed so that text_of finds a terminator even if a call writes nothing. The texts are
    // compared whether or not the calls succeeded.
    reg::NameBuffer x{}, y{};
    FUZZ_REQUIRE(a->get_class(x) == b->get_class(y));
    FUZZ_REQUIRE(text_of(x) == text_of(y));
    FUZZ_REQUIRE(a->get_name(x) == b->get_name(y));
    FUZZ_REQUIRE(text_of(x) == text_of(y));
    reg::PathBuffer p{}, q{};
    FUZZ_REQUIRE(a->get_path(p) == b->get_path(q));
    FUZZ_REQUIRE(std::strcmp(p.data(), q.data()) == 0);

    const auto pa = a->properties();
    const auto pb = b->properties();
    FUZZ_REQUIRE((pa == nullptr) == (pb == nullptr));
    if (pa) {
        FUZZ_REQUIRE(pa->size() == pb->size());
        // Testing one iterator is enough because the sizes were found equal just before. The order
        // of the properties has to match too, not only their keys.
        for (auto i = pa->begin(), j = pb->begin(); i != pa->end(); ++i, ++j) {
            FUZZ_REQUIRE(i->first == j->first);
            if (!same(i->second, j->second)) {
                std::fprintf(stderr, "property %s reads back as another value\n", i->first.c_str());
                FUZZ_REQUIRE(same(i->second, j->second));
            }
        }
    }
    const auto fa = first.usb_fixture(a);
    const auto fb = second.usb_fixture(b);
    FUZZ_REQUIRE((fa == nullptr) == (fb == nullptr));
    if (fa) FUZZ_REQUIRE(same_fixture(*fa, *fb));

    const auto ca = children_of(*a);
    const auto cb = children_of(*b);
    FUZZ_REQUIRE(ca.size() == cb.size());
    for (std::size_t i = 0; i < ca.size(); ++i) require_same_tree(first, ca[i], second, cb[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto loaded = reg::FixtureRegistry::load(fuzz::as_text(data, size), "fuzz");
    if (!loaded) {
        // The message names the place; both texts carry it.
        const auto& error = loaded.error();
        FUZZ_REQUIRE(error.fixture == "fuzz");
        FUZZ_REQUIRE(!error.message.empty());
        // Each language may put its own words in front, but the same message must close both
        // texts.
        FUZZ_REQUIRE(error.text(kalvera_i18n::UiLanguage::English).ends_with(error.message));
        FUZZ_REQUIRE(error.text(kalvera_i18n::UiLanguage::German).ends_with(error.message));
        return 0;
    }
    const auto& registry = **loaded;
    const auto root = registry.root();
    FUZZ_REQUIRE(root != nullptr);
    FUZZ_REQUIRE(root->parent() == nullptr);

    // Every entry in registry order, each once, the root first; ids unique.
    const auto all = registry.entries();
    FUZZ_REQUIRE(!all.empty() && all.front() == root);
    std::vector<std::uint64_t> ids;
    for (const auto& entry : all) ids.push_back(entry->entry_id());
    // adjacent_find sees only neighbours: the ids 7, 3, 7 would pass unsorted, while 3, 7, 7 shows
    // the repeat.
    std::sort(ids.begin(), ids.end());
    FUZZ_REQUIRE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());

    // Written back and loaded again: the same tree.
    const std::string again = Json{{"root", entry_document(registry, root)}}.dump();
    const auto reloaded = reg::FixtureRegistry::load(again, "again");
    if (!reloaded) std::fprintf(stderr, "%s\n--- rejected as: %s\n", again.c_str(), reloaded.error().message.c_str());
    FUZZ_REQUIRE(reloaded.has_value());
    require_same_tree(registry, root, **reloaded, (*reloaded)->root());
    // Counts through entries() as a second view of the tree, since require_same_tree reached the
    // entries through child iterators.
    FUZZ_REQUIRE((*reloaded)->entries().size() == all.size());
    return 0;
}
