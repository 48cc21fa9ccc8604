/*
 * Keeps a registry of entries read from a JSON document and lets callers search it, change it and
 * wait for changes. The registry and its ports share one State, so a port keeps working after the
 * registry object is gone. A change takes the tree lock exclusively, edits the entries and calls
 * fire, which fills the matching iterators and queues them on their port; run_slice then makes the
 * callbacks with none of these locks held. Locks nest in the order tree, notify, port, iterator. A
 * client has to read an iterator until it returns null before its callback can come.
 */
#include "kalvera_macos/registry/fixture_registry.hpp"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "registry/fixture_entry.hpp"
#include "registry/fixture_loader.hpp"

namespace kalvera_macos::registry {

using fixture::FixtureEntry;
using fixture::FixtureEntryPtr;

namespace {

// The run loop of one notification port: what is waiting to be delivered, and
// the stop request.
struct PortCore {
    // Guards the queue and the stop flag; run_slice releases it around each callback.
    std::mutex mutex;
    std::condition_variable cv;
    // Weak, so a queued delivery does not keep an iterator alive that the client has dropped. One
    // iterator may stand here several times, once per report; take_due discards the surplus.
    std::deque<std::weak_ptr<class NotificationIterator>> pending;
    bool stop_requested = false;
};

// The iterator of an armed notification. It collects the entries the registry
// reports; once emptied it is armed again, and the next report makes its port
// call the callback.
class NotificationIterator final : public Iterator {
public:
    NotificationIterator(NotificationType type, std::string class_name, NotificationCallback callback,
                         std::weak_ptr<PortCore> port)
        : type_(type), class_name_(std::move(class_name)), callback_(std::move(callback)), port_(std::move(port)) {}

    // Reading to the end is what arms the notification: with two entries queued, the third call
    // returns null and arms it. Because arming needs an empty queue, no entry can be left behind
    // unreported at that moment.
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

    // Leaves armed_ alone. Entries that arrive while disarmed just wait in the queue, and the
    // client meets them before it reaches the null that arms.
    void push(std::vector<EntryPtr> entries) {
        std::lock_guard lock(mutex_);
        for (auto& e : entries) queue_.push_back(std::move(e));
    }

    // True when the callback is due: armed and something to report. Disarms.
    bool take_due() {
        // Check and disarm happen under one lock, so two reports before the client reads again
        // give one callback: the first queued delivery returns true, the second finds armed_
        // false.
        std::lock_guard lock(mutex_);
        if (!armed_ || queue_.empty()) return false;
        armed_ = false;
        return true;
    }

    void call() {
        // Runs without mutex_, which is not recursive: the callback is expected to read this
        // iterator through next(), and that takes the lock itself.
        if (callback_) callback_(*this);
    }

