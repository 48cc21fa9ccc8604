// The command bodies of the device pane's actions: which actions a device
// offers, ejecting its volumes, and the actions this system does not perform.

#include <string>
#include <unordered_map>

#include "commands/call.hpp"
#include "kalvera/state/app_state.hpp"

namespace kalvera::commands {

namespace {

using bridge::CommandReply;

// These run through a privileged helper process that this system does not
// have; the device is not touched and nothing is logged.
CommandReply manage_device_action(Call& call) {
    (void)call.args.text("deviceId");
    const std::string action = call.args.text("action");
    (void)call.app();
    if (action == "enable" || action == "disable" || action == "restart" || action == "cyclePort") {
        return refuse("Der Hilfsprozess fehlt in dieser Installation.",
                      "The helper process is missing from this installation.");
    }
    return refuse(with_cause("unbekannte Aktion: ", "unknown action: ", action));
}

}  // namespace

Body management_body_of(std::string_view name) noexcept {
    static const std::unordered_map<std::string_view, Body> table{
        {"manage_device_action", manage_device_action},
    };
    const auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}

}  // namespace kalvera::commands
