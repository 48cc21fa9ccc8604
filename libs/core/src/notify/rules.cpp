/*
 * Writes notification rules as JSON and reads them back, and holds the matching and labelling
 * logic of the rule types. Writing nests from rule to trigger and filter through write_json
 * overloads that work on a generic sink. Reading runs from text to a parsed tree to a list, with
 * one reader per kind of nested value. A reader returns either its value or a ReadError, and the
 * first error is passed straight up, so a caller gets the whole list or none of it. The key
 * strings on the two sides have to match, because no shared table ties them together.
 */
#include "kalvera_core/notify/rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_core::notify {

namespace json = kalvera_platform::json;
using kalvera_platform::types::diagnostics::FindingSeverity;
using Json = nlohmann::json;

// An empty list means "no restriction" and admits even an event without a device id. Once the list
// names a device, an event without an id is refused. With the list {"a"}, the id "a" passes, while
// "b" and a missing id do not. The comparison is exact, including case.
bool DeviceFilter::admits(const std::optional<std::string>& device_id) const {
    if (device_ids.empty()) return true;
    if (!device_id) return false;
    return std::find(device_ids.begin(), device_ids.end(), *device_id) != device_ids.end();
}

// The visitor carries the language as a member because std::visit hands it only the active
// alternative. It needs a matching overload for each alternative of the variant, so adding one
// without a label here stops the build.
std::string RuleTrigger::label(kalvera_i18n::UiLanguage lang) const {
    using kalvera_i18n::pick;
    struct Label {
        kalvera_i18n::UiLanguage lang;
        std::string operator()(const DeviceConnected&) const {
            return std::string(pick(lang, "Gerät angesteckt", "Device connected"));
        }
        std::string operator()(const DeviceDisconnected&) const {
            return std::string(pick(lang, "Gerät abgezogen", "Device disconnected"));
        }
        std::string operator()(const SpecificDeviceSeen&) const {
            return std::string(pick(lang, "Bestimmtes Gerät erscheint", "Specific device appears"));
        }
        std::string operator()(const DiagnosticFinding& t) const {
            // The severity appears under its enumerator name in both languages; only the sentence
            // around it is translated.
            const std::string_view name = json::enumerator_name(t.min_severity);
            if (lang == kalvera_i18n::UiLanguage::English) return fmt::format("Finding of severity {} or higher", name);
            return fmt::format("Befund ab Schweregrad {}", name);
        }
        std::string operator()(const PowerAlert&) const {
            return std::string(pick(lang, "Energie-Warnung", "Power warning"));
        }
        std::string operator()(const TrafficThreshold& t) const {
            // Only English is tested for, so any other language value ends up with the German
            // text, as in the finding label above.
            if (lang == kalvera_i18n::UiLanguage::English)
                return fmt::format("Throughput above {} bytes/s", t.bytes_per_s);
            return fmt::format("Durchsatz über {} Byte/s", t.bytes_per_s);
        }
    };
    return std::visit(Label{lang}, value);
}

template <class Sink>
void write_json(Sink& sink, const DeviceFilter& value) {
    sink.begin_object();
    json::field(sink, "deviceIds", value.device_ids);
    sink.end_object();
}

// The kind comes first, followed by at most one payload key. Three alternatives carry a payload;
// the others write the kind alone. A threshold of 5000, for instance, adds "bytesPerS":5000. Each
// key must stay the one that read_trigger looks up for the same kind.
template <class Sink>
void write_json(Sink& sink, const RuleTrigger& value) {
    sink.begin_object();
    json::field(sink, "kind", value.kind());
    if (const auto* seen = std::get_if<RuleTrigger::SpecificDeviceSeen>(&value.value)) {
        json::field(sink, "deviceId", seen->device_id);
    } else if (const auto* finding = std::get_if<RuleTrigger::DiagnosticFinding>(&value.value)) {
        json::field(sink, "minSeverity", finding->min_severity);
    } else if (const auto* threshold = std::get_if<RuleTrigger::TrafficThreshold>(&value.value)) {
        json::field(sink, "bytesPerS", threshold->bytes_per_s);
    }
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const NotificationRule& value) {
    sink.begin_object();
    json::field(sink, "id", value.id);
    json::field(sink, "trigger", value.trigger);
    json::field(sink, "deviceFilter", value.device_filter);
    json::field(sink, "channel", value.channel);
    json::field(sink, "enabled", value.enabled);
    sink.end_object();
}

