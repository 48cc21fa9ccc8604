/*
 * Wraps registry entries and iterators in owning handles and turns the values behind them into
 * plain property types. A search asks the registry for an iterator and drains it into a list of
 * IoObject; from there callers walk to children or parents and read properties. Property reads
 * pass through one conversion step that drops values it cannot represent, so an absent property
 * and an unconvertible one look the same to the caller. NotificationPort runs the same kind of
 * search for standing notifications and holds on to their iterators until release.
 */
#include "kalvera_macos/iokit.hpp"

#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/overloaded.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kalvera_macos::iokit {
namespace {

// Number of IoObject values that hold an entry or an iterator. The constructors add one, reset()
// takes one away and moves leave it alone, so a new way to fill or empty a handle must keep that
// balance.
std::atomic<std::int64_t> g_live_handles{0};

}  // namespace

// Numbers, strings, booleans and data of limited size have a property form. Anything else, such as
// a nested array or dictionary, gives none, which the callers treat as a reason to skip the value.
std::optional<PropValue> convert(const registry::CfValue& value) {
    using namespace registry;
    return std::visit(
        kalvera_platform::Overloaded{
            [](const CfNumber& n) -> std::optional<PropValue> {
                if (const auto* i = std::get_if<std::int64_t>(&n.value)) return PropValue{PropValue::Int{*i}};
                if (const auto* r = std::get_if<double>(&n.value)) {
                    // Only a floating value that is exactly a signed 64-bit integer converts.
                    constexpr double kLow = -9223372036854775808.0;
                    // The upper bound is strict because -kLow is 2^63, one more than the largest
                    // signed 64-bit value, and casting it would be undefined. 3.0 becomes 3, while
                    // 3.5, NaN and infinity give none.
                    if (std::isfinite(*r) && *r == std::trunc(*r) && *r >= kLow && *r < -kLow)
                        return PropValue{PropValue::Int{static_cast<std::int64_t>(*r)}};
                }
                return std::nullopt;
            },
            [](const std::string& s) -> std::optional<PropValue> { return PropValue{PropValue::String{s}}; },
            [](bool b) -> std::optional<PropValue> { return PropValue{PropValue::Bool{b}}; },
            [](const CfData& d) -> std::optional<PropValue> {
                if (d.bytes.size() > kMaxDataBytes) return std::nullopt;
                return PropValue{PropValue::Data{d.bytes}};
            },
            [](const auto&) -> std::optional<PropValue> { return std::nullopt; },
        },
        value.storage());
}

PropertyPairs dictionary_entries(const registry::CfDictionary& dict) {
    PropertyPairs out;
    out.reserve(dict.entries.size());
    for (const auto& [key, value] : dict.entries) {
        const auto* k = key.get_if<std::string>();
        // Pairs with a key that is not a string are skipped; the remaining ones keep the order of
        // the dictionary.
        if (!k) continue;
        if (auto v = convert(value)) out.emplace_back(*k, std::move(*v));
    }
    return out;
}

std::vector<registry::CfValue> set_items(const registry::CfSet& set) { return set.items; }

std::string buffer_to_string(std::span<const char> buffer) {
    // Ends at the first NUL or at the end of the buffer, so a full buffer without a terminator is
    // still read within its bounds.
    std::size_t length = 0;
    while (length < buffer.size() && buffer[length] != '\0') ++length;
    return kalvera_i18n::text::replace_invalid_utf8(std::string_view(buffer.data(), length));
}

IoObject::IoObject(registry::EntryPtr entry) noexcept : entry_(std::move(entry)) {
    // An empty pointer makes a null handle, which must stay uncounted because reset() does not
    // count it out either.
    if (entry_) g_live_handles.fetch_add(1, std::memory_order_relaxed);
}

IoObject::IoObject(registry::IteratorPtr iterator) noexcept : iterator_(std::move(iterator)) {
    if (iterator_) g_live_handles.fetch_add(1, std::memory_order_relaxed);
}

// Ownership passes from one handle to the other, so the number of live handles does not change and
// the counter is not touched.
IoObject::IoObject(IoObject&& other) noexcept
    : entry_(std::move(other.entry_)), iterator_(std::move(other.iterator_)) {}

IoObject& IoObject::operator=(IoObject&& other) noexcept {
    if (this != &other) {
        // The old content has to be counted out before it is overwritten. Without the self check
        // above, this call would drop the very handle being assigned.
        reset();
        entry_ = std::move(other.entry_);
        iterator_ = std::move(other.iterator_);
    }
    return *this;
}

