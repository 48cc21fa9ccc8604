#pragma once

// The fixture registry: a registry source loaded from a JSON document (the
// format is described in libs/macos/FIXTURES.md), changeable at run time. Tests
// add and remove subtrees (which fires the arrival and removal notifications),
// change property tables and switch matching of a class to fail.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_i18n/language.hpp"
#include "kalvera_macos/registry/registry.hpp"
#include "kalvera_macos/usb_access/device_fixture.hpp"
#include "kalvera_platform/error.hpp"

namespace kalvera_macos::registry {

// A document that cannot be loaded: the fixture's name and what is wrong, with
// the place in the document as a JSON pointer.
struct FixtureError {
    enum class Problem : std::uint8_t {
        Invalid,     // the document is no fixture (`message` says where)
        Missing,     // no file at the path
        Unreadable,  // a file that cannot be read
    };
    std::string fixture;
    std::string message;
    Problem problem = Problem::Invalid;

    // "Fixture '{}' ist ungültig: {}" / "Fixture '{}' is invalid: {}"; for a
    // file that is missing or cannot be read, a sentence that says so.
    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    [[nodiscard]] std::string message_text() const { return text(kalvera_i18n::language()); }
    friend bool operator==(const FixtureError&, const FixtureError&) = default;
};

// The error of the platform seams for a document that cannot be loaded.
[[nodiscard]] kalvera_platform::error::PlatformError to_platform_error(const FixtureError& error);

class FixtureRegistry final : public Registry {
public:
    // Loads a document; `name` names it in errors.
    [[nodiscard]] static std::expected<std::shared_ptr<FixtureRegistry>, FixtureError> load(
        std::string_view json_text, std::string name = "fixture");
    // Loads the document in a file; the file's name names it in errors.
    [[nodiscard]] static std::expected<std::shared_ptr<FixtureRegistry>, FixtureError> load_file(
        const std::filesystem::path& path);

    ~FixtureRegistry() override;
    FixtureRegistry(const FixtureRegistry&) = delete;
    FixtureRegistry& operator=(const FixtureRegistry&) = delete;

    // Registry
    std::optional<Matching> service_matching(std::string_view class_name) override;
    std::optional<Matching> bsd_name_matching(std::string_view bsd_name) override;
    std::expected<IteratorPtr, ReturnCode> get_matching_services(const Matching& matching) override;
    std::unique_ptr<NotificationPort> create_notification_port() override;

    // The root entry.
    [[nodiscard]] EntryPtr root() const;
    // The first entry in registry order (pre-order) whose name is `name`; null when none.
    [[nodiscard]] EntryPtr find(std::string_view name) const;
    // The first entry in registry order for which `pred` holds; null when none.
    [[nodiscard]] EntryPtr find_if(const std::function<bool(const Entry&)>& pred) const;
    // Every entry in registry order.
    [[nodiscard]] std::vector<EntryPtr> entries() const;

    // Adds an entry (JSON in the entry form of the document, with its subtree) as
    // the last child of `parent` and fires the arrival notifications of the new
    // entries in registry order. Gives the new entry.
    [[nodiscard]] std::expected<EntryPtr, FixtureError> add_subtree(const EntryPtr& parent,
                                                                    std::string_view entry_json);
    // Detaches an entry with its subtree and fires their removal notifications.
    // False when the entry is not in this registry or already removed (or is the root).
    bool remove_subtree(const EntryPtr& entry);

    // What a reload changed: the entries that arrived and those that went, each
    // counted with its subtree.
    struct ReloadOutcome {
        std::size_t arrived = 0;
        std::size_t removed = 0;
        friend bool operator==(const ReloadOutcome&, const ReloadOutcome&) = default;
    };
    // Replaces the tree by the one of a new document, as a real bus changes:
    // an entry that stands in both documents at the same place (same class,
    // name and path under the same parent) with the same own keys stays as it
    // is, with its registry id; every other entry of the old tree is removed
    // with its subtree and every other entry of the new one arrives, with the
    // removal notifications fired first. The root stays; its own keys and
    // the class table are not compared. A document that cannot be read
    // changes nothing.
    [[nodiscard]] std::expected<ReloadOutcome, FixtureError> reload(std::string_view json_text);

    // Replaces the property table of an entry; none makes it unreadable.
    void set_properties(const EntryPtr& entry, std::optional<PropertyTable> table);
    // The device answers of an entry (null: the device cannot be opened).
    [[nodiscard]] std::shared_ptr<const usb_access::DeviceFixture> usb_fixture(const EntryPtr& entry) const;

    // Failure switches.
    // Matching descriptions for the class cannot be made (IOServiceMatching fails).
    void fail_matching_description(std::string class_name);
    // Looking up or arming notifications for the class returns `code`.
    void fail_matching(std::string class_name, ReturnCode code);
    // No notification port can be created / ports come without a run-loop source.
    void fail_notification_port(bool fail);
    void fail_run_loop_source(bool fail);
    // Switches every failure off.
    void clear_failures();

    struct State;

private:
    FixtureRegistry();
    std::shared_ptr<State> state_;
};

}  // namespace kalvera_macos::registry
