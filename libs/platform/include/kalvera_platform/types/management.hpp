/*
 * Holds small value types that describe device management: an availability for each action, the
 * result of an eject, and the failure of an action. The availability and eject types keep their
 * members private and are built through named factories, which put a fixed filler into the members
 * a state does not use, so the defaulted comparisons depend only on what is meaningful. A failure
 * is a variant instead, with one struct per cause and a number or veto details where the cause has
 * them. The tables at the end give each enumerator its JSON word and its name, and the write
 * functions are declared here as templates over the sink.
 */
#pragma once

// Device management actions: which are offered for a device, how an eject
// ended, and why an action failed.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_platform::types::management {

// NotRemovable also serves as the filler reason of an ActionAvailability that is not refused, so
// seeing it there proves nothing until the state has been checked.
enum class UnsupportedReason : std::uint8_t {
    NotRemovable,
    ThirdPartyHubDriver,
    NotPresent,
    AlreadyInState,
    InputDeviceGuard,
    PlatformUnsupported,
};

// The kind of component that vetoed a removal.
enum class PnpVetoType : std::uint8_t {
    // Also the filler of eject outcomes that carry no veto, and the starting value of a Vetoed
    // error.
    Unknown,
    LegacyDevice,
    PendingClose,
    WindowsApp,
    WindowsService,
    OutstandingOpen,
    Device,
    Driver,
    IllegalDeviceRequest,
    InsufficientPower,
    NonDisableable,
    LegacyDriver,
    InsufficientRights,
};

// Whether one action can run; written tagged by "state".
class ActionAvailability {
public:
    enum class State : std::uint8_t { Available, NeedsElevation, Unsupported };

    // Equals available(): a value nobody has set therefore offers the action, and a refusal must
    // be stored explicitly.
    constexpr ActionAvailability() noexcept = default;

    [[nodiscard]] static constexpr ActionAvailability available() noexcept {
        return ActionAvailability(State::Available, UnsupportedReason::NotRemovable);
    }
    // Takes no reason and stores the same filler as available(); the two differ by state alone.
    [[nodiscard]] static constexpr ActionAvailability needs_elevation() noexcept {
        return ActionAvailability(State::NeedsElevation, UnsupportedReason::NotRemovable);
    }
    // The one factory that accepts a reason. unsupported(NotRemovable) holds the same reason as
    // available() but still compares unequal, because the states differ.
    [[nodiscard]] static constexpr ActionAvailability unsupported(UnsupportedReason reason) noexcept {
        return ActionAvailability(State::Unsupported, reason);
    }

    // Check this before reason(): available().reason() returns NotRemovable although nothing was
    // refused.
    [[nodiscard]] constexpr State state() const noexcept { return state_; }
    // The reason of a refused action; meaningless unless the state is Unsupported.
    [[nodiscard]] constexpr UnsupportedReason reason() const noexcept { return reason_; }

    // Compares both members, whatever the state; a varying filler would make two available values
    // unequal.
    friend constexpr bool operator==(const ActionAvailability&, const ActionAvailability&) noexcept = default;

private:
    // Private, so that callers cannot pair a state other than Unsupported with an arbitrary
    // reason.
    constexpr ActionAvailability(State state, UnsupportedReason reason) noexcept : state_(state), reason_(reason) {}

    State state_ = State::Available;
    UnsupportedReason reason_ = UnsupportedReason::NotRemovable;  // fixed unless unsupported
};

// One availability per action, as the capabilities command answers.
struct ActionCapabilities {
    ActionAvailability eject;
    ActionAvailability disable;
    ActionAvailability enable;
    ActionAvailability restart;
    ActionAvailability cycle_port;
    ActionAvailability rename_local;
    ActionAvailability write_friendly_name;

    // The same availability for every action.
    [[nodiscard]] static constexpr ActionCapabilities all(ActionAvailability a) noexcept {
        // Positional: one copy for each of the seven fields. A field added without another entry
        // here would start as Available even in all(unsupported(...)).
        return {a, a, a, a, a, a, a};
    }

    friend constexpr bool operator==(const ActionCapabilities&, const ActionCapabilities&) noexcept = default;
};

// How an eject ended; written externally tagged ("ok", {"vetoed":{…}}, "silentNoop").
class EjectOutcome {
public:
    enum class Kind : std::uint8_t { Ok, Vetoed, SilentNoop };

    // Equals ok(): no veto type worth reading and an empty component.
    EjectOutcome() = default;

    [[nodiscard]] static EjectOutcome ok() { return EjectOutcome(Kind::Ok, PnpVetoType::Unknown, {}); }
    // The text is taken by value and moved into place, so a caller that passes a temporary or a
    // moved string avoids a copy.
    [[nodiscard]] static EjectOutcome vetoed(PnpVetoType veto_type, std::string component) {
        return EjectOutcome(Kind::Vetoed, veto_type, std::move(component));
    }
    [[nodiscard]] static EjectOutcome silent_noop() { return EjectOutcome(Kind::SilentNoop, PnpVetoType::Unknown, {}); }

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // What refused the removal; meaningful only for a vetoed outcome.
    [[nodiscard]] PnpVetoType veto_type() const noexcept { return veto_type_; }
    // Refers to the string inside this outcome, so it must not outlive the outcome. Empty for ok()
    // and silent_noop(); a veto may also carry an empty text.
    [[nodiscard]] const std::string& component() const noexcept { return component_; }

    friend bool operator==(const EjectOutcome&, const EjectOutcome&) = default;

private:
    // Private for the same reason as in ActionAvailability: only vetoed() can supply a veto type
    // or a component.
    EjectOutcome(Kind kind, PnpVetoType veto_type, std::string component)
        : kind_(kind), veto_type_(veto_type), component_(std::move(component)) {}