    // Null once the port has been destroyed; entries are then still collected, but no callback
    // follows.
    [[nodiscard]] std::shared_ptr<PortCore> port() const { return port_.lock(); }

private:
    NotificationType type_;
    std::string class_name_;
    NotificationCallback callback_;
    std::weak_ptr<PortCore> port_;
    std::mutex mutex_;
    std::deque<EntryPtr> queue_;
    // Starts disarmed, so a client that never drains the iterator gets no callback.
    bool armed_ = false;
};

bool matches(const Entry& entry, const Matching& matching) {
    // An empty class name puts no condition on the class, which is how a search by BSD name alone
    // works.
    if (!matching.class_name.empty() && !entry.conforms_to(matching.class_name)) return false;
    if (matching.bsd_name) {
        // An entry whose property is absent or not a string fails the match, the same as one with
        // a different name.
        auto v = entry.property("BSD Name");
        const auto* s = v ? v->get_if<std::string>() : nullptr;
        if (!s || *s != *matching.bsd_name) return false;
    }
    return true;
}

// The children of an entry's document form; empty when it has none.
const nlohmann::json& children_of(const nlohmann::json& entry) {
    // Static, because the function returns a reference and the empty fallback has to outlive the
    // call.
    static const nlohmann::json none = nlohmann::json::array();
    const auto it = entry.find("children");
    return it != entry.end() && it->is_array() ? *it : none;
}

// An entry's own keys: all but its children and the comments.
nlohmann::json own_keys(const nlohmann::json& entry) {
    // Leaving out the children keeps an entry whose subtree alone changed equal to its old form,
    // so a reload can keep it and descend. Keys starting with an underscore are skipped so that an
    // edited comment does not replace the entry.
    nlohmann::json own = nlohmann::json::object();
    for (const auto& [key, value] : entry.items()) {
        if (key != "children" && !key.starts_with('_')) own[key] = value;
    }
    return own;
}

// A missing or non-string value reads as the empty string, so it gives the same place as an empty
// one; the later comparison of own keys still tells the two apart.
std::string text_of(const nlohmann::json& entry, const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Where an entry stands among its siblings: class, name and path, and how
// many siblings before it have the same three.
using Place = std::tuple<std::string, std::string, std::string, std::size_t>;

// The result runs parallel to the children. Two siblings with equal class, name and path get the
// counts 0 and 1, which pairs them with their old counterparts in document order.
std::vector<Place> places_of(const nlohmann::json& children) {
    std::vector<Place> out;
    std::map<std::tuple<std::string, std::string, std::string>, std::size_t> seen;
    for (const auto& child : children) {
        auto key = std::make_tuple(text_of(child, "class"), text_of(child, "name"), text_of(child, "path"));
        const std::size_t n = seen[key]++;
        out.emplace_back(std::get<0>(key), std::get<1>(key), std::get<2>(key), n);
    }
    return out;
}

// Pre-order walk; the caller holds the tree lock.
void collect(const FixtureEntryPtr& entry, const Matching* matching, std::vector<EntryPtr>& out) {
    // A null matching takes every entry. An entry that fails the match is only left out itself;
    // its children are still visited.
    if (!matching || matches(*entry, *matching)) out.push_back(entry);
    for (const auto& child : entry->children) collect(child, matching, out);
}

}  // namespace

// Three mutexes split the work: the one in the tree covers structure, failure_mutex the simulated
// errors, notify_mutex the list of notifications.
struct FixtureRegistry::State {
    std::string name;
    // Made before any document is read, since the loader needs it. Its address also marks which
    // entries belong to this registry.
    std::shared_ptr<fixture::Tree> tree = std::make_shared<fixture::Tree>();
    FixtureEntryPtr root;
    ClassTable classes;
    // The root entry of the document the tree was last read from.
    nlohmann::json root_source;

    std::mutex failure_mutex;
    std::set<std::string, std::less<>> description_failures;
    std::map<std::string, ReturnCode, std::less<>> lookup_failures;
    bool port_failure = false;
    bool source_failure = false;

    std::mutex notify_mutex;
    // Weak, so the client ends a notification by releasing its iterator; fire clears out the dead
    // pointers.
    std::vector<std::weak_ptr<NotificationIterator>> notifications;

    // Gives the simulated error code for a class, or nothing when the lookup should go ahead. A
    // code set for the empty class name applies to searches by BSD name, as their matching carries
    // no class.
    std::optional<ReturnCode> lookup_failure(std::string_view class_name) {
        std::lock_guard lock(failure_mutex);
        auto it = lookup_failures.find(class_name);
        if (it == lookup_failures.end()) return std::nullopt;
        return it->second;
    }

    // Reports entries to the armed notifications of a type; the caller holds the
    // tree lock, so a notification armed at the same time sees each entry once.
    void fire(NotificationType type, const std::vector<EntryPtr>& entries) {
        std::lock_guard lock(notify_mutex);
        std::erase_if(notifications, [](const auto& w) { return w.expired(); });
        for (const auto& weak : notifications) {
            auto n = weak.lock();
            // The lock can still fail after the clean-up above, because a client may drop its
            // iterator in between.
            if (!n || n->type() != type) continue;
            std::vector<EntryPtr> hits;
            for (const auto& e : entries)
                if (n->class_name().empty() || e->conforms_to(n->class_name())) hits.push_back(e);
            if (hits.empty()) continue;
            // The entries go in before the iterator is queued on the port; in the other order the
            // run loop could wake to an empty queue, discard the delivery and never make the
            // callback.
            n->push(std::move(hits));
            if (auto port = n->port()) {
                std::lock_guard port_lock(port->mutex);
                port->pending.push_back(n);
                port->cv.notify_all();
            }
        }
    }