IoObject::~IoObject() { reset(); }

void IoObject::reset() noexcept {
    // Must come before the pointers are cleared, since a handle that is already null is not
    // counted down. That also makes a second reset() do nothing.
    if (!is_null()) g_live_handles.fetch_sub(1, std::memory_order_relaxed);
    entry_.reset();
    iterator_.reset();
}

std::int64_t IoObject::live_handles() noexcept { return g_live_handles.load(); }

// Runs the iterator until next() yields null and wraps each result in its own handle. The
// parameter is const, but the iterator behind it is advanced.
std::vector<IoObject> IoObject::drain_iterator(const IoObject& iterator) {
    std::vector<IoObject> out;
    if (!iterator.iterator_) return out;
    while (auto e = iterator.iterator_->next()) out.emplace_back(std::move(e));
    return out;
}

std::vector<IoObject> IoObject::children() const {
    if (!entry_) return {};
    IoObject it(entry_->child_iterator());
    return drain_iterator(it);
}

// Walks the tree with an explicit stack of sibling groups instead of recursion. Level 1 is the
// direct children, so a max_depth of 1 returns just those and 0 returns nothing.
std::vector<IoObject> IoObject::descendants(unsigned max_depth) const {
    std::vector<IoObject> result;
    if (max_depth == 0) return result;
    struct Group {
        std::vector<IoObject> objects;
        unsigned level;
    };
    std::vector<Group> work;
    work.push_back({children(), 1});
    while (!work.empty()) {
        Group group = std::move(work.back());
        work.pop_back();
        for (auto& object : group.objects) {
            // The children are fetched before the object is moved into the result, as the
            // moved-from handle could no longer supply them. Siblings stay together and the last
            // group pushed is taken first: with children A and B that have A1 and B1, the result
            // is A, B, B1, A1.
            if (group.level < max_depth) work.push_back({object.children(), group.level + 1});
            result.push_back(std::move(object));
        }
    }
    return result;
}

PropertyMap IoObject::properties(std::span<const std::string_view> keys) const {
    PropertyMap out;
    if (!entry_) return out;
    const auto table = entry_->properties();
    if (!table) return out;
    for (auto key : keys) {
        auto it = table->find(key);
        if (it == table->end()) continue;
        if (auto v = convert(it->second)) out.insert_or_assign(std::string(key), std::move(*v));
    }
    return out;
}

// The sorted order without duplicates is what the merge in properties(const KeySet&) relies on.
KeySet::KeySet(std::span<const std::string_view> keys) : keys_(keys.begin(), keys.end()) {
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
}

PropertyMap IoObject::properties(const KeySet& keys) const {
    PropertyMap out;
    if (!entry_) return out;
    const auto table = entry_->properties();
    if (!table) return out;
    // Both sides are sorted by the same byte order: walk them together.
    auto it = table->begin();
    // The table position only moves forward. With keys a, c and table entries b, c, the key a
    // stops at b and is passed over, then c moves on to c and matches.
    for (auto key : keys.sorted()) {
        while (it != table->end() && std::string_view(it->first) < key) ++it;
        if (it == table->end()) break;
        if (std::string_view(it->first) != key) continue;
        // Keys arrive in ascending order, so the end of the map is the right hint for each
        // insertion.
        if (auto v = convert(it->second)) out.emplace_hint(out.end(), it->first, std::move(*v));
    }
    return out;
}

PropertyPairs IoObject::dictionary_property(std::string_view key) const {
    if (!entry_) return {};
    auto value = entry_->property(key);
    const auto* dict = value ? value->get_if<registry::CfDictionary>() : nullptr;
    return dict ? dictionary_entries(*dict) : PropertyPairs{};
}

// Accepts an array or a set and keeps only the elements that are dictionaries, so positions in the
// result may differ from those in the property. A property that is itself a dictionary gives an
// empty list.
std::vector<PropertyPairs> IoObject::dictionary_list_property(std::string_view key) const {
    std::vector<PropertyPairs> out;
    if (!entry_) return out;
    auto value = entry_->property(key);
    if (!value) return out;
    std::vector<registry::CfValue> elements;
    if (const auto* array = value->get_if<registry::CfArray>())
        elements = array->items;
    else if (const auto* set = value->get_if<registry::CfSet>())
        elements = set_items(*set);
    for (const auto& element : elements)
        if (const auto* dict = element.get_if<registry::CfDictionary>()) out.push_back(dictionary_entries(*dict));
    return out;
}

