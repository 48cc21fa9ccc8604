#pragma once

// The entries of the fixture registry and the state they share with it.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "kalvera_macos/registry/conformance.hpp"
#include "kalvera_macos/registry/fixture_registry.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_macos/usb_access/device_fixture.hpp"

namespace kalvera_macos::registry::fixture {

// The lock of one registry's tree structure (children lists, parents, attachment).
struct Tree {
    std::shared_mutex mutex;
    std::atomic<std::uint64_t> next_id{0x100000100ULL};
};

class FixtureEntry final : public Entry, public std::enable_shared_from_this<FixtureEntry> {
public:
    FixtureEntry(std::shared_ptr<Tree> tree, std::string class_name, std::vector<std::string> lineage, std::string name,
                 std::optional<std::string> path, std::shared_ptr<const PropertyTable> props,
                 std::shared_ptr<const usb_access::DeviceFixture> usb);

    std::uint64_t entry_id() const override { return id_; }
    bool get_class(NameBuffer& out) const override;
    bool conforms_to(std::string_view class_name) const override;
    bool get_name(NameBuffer& out) const override;
    bool get_path(PathBuffer& out) const override;
    IteratorPtr child_iterator() const override;
    EntryPtr parent() const override;
    std::shared_ptr<const PropertyTable> properties() const override;
    std::optional<CfValue> property(std::string_view key) const override;

    [[nodiscard]] const std::string& class_name() const noexcept { return class_name_; }
    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] const Tree* tree() const noexcept { return tree_.get(); }

    void set_properties(std::shared_ptr<const PropertyTable> props);
    [[nodiscard]] std::shared_ptr<const usb_access::DeviceFixture> usb() const;

    // Tree structure; the caller holds the tree lock (shared to read, exclusive to change).
    std::vector<std::shared_ptr<FixtureEntry>> children;
    std::weak_ptr<FixtureEntry> parent_entry;
    bool attached = true;

private:
    std::shared_ptr<Tree> tree_;
    std::uint64_t id_;
    std::string class_name_;
    std::vector<std::string> lineage_;
    std::string name_;
    std::optional<std::string> path_;
    mutable std::mutex mutex_;  // guards props_ and usb_
    std::shared_ptr<const PropertyTable> props_;
    std::shared_ptr<const usb_access::DeviceFixture> usb_;
};

using FixtureEntryPtr = std::shared_ptr<FixtureEntry>;

// Reads the entry form of a document into a tree of entries. `pointer` is the
// JSON pointer of `value` in its document; messages name the place that is wrong.
struct LoadContext {
    std::shared_ptr<Tree> tree;
    ClassTable classes;
};

}  // namespace kalvera_macos::registry::fixture
