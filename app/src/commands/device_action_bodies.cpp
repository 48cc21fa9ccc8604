// The command bodies of the device pane's actions: which actions a device
// offers, ejecting its volumes, and the actions this system does not perform.

#include <exception>
#include <string>
#include <variant>

#include "commands/call.hpp"
#include "commands/handler_impl.hpp"
#include "kalvera/management/management.hpp"
#include "kalvera/state/app_state.hpp"

namespace kalvera::commands {

namespace {

using bridge::CommandReply;
using management::ActionResult;
namespace types = kalvera_platform::types::management;

}  // namespace

CommandReply bodies::manage_capabilities(Call& call) {
    const std::string device_id = call.args.text("deviceId");
    const auto bus = call.state->bus();
    if (!bus) {
        return answer(types::ActionCapabilities::all(
            types::ActionAvailability::unsupported(types::UnsupportedReason::NotPresent)));
    }
    return answer(management::capabilities_for(**bus, device_id));
}

// Answers an outcome whatever happens once the device id is bound.
CommandReply bodies::manage_eject(Call& call) {
    const std::string device_id = call.args.text("deviceId");
    if (!call.state) {
        return answer(
            ActionResult::failed("internal", std::string(kalvera_i18n::pick("Anwendungszustand nicht verfügbar.",
                                                                            "Application state is not available."))));
    }
    state::AppState& app = *call.state;
    if (!app.ejector()) {
        return answer(ActionResult::from_error(types::ManagementError{types::ManagementError::DeviceGone{}}));
    }
    ActionResult result;
    try {
        const auto snapshot = app.snapshots()->current_shared();
        result = management::eject(*snapshot, device_id, *app.ejector(), quit_token(call));
    } catch (const std::exception& error) {
        return answer(ActionResult::failed("internal", with_cause("Der Vorgang brach unerwartet ab: ",
                                                                  "The operation ended unexpectedly: ", error.what())));
    }
    const auto& storage = app.storage();
    management::log_eject(storage ? &storage->writer : nullptr, device_id, result, call.handler.now_ms());
    return answer(result);
}

// These run through a privileged helper process that this system does not
// have; the device is not touched and nothing is logged.
CommandReply bodies::manage_device_action(Call& call) {
    (void)call.args.text("deviceId");
    const std::string action = call.args.text("action");
    (void)call.app();
    if (action == "enable" || action == "disable" || action == "restart" || action == "cyclePort") {
        return refuse("Der Hilfsprozess fehlt in dieser Installation.",
                      "The helper process is missing from this installation.");
    }
    return refuse(with_cause("unbekannte Aktion: ", "unknown action: ", action));
}

}  // namespace kalvera::commands
