#pragma once

// The registry layer: the small interface through which the platform code reads
// the device registry. It stands where IOKit and CoreFoundation stand on macOS
// and keeps their semantics: entries of the service plane with a class (and the
// classes it conforms to), a name, a path, a parent and children in registry
// order, a table of CF-like property values, matching by class or by BSD name,
// and matching notifications for arrivals and removals that are delivered on
// the thread that runs its notification port.
//
// Sources: the fixture registry (fixture_registry.hpp, in kalvera_macos_fixtures)
// and the live sysfs registry (sysfs_registry.hpp). Nothing above this interface knows which one it has.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kalvera_macos/registry/cf_value.hpp"

namespace kalvera_macos::registry {

// Return codes as IOKit writes them (kern_return_t / IOReturn).
using ReturnCode = std::int32_t;
inline constexpr ReturnCode kSuccess = 0;
inline constexpr ReturnCode kReturnError = static_cast<ReturnCode>(0xe00002bcU);        // general error
inline constexpr ReturnCode kReturnNoDevice = static_cast<ReturnCode>(0xe00002c0U);     // no such device
inline constexpr ReturnCode kReturnBadArgument = static_cast<ReturnCode>(0xe00002c2U);  // invalid argument
inline constexpr ReturnCode kReturnUnsupported = static_cast<ReturnCode>(0xe00002c7U);  // unsupported
inline constexpr ReturnCode kReturnNotResponding = static_cast<ReturnCode>(0xe00002edU);
inline constexpr ReturnCode kUsbPipeStalled = static_cast<ReturnCode>(0xe000404fU);
inline constexpr ReturnCode kUsbTransactionTimeout = static_cast<ReturnCode>(0xe0004051U);

// The buffers the platform fills with names and paths (io_name_t, io_string_t).
using NameBuffer = std::array<char, 128>;
using PathBuffer = std::array<char, 512>;

// A property table: the entry's properties by key.
using PropertyTable = std::map<std::string, CfValue, std::less<>>;

class Entry;
class Iterator;
using EntryPtr = std::shared_ptr<Entry>;
using IteratorPtr = std::shared_ptr<Iterator>;

// One entry of the registry's service plane. Any method may be called from any
// thread; an entry that has left the registry stays valid as an object.
class Entry {
public:
    virtual ~Entry() = default;

    // A number that names the entry for as long as the registry lives.
    [[nodiscard]] virtual std::uint64_t entry_id() const = 0;
    // Writes the class name, NUL-terminated, into `out`; false when it cannot be read.
    virtual bool get_class(NameBuffer& out) const = 0;
    // True when the entry is of the class or of a subclass of it.
    [[nodiscard]] virtual bool conforms_to(std::string_view class_name) const = 0;
    // Writes the entry name (without "@location"), NUL-terminated; false on failure.
    virtual bool get_name(NameBuffer& out) const = 0;
    // Writes the entry's path in the service plane, NUL-terminated; false on failure.
    virtual bool get_path(PathBuffer& out) const = 0;
    // The children in the service plane, in registry order; null when the child
    // iterator cannot be obtained.
    [[nodiscard]] virtual IteratorPtr child_iterator() const = 0;
    // The parent in the service plane; null when there is none or it cannot be read.
    [[nodiscard]] virtual EntryPtr parent() const = 0;
    // A copy of the whole property table taken at once; null when it cannot be read.
    [[nodiscard]] virtual std::shared_ptr<const PropertyTable> properties() const = 0;
    // One property; absent when the entry has no such key or no readable table.
    [[nodiscard]] virtual std::optional<CfValue> property(std::string_view key) const = 0;
};

// An iterator over entries (a matching result, a child list or the entries a
// notification reports). Iterators of notifications are fed by the registry.
class Iterator {
public:
    virtual ~Iterator() = default;
    // The next entry; null when the iterator has nothing more at the moment.
    [[nodiscard]] virtual EntryPtr next() = 0;
};

// A matching description: a class, or a BSD name.
struct Matching {
    std::string class_name;
    std::optional<std::string> bsd_name;
};

// The two notification kinds the platform code arms.
enum class NotificationType : std::uint8_t {
    FirstMatch,  // "IOServiceFirstMatch": an entry appeared
    Terminate,   // "IOServiceTerminate": an entry went away
};

// The notification type of its IOKit name, or none.
[[nodiscard]] std::optional<NotificationType> notification_type_named(std::string_view name) noexcept;

// Called on the thread that runs the port, with the iterator of the notification.
using NotificationCallback = std::function<void(Iterator&)>;

// A notification port and the run loop that delivers its notifications. The
// thread that calls `run_slice` receives the callbacks; `stop` may be called from
// any thread.
class NotificationPort {
public:
    virtual ~NotificationPort() = default;

    // Arms a notification. The returned iterator first gives the entries that
    // match already; once it has been emptied, the callback is called whenever it
    // has new entries. The iterator stays armed while the caller keeps it.
    [[nodiscard]] virtual std::expected<IteratorPtr, ReturnCode> add_matching_notification(
        NotificationType type, const Matching& matching, NotificationCallback callback) = 0;

    // False when the port has no source a run loop could run.
    [[nodiscard]] virtual bool has_run_loop_source() const = 0;

    // Runs the port for `slice`, calling callbacks as notifications arrive; it
    // does not return early after a handled notification, only on `stop`.
    virtual void run_slice(std::chrono::milliseconds slice) = 0;

    // Ends the slice that is running now, or the next one if none runs.
    virtual void stop() = 0;
};

class Registry {
public:
    virtual ~Registry() = default;

    // A matching description for a class; none when it cannot be made.
    [[nodiscard]] virtual std::optional<Matching> service_matching(std::string_view class_name) = 0;
    // A matching description for a BSD name; none when it cannot be made.
    [[nodiscard]] virtual std::optional<Matching> bsd_name_matching(std::string_view bsd_name) = 0;
    // The services that match, in registry order, or the call's return code.
    [[nodiscard]] virtual std::expected<IteratorPtr, ReturnCode> get_matching_services(const Matching& matching) = 0;
    // A new notification port; null when none can be created.
    [[nodiscard]] virtual std::unique_ptr<NotificationPort> create_notification_port() = 0;
};

// An iterator over a fixed list.
class ListIterator final : public Iterator {
public:
    explicit ListIterator(std::vector<EntryPtr> entries) : entries_(std::move(entries)) {}
    EntryPtr next() override { return pos_ < entries_.size() ? entries_[pos_++] : nullptr; }

private:
    std::vector<EntryPtr> entries_;
    std::size_t pos_ = 0;
};

}  // namespace kalvera_macos::registry
