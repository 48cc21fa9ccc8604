/*
 * Tells which actions a connected USB device allows, carries out the eject and records its
 * outcome. The device is looked up by its stable id in a bus snapshot the caller supplies, so an
 * answer is only as fresh as that snapshot. Errors and the ejector's reports both become an
 * ActionResult: a failure carries a fixed code and a sentence in the user's language. The eject
 * does not write the event log row; the caller passes the finished result to log_eject for that.
 */
#include "kalvera/management/management.hpp"

#include <fmt/format.h>

#include <variant>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/overloaded.hpp"
#include "kalvera_storage/rows.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"
#include "kalvera_windows/veto.hpp"

namespace kalvera::management {

namespace {

namespace logging = kalvera_platform::logging;
namespace disk_eject = kalvera_macos::disk_eject;
using kalvera_i18n::pick;
using types::ActionAvailability;
using types::ActionCapabilities;
using types::ManagementError;
using types::UnsupportedReason;

constexpr logging::Logger kLog{"kalvera::management"};

// Null covers two cases: no port has this id, or the port is known but holds no device now. The
// pointer leads to the device inside the port that was found, not to a copy, so it may be used
// only while the snapshot lives unchanged.
const kalvera_platform::types::device::UsbDevice* device_of(
    const kalvera_platform::types::topology::BusSnapshot& snapshot, std::string_view stable_id) {
    const auto* port = snapshot.find_device_port(stable_id);
    if (port == nullptr || !port->device) return nullptr;
    return &*port->device;
}

// Goes through from_error so that a device missing from the snapshot and one that vanishes during
// the eject give the same code and sentence.
ActionResult device_gone() { return ActionResult::from_error(ManagementError{ManagementError::DeviceGone{}}); }

}  // namespace

// Every alternative of the error needs a handler here, otherwise std::visit does not compile; a
// new kind of error therefore forces a decision about its code and sentence. The codes do not
// change with the language, the sentences do.
ActionResult ActionResult::from_error(const ManagementError& error) {
    return std::visit(
        kalvera_platform::Overloaded{
            [](const ManagementError::AccessDenied&) {
                return failed("accessDenied",
                              std::string(pick("Für diese Aktion fehlen die Rechte. Sie läuft über den Hilfsprozess; "
                                               "dessen Rechteabfrage wurde nicht bestätigt.",
                                               "This action requires administrator rights. It runs through the "
                                               "helper process, whose elevation prompt was not confirmed.")));
            },
            [](const ManagementError::ElevationDeclined&) {
                return failed("elevationDeclined",
                              std::string(pick("Die Rechteabfrage wurde abgelehnt. Es wurde nichts verändert.",
                                               "The elevation prompt was declined. Nothing was changed.")));
            },
            [](const ManagementError::DeviceGone&) {
                return failed("deviceGone",
                              std::string(pick("Das Gerät war nicht mehr da, als die Aktion ausgeführt werden sollte.",
                                               "The device was gone when the action was about to run.")));
            },
            [](const ManagementError::HubDriverUnsupported& e) {
                // The format string is picked at run time, so fmt cannot check it while compiling
                // and fmt::runtime is needed. Keep the placeholders of both languages alike: one
                // without an argument throws when the sentence is built, and only in that
                // language.
                return failed("hubUnsupported",
                              fmt::format(fmt::runtime(pick(
                                              "Der Hub-Treiber unterstützt diese Aktion nicht (Rückgabewert {}). Den "
                                              "Port-Cycle gibt es nur mit dem Microsoft-Hub-Treiber.",
                                              "The hub driver does not support this action (return value {}). Port "
                                              "cycling is only available with the Microsoft hub driver.")),
                                          e.code));
            },
            [](const ManagementError::PortCycleTimeout&) {
                return failed("cycleTimeout",
                              std::string(pick("Das Gerät ist nach dem Port-Cycle nicht zurückgekommen.",
                                               "The device did not come back after the port cycle.")));
            },
            [](const ManagementError::ConfigManager& e) {
                return failed("configurationManager",
                              fmt::format(fmt::runtime(pick("Der Configuration Manager hat die Aktion mit Code {} "
                                                            "abgelehnt.",
                                                            "The Configuration Manager rejected the action with code "
                                                            "{}.")),
                                          e.code));
            },
            [](const ManagementError::Win32& e) {
                return failed("win32", fmt::format(fmt::runtime(pick("Windows hat die Aktion mit Fehler {} abgelehnt.",
                                                                     "Windows rejected the action with error {}.")),
                                                   e.code));
            },
            [](const ManagementError::Vetoed& e) {
                // The whole sentence is built from the kind of veto and the component that raised
                // it. The result is made with failed(), while eject uses vetoed() for a volume in
                // use.
                return failed("vetoed", kalvera_windows::veto_explanation(e.veto_type, e.component));
            },
        },
        error.value);
}

// Starts with every action unsupported and then opens single ones, so an action added later stays
// closed until it is set here. A storage device gets eject and rename, a keyboard only rename, and
// a device that is not in the snapshot gets nothing, not even rename.
ActionCapabilities capabilities_for(const kalvera_platform::types::topology::BusSnapshot& snapshot,
                                    std::string_view stable_id) {
    const auto* device = device_of(snapshot, stable_id);
    if (device == nullptr)
        return ActionCapabilities::all(ActionAvailability::unsupported(UnsupportedReason::NotPresent));
    const auto elsewhere = ActionAvailability::unsupported(UnsupportedReason::PlatformUnsupported);
    ActionCapabilities caps = ActionCapabilities::all(elsewhere);
    // The category alone decides. Whether a disk is really attached shows only during the eject,
    // which then answers "noMedia".
    caps.eject = device->category == kalvera_platform::types::device::DeviceCategory::Storage
                     ? ActionAvailability::available()
                     : elsewhere;
    caps.rename_local = ActionAvailability::available();
    return caps;
}

// Two chances to find the device gone are both answered alike: it is missing from the snapshot, or
// the ejector reports that it disappeared. The stop token is handed on to the ejector and not
// looked at here.
ActionResult eject(const kalvera_platform::types::topology::BusSnapshot& snapshot, std::string_view stable_id,
                   disk_eject::DiskEjector& ejector, const std::stop_token& stop) {
    const auto* device = device_of(snapshot, stable_id);
    // The ejector addresses a device by its instance id, so one without an id cannot be ejected
    // and is treated as gone. This test also has to come before the id is read below.
    if (device == nullptr || !device->instance_id) return device_gone();
    const auto report = ejector.eject_usb_device(std::string(*device->instance_id), stop);
    if (!report) {
        // The snapshot may be older than the unplugging, so this error is an ordinary outcome and
        // gets the sentence for a missing device instead of the general one below.
        if (std::holds_alternative<kalvera_macos::error::MacError::DeviceDisappeared>(report.error().value)) {
            return device_gone();
        }
        // The cause is inserted as an argument, so braces in its text are printed and not taken
        // for placeholders.
        return ActionResult::failed(
            "diskArbitration",
            fmt::format("{}{}", pick("macOS hat das Auswerfen nicht ausgeführt: ", "macOS did not perform the eject: "),
                        report.error().message()));
    }
    return std::visit(
        kalvera_platform::Overloaded{
            [&](const disk_eject::DiskEjectReport::Ejected& ejected) {
                // Several disks of one device are written as one field, separated by commas.
                kLog.info("Datenträger ausgeworfen",
                          {{"device", stable_id}, {"disks", fmt::format("{}", fmt::join(ejected.disks, ","))}});
                return ActionResult::ok();
            },
            [](const disk_eject::DiskEjectReport::NoWholeDisk&) {
                // Having nothing to eject is not reported as a success; the separate code lets a
                // caller tell it from a refusal.
                return ActionResult::failed(
                    "noMedia", std::string(pick("An diesem Gerät hängt gerade kein Datenträger, den macOS auswerfen "
                                                "könnte. Es kann gefahrlos abgezogen werden.",
                                                "No volume is attached to this device that macOS could eject. It can "
                                                "be unplugged safely.")));
            },
            [&](const disk_eject::DiskEjectReport::Refused& refused) {
                // The width of 10 includes the "0x", so a status is padded to eight hexadecimal
                // digits: 16 is logged as 0x00000010. A refusal without a message is logged with
                // an empty one.
                kLog.info("Auswerfen abgelehnt", {{"device", stable_id},
                                                  {"disk", refused.disk},
                                                  {"step", disk_eject::step_word(refused.step)},
                                                  {"status", fmt::format("{:#010x}", refused.status)},
                                                  {"message", refused.message.value_or("")}});
                // Built before the case is chosen because both results need it; each return moves
                // it, and only one of them runs.
                std::string explanation = disk_eject::refusal_explanation(refused.status, refused.message);
                // Busy can arrive in two forms, as Unix error 16 wrapped by unix_status or as
                // kReturnBusy, and either one counts.
                const bool busy =
                    refused.status == disk_eject::unix_status(16) || refused.status == disk_eject::kReturnBusy;
                // Both conditions are needed for a veto. A busy status at the unmount step gives
                // vetoed(), while the same status at another step, or another status at this step,
                // ends as "refused" below.
                if (refused.step == disk_eject::EjectStep::Unmount && busy) {
                    return ActionResult::vetoed(std::move(explanation), refused.message.value_or(""));
                }
                return ActionResult::failed("refused", std::move(explanation));
            },
        },
        report->value);
}

// A null writer means there is nowhere to record, and the call does nothing. The time comes from
// the caller. The id is copied into the row, because the row is handed over to the writer.
void log_eject(const kalvera_storage::writer::StorageWriter* writer, std::string_view stable_id,
               const ActionResult& result, std::int64_t now_ms) {
    if (writer == nullptr) return;
    kalvera_storage::rows::EventLogRow row;
    row.ts_ms = now_ms;
    row.kind = "management";
    row.device_id = std::string(stable_id);
    const std::string_view action = pick("Auswerfen", "Eject");
    // Stays empty after a success; the JSON then still has its "detail" field, so both fields are
    // present for every outcome.
    std::string detail;
    // There is no default case: a new outcome needs one of its own, or its row would leave here
    // without a severity and a message.
    switch (result.outcome) {
        case ActionResult::Outcome::Ok:
            row.severity = "info";
            row.message = std::string(pick("Gerät ausgeworfen", "Device ejected"));
            break;
        case ActionResult::Outcome::Vetoed:
            row.severity = "warning";
            row.message = fmt::format(fmt::runtime(pick("{} abgelehnt", "{} refused")), action);
            detail = result.explanation;
            break;
        case ActionResult::Outcome::Failed:
            row.severity = "warning";
            row.message = fmt::format(fmt::runtime(pick("{} fehlgeschlagen", "{} failed")), action);
            detail = result.explanation;
            break;
    }
    kalvera_platform::json::TextSink sink(kalvera_platform::json::TextSink::Style::Compact);
    sink.begin_object();
    kalvera_platform::json::field(sink, "actor", std::string_view("user"));
    kalvera_platform::json::field(sink, "detail", detail);
    sink.end_object();
    row.details_json = sink.take();
    // The row has been moved away by now, so the warning uses only the id. A row that cannot be
    // sent costs the log entry and nothing more: the eject is already done and its result stays as
    // it is.
    if (!writer->try_send(kalvera_storage::writer::WriteOp::event_log(std::move(row)))) {
        kLog.warn("Verwaltungsaktion nicht protokolliert", {{"device", stable_id}});
    }
}

}  // namespace kalvera::management