    Kind kind_ = Kind::Ok;
    PnpVetoType veto_type_ = PnpVetoType::Unknown;
    std::string component_;
};

// The failure of a management action. No JSON form: it is shown by its text.
struct ManagementError {
    // The causes without members compare equal whenever both sides hold the same one; the type
    // itself is the whole message.
    struct AccessDenied {
        friend bool operator==(const AccessDenied&, const AccessDenied&) = default;
    };
    struct ElevationDeclined {
        friend bool operator==(const ElevationDeclined&, const ElevationDeclined&) = default;
    };
    struct DeviceGone {
        friend bool operator==(const DeviceGone&, const DeviceGone&) = default;
    };
    struct HubDriverUnsupported {
        // The number belongs to its cause: HubDriverUnsupported, ConfigManager and Win32 stay
        // distinct even when their codes match.
        std::uint32_t code = 0;
        friend bool operator==(const HubDriverUnsupported&, const HubDriverUnsupported&) = default;
    };
    struct PortCycleTimeout {
        friend bool operator==(const PortCycleTimeout&, const PortCycleTimeout&) = default;
    };
    struct ConfigManager {
        std::uint32_t code = 0;
        friend bool operator==(const ConfigManager&, const ConfigManager&) = default;
    };
    struct Win32 {
        std::uint32_t code = 0;
        friend bool operator==(const Win32&, const Win32&) = default;
    };
    struct Vetoed {
        // The component comes first here, while EjectOutcome::vetoed() takes the veto type first;
        // mind the order when turning an outcome into an error.
        std::string component;
        PnpVetoType veto_type = PnpVetoType::Unknown;
        friend bool operator==(const Vetoed&, const Vetoed&) = default;
    };

    using Variant = std::variant<AccessDenied, ElevationDeclined, DeviceGone, HubDriverUnsupported, PortCycleTimeout,
                                 ConfigManager, Win32, Vetoed>;
    // A default-built error holds AccessDenied, the first alternative, so reordering the variant
    // changes that default.
    Variant value;

    // The text in the given language.
    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    // The text in the current UI language.
    [[nodiscard]] std::string message() const;

    // Compares the held alternative first and then its members: Win32{5} equals Win32{5}, but
    // neither Win32{6} nor ConfigManager{5}.
    friend bool operator==(const ManagementError&, const ManagementError&) = default;
};

template <class Sink>
void write_json(Sink& sink, const ActionAvailability& availability);
template <class Sink>
void write_json(Sink& sink, const ActionCapabilities& capabilities);
template <class Sink>
void write_json(Sink& sink, const EjectOutcome& outcome);

}  // namespace kalvera_platform::types::management

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::management::UnsupportedReason> {
    using E = kalvera_platform::types::management::UnsupportedReason;
    static constexpr std::string_view type_name = "UnsupportedReason";
    // The array takes its length from its rows, not from the enum, so a new enumerator needs its
    // own row here.
    static constexpr EnumWord<E> words[] = {
        {E::NotRemovable, "notRemovable", "NotRemovable"},
        {E::ThirdPartyHubDriver, "thirdPartyHubDriver", "ThirdPartyHubDriver"},
        {E::NotPresent, "notPresent", "NotPresent"},
        {E::AlreadyInState, "alreadyInState", "AlreadyInState"},
        {E::InputDeviceGuard, "inputDeviceGuard", "InputDeviceGuard"},
        {E::PlatformUnsupported, "platformUnsupported", "PlatformUnsupported"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::management::PnpVetoType> {
    using E = kalvera_platform::types::management::PnpVetoType;
    static constexpr std::string_view type_name = "PnpVetoType";
    static constexpr EnumWord<E> words[] = {
        {E::Unknown, "unknown", "Unknown"},
        {E::LegacyDevice, "legacyDevice", "LegacyDevice"},
        {E::PendingClose, "pendingClose", "PendingClose"},
        {E::WindowsApp, "windowsApp", "WindowsApp"},
        {E::WindowsService, "windowsService", "WindowsService"},
        {E::OutstandingOpen, "outstandingOpen", "OutstandingOpen"},
        {E::Device, "device", "Device"},
        {E::Driver, "driver", "Driver"},
        {E::IllegalDeviceRequest, "illegalDeviceRequest", "IllegalDeviceRequest"},
        {E::InsufficientPower, "insufficientPower", "InsufficientPower"},
        {E::NonDisableable, "nonDisableable", "NonDisableable"},
        {E::LegacyDriver, "legacyDriver", "LegacyDriver"},
        {E::InsufficientRights, "insufficientRights", "InsufficientRights"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::management::ActionAvailability::State> {
    using E = kalvera_platform::types::management::ActionAvailability::State;
    // Names the enclosing class rather than the nested State enum; the EjectOutcome table does the
    // same for Kind.
    static constexpr std::string_view type_name = "ActionAvailability";
    static constexpr EnumWord<E> words[] = {
        {E::Available, "available", "Available"},
        {E::NeedsElevation, "needsElevation", "NeedsElevation"},
        {E::Unsupported, "unsupported", "Unsupported"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::management::EjectOutcome::Kind> {
    using E = kalvera_platform::types::management::EjectOutcome::Kind;
    static constexpr std::string_view type_name = "EjectOutcome";
    static constexpr EnumWord<E> words[] = {
        {E::Ok, "ok", "Ok"},
        {E::Vetoed, "vetoed", "Vetoed"},
        {E::SilentNoop, "silentNoop", "SilentNoop"},
    };
};