    // Returns null for a null pointer, a foreign entry type or an entry of another registry. It
    // does not look at attached, so callers that change the tree check that themselves under the
    // lock.
    FixtureEntry* own(const EntryPtr& entry) const {
        auto* e = dynamic_cast<FixtureEntry*>(entry.get());
        return e && e->tree() == tree.get() ? e : nullptr;
    }
};

namespace {

class FixturePort final : public NotificationPort {
public:
    FixturePort(std::shared_ptr<FixtureRegistry::State> state, bool has_source)
        : state_(std::move(state)), has_source_(has_source) {}

    // The returned iterator is the only strong reference, so the caller has to hold it for as long
    // as it wants callbacks.
    std::expected<IteratorPtr, ReturnCode> add_matching_notification(NotificationType type, const Matching& matching,
                                                                     NotificationCallback callback) override {
        if (auto code = state_->lookup_failure(matching.class_name)) return std::unexpected(*code);
        auto iterator = std::make_shared<NotificationIterator>(type, matching.class_name, std::move(callback), core_);
        // Held until the iterator is registered. Changes need this lock exclusively, so none can
        // slip between the snapshot and the registration and be missed or reported twice.
        std::shared_lock tree_lock(state_->tree->mutex);
        // Entries already present count as first matches and are there to read at once, without a
        // callback. For other types the iterator starts empty.
        if (type == NotificationType::FirstMatch) {
            std::vector<EntryPtr> present;
            collect(state_->root, &matching, present);
            iterator->push(std::move(present));
        }
        // Needed besides the tree lock, which is only shared here: several callers may register at
        // the same time.
        std::lock_guard lock(state_->notify_mutex);
        state_->notifications.push_back(iterator);
        return iterator;
    }

    bool has_run_loop_source() const override { return has_source_; }

    void run_slice(std::chrono::milliseconds slice) override {
        // A fixed point in time, so wake-ups in the middle of a slice do not lengthen the wait.
        const auto deadline = std::chrono::steady_clock::now() + slice;
        std::unique_lock lock(core_->mutex);
        for (;;) {
            // Checked before each delivery. A stop made inside a callback ends the slice right
            // after it, and the remaining deliveries wait for the next slice. Clearing the flag
            // makes one request end one slice.
            if (core_->stop_requested) {
                core_->stop_requested = false;
                return;
            }
            if (!core_->pending.empty()) {
                // The strong pointer keeps the iterator alive through its callback, even if the
                // client releases its own there.
                auto n = core_->pending.front().lock();
                core_->pending.pop_front();
                if (n && n->take_due()) {
                    // Unlocked because the callback may call stop() or change the registry, and
                    // both take this mutex.
                    lock.unlock();
                    n->call();
                    lock.lock();
                }
                continue;
            }
            // A timeout ends the slice only if nothing came in at the last moment. A report that
            // arrived just then is delivered on the next pass, and the following wait times out at
            // once.
            if (core_->cv.wait_until(lock, deadline) == std::cv_status::timeout && core_->pending.empty() &&
                !core_->stop_requested)
                return;
        }
    }

