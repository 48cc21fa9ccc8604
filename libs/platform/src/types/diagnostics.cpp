/*
 * Writes diagnostic findings as JSON and reads their evidence lists back with specific error
 * messages. evidence_list_text and read_evidence_list are counterparts: the first emits a compact
 * array, the second runs EvidenceReader over such a text. The reader is a state machine fed by the
 * parser's callbacks, where returning false ends the parse at the first fault. dedup_key reduces a
 * finding to its rule, device and port, and the hash at the end lets such keys go into unordered
 * containers.
 */
#include "kalvera_platform/types/diagnostics.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>

#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree_sink.hpp"

namespace kalvera_platform::types::diagnostics {

// The doubled braces print as single ones, so a snooze until 5000 ends in { until_ms: 5000 }.
std::string FindingState::debug_text() const {
    const auto name = json::enumerator_name(kind_);
    if (kind_ != Kind::Snoozed) return std::string(name);
    return fmt::format("{} {{ until_ms: {} }}", name, until_ms_);
}

// Severity, state, times and evidence stay out of the key, so a finding that changes in these
// keeps the same key. A missing port stays absent rather than becoming empty text.
FindingKey DiagnosticFinding::dedup_key() const {
    FindingKey key;
    key.rule = rule_id;
    key.device = device_id;
    if (port_key) key.port = port_key->text();
    return key;
}

// A state is written as a bare word unless it is snoozed; then the word becomes the key of an
// object holding {"untilMs": 5000}, for example.
template <class Sink>
void write_json(Sink& sink, const FindingState& state) {
    if (!state.is_snoozed()) {
        json::put(sink, state.kind());
        return;
    }
    sink.begin_object();
    sink.key(json::json_word(state.kind()));
    sink.begin_object();
    json::field(sink, "untilMs", *state.until_ms());
    sink.end_object();
    sink.end_object();
}

// These three keys must match kNames in EvidenceReader, or stored lists can no longer be read.
template <class Sink>
void write_json(Sink& sink, const FindingEvidence& evidence) {
    sink.begin_object();
    json::field(sink, "description", evidence.description);
    json::field(sink, "quality", evidence.quality);
    json::field(sink, "source", evidence.source);
    sink.end_object();
}

template <class Sink>
void write_json(Sink& sink, const DiagnosticFinding& finding) {
    sink.begin_object();
    json::field(sink, "id", finding.id);
    json::field(sink, "ruleId", finding.rule_id);
    json::field(sink, "severity", finding.severity);
    json::field(sink, "state", finding.state);
    json::field(sink, "confidence", finding.confidence);
    json::field(sink, "recommendationKey", finding.recommendation_key);
    json::field(sink, "deviceId", finding.device_id);
    json::field(sink, "portKey", finding.port_key);
    json::field(sink, "firstSeenMs", finding.first_seen_ms);
    json::field(sink, "lastSeenMs", finding.last_seen_ms);
    json::field(sink, "occurrences", finding.occurrences);
    json::field(sink, "evidence", finding.evidence);
    sink.end_object();
}

KALVERA_JSON_INSTANTIATE(FindingState);
KALVERA_JSON_INSTANTIATE(FindingEvidence);
KALVERA_JSON_INSTANTIATE(DiagnosticFinding);

std::string evidence_list_text(const std::vector<FindingEvidence>& evidence) { return json::to_compact(evidence); }

namespace {

template <json::WordEnum E>
std::vector<std::string_view> words_of() {
    std::vector<std::string_view> words;
    for (const auto& w : json::enum_words<E>()) words.push_back(w.json);
    return words;
}

// Streams through a stored evidence text and builds the list; stops at the
// first fault, in document order.
class EvidenceReader : public nlohmann::json_sax<nlohmann::json> {
public:
    // These values are wrapped only so that scalar() can name the found type in an error; none is
    // accepted except in an ignored field.
    bool null() override { return scalar(nlohmann::json(nullptr)); }
    bool boolean(bool v) override { return scalar(nlohmann::json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(nlohmann::json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(nlohmann::json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(nlohmann::json(v)); }
    bool binary(binary_t&) override { return fail({"invalid type: byte array, expected a sequence"}); }

    bool string(string_t& v) override {
        if (skip_depth_ > 0) return true;
        if (level_ == Level::Element) {
            switch (field_) {
                case Field::Description:
                    current_.description = std::move(v);
                    return true;
                case Field::Quality:
                    return word(v, current_.quality);
                case Field::Source:
                    return word(v, current_.source);
                case Field::Skipped:
                    return true;
            }
        }
        // Reached only at the top or directly in the list, where a string is not valid.
        return scalar(nlohmann::json(std::move(v)));
    }

    bool start_object(std::size_t) override {
        // Once inside an ignored value, objects and arrays share one depth counter: an unknown
        // field holding {"a": [1]} takes it through 1, 2, 1, 0, and normal reading resumes at 0.
        if (skip_depth_ > 0 || (level_ == Level::Element && field_ == Field::Skipped)) {
            ++skip_depth_;
            return true;
        }
        if (level_ == Level::List) {
            level_ = Level::Element;
            // Cleared because the previous element was moved out of current_, and its seen_ flags
            // would make the new fields look like duplicates.
            current_ = {};
            seen_ = {};
            return true;
        }
        return unexpected_container(nlohmann::json::object());
    }

    bool key(string_t& k) override {
        if (skip_depth_ > 0) return true;
        // Unknown keys are ignored with their values, and they may repeat. Only the three known
        // names are checked for duplicates.
        field_ = Field::Skipped;
        static constexpr std::string_view kNames[] = {"description", "quality", "source"};
        for (std::size_t i = 0; i < 3; ++i) {
            if (k != kNames[i]) continue;
            if (seen_[i]) return fail(json::duplicate_field(kNames[i]));
            seen_[i] = true;
            // Works because kNames and the Field enumerators are in the same order; reordering one
            // would store values in the wrong member.
            field_ = static_cast<Field>(i);
        }
        return true;
    }

    bool end_object() override {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        static constexpr std::string_view kNames[] = {"description", "quality", "source"};
        // All three are required and checked in this order, so an empty object is reported for its
        // missing description.
        for (std::size_t i = 0; i < 3; ++i)
            if (!seen_[i]) return fail(json::missing_field(kNames[i]));
        list.push_back(std::move(current_));
        level_ = Level::List;
        field_ = Field::Skipped;
        return true;
    }

    bool start_array(std::size_t) override {
        if (skip_depth_ > 0 || (level_ == Level::Element && field_ == Field::Skipped)) {
            ++skip_depth_;
            return true;
        }
        if (level_ == Level::Top) {
            level_ = Level::List;
            return true;
        }
        return unexpected_container(nlohmann::json::array());
    }

    bool end_array() override {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        // At depth 0 only the outer list can end here: start_array rejects or skips every other
        // array.
        level_ = Level::Done;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error) return false;
        // After the list has closed, the parser can only complain about what follows it.
        if (level_ == Level::Done) return fail({"trailing characters after the evidence list"});
        std::string_view what = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
        if (const auto pos = what.find("] "); !what.empty() && what.front() == '[' && pos != std::string_view::npos)
            what.remove_prefix(pos + 2);
        return fail({fmt::format("malformed JSON: {}", what)});
    }

    std::vector<FindingEvidence> list;
    std::optional<json::ReadError> error;

private:
    // Top moves to List at the outer bracket, List and Element alternate with each object, and the
    // closing bracket leads to Done.
    enum class Level : std::uint8_t { Top, List, Element, Done };
    enum class Field : std::uint8_t { Description, Quality, Source, Skipped };

    // The first error is kept. The constant false lets a callback return the result of fail()
    // directly and so stop the parse.
    bool fail(json::ReadError e) {
        if (!error) error = std::move(e);
        return false;
    }

    // Where this value stands decides what it should have been.
    [[nodiscard]] std::string_view expected_here() const {
        switch (level_) {
            case Level::Top:
                return "a sequence";
            case Level::List:
                return "struct FindingEvidence";
            case Level::Element:
                switch (field_) {
                    case Field::Description:
                        return "a string";
                    case Field::Quality:
                        return "enum DataQuality";
                    case Field::Source:
                        return "enum DataSource";
                    case Field::Skipped:
                        return {};
                }
                return {};
            case Level::Done:
                return {};
        }
        return {};
    }

    // Only an ignored field may hold such a value. A number at the top, for instance, fails with
    // "a sequence" as the expected type.
    bool scalar(const nlohmann::json& value) {
        if (skip_depth_ > 0) return true;
        if (level_ == Level::Element && field_ == Field::Skipped) return true;
        return fail(json::invalid_type(value, expected_here()));
    }

    bool unexpected_container(const nlohmann::json& empty_of_kind) {
        return fail(json::invalid_type(empty_of_kind, expected_here()));
    }

    template <json::WordEnum E>
    bool word(const std::string& text, E& out) {
        if (auto e = json::from_json_word<E>(text)) {
            out = *e;
            return true;
        }
        const auto words = words_of<E>();
        return fail(json::unknown_variant(text, words));
    }

    Level level_ = Level::Top;
    Field field_ = Field::Skipped;
    std::size_t skip_depth_ = 0;
    FindingEvidence current_;
    std::array<bool, 3> seen_{};
};

}  // namespace

std::expected<std::vector<FindingEvidence>, json::ReadError> read_evidence_list(std::string_view text) {
    // The parser would quietly skip a byte order mark; a stored list never has one.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(json::ReadError{"malformed JSON: byte order mark"});
    EvidenceReader reader;
    // The last argument makes the parser reject text after the list.
    const bool ok =
        nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true);
    // The reader's own error comes first because it says more than the parser's bare false.
    if (reader.error) return std::unexpected(std::move(*reader.error));
    if (!ok) return std::unexpected(json::ReadError{"malformed JSON"});
    return std::move(reader.list);
}

}  // namespace kalvera_platform::types::diagnostics

// Starts from the rule's hash and mixes in the device, then the port. The shifts of seed make the
// order count, so the same text as device or as port normally gives different hashes.
std::size_t std::hash<kalvera_platform::types::diagnostics::FindingKey>::operator()(
    const kalvera_platform::types::diagnostics::FindingKey& key) const noexcept {
    const std::hash<std::string> h;
    std::size_t seed = h(key.rule);
    auto mix = [&](const std::optional<std::string>& part) {
        // An absent part gets a constant of its own, so it normally hashes differently from an
        // empty string.
        const std::size_t v = part ? h(*part) ^ 0x51ed270b27b8ef1bULL : 0x2545f4914f6cdd1dULL;
        seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    mix(key.device);
    mix(key.port);
    return seed;
}
