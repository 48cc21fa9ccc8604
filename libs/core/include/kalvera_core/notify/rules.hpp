#pragma once

// The user's notification rules: which bus events and findings raise a
// notification, for which devices, and where it goes. The ordered rule list is
// kept as compact JSON text (settings row "notify.rules") and read back by two
// strict readers, one from text and one from an already parsed value tree.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/diagnostics.hpp"

namespace kalvera_platform::json {
struct ReadError;
}

namespace kalvera_core::notify {

// Where a notification of a rule goes.
enum class NotifyChannel : std::uint8_t {
    Toast,    // a system notification with title and body
    LogOnly,  // an information record in the log only
};

// The devices a rule is limited to, by stable id text. An empty list limits
// nothing.
struct DeviceFilter {
    std::vector<std::string> device_ids;

    // True when the filter lets `device_id` through: always for an empty list,
    // otherwise only for a present id equal to one entry byte for byte.
    [[nodiscard]] bool admits(const std::optional<std::string>& device_id) const;

    friend bool operator==(const DeviceFilter&, const DeviceFilter&) = default;
};

// What makes a rule fire.
struct RuleTrigger {
    struct DeviceConnected {
        friend bool operator==(const DeviceConnected&, const DeviceConnected&) = default;
    };
    struct DeviceDisconnected {
        friend bool operator==(const DeviceDisconnected&, const DeviceDisconnected&) = default;
    };
    // One device, by its stable id text, connected or reconnected.
    struct SpecificDeviceSeen {
        std::string device_id;
        friend bool operator==(const SpecificDeviceSeen&, const SpecificDeviceSeen&) = default;
    };
    // A finding of at least this severity.
    struct DiagnosticFinding {
        kalvera_platform::types::diagnostics::FindingSeverity min_severity =
            kalvera_platform::types::diagnostics::FindingSeverity::Info;
        friend bool operator==(const DiagnosticFinding&, const DiagnosticFinding&) = default;
    };
    struct PowerAlert {
        friend bool operator==(const PowerAlert&, const PowerAlert&) = default;
    };
    // A rate in bytes per second. Read, stored and labelled; the engine does
    // not evaluate it.
    struct TrafficThreshold {
        std::uint64_t bytes_per_s = 0;
        friend bool operator==(const TrafficThreshold&, const TrafficThreshold&) = default;
    };

    // The variants in their fixed order; the position is the tag's position.
    enum class Kind : std::uint8_t {
        DeviceConnected,
        DeviceDisconnected,
        SpecificDeviceSeen,
        DiagnosticFinding,
        PowerAlert,
        TrafficThreshold,
    };

    using Variant = std::variant<DeviceConnected, DeviceDisconnected, SpecificDeviceSeen, DiagnosticFinding, PowerAlert,
                                 TrafficThreshold>;
    Variant value = DeviceConnected{};

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(value.index()); }

    // The trigger's title in the given language, e.g. "Gerät angesteckt" /
    // "Device connected".
    [[nodiscard]] std::string label(kalvera_i18n::UiLanguage lang) const;
    // The title in the UI language of this moment.
    [[nodiscard]] std::string label() const { return label(kalvera_i18n::language()); }

    friend bool operator==(const RuleTrigger&, const RuleTrigger&) = default;
};

// One rule of the user.
struct NotificationRule {
    // Chosen by the settings page; not necessarily unique.
    std::string id;
    RuleTrigger trigger;
    std::optional<DeviceFilter> device_filter;
    NotifyChannel channel = NotifyChannel::Toast;
    // A rule that is not enabled never fires but is kept and listed.
    bool enabled = true;

    // True when the rule's filter (if any) lets `device_id` through.
    [[nodiscard]] bool admits(const std::optional<std::string>& device_id) const {
        return !device_filter || device_filter->admits(device_id);
    }

    friend bool operator==(const NotificationRule&, const NotificationRule&) = default;
};

using RuleList = std::vector<NotificationRule>;

template <class Sink>
void write_json(Sink& sink, const DeviceFilter& value);
template <class Sink>
void write_json(Sink& sink, const RuleTrigger& value);
template <class Sink>
void write_json(Sink& sink, const NotificationRule& value);

// The list as compact JSON text (the settings row and the answer of the rule
// listing): every rule with all five keys.
[[nodiscard]] std::string rules_text(const RuleList& rules);

// Reads a rule list from JSON text: exactly one array, white space around it
// allowed. A key twice in one object is refused. One bad element rejects the
// whole list. Include kalvera_platform/json/read.hpp to use the error.
[[nodiscard]] std::expected<RuleList, kalvera_platform::json::ReadError> read_rules_text(std::string_view text);

// Reads a rule list from a parsed value tree (the argument of the command that
// replaces the rules), with the same rules as the text reader.
[[nodiscard]] std::expected<RuleList, kalvera_platform::json::ReadError> read_rules_value(const nlohmann::json& value);

}  // namespace kalvera_core::notify

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::notify::NotifyChannel> {
    using E = kalvera_core::notify::NotifyChannel;
    static constexpr std::string_view type_name = "NotifyChannel";
    static constexpr EnumWord<E> words[] = {
        {E::Toast, "toast", "Toast"},
        {E::LogOnly, "logOnly", "LogOnly"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::notify::RuleTrigger::Kind> {
    using E = kalvera_core::notify::RuleTrigger::Kind;
    static constexpr std::string_view type_name = "RuleTrigger";
    static constexpr EnumWord<E> words[] = {
        {E::DeviceConnected, "deviceConnected", "DeviceConnected"},
        {E::DeviceDisconnected, "deviceDisconnected", "DeviceDisconnected"},
        {E::SpecificDeviceSeen, "specificDeviceSeen", "SpecificDeviceSeen"},
        {E::DiagnosticFinding, "diagnosticFinding", "DiagnosticFinding"},
        {E::PowerAlert, "powerAlert", "PowerAlert"},
        {E::TrafficThreshold, "trafficThreshold", "TrafficThreshold"},
    };
};
