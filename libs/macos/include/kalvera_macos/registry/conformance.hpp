#pragma once

// Class inheritance of registry entries: which classes an entry of a given class
// conforms to. A built-in table knows the usual USB classes (host controllers,
// ports, hubs, devices, interfaces); a document may add its own classes.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvera_macos::registry {

// The parent class of a class in the built-in table (explicit entries first,
// then the name patterns of controller, port and hub drivers); none for the
// root "OSObject" and for classes the table does not know.
[[nodiscard]] std::optional<std::string_view> builtin_parent(std::string_view class_name) noexcept;

class ClassTable {
public:
    ClassTable() = default;
    // `extra` maps a class to its parent and takes precedence over the built-in table.
    explicit ClassTable(std::map<std::string, std::string, std::less<>> extra) : extra_(std::move(extra)) {}

    // The class itself and every ancestor, nearest first; stops at a repeated class.
    [[nodiscard]] std::vector<std::string> lineage(std::string_view class_name) const;

    // A class of the extra table whose chain of parents runs into a loop; none
    // when the table is free of loops.
    [[nodiscard]] std::optional<std::string> find_cycle() const;

    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& extra() const noexcept { return extra_; }

private:
    [[nodiscard]] std::optional<std::string_view> parent_of(std::string_view class_name) const noexcept;
    std::map<std::string, std::string, std::less<>> extra_;
};

}  // namespace kalvera_macos::registry
