#include "kalvera_macos/registry/sysfs_registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "kalvera_platform/logging/log.hpp"
#include "registry/sysfs_entry.hpp"
#include "registry/sysfs_files.hpp"

namespace kalvera_macos::registry {

using sysfs::SysfsEntry;
using sysfs::SysfsEntryPtr;

namespace sysfs {
namespace {

// Copies a name into a 128-byte buffer: at most 127 bytes, ending at a NUL.
void copy_name(const std::string& name, NameBuffer& out) {
    const std::size_t length = std::min({name.size(), name.find('\0'), out.size() - 1});
    std::memcpy(out.data(), name.data(), length);
    out[length] = '\0';
}

}  // namespace

bool SysfsEntry::get_class(NameBuffer& out) const {
    copy_name(class_name_, out);
    return true;
}

bool SysfsEntry::conforms_to(std::string_view class_name) const {
    return std::find(lineage_.begin(), lineage_.end(), class_name) != lineage_.end();
}

bool SysfsEntry::get_name(NameBuffer& out) const {
    copy_name(name_, out);
    return true;
}

bool SysfsEntry::get_path(PathBuffer& out) const {
    if (!path_ || path_->size() >= out.size()) return false;
    std::memcpy(out.data(), path_->data(), path_->size());
    out[path_->size()] = '\0';
    return true;
}

IteratorPtr SysfsEntry::child_iterator() const {
    return std::make_shared<ListIterator>(std::vector<EntryPtr>(children_.begin(), children_.end()));
}

std::shared_ptr<const PropertyTable> SysfsEntry::properties() const {
    if (!live_table_) return props_;
    auto live = live_table_();
    if (!props_ || props_->empty()) return live;
    auto merged = std::make_shared<PropertyTable>(*props_);
    for (const auto& [k, v] : *live) merged->insert_or_assign(k, v);
    return merged;
}

std::optional<CfValue> SysfsEntry::property(std::string_view key) const {
    const auto table = properties();
    if (!table) return std::nullopt;
    const auto it = table->find(key);
    if (it == table->end()) return std::nullopt;
    return it->second;
}

}  // namespace sysfs

namespace {

constexpr kalvera_platform::logging::Logger kSysfsLog{"kalvera_macos::registry::sysfs"};

// Tries of one reading of the bus that finds no file descriptor free, and
// the first wait between them (doubling): about 1.5 s in all.
constexpr int kBusReadTries = 5;
constexpr std::chrono::milliseconds kBusReadRetry{100};

}  // namespace

struct SysfsRegistry::State {
    std::filesystem::path root;
    UeventOpener opener;
    sysfs::IdTable ids;
    std::mutex mutex;
    SysfsEntryPtr last;  // the tree of the latest complete reading
    // The latest reading was cut short (no descriptor free): the bus shown is
    // the last complete one, and the notification port reads it again.
    std::atomic<bool> incomplete{false};