// The template bodies above are visible only in this file, so code elsewhere can link to
// write_json just for the types and sinks that are instantiated here.
KALVERA_JSON_INSTANTIATE(DeviceFilter);
KALVERA_JSON_INSTANTIATE(RuleTrigger);
KALVERA_JSON_INSTANTIATE(NotificationRule);

std::string rules_text(const RuleList& rules) { return json::to_compact(rules); }

namespace {

template <class T>
using Read = std::expected<T, json::ReadError>;

// One word of an enumeration, as a JSON string only, matched exactly.
template <json::WordEnum E>
Read<E> read_plain_word(const Json& value) {
    if (!value.is_string()) {
        return std::unexpected(json::invalid_type(value, fmt::format("enum {}", json::EnumTable<E>::type_name)));
    }
    // get_ref throws when the value holds another type, so the string check above has to come
    // first.
    const auto& text = value.get_ref<const std::string&>();
    if (auto word = json::from_json_word<E>(text)) return *word;
    // The list of accepted words is needed only for the error text and is therefore built after
    // the lookup has failed.
    std::vector<std::string_view> words;
    for (const auto& w : json::enum_words<E>()) words.push_back(w.json);
    return std::unexpected(json::unknown_variant(text, words));
}

Read<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
    return value.get<std::string>();
}

// The unsigned test goes first because nlohmann's is_number_integer is true for unsigned values
// too, and reading a large one as int64 would lose it. The second branch takes signed values: 7 is
// converted, -1 is reported as an invalid value. A floating-point number such as 5.0 is refused as
// the wrong type.
Read<std::uint64_t> read_u64(const Json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) return std::unexpected(json::invalid_value(fmt::format("integer `{}`", v), "u64"));
        return static_cast<std::uint64_t>(v);
    }
    return std::unexpected(json::invalid_type(value, "u64"));
}

// Inside a filter object "deviceIds" is mandatory, but the array may be empty, which admits
// everything. One element that is not a string fails the whole filter. Duplicates are kept, as
// they do not change what admits returns.
Read<DeviceFilter> read_filter(const Json& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct DeviceFilter"));
    const auto it = value.find("deviceIds");
    if (it == value.end()) return std::unexpected(json::missing_field("deviceIds"));
    if (!it->is_array()) return std::unexpected(json::invalid_type(*it, "a sequence"));
    DeviceFilter filter;
    filter.device_ids.reserve(it->size());
    for (const auto& element : *it) {
        auto id = read_string(element);
        if (!id) return std::unexpected(std::move(id.error()));
        filter.device_ids.push_back(std::move(*id));
    }
    return filter;
}

// The payload key of a struct variant: present or "missing field".
Read<const Json*> payload(const Json& object, std::string_view key) {
    // The result points into the given object and is valid only as long as that object lives. A
    // key whose value is null counts as present; the type reader called next then rejects it.
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected(json::missing_field(key));
    return &*it;
}

