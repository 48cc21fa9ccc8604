#pragma once

// The entries of the live registry: a tree built from the kernel's device
// folders (sysfs). Each entry is fixed once built; a new scan builds a new tree.
// Statistics of block devices are read again whenever their table is asked for.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_macos/registry/registry.hpp"

namespace kalvera_macos::registry::sysfs {

// What the device access needs of a USB device entry.
struct UsbNode {
    std::filesystem::path dir;                     // the device's folder in sysfs
    std::filesystem::path dev_node;                // its usbfs node (/dev/bus/usb/BBB/DDD below the root)
    std::vector<std::uint8_t> descriptors;         // the kernel's copy: device descriptor, then every configuration
    std::optional<std::vector<std::uint8_t>> bos;  // the kernel's copy of the BOS, where it keeps one
    std::uint8_t i_manufacturer = 0;
    std::uint8_t i_product = 0;
    std::uint8_t i_serial_number = 0;
    std::optional<std::string> manufacturer;  // the kernel's copies of those strings
    std::optional<std::string> product;
    std::optional<std::string> serial;
};

class SysfsEntry final : public Entry {
public:
    using LiveTable = std::function<std::shared_ptr<const PropertyTable>()>;

    SysfsEntry(std::uint64_t id, std::string class_name, std::vector<std::string> lineage, std::string name,
               std::optional<std::string> path, std::shared_ptr<const PropertyTable> props)
        : id_(id),
          class_name_(std::move(class_name)),
          lineage_(std::move(lineage)),
          name_(std::move(name)),
          path_(std::move(path)),
          props_(std::move(props)) {}

    std::uint64_t entry_id() const override { return id_; }
    bool get_class(NameBuffer& out) const override;
    bool conforms_to(std::string_view class_name) const override;
    bool get_name(NameBuffer& out) const override;
    bool get_path(PathBuffer& out) const override;
    IteratorPtr child_iterator() const override;
    EntryPtr parent() const override { return parent_.lock(); }
    std::shared_ptr<const PropertyTable> properties() const override;
    std::optional<CfValue> property(std::string_view key) const override;

    [[nodiscard]] const std::string& class_name() const noexcept { return class_name_; }
    [[nodiscard]] const std::optional<std::string>& path() const noexcept { return path_; }
    [[nodiscard]] const std::vector<std::shared_ptr<SysfsEntry>>& children() const noexcept { return children_; }

    // Building the tree (before the entry is handed out).
    void add_child(const std::shared_ptr<SysfsEntry>& self, std::shared_ptr<SysfsEntry> child) {
        child->parent_ = self;
        children_.push_back(std::move(child));
    }
    void set_live_table(LiveTable table) { live_table_ = std::move(table); }
    void set_usb(std::shared_ptr<const UsbNode> usb) { usb_ = std::move(usb); }
    [[nodiscard]] const std::shared_ptr<const UsbNode>& usb() const noexcept { return usb_; }

private:
    std::uint64_t id_;
    std::string class_name_;
    std::vector<std::string> lineage_;
    std::string name_;
    std::optional<std::string> path_;
    std::shared_ptr<const PropertyTable> props_;
    LiveTable live_table_;
    std::shared_ptr<const UsbNode> usb_;
    std::vector<std::shared_ptr<SysfsEntry>> children_;
    std::weak_ptr<SysfsEntry> parent_;
};

using SysfsEntryPtr = std::shared_ptr<SysfsEntry>;

// Entry ids handed out by key (the kind and the folder of an entry), so that
// the same thing keeps its id from one scan to the next.
class IdTable {
public:
    std::uint64_t id(const std::string& key);

private:
    std::mutex mutex_;
    std::map<std::string, std::uint64_t, std::less<>> ids_;
    std::uint64_t next_ = 0x200000100ULL;
};

// Builds the whole registry below `root` (the folder that holds "sys"): the
// USB host controllers with their ports, devices, hubs and interfaces, the
// disks and network interfaces on USB interfaces, and the power supplies.
[[nodiscard]] SysfsEntryPtr build_tree(const std::filesystem::path& root, IdTable& ids);

// The entries of a tree in pre-order.
void collect(const SysfsEntryPtr& entry, std::vector<SysfsEntryPtr>& out);

// The service-plane path of a sysfs folder given relative to "sys" ("devices/…").
[[nodiscard]] std::string plane_path(std::string_view sys_relative);

}  // namespace kalvera_macos::registry::sysfs