    // Reads the bus. A reading that could not open what it needed for want of
    // descriptors is logged and read again, a few times with growing waits;
    // when it still cannot be read whole, the last complete tree stands (no
    // device seems to leave because its folder could not be opened) and
    // `incomplete` asks for another reading later.
    SysfsEntryPtr build() {
        auto wait = kBusReadRetry;
        for (int attempt = 1;; ++attempt) {
            (void)sysfs::take_descriptor_shortages();
            auto tree = sysfs::build_tree(root, ids);
            const std::uint64_t shortages = sysfs::take_descriptor_shortages();
            if (shortages == 0) {
                if (incomplete.exchange(false) || attempt > 1) {
                    kSysfsLog.info("Bus wieder vollständig gelesen", {{"attempts", attempt}});
                }
                std::lock_guard lock(mutex);
                last = tree;
                return tree;
            }
            if (attempt == 1 && !incomplete.load()) {
                kSysfsLog.warn("Bus nicht vollständig lesbar — keine Dateideskriptoren frei, wird erneut gelesen",
                               {{"failed_opens", shortages}});
            }
            if (attempt >= kBusReadTries) {
                incomplete.store(true);
                std::lock_guard lock(mutex);
                if (!last) last = tree;
                return last;
            }
            std::this_thread::sleep_for(wait);
            wait *= 2;
        }
    }
    SysfsEntryPtr latest() {
        std::lock_guard lock(mutex);
        return last;
    }
};

namespace {

bool matches(const Entry& entry, const Matching& matching) {
    if (!matching.class_name.empty() && !entry.conforms_to(matching.class_name)) return false;
    if (matching.bsd_name) {
        const auto v = entry.property("BSD Name");
        const auto* s = v ? v->get_if<std::string>() : nullptr;
        if (!s || *s != *matching.bsd_name) return false;
    }
    return true;
}

SysfsEntryPtr find_path(const SysfsEntryPtr& tree, const std::string& path) {
    if (!tree) return nullptr;
    std::vector<SysfsEntryPtr> all;
    sysfs::collect(tree, all);
    for (const auto& e : all)
        if (e->path() == path && e->conforms_to("IOUSBHostDevice")) return e;
    return nullptr;
}

// An entry for a device the tree does not hold (gone already, or not readable
// yet), made from what its event says: "TYPE" = class/subclass/protocol and
// "PRODUCT" = vendor/product/release, all without leading zeros.
SysfsEntryPtr entry_from_event(const Uevent& event, sysfs::IdTable& ids) {
    PropertyTable props;
    const auto type = event.field("TYPE");
    if (auto cls = sysfs::parse_number(type.substr(0, type.find('/')), 10))
        props.insert_or_assign("bDeviceClass", CfValue::unsigned_integer(*cls));
    const auto product = event.field("PRODUCT");
    const auto first = product.find('/');
    if (first != std::string_view::npos) {
        const auto second = product.find('/', first + 1);
        if (auto vid = sysfs::parse_number(product.substr(0, first), 16))
            props.insert_or_assign("idVendor", CfValue::unsigned_integer(*vid));
        if (auto pid = sysfs::parse_number(product.substr(first + 1, second - first - 1), 16))
            props.insert_or_assign("idProduct", CfValue::unsigned_integer(*pid));
    }
    const std::string rel = event.devpath.size() > 1 ? event.devpath.substr(1) : event.devpath;
    const std::string name = rel.substr(rel.rfind('/') + 1);
    return std::make_shared<SysfsEntry>(
        ids.id(fmt::format("device:{}", rel)), "usb_device",
        std::vector<std::string>{"usb_device", "IOUSBHostDevice", "IOService", "IORegistryEntry", "OSObject"}, name,
        sysfs::plane_path(rel), std::make_shared<const PropertyTable>(std::move(props)));
}

// The iterator of an armed notification: collects what is reported; once
// emptied it is armed again, and the next report calls the callback.
class EventIterator final : public Iterator {
public:
    EventIterator(NotificationType type, std::string class_name, NotificationCallback callback)
        : type_(type), class_name_(std::move(class_name)), callback_(std::move(callback)) {}

    EntryPtr next() override {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
            armed_ = true;
            return nullptr;
        }
        auto e = std::move(queue_.front());
        queue_.pop_front();
        return e;
    }

    [[nodiscard]] NotificationType type() const noexcept { return type_; }
    [[nodiscard]] const std::string& class_name() const noexcept { return class_name_; }

    void push(EntryPtr entry) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(entry));
    }

    // Calls the callback when it is due (armed, something waiting).
    void deliver() {
        {
            std::lock_guard lock(mutex_);
            if (!armed_ || queue_.empty()) return;
            armed_ = false;
        }
        if (callback_) callback_(*this);
    }

private:
    NotificationType type_;
    std::string class_name_;
    NotificationCallback callback_;
    std::mutex mutex_;
    std::deque<EntryPtr> queue_;
    bool armed_ = false;
};

class SysfsPort final : public NotificationPort {
public:
    SysfsPort(std::shared_ptr<SysfsRegistry::State> state, std::unique_ptr<UeventSource> source)
        : state_(std::move(state)), source_(std::move(source)) {}

    std::expected<IteratorPtr, ReturnCode> add_matching_notification(NotificationType type, const Matching& matching,
                                                                     NotificationCallback callback) override {
        auto iterator = std::make_shared<EventIterator>(type, matching.class_name, std::move(callback));
        if (type == NotificationType::FirstMatch) {
            std::vector<SysfsEntryPtr> all;
            sysfs::collect(state_->build(), all);
            for (auto& e : all)
                if (matches(*e, matching)) iterator->push(std::move(e));
        }
        std::lock_guard lock(mutex_);
        armed_.push_back(iterator);
        return iterator;
    }

