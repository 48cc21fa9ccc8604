#pragma once

// Registry access: the one place where the platform layer talks to the
// registry. Owning handles of registry objects, finding services by class or
// BSD name, walking the service plane, reading properties into a small value
// type, and arming matching notifications.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kalvera_macos/error.hpp"
#include "kalvera_macos/registry/registry.hpp"

namespace kalvera_macos::iokit {

using error::MacError;

// A registry property value reduced to four shapes.
struct PropValue {
    struct Bool {
        bool value;
        friend bool operator==(const Bool&, const Bool&) = default;
    };
    struct Int {
        std::int64_t value;
        friend bool operator==(const Int&, const Int&) = default;
    };
    struct String {
        std::string value;
        friend bool operator==(const String&, const String&) = default;
    };
    // At most 16 bytes.
    struct Data {
        std::vector<std::uint8_t> value;
        friend bool operator==(const Data&, const Data&) = default;
    };

    std::variant<Bool, Int, String, Data> value;

    [[nodiscard]] const bool* as_bool() const noexcept {
        const auto* v = std::get_if<Bool>(&value);
        return v ? &v->value : nullptr;
    }
    [[nodiscard]] const std::int64_t* as_int() const noexcept {
        const auto* v = std::get_if<Int>(&value);
        return v ? &v->value : nullptr;
    }
    [[nodiscard]] const std::string* as_string() const noexcept {
        const auto* v = std::get_if<String>(&value);
        return v ? &v->value : nullptr;
    }
    [[nodiscard]] const std::vector<std::uint8_t>* as_data() const noexcept {
        const auto* v = std::get_if<Data>(&value);
        return v ? &v->value : nullptr;
    }

    friend bool operator==(const PropValue&, const PropValue&) = default;
};

// Properties by key, sorted by key.
using PropertyMap = std::map<std::string, PropValue, std::less<>>;
using PropertyPairs = std::vector<std::pair<std::string, PropValue>>;

// A list of property keys prepared for repeated reads: sorted, each key once.
class KeySet {
public:
    explicit KeySet(std::span<const std::string_view> keys);
    [[nodiscard]] std::span<const std::string_view> sorted() const noexcept { return keys_; }

private:
    std::vector<std::string_view> keys_;
};

// The largest data value that converts.
inline constexpr std::size_t kMaxDataBytes = 16;

// A property value of the registry as a PropValue; none for every other type, a
// number that is not an exact signed 64-bit integer and data of more than 16 bytes.
[[nodiscard]] std::optional<PropValue> convert(const registry::CfValue& value);

// The pairs of a dictionary in its own order; pairs with a key that is not a
// string, or a value without a PropValue, are left out.
[[nodiscard]] PropertyPairs dictionary_entries(const registry::CfDictionary& dict);
// The members of a set in the set's order.
[[nodiscard]] std::vector<registry::CfValue> set_items(const registry::CfSet& set);

// The bytes of a buffer up to its first NUL (all of them without one), decoded
// as UTF-8 with every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string buffer_to_string(std::span<const char> buffer);

// Owns one registry object or iterator. Moved, never copied; released once when dropped.
class IoObject {
public:
    IoObject() noexcept = default;
    explicit IoObject(registry::EntryPtr entry) noexcept;
    explicit IoObject(registry::IteratorPtr iterator) noexcept;
    IoObject(IoObject&& other) noexcept;
    IoObject& operator=(IoObject&& other) noexcept;
    IoObject(const IoObject&) = delete;
    IoObject& operator=(const IoObject&) = delete;
    ~IoObject();

    [[nodiscard]] bool is_null() const noexcept { return !entry_ && !iterator_; }
    [[nodiscard]] const registry::EntryPtr& entry() const noexcept { return entry_; }
    [[nodiscard]] const registry::IteratorPtr& iterator() const noexcept { return iterator_; }
    // Releases the handle now.
    void reset() noexcept;