bool IoObject::conforms_to(std::string_view class_name) const { return entry_ && entry_->conforms_to(class_name); }

std::optional<std::string> IoObject::class_name() const {
    registry::NameBuffer buffer{};
    if (!entry_ || !entry_->get_class(buffer)) return std::nullopt;
    return buffer_to_string(buffer);
}

std::optional<std::string> IoObject::entry_name() const {
    registry::NameBuffer buffer{};
    if (!entry_ || !entry_->get_name(buffer)) return std::nullopt;
    return buffer_to_string(buffer);
}

std::optional<std::string> IoObject::registry_path() const {
    registry::PathBuffer buffer{};
    if (!entry_ || !entry_->get_path(buffer)) return std::nullopt;
    return buffer_to_string(buffer);
}

// A null handle as the result stands for both a null object and an entry without a parent.
IoObject IoObject::parent() const {
    if (!entry_) return {};
    return IoObject(entry_->parent());
}

std::expected<std::vector<IoObject>, MacError> matching_services(registry::Registry& registry,
                                                                 std::string_view class_name) {
    auto matching = registry.service_matching(class_name);
    // The registry gives no error code when it cannot build the matching dictionary, so -1 fills
    // that place in the error.
    if (!matching) return std::unexpected(MacError::io_kit("IOServiceMatching", -1));
    auto iterator = registry.get_matching_services(*matching);
    if (!iterator) return std::unexpected(MacError::io_kit("IOServiceGetMatchingServices", iterator.error()));
    IoObject it(std::move(*iterator));
    return IoObject::drain_iterator(it);
}

// Tells three outcomes apart: an error when the lookup fails, an empty optional when nothing
// matches, and otherwise the first match. Further matches are released on return.
std::expected<std::optional<IoObject>, MacError> service_for_bsd_name(registry::Registry& registry,
                                                                      std::string_view bsd_name) {
    // A C string would end at the NUL and could match a shorter name, so such a name counts as not
    // found before the registry is asked.
    if (bsd_name.find('\0') != std::string_view::npos) return std::optional<IoObject>();
    auto matching = registry.bsd_name_matching(bsd_name);
    if (!matching) return std::unexpected(MacError::io_kit("IOBSDNameMatching", -1));
    auto iterator = registry.get_matching_services(*matching);
    if (!iterator) return std::unexpected(MacError::io_kit("IOServiceGetMatchingServices", iterator.error()));
    IoObject it(std::move(*iterator));
    auto all = IoObject::drain_iterator(it);
    if (all.empty()) return std::optional<IoObject>();
    return std::optional<IoObject>(std::move(all.front()));
}

NotificationPort& NotificationPort::operator=(NotificationPort&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = other.registry_;
        port_ = std::move(other.port_);
        iterators_ = std::move(other.iterators_);
    }
    return *this;
}

NotificationPort::~NotificationPort() { release(); }

void NotificationPort::release() noexcept {
    // The iterators belong to notifications of the port, so they are let go before the port
    // itself.
    for (auto& it : iterators_) it.reset();
    iterators_.clear();
    port_.reset();
}

// Returns the services present now; later arrivals are left to the callback. registry_ is used
// unchecked, so it must be set, whereas a released port is reported as a bad argument.
std::expected<std::vector<IoObject>, MacError> NotificationPort::add_matching(std::string_view notification_type,
                                                                              std::string_view class_name,
                                                                              registry::NotificationCallback callback) {
    auto matching = registry_->service_matching(class_name);
    if (!matching) return std::unexpected(MacError::io_kit("IOServiceMatching", -1));
    const auto type = registry::notification_type_named(notification_type);
    if (!type || !port_)
        return std::unexpected(MacError::io_kit("IOServiceAddMatchingNotification", registry::kReturnBadArgument));
    auto iterator = port_->add_matching_notification(*type, *matching, std::move(callback));
    if (!iterator) return std::unexpected(MacError::io_kit("IOServiceAddMatchingNotification", iterator.error()));
    IoObject it(std::move(*iterator));
    // In IOKit a matching notification is armed by emptying its iterator, so this drain is needed
    // even if the caller ignores the result.
    auto present = IoObject::drain_iterator(it);
    // The drained iterator is kept because releasing it would end the notification.
    iterators_.push_back(std::move(it));
    return present;
}

}  // namespace kalvera_macos::iokit