    bool has_run_loop_source() const override { return source_ != nullptr; }

    void run_slice(std::chrono::milliseconds slice) override {
        const auto deadline = std::chrono::steady_clock::now() + slice;
        for (;;) {
            if (stop_.exchange(false)) return;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            // While the bus could not be read whole, read it again every few
            // seconds; once it can, one arrival for the whole tree makes the
            // monitor scan what changed meanwhile.
            const bool behind = state_->incomplete.load();
            for (const auto& message : source_->receive(behind ? std::min(left, kRereadEvery) : left)) {
                if (auto event = parse_uevent(message)) handle(*event);
            }
            if (behind && std::chrono::steady_clock::now() >= next_reread_) {
                next_reread_ = std::chrono::steady_clock::now() + kRereadEvery;
                using namespace std::string_literals;
                static const std::string whole_bus =
                    "add@/devices\0ACTION=add\0DEVPATH=/devices\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s;
                if (auto event = parse_uevent(whole_bus)) handle(*event);
            }
        }
    }

    void stop() override {
        stop_.store(true);
        source_->wake();
    }

private:
    void handle(const Uevent& event) {
        if (!event.is_usb_device()) return;
        NotificationType type;
        SysfsEntryPtr entry;
        const std::string path = sysfs::plane_path(event.devpath.size() > 1 ? event.devpath.substr(1) : event.devpath);
        // "bind" follows once the device is configured and its interfaces exist,
        // which they may not yet at "add": both are arrivals.
        if (event.action == "add" || event.action == "bind") {
            type = NotificationType::FirstMatch;
            entry = find_path(state_->build(), path);
        } else if (event.action == "remove") {
            type = NotificationType::Terminate;
            entry = find_path(state_->latest(), path);
        } else {
            return;
        }
        if (!entry) entry = entry_from_event(event, state_->ids);
        std::vector<std::shared_ptr<EventIterator>> due;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(armed_, [](const auto& w) { return w.expired(); });
            for (const auto& weak : armed_) {
                auto it = weak.lock();
                if (!it || it->type() != type) continue;
                if (!it->class_name().empty() && !entry->conforms_to(it->class_name())) continue;
                it->push(entry);
                due.push_back(std::move(it));
            }
        }
        for (const auto& it : due) it->deliver();
    }

    static constexpr std::chrono::milliseconds kRereadEvery{2'000};

    std::shared_ptr<SysfsRegistry::State> state_;
    std::unique_ptr<UeventSource> source_;
    std::chrono::steady_clock::time_point next_reread_{};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::weak_ptr<EventIterator>> armed_;
};

}  // namespace

SysfsRegistry::SysfsRegistry(std::filesystem::path root, UeventOpener uevents) : state_(std::make_shared<State>()) {
    state_->root = std::move(root);
    state_->opener = uevents ? std::move(uevents) : UeventOpener(&open_kernel_uevents);
}

SysfsRegistry::~SysfsRegistry() = default;

const std::filesystem::path& SysfsRegistry::root() const noexcept { return state_->root; }

std::optional<Matching> SysfsRegistry::service_matching(std::string_view class_name) {
    return Matching{std::string(class_name), std::nullopt};
}

std::optional<Matching> SysfsRegistry::bsd_name_matching(std::string_view bsd_name) {
    return Matching{std::string(), std::string(bsd_name)};
}

std::expected<IteratorPtr, ReturnCode> SysfsRegistry::get_matching_services(const Matching& matching) {
    std::vector<SysfsEntryPtr> all;
    sysfs::collect(state_->build(), all);
    std::vector<EntryPtr> found;
    for (auto& e : all)
        if (matches(*e, matching)) found.push_back(std::move(e));
    return std::make_shared<ListIterator>(std::move(found));
}

std::unique_ptr<NotificationPort> SysfsRegistry::create_notification_port() {
    auto source = state_->opener();
    if (!source) return nullptr;
    return std::make_unique<SysfsPort>(state_, std::move(source));
}

EntryPtr SysfsRegistry::read_tree() { return state_->build(); }

}  // namespace kalvera_macos::registry