    // The entry's children in the service plane, in registry order; empty when
    // the child iterator cannot be obtained.
    [[nodiscard]] std::vector<IoObject> children() const;
    // Every entry up to `max_depth` levels below (children are level 1): the
    // children first, then always the group of the most recently added children.
    [[nodiscard]] std::vector<IoObject> descendants(unsigned max_depth) const;
    // Everything the iterator still yields.
    [[nodiscard]] static std::vector<IoObject> drain_iterator(const IoObject& iterator);

    // The listed keys that the entry has and that convert, read from one copy of
    // its property table; empty when the table cannot be read.
    [[nodiscard]] PropertyMap properties(std::span<const std::string_view> keys) const;
    [[nodiscard]] PropertyMap properties(std::initializer_list<std::string_view> keys) const {
        return properties(std::span<const std::string_view>(keys.begin(), keys.size()));
    }
    // The same for a prepared key list, in one pass over the table.
    [[nodiscard]] PropertyMap properties(const KeySet& keys) const;
    // The pairs of a dictionary property; empty when absent or not a dictionary.
    [[nodiscard]] PropertyPairs dictionary_property(std::string_view key) const;
    // The dictionaries of an array or set property, one list of pairs each.
    [[nodiscard]] std::vector<PropertyPairs> dictionary_list_property(std::string_view key) const;

    // The class-inheritance test.
    [[nodiscard]] bool conforms_to(std::string_view class_name) const;
    // The class name, read into a 128-byte buffer; none when it cannot be read.
    [[nodiscard]] std::optional<std::string> class_name() const;
    // The entry name, read into a 128-byte buffer; none when it cannot be read.
    [[nodiscard]] std::optional<std::string> entry_name() const;
    // The path in the service plane, read into a zeroed 512-byte buffer; none on failure.
    [[nodiscard]] std::optional<std::string> registry_path() const;
    // The parent in the service plane; a null object when there is none.
    [[nodiscard]] IoObject parent() const;

    // Handles alive in the process right now (for leak checks).
    [[nodiscard]] static std::int64_t live_handles() noexcept;

private:
    registry::EntryPtr entry_;
    registry::IteratorPtr iterator_;
};

// The services of a class, in matching order.
[[nodiscard]] std::expected<std::vector<IoObject>, MacError> matching_services(registry::Registry& registry,
                                                                               std::string_view class_name);

// The service with a BSD name (a disk, a network interface), if any.
[[nodiscard]] std::expected<std::optional<IoObject>, MacError> service_for_bsd_name(registry::Registry& registry,
                                                                                    std::string_view bsd_name);

// A notification port with the notification iterators armed on it. Dropping it
// releases the iterators in the order they were armed, then the port.
class NotificationPort {
public:
    // `registry` must outlive the port.
    NotificationPort(registry::Registry& registry, std::shared_ptr<registry::NotificationPort> port)
        : registry_(&registry), port_(std::move(port)) {}
    NotificationPort(NotificationPort&&) noexcept = default;
    NotificationPort& operator=(NotificationPort&&) noexcept;
    NotificationPort(const NotificationPort&) = delete;
    NotificationPort& operator=(const NotificationPort&) = delete;
    ~NotificationPort();

    // Arms a notification ("IOServiceFirstMatch" or "IOServiceTerminate") for a
    // class and gives the services that match already; emptying the iterator
    // arms it. The callback runs on the thread that runs the port.
    [[nodiscard]] std::expected<std::vector<IoObject>, MacError> add_matching(std::string_view notification_type,
                                                                              std::string_view class_name,
                                                                              registry::NotificationCallback callback);

    // The port's run loop (shared, so another thread can stop it).
    [[nodiscard]] const std::shared_ptr<registry::NotificationPort>& run_loop() const noexcept { return port_; }

private:
    void release() noexcept;
    registry::Registry* registry_;
    std::shared_ptr<registry::NotificationPort> port_;
    std::vector<IoObject> iterators_;
};

}  // namespace kalvera_macos::iokit
