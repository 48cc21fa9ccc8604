/*
 * Answers registry queries about one node of an in-memory tree. Class, name and path are set at
 * construction and read without a lock. The links between nodes and the attached flag are read
 * under the tree's shared lock, the property table and USB data under the entry's own mutex. A
 * detached entry reports no path, children or parent, but its class, name and properties stay
 * readable.
 */
#include "registry/fixture_entry.hpp"

#include <algorithm>
#include <cstring>

namespace kalvera_macos::registry::fixture {
namespace {

// Copies a name into a 128-byte buffer the way the platform does: at most 127
// bytes, ending at the first NUL of the name.
void copy_name(const std::string& name, NameBuffer& out) {
    // Without a NUL, find returns npos, the largest size_t, which drops out of the minimum.
    const auto nul = name.find('\0');
    const std::size_t length = std::min({name.size(), nul, out.size() - 1});
    std::memcpy(out.data(), name.data(), length);
    out[length] = '\0';
}

}  // namespace

// The id comes from the tree_ member because the parameter is already moved from; this relies on
// tree_ being declared before id_.
FixtureEntry::FixtureEntry(std::shared_ptr<Tree> tree, std::string class_name, std::vector<std::string> lineage,
                           std::string name, std::optional<std::string> path,
                           std::shared_ptr<const PropertyTable> props,
                           std::shared_ptr<const usb_access::DeviceFixture> usb)
    : tree_(std::move(tree)),
      id_(tree_->next_id.fetch_add(1)),
      class_name_(std::move(class_name)),
      lineage_(std::move(lineage)),
      name_(std::move(name)),
      path_(std::move(path)),
      props_(std::move(props)),
      usb_(std::move(usb)) {}

bool FixtureEntry::get_class(NameBuffer& out) const {
    copy_name(class_name_, out);
    return true;
}

bool FixtureEntry::conforms_to(std::string_view class_name) const {
    return std::find(lineage_.begin(), lineage_.end(), class_name) != lineage_.end();
}

bool FixtureEntry::get_name(NameBuffer& out) const {
    copy_name(name_, out);
    return true;
}

bool FixtureEntry::get_path(PathBuffer& out) const {
    {
        std::shared_lock lock(tree_->mutex);
        if (!attached) return false;
    }
    // A path that leaves no room for the NUL is refused, not cut.
    if (!path_ || path_->size() >= out.size()) return false;
    std::memcpy(out.data(), path_->data(), path_->size());
    out[path_->size()] = '\0';
    return true;
}

IteratorPtr FixtureEntry::child_iterator() const {
    std::shared_lock lock(tree_->mutex);
    std::vector<EntryPtr> list;
    // The iterator gets a snapshot, so later tree changes don't disturb it.
    if (attached) list.assign(children.begin(), children.end());
    return std::make_shared<ListIterator>(std::move(list));
}

EntryPtr FixtureEntry::parent() const {
    std::shared_lock lock(tree_->mutex);
    if (!attached) return nullptr;
    return parent_entry.lock();
}

std::shared_ptr<const PropertyTable> FixtureEntry::properties() const {
    std::lock_guard lock(mutex_);
    return props_;
}

std::optional<CfValue> FixtureEntry::property(std::string_view key) const {
    // Holding the table keeps it alive even if set_properties swaps it during the lookup.
    auto table = properties();
    if (!table) return std::nullopt;
    auto it = table->find(key);
    if (it == table->end()) return std::nullopt;
    return it->second;
}

void FixtureEntry::set_properties(std::shared_ptr<const PropertyTable> props) {
    std::lock_guard lock(mutex_);
    props_ = std::move(props);
}

std::shared_ptr<const usb_access::DeviceFixture> FixtureEntry::usb() const {
    std::lock_guard lock(mutex_);
    return usb_;
}

}  // namespace kalvera_macos::registry::fixture
