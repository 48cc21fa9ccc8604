/*
 * Holds USB4 and stage data in plain structs and turns each into one JSON object through a
 * template that accepts any sink with the same calls. Each writer opens the object, writes the
 * members in a fixed order and closes it again. A status owns its routers and domain snapshot by
 * value, so it can be copied and written on its own.
 */
#pragma once

// The application's own small view records beside StorageInfo and AppInfo:
// the USB4 status and the demonstration stage, with their JSON forms.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/types/usb4.hpp"

namespace kalvera::state {

struct Usb4RouterInfo {
    std::string instance_id;
    std::optional<std::string> name;
    std::optional<std::string> service;
    bool is_host_router = false;
};

struct Usb4Status {
    // A status nobody has filled in reads as not implemented, with no routers and no snapshot.
    kalvera_platform::types::usb4::Usb4Availability availability =
        kalvera_platform::types::usb4::Usb4Availability::NotImplemented;
    std::vector<Usb4RouterInfo> routers;
    std::optional<kalvera_platform::types::usb4::Usb4DomainSnapshot> snapshot;
};

struct DemoStage {
    std::string view;
    std::optional<std::string> anchor;
    // Optional, so a selected 0 stays distinct from no selection.
    std::optional<std::int64_t> select;
    std::optional<std::string> tab;
};

template <class Sink>
void write_json(Sink& sink, const Usb4RouterInfo& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    // The key is a literal independent of the member name: renaming instance_id leaves the JSON
    // unchanged.
    json::field(sink, "instanceId", value.instance_id);
    json::field(sink, "name", value.name);
    json::field(sink, "service", value.service);
    json::field(sink, "isHostRouter", value.is_host_router);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const Usb4Status& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    // The key is written by hand here, so the value must follow directly, before any other field.
    sink.key("availability");
    kalvera_platform::types::usb4::write_json(sink, value.availability);
    json::field(sink, "routers", value.routers);
    json::field(sink, "snapshot", value.snapshot);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const DemoStage& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "view", value.view);
    json::field(sink, "anchor", value.anchor);
    json::field(sink, "select", value.select);
    json::field(sink, "tab", value.tab);
    sink.end_object();
}

}  // namespace kalvera::state
