/*
 * Writes device events as JSON and provides two helpers, a port label and a clamped millisecond
 * time stamp. The event writer emits its fields in a fixed order and passes the detail on to the
 * variant writer. There, a detail with fields becomes an object with one key that names the case,
 * around an object with the fields. The templates are instantiated at the end for use from other
 * sources.
 */
#include "kalvera_platform/events.hpp"

#include <limits>

#include "kalvera_platform/json/tree_sink.hpp"
#include "kalvera_platform/overloaded.hpp"

namespace kalvera_platform::events {

namespace {

// Opens {"<name>":{ for a variant with fields.
template <class Sink>
void open_variant(Sink& sink, std::string_view name) {
    // Leaves two objects open, so each call needs a close_variant() after the fields. For an eject
    // the pair produces {"eject":{"outcome":...}}.
    sink.begin_object();
    sink.key(name);
    sink.begin_object();
}

template <class Sink>
void close_variant(Sink& sink) {
    // The first call ends the object with the fields, the second the wrapper around it.
    sink.end_object();
    sink.end_object();
}

}  // namespace

std::string port_display_name(const types::identity::PortKey& port) { return "Port " + port.port_chain_dotted(); }

// Milliseconds since the clock's epoch, clamped to the range from 0 to the largest int64 instead
// of overflowing. A time 1.5005 s after the epoch splits into 1 s and 500 ms and gives 1500.
std::int64_t notice_time_ms(std::chrono::system_clock::time_point now) noexcept {
    using namespace std::chrono;
    const auto since = now.time_since_epoch();
    // Times before the epoch become 0. The steps below rely on this: with a non-negative duration
    // the rest lies between 0 and 999, and only the upper limit needs a check.
    if (since < system_clock::duration::zero()) return 0;
    // Whole seconds times 1000 plus the whole milliseconds of the rest; the
    // clock's own range can exceed what milliseconds in an i64 hold.
    const auto secs = duration_cast<seconds>(since);
    const auto rest_ms = duration_cast<milliseconds>(since - secs).count();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    const auto s = static_cast<std::int64_t>(secs.count());
    // Tested before multiplying, because signed overflow is undefined. With s = 9223372036854775 a
    // rest of 807 ms still fits and gives exactly kMax, while 808 ms lowers the limit by one and
    // returns kMax through this branch.
    if (s > (kMax - rest_ms) / 1000) return kMax;
    return s * 1000 + static_cast<std::int64_t>(rest_ms);
}

// One handler per alternative, each with its own outer key. NoDetail has no fields and is written
// as the bare string "none", so a reader of this JSON must accept a string as well as an object.
template <class Sink>
void write_json(Sink& sink, const EventDetail& detail) {
    std::visit(kalvera_platform::Overloaded{
                   [&](const ConnectDetail& d) {
                       open_variant(sink, "connect");
                       json::field(sink, "category", d.category);
                       json::field(sink, "speed", d.speed);
                       close_variant(sink);
                   },
                   [&](const DisconnectDetail& d) {
                       open_variant(sink, "disconnect");
                       json::field(sink, "sessionDurationMs", d.session_duration_ms);
                       close_variant(sink);
                   },
                   [&](const ReconnectDetail& d) {
                       open_variant(sink, "reconnect");
                       json::field(sink, "samePort", d.same_port);
                       json::field(sink, "gapMs", d.gap_ms);
                       json::field(sink, "oldPort", d.old_port);
                       json::field(sink, "newPort", d.new_port);
                       close_variant(sink);
                   },
                   [&](const ProblemDetail& d) {
                       open_variant(sink, "problem");
                       json::field(sink, "code", d.code);
                       json::field(sink, "statusNtstatus", d.status_ntstatus);
                       json::field(sink, "connectionStatus", d.connection_status);
                       close_variant(sink);
                   },
                   [&](const ProblemResolvedDetail& d) {
                       open_variant(sink, "problemResolved");
                       json::field(sink, "previousCode", d.previous_code);
                       close_variant(sink);
                   },
                   [&](const SpeedChangeDetail& d) {
                       // The keys are the short "old" and "new", which the port status below uses
                       // too; only the outer key tells whether they hold speeds or connection
                       // states.
                       open_variant(sink, "speedChange");
                       json::field(sink, "old", d.old_speed);
                       json::field(sink, "new", d.new_speed);
                       close_variant(sink);
                   },
                   [&](const PortStatusDetail& d) {
                       open_variant(sink, "portStatus");
                       json::field(sink, "old", d.old_status);
                       json::field(sink, "new", d.new_status);
                       close_variant(sink);
                   },
                   [&](const EjectDetail& d) {
                       open_variant(sink, "eject");
                       json::field(sink, "outcome", d.outcome);
                       close_variant(sink);
                   },
                   [&](const ControllerChangeDetail& d) {
                       open_variant(sink, "controllerChange");
                       json::field(sink, "arrived", d.arrived);
                       close_variant(sink);
                   },
                   [&](const NoDetail&) { sink.string_value("none"); },
               },
               detail);
}

// The detail ends up nested under its own key, as in
// {"id":...,"detail":{"problemResolved":{"previousCode":...}}}. Renaming a key changes the format
// for whoever reads it.
template <class Sink>
void write_json(Sink& sink, const DeviceEvent& event) {
    sink.begin_object();
    json::field(sink, "id", event.id);
    json::field(sink, "timestampUtcMs", event.timestamp_utc_ms);
    json::field(sink, "kind", event.kind);
    json::field(sink, "stableId", event.stable_id);
    json::field(sink, "instanceId", event.instance_id);
    json::field(sink, "displayName", event.display_name);
    json::field(sink, "portKey", event.port_key);
    json::field(sink, "detail", event.detail);
    sink.end_object();
}

// The template bodies are in this source file, so other sources can only link against
// instantiations made here.
KALVERA_JSON_INSTANTIATE(EventDetail);
KALVERA_JSON_INSTANTIATE(DeviceEvent);

}  // namespace kalvera_platform::events
