/*
 * Converts configuration records to JSON and back, using the field tables for both directions.
 * Writing walks a record's table and feeds a sink, which produces either text or a tree. Reading
 * goes from text through the strict parser to a tree, which `JsonView` presents to the record
 * reader shared with the other format; a fault from either stage becomes a FormatError.
 */
#include "kalvera_core/config/json_form.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "config/fields.hpp"
#include "config/record_reader.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/tree_sink.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_core::config {

namespace json = kalvera_platform::json;

namespace {

template <class Sink, class R>
void write_record(Sink& sink, const R& value) {
    sink.begin_object();
    // Each key is written, whatever its value, in table order.
    fields::for_each<R>([&](const auto& field) { json::field(sink, field.name, value.*field.member); });
    sink.end_object();
}

// A parsed JSON value as the shared record reader sees it.
class JsonView {
public:
    explicit JsonView(const nlohmann::json& value) : value_(&value) {}

    // Tells the reader which accessor fits. Callers ask this first, because the library's typed
    // getters throw on a value of another type.
    reader::Kind kind() const {
        using T = nlohmann::json::value_t;
        switch (value_->type()) {
            case T::null:
                return reader::Kind::Null;
            case T::boolean:
                return reader::Kind::Boolean;
            // The parser stores non-negative integers as unsigned and negative ones as signed; to
            // the reader both are one kind.
            case T::number_integer:
            case T::number_unsigned:
                return reader::Kind::Integer;
            case T::number_float:
                return reader::Kind::Float;
            case T::string:
                return reader::Kind::String;
            case T::array:
                return reader::Kind::Array;
            case T::object:
                return reader::Kind::Table;
            // Covers the library's binary and discarded values, which JSON text has no notation
            // for.
            default:
                return reader::Kind::Other;
        }
    }

    bool boolean() const { return value_->get<bool>(); }

    // Expects an integer. The unsigned case is tested separately because a value above the int64
    // range would turn negative if fetched as signed. 4294967295 fits, while 4294967296 and -1
    // give nullopt.
    std::optional<std::uint32_t> as_u32() const {
        constexpr auto max = std::numeric_limits<std::uint32_t>::max();
        if (value_->is_number_unsigned()) {
            const auto v = value_->get<std::uint64_t>();
            if (v <= max) return static_cast<std::uint32_t>(v);
            return std::nullopt;
        }
        const auto v = value_->get<std::int64_t>();
        if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint32_t>(v);
        return std::nullopt;
    }

    // Keeps the full range of both storage types: 18446744073709551615 fetched as signed would
    // read "-1".
    std::string integer_text() const {
        if (value_->is_number_unsigned()) return std::to_string(value_->get<std::uint64_t>());
        return std::to_string(value_->get<std::int64_t>());
    }

    // Refers into the tree, so it stays valid only as long as the viewed value does.
    const std::string& text() const { return value_->get_ref<const std::string&>(); }

    std::size_t size() const { return value_->size(); }

    // The index must be below `size()`; the const operator[] does not check it.
    JsonView at(std::size_t index) const { return JsonView((*value_)[index]); }

    // Stops at the first false from `f`. The library's default object type sorts its keys, so
    // entries arrive by name, not in the order of the text or the table.
    template <class F>
    bool entries(F&& f) const {
        for (auto it = value_->begin(); it != value_->end(); ++it) {
            if (!f(std::string_view(it.key()), JsonView(it.value()))) return false;
        }
        return true;
    }

    bool is_unit() const { return value_->is_null(); }

    json::ReadError invalid_type(std::string_view expected) const { return json::invalid_type(*value_, expected); }

    const void* id() const { return value_; }

private:
    // Not owned: the tree must outlive the view and each view taken from it.
    const nlohmann::json* value_;
};

}  // namespace

// The template bodies are defined in this source file, so other sources can link only against the
// two sinks instantiated here. A further sink type needs its own line.
#define KALVERA_CONFIG_JSON(Record)                                           \
    template <class Sink>                                                     \
    void write_json(Sink& sink, const Record& value) {                        \
        write_record(sink, value);                                            \
    }                                                                         \
    template void write_json<json::TextSink>(json::TextSink&, const Record&); \
    template void write_json<json::TreeSink>(json::TreeSink&, const Record&)

KALVERA_CONFIG_JSON(GeneralConfig);
KALVERA_CONFIG_JSON(UiConfig);
KALVERA_CONFIG_JSON(MonitoringConfig);
KALVERA_CONFIG_JSON(AutostartConfig);
KALVERA_CONFIG_JSON(TrayConfig);
KALVERA_CONFIG_JSON(RetentionConfig);
KALVERA_CONFIG_JSON(TrafficConfig);
KALVERA_CONFIG_JSON(CaptureConfig);
KALVERA_CONFIG_JSON(PowerConfig);
KALVERA_CONFIG_JSON(ExportConfig);
KALVERA_CONFIG_JSON(TelemetryConfig);
KALVERA_CONFIG_JSON(Profile);
KALVERA_CONFIG_JSON(ProfilesConfig);
KALVERA_CONFIG_JSON(DatabaseConfig);
KALVERA_CONFIG_JSON(PrivacyConfig);
KALVERA_CONFIG_JSON(LoggingConfig);
KALVERA_CONFIG_JSON(UpdateConfig);
KALVERA_CONFIG_JSON(BackendConfig);
KALVERA_CONFIG_JSON(AppConfig);

#undef KALVERA_CONFIG_JSON

std::string to_json_text(const AppConfig& config) { return json::to_compact(config); }

std::expected<AppConfig, FormatError> read_json(const nlohmann::json& value) {
    AppConfig config;
    // The reader fills `config` in place; on a fault the record is dropped, so a caller never
    // receives a partly read one.
    if (auto fault = reader::read_record(config, JsonView(value))) {
        return std::unexpected(
            FormatError::in_json(fault->kind, std::move(fault->key), std::move(fault->error.message)));
    }
    return config;
}

std::expected<AppConfig, FormatError> read_json_text(std::string_view text) {
    auto tree = json::parse_strict(text);
    if (!tree) {
        // The strict parser refuses a repeated key with "duplicate field `key`"
        // and anything else with the parser's own reason.
        const bool repeat = tree.error().message.starts_with("duplicate field `");
        // `repeat` is worked out beforehand because the message is moved away here. The key stays
        // empty; for a repeated key the message already names it.
        return std::unexpected(FormatError::in_json(
            repeat ? FormatError::Kind::DuplicateKey : FormatError::Kind::Syntax, {}, std::move(tree.error().message)));
    }
    return read_json(*tree);
}

}  // namespace kalvera_core::config