    void stop() override {
        std::lock_guard lock(core_->mutex);
        // The flag stays set when no slice is running, so the next run_slice returns immediately.
        core_->stop_requested = true;
        core_->cv.notify_all();
    }

private:
    std::shared_ptr<FixtureRegistry::State> state_;
    // Iterators refer to it weakly, so destroying the port ends delivery even while clients still
    // hold iterators.
    std::shared_ptr<PortCore> core_ = std::make_shared<PortCore>();
    bool has_source_;
};

}  // namespace

std::string FixtureError::text(kalvera_i18n::UiLanguage lang) const {
    const bool en = lang == kalvera_i18n::UiLanguage::English;
    switch (problem) {
        case Problem::Missing:
            return en ? fmt::format("The fixture file '{}' does not exist.", fixture)
                      : fmt::format("Die Fixture-Datei '{}' gibt es nicht.", fixture);
        case Problem::Unreadable:
            return en ? fmt::format("The fixture file '{}' cannot be read.", fixture)
                      : fmt::format("Die Fixture-Datei '{}' lässt sich nicht lesen.", fixture);
        // Leaves the switch for the wording below, the only one that shows the message; the
        // message itself is not translated.
        case Problem::Invalid:
            break;
    }
    return en ? fmt::format("Fixture '{}' is invalid: {}", fixture, message)
              : fmt::format("Fixture '{}' ist ungültig: {}", fixture, message);
}

kalvera_platform::error::PlatformError to_platform_error(const FixtureError& error) {
    using PE = kalvera_platform::error::PlatformError;
    return PE{PE::Fixture{error.fixture, error.message}};
}

FixtureRegistry::FixtureRegistry() : state_(std::make_shared<State>()) {}
FixtureRegistry::~FixtureRegistry() = default;

std::expected<std::shared_ptr<FixtureRegistry>, FixtureError> FixtureRegistry::load(std::string_view json_text,
                                                                                    std::string name) {
    std::shared_ptr<FixtureRegistry> reg(new FixtureRegistry());
    // Copied, not moved, because the error path below still needs the name.
    reg->state_->name = name;
    auto doc = fixture::read_document(json_text, reg->state_->tree);
    // On failure the half-built registry is dropped with reg, so callers never see one without a
    // root.
    if (!doc) return std::unexpected(FixtureError{std::move(name), doc.error()});
    reg->state_->root = std::move(doc->root);
    reg->state_->classes = std::move(doc->classes);
    reg->state_->root_source = std::move(doc->root_source);
    return reg;
}

std::expected<std::shared_ptr<FixtureRegistry>, FixtureError> FixtureRegistry::load_file(
    const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::error_code error;
        // Missing means that the check itself worked and found nothing. If it failed, say for lack
        // of access to the directory, the file counts as unreadable.
        const bool missing = !std::filesystem::exists(path, error) && !error;
        return std::unexpected(
            FixtureError{path.filename().string(), "the file cannot be read",
                         missing ? FixtureError::Problem::Missing : FixtureError::Problem::Unreadable});
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Only the last path component becomes the name: a file at data/usb.json is reported as
    // usb.json.
    return load(text.str(), path.filename().string());
}

std::optional<Matching> FixtureRegistry::service_matching(std::string_view class_name) {
    std::lock_guard lock(state_->failure_mutex);
    // This simulates failure while the description is made; fail_matching instead lets the
    // description through and fails the lookup that uses it. An unknown class name is no error
    // here.
    if (state_->description_failures.contains(class_name)) return std::nullopt;
    return Matching{std::string(class_name), std::nullopt};
}

std::optional<Matching> FixtureRegistry::bsd_name_matching(std::string_view bsd_name) {
    return Matching{std::string(), std::string(bsd_name)};
}

std::expected<IteratorPtr, ReturnCode> FixtureRegistry::get_matching_services(const Matching& matching) {
    if (auto code = state_->lookup_failure(matching.class_name)) return std::unexpected(*code);
    std::vector<EntryPtr> found;
    {
        std::shared_lock lock(state_->tree->mutex);
        // A snapshot with strong references: the iterator returned below does not see later
        // changes, and its entries stay valid after removal.
        collect(state_->root, &matching, found);
    }
    return std::make_shared<ListIterator>(std::move(found));
}

std::unique_ptr<NotificationPort> FixtureRegistry::create_notification_port() {
    bool source = true;
    {
        std::lock_guard lock(state_->failure_mutex);
        if (state_->port_failure) return nullptr;
        // Read once and stored in the port, so later changes to the simulated failures do not
        // affect a port that exists already.
        source = !state_->source_failure;
    }
    return std::make_unique<FixturePort>(state_, source);
}

// Needs no lock, as the root is set once while loading; a reload merges into this entry and does
// not replace it.
EntryPtr FixtureRegistry::root() const { return state_->root; }

EntryPtr FixtureRegistry::find(std::string_view name) const {
    // The cast holds because the tree contains only FixtureEntry objects. With duplicate names the
    // first in pre-order wins.
    return find_if([name](const Entry& e) { return static_cast<const FixtureEntry&>(e).name() == name; });
}

EntryPtr FixtureRegistry::find_if(const std::function<bool(const Entry&)>& pred) const {
    // Works on a copy of the list, so the tree lock is already free when the predicate runs and
    // the predicate may call the registry.
    for (auto& e : entries())
        if (pred(*e)) return e;
    return nullptr;
}

std::vector<EntryPtr> FixtureRegistry::entries() const {
    std::vector<EntryPtr> all;
    std::shared_lock lock(state_->tree->mutex);
    collect(state_->root, nullptr, all);
    return all;
}

std::expected<EntryPtr, FixtureError> FixtureRegistry::add_subtree(const EntryPtr& parent,
                                                                   std::string_view entry_json) {
    auto* p = state_->own(parent);
    if (!p) return std::unexpected(FixtureError{state_->name, "the parent entry is not part of this registry"});
    fixture::LoadContext ctx{state_->tree, state_->classes};
    // Read before the exclusive lock is taken, so parsing does not hold up readers and invalid
    // text changes nothing.
    auto entry = fixture::read_entry_text(entry_json, ctx);
    if (!entry) return std::unexpected(FixtureError{state_->name, entry.error()});
    std::unique_lock lock(state_->tree->mutex);
    // Has to be checked under the lock, since another thread may have removed the parent while the
    // entry was being read.
    if (!p->attached) return std::unexpected(FixtureError{state_->name, "the parent entry has been removed"});
    (*entry)->parent_entry = std::static_pointer_cast<FixtureEntry>(parent);
    p->children.push_back(*entry);
    std::vector<EntryPtr> added;
    collect(*entry, nullptr, added);
    // Fired for the whole new subtree, with the tree lock still held as fire requires.
    state_->fire(NotificationType::FirstMatch, added);
    return EntryPtr(*entry);
}

bool FixtureRegistry::remove_subtree(const EntryPtr& entry) {
    auto* e = state_->own(entry);
    // The root is refused because the other methods rely on its presence.
    if (!e || entry == state_->root) return false;
    std::unique_lock lock(state_->tree->mutex);
    // False for a second removal, and also for an entry that went away with one of its ancestors.
    if (!e->attached) return false;
    if (auto parent = e->parent_entry.lock()) std::erase(parent->children, entry);
    std::vector<EntryPtr> removed;
    collect(std::static_pointer_cast<FixtureEntry>(entry), nullptr, removed);
    // The whole subtree is marked, so a caller still holding a descendant cannot add to it or
    // remove it again. The links below the removed entry stay in place.
    for (auto& r : removed) static_cast<FixtureEntry&>(*r).attached = false;
    state_->fire(NotificationType::Terminate, removed);
    return true;
}

namespace {

// Merges the children of the new document into `old_parent` (which stays):
// unchanged children keep their entries and are merged in turn, the others go
// to `removed` and `added` with their subtrees. The caller holds the tree
// lock exclusively.
void merge_children(const FixtureEntryPtr& old_parent, const nlohmann::json& old_source,
                    const FixtureEntryPtr& new_parent, const nlohmann::json& new_source, std::vector<EntryPtr>& removed,
                    std::vector<EntryPtr>& added) {
    // Sources, places and entries are used by the same index: child i of the document belongs to
    // entry i.
    const auto& old_children = children_of(old_source);
    const auto& new_children = children_of(new_source);
    const auto old_places = places_of(old_children);
    const auto new_places = places_of(new_children);
    // The loader keeps the document's order, one entry per child; anything
    // else (an entry added or removed by hand) makes the place unknown.
    const bool old_in_step = old_parent->children.size() == old_children.size();
    // Marks old children already taken, so that each one serves at most one new child.
    std::vector<bool> kept(old_parent->children.size(), false);
    std::vector<FixtureEntryPtr> merged;
    merged.reserve(new_parent->children.size());
    // Example: old children A and B, new children B and a changed A. B matches at index 1 and is
    // kept; the new A has the same place but different keys, so it goes to added and the old A to
    // removed. The result follows the new order, B then A.
    for (std::size_t i = 0; i < new_parent->children.size() && i < new_children.size(); ++i) {
        std::optional<std::size_t> match;
        if (old_in_step) {
            for (std::size_t j = 0; j < old_places.size(); ++j) {
                // The kept test comes first, and the cheap comparison of places spares most pairs
                // the copying done by own_keys.
                if (!kept[j] && old_places[j] == new_places[i] &&
                    own_keys(old_children[j]) == own_keys(new_children[i])) {
                    match = j;
                    break;
                }
            }
        }
        if (match) {
            kept[*match] = true;
            // This reference stays valid because the old list is not modified until the very end.
            const auto& old_child = old_parent->children[*match];
            merge_children(old_child, old_children[*match], new_parent->children[i], new_children[i], removed, added);
            merged.push_back(old_child);
        } else {
            const auto& fresh = new_parent->children[i];
            // Its parent so far is an entry of the new document, which is discarded after the
            // merge.
            fresh->parent_entry = old_parent;
            collect(fresh, nullptr, added);
            merged.push_back(fresh);
        }
    }
    for (std::size_t j = 0; j < old_parent->children.size(); ++j) {
        if (kept[j]) continue;
        std::vector<EntryPtr> gone;
        collect(old_parent->children[j], nullptr, gone);
        for (auto& entry : gone) static_cast<FixtureEntry&>(*entry).attached = false;
        // Descendants are included, so the counts in the outcome are entries, not top-level
        // changes.
        removed.insert(removed.end(), gone.begin(), gone.end());
    }
    // Comes last, as both loops above still read the old list.
    old_parent->children = std::move(merged);
}

}  // namespace

std::expected<FixtureRegistry::ReloadOutcome, FixtureError> FixtureRegistry::reload(std::string_view json_text) {
    // Reading into the existing tree makes the new entries belong to this registry. It happens
    // before the lock, and an invalid document leaves the registry as it was.
    auto doc = fixture::read_document(json_text, state_->tree);
    if (!doc) return std::unexpected(FixtureError{state_->name, doc.error()});
    std::unique_lock lock(state_->tree->mutex);
    std::vector<EntryPtr> removed;
    std::vector<EntryPtr> added;
    merge_children(state_->root, state_->root_source, doc->root, doc->root_source, removed, added);
    // Kept for the next reload, which compares against the document merged last.
    state_->root_source = std::move(doc->root_source);
    // Removals go out first, so a changed entry appears as its old form leaving and then its new
    // form arriving.
    if (!removed.empty()) state_->fire(NotificationType::Terminate, removed);
    if (!added.empty()) state_->fire(NotificationType::FirstMatch, added);
    return ReloadOutcome{added.size(), removed.size()};
}

void FixtureRegistry::set_properties(const EntryPtr& entry, std::optional<PropertyTable> table) {
    // An entry from elsewhere is ignored silently. Without a table, the entry is handed a null
    // pointer in place of one.
    if (auto* e = state_->own(entry))
        e->set_properties(table ? std::make_shared<const PropertyTable>(std::move(*table)) : nullptr);
}

std::shared_ptr<const usb_access::DeviceFixture> FixtureRegistry::usb_fixture(const EntryPtr& entry) const {
    auto* e = state_->own(entry);
    // Null also for an entry that does not belong to this registry.
    return e ? e->usb() : nullptr;
}

void FixtureRegistry::fail_matching_description(std::string class_name) {
    std::lock_guard lock(state_->failure_mutex);
    state_->description_failures.insert(std::move(class_name));
}

void FixtureRegistry::fail_matching(std::string class_name, ReturnCode code) {
    std::lock_guard lock(state_->failure_mutex);
    // A second call for the same class replaces the earlier code.
    state_->lookup_failures[std::move(class_name)] = code;
}

void FixtureRegistry::fail_notification_port(bool fail) {
    std::lock_guard lock(state_->failure_mutex);
    state_->port_failure = fail;
}

void FixtureRegistry::fail_run_loop_source(bool fail) {
    std::lock_guard lock(state_->failure_mutex);
    state_->source_failure = fail;
}

void FixtureRegistry::clear_failures() {
    // One lock for all four, so a lookup on another thread cannot see them half cleared.
    std::lock_guard lock(state_->failure_mutex);
    state_->description_failures.clear();
    state_->lookup_failures.clear();
    state_->port_failure = false;
    state_->source_failure = false;
}

}  // namespace kalvera_macos::registry