// Keys are found by lookup, so "kind" may stand anywhere in the object. The kind decides which
// payload key is required and which reader checks it.
Read<RuleTrigger> read_trigger(const Json& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "internally tagged enum RuleTrigger"));
    const auto tag = value.find("kind");
    if (tag == value.end()) return std::unexpected(json::missing_field("kind"));
    // read_plain_word would refuse a non-string as well, but its message would name the enum type
    // instead of a variant identifier.
    if (!tag->is_string()) return std::unexpected(json::invalid_type(*tag, "variant identifier"));
    auto kind = read_plain_word<RuleTrigger::Kind>(*tag);
    if (!kind) return std::unexpected(std::move(kind.error()));

    // Every key besides "kind" and the variant's one payload key is skipped.
    switch (*kind) {
        case RuleTrigger::Kind::DeviceConnected:
            return RuleTrigger{RuleTrigger::DeviceConnected{}};
        case RuleTrigger::Kind::DeviceDisconnected:
            return RuleTrigger{RuleTrigger::DeviceDisconnected{}};
        case RuleTrigger::Kind::PowerAlert:
            return RuleTrigger{RuleTrigger::PowerAlert{}};
        case RuleTrigger::Kind::SpecificDeviceSeen: {
            auto v = payload(value, "deviceId");
            if (!v) return std::unexpected(std::move(v.error()));
            auto id = read_string(**v);
            if (!id) return std::unexpected(std::move(id.error()));
            return RuleTrigger{RuleTrigger::SpecificDeviceSeen{std::move(*id)}};
        }
        case RuleTrigger::Kind::DiagnosticFinding: {
            auto v = payload(value, "minSeverity");
            if (!v) return std::unexpected(std::move(v.error()));
            auto severity = read_plain_word<FindingSeverity>(**v);
            if (!severity) return std::unexpected(std::move(severity.error()));
            return RuleTrigger{RuleTrigger::DiagnosticFinding{*severity}};
        }
        case RuleTrigger::Kind::TrafficThreshold: {
            auto v = payload(value, "bytesPerS");
            if (!v) return std::unexpected(std::move(v.error()));
            auto rate = read_u64(**v);
            if (!rate) return std::unexpected(std::move(rate.error()));
            return RuleTrigger{RuleTrigger::TrafficThreshold{*rate}};
        }
    }
    // Each case above returns, so control arrives here only with a Kind value that has no case.
    return std::unexpected(json::ReadError{"unreachable trigger kind"});
}

// Walks the members once, then checks for gaps, so a malformed value is reported before a missing
// field. nlohmann::json keeps object keys sorted by default, which makes "channel" the first one
// checked: if both "channel" and "trigger" are bad, the error is about the channel.
Read<NotificationRule> read_rule(const Json& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "struct NotificationRule"));

    // The optionals tell "key not met" from a real value; without them a missing "enabled" would
    // look like false.
    std::optional<std::string> id;
    std::optional<RuleTrigger> trigger;
    std::optional<DeviceFilter> filter;
    std::optional<NotifyChannel> channel;
    std::optional<bool> enabled;

    for (const auto& [key, member] : value.items()) {
        if (key == "id") {
            auto v = read_string(member);
            if (!v) return std::unexpected(std::move(v.error()));
            id = std::move(*v);
        } else if (key == "trigger") {
            auto v = read_trigger(member);
            if (!v) return std::unexpected(std::move(v.error()));
            trigger = std::move(*v);
        } else if (key == "deviceFilter") {
            // A null filter is treated like an absent key: the rule is read without a filter. This
            // is the one key with that tolerance; null under "id" or "trigger" is a type error.
            if (member.is_null()) continue;
            auto v = read_filter(member);
            if (!v) return std::unexpected(std::move(v.error()));
            filter = std::move(*v);
        } else if (key == "channel") {
            auto v = read_plain_word<NotifyChannel>(member);
            if (!v) return std::unexpected(std::move(v.error()));
            channel = *v;
        } else if (key == "enabled") {
            if (!member.is_boolean()) return std::unexpected(json::invalid_type(member, "a boolean"));
            enabled = member.get<bool>();
        }
        // Any other key is skipped with its value.
    }

    // "deviceFilter" has no check here because it may be left out.
    if (!id) return std::unexpected(json::missing_field("id"));
    if (!trigger) return std::unexpected(json::missing_field("trigger"));
    if (!channel) return std::unexpected(json::missing_field("channel"));
    if (!enabled) return std::unexpected(json::missing_field("enabled"));
    return NotificationRule{std::move(*id), std::move(*trigger), std::move(filter), *channel, *enabled};
}

}  // namespace

// One bad rule discards the whole list, including the rules already read. An empty array gives an
// empty list, and rules that share an id are all kept in the order of the array.
std::expected<RuleList, json::ReadError> read_rules_value(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
    RuleList rules;
    rules.reserve(value.size());
    for (const auto& element : value) {
        auto rule = read_rule(element);
        if (!rule) return std::unexpected(std::move(rule.error()));
        rules.push_back(std::move(*rule));
    }
    return rules;
}

// Text that does not parse fails here, before the shape of the rules is looked at. The tree is
// local to this call, so the rules must own their strings; read_string copies them out.
std::expected<RuleList, json::ReadError> read_rules_text(std::string_view text) {
    auto tree = json::parse_strict(text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return read_rules_value(*tree);
}

}  // namespace kalvera_core::notify
