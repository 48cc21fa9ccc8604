/*
 * Writes a HistorySourceInfo as one JSON object with a fixed set of keys. The template body exists
 * only here, so a sink type that callers use must be instantiated in this source.
 */
#include "kalvera_platform/types/history.hpp"

#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::types::history {

template <class Sink>
void write_json(Sink& sink, const HistorySourceInfo& value) {
    sink.begin_object();
    json::field(sink, "kind", value.kind);
    json::field(sink, "available", value.available);
    json::field(sink, "requiresActivation", value.requires_activation);
    json::field(sink, "requiresElevation", value.requires_elevation);
    json::field(sink, "blocker", value.blocker);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(HistorySourceInfo);

}  // namespace kalvera_platform::types::history
