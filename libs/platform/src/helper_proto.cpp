/*
 * Writes the EtwStats counters as one flat JSON object with camelCase keys in a fixed order, and
 * instantiates the writer here because its template body is in this source file.
 */
#include "kalvera_platform/helper_proto.hpp"

#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::helper_proto {

// A counter added to EtwStats appears in the JSON only once it has its own line here.
template <class Sink>
void write_json(Sink& sink, const EtwStats& value) {
    sink.begin_object();
    json::field(sink, "eventsProcessed", value.events_processed);
    json::field(sink, "eventsLost", value.events_lost);
    json::field(sink, "buffersLost", value.buffers_lost);
    json::field(sink, "parseErrors", value.parse_errors);
    json::field(sink, "unknownSchema", value.unknown_schema);
    json::field(sink, "schemaMismatch", value.schema_mismatch);
    json::field(sink, "channelDrops", value.channel_drops);
    json::field(sink, "uncorrelatedHandles", value.uncorrelated_handles);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(EtwStats);

}  // namespace kalvera_platform::helper_proto
