#pragma once

// Device management: which actions the device pane may offer, ejecting the
// volumes of a USB storage device, the answer of an eject and its row in the
// event log.

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "kalvera_macos/disk_eject.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/management.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_storage::writer {
class StorageWriter;
}

namespace kalvera::management {

namespace types = kalvera_platform::types::management;

// The answer of an eject, tagged by "outcome".
struct ActionResult {
    enum class Outcome : std::uint8_t { Ok, Vetoed, Failed };
    Outcome outcome = Outcome::Ok;
    std::string reason;       // Failed: a camelCase code
    std::string explanation;  // Vetoed, Failed: a sentence in the UI language
    std::string component;    // Vetoed: the dissenter's text ("" without one)

    [[nodiscard]] static ActionResult ok() { return {}; }
    [[nodiscard]] static ActionResult vetoed(std::string explanation, std::string component) {
        return {Outcome::Vetoed, {}, std::move(explanation), std::move(component)};
    }
    [[nodiscard]] static ActionResult failed(std::string reason, std::string explanation) {
        return {Outcome::Failed, std::move(reason), std::move(explanation), {}};
    }
    // Every management error is a failure with its own reason code.
    [[nodiscard]] static ActionResult from_error(const types::ManagementError& error);

    friend bool operator==(const ActionResult&, const ActionResult&) = default;
};

template <class Sink>
void write_json(Sink& sink, const ActionResult& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    switch (value.outcome) {
        case ActionResult::Outcome::Ok:
            json::field(sink, "outcome", std::string_view("ok"));
            break;
        case ActionResult::Outcome::Vetoed:
            json::field(sink, "outcome", std::string_view("vetoed"));
            json::field(sink, "explanation", value.explanation);
            json::field(sink, "component", value.component);
            break;
        case ActionResult::Outcome::Failed:
            json::field(sink, "outcome", std::string_view("failed"));
            json::field(sink, "reason", value.reason);
            json::field(sink, "explanation", value.explanation);
            break;
    }
    sink.end_object();
}

// What the pane may offer for the device with this stable id.
[[nodiscard]] types::ActionCapabilities capabilities_for(const kalvera_platform::types::topology::BusSnapshot& snapshot,
                                                         std::string_view stable_id);

// Ejects every volume of the device; never fails otherwise than as a result.
// Once `stop` is requested (the program quits), no answer is waited for.
[[nodiscard]] ActionResult eject(const kalvera_platform::types::topology::BusSnapshot& snapshot,
                                 std::string_view stable_id, kalvera_macos::disk_eject::DiskEjector& ejector,
                                 const std::stop_token& stop = {});

// Queues the eject's event-log row without waiting; nothing without a writer.
void log_eject(const kalvera_storage::writer::StorageWriter* writer, std::string_view stable_id,
               const ActionResult& result, std::int64_t now_ms);

}  // namespace kalvera::management
