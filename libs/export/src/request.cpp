/*
 * Reads export requests from JSON and answers what can be exported, under which title, file name
 * and MIME type. read_export_request splits the object with members, passes each value to its own
 * reader and stops at the first error, which comes back as a ReadError. Whether the kind and
 * format fit together is not asked while reading; that is left to matrix::is_supported. Titles,
 * slugs and the matrix are all looked up by the numeric value of ReportKind.
 */
#include "kalvera_export/request.hpp"

#include <atomic>
#include <limits>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/read.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/time.hpp"

namespace kalvera_export {

namespace json = kalvera_platform::json;
using Json = nlohmann::json;
template <class T>
using Read = std::expected<T, json::ReadError>;

namespace {

// The tables below are indexed with this value unchecked, so their rows must follow the order of
// the ReportKind enumerators, and a new kind needs a row in each of them.
constexpr std::size_t index(ReportKind kind) noexcept { return static_cast<std::size_t>(kind); }

// Process-wide and read from any thread. The flag stands alone and announces no other data, so
// relaxed access is enough.
std::atomic<bool> g_mac_wording{false};

using F = ExportFormat;
constexpr F kAllFour[] = {F::Csv, F::Json, F::Html, F::Pdf};
constexpr F kNoCsv[] = {F::Json, F::Html, F::Pdf};

struct MatrixEntry {
    ReportKind kind;
    std::span<const ExportFormat> formats;
};

// Lookups go by position and do not compare the kind field; only capabilities_json reads it. A row
// in the wrong place would give one kind the formats of another.
constexpr MatrixEntry kMatrix[] = {
    {ReportKind::DeviceList, kAllFour},  {ReportKind::DeviceDetail, kNoCsv},
    {ReportKind::Topology, kNoCsv},      {ReportKind::SystemSnapshot, kNoCsv},
    {ReportKind::PowerReport, kAllFour}, {ReportKind::TrafficReport, kAllFour},
    {ReportKind::EventLog, kAllFour},    {ReportKind::DiagnosticsReport, kAllFour},
};

// ---- reading ----------------------------------------------------------------

template <json::WordEnum E>
Read<E> read_enum(const Json& value) {
    return json::read_word<E>(value);
}

Read<bool> read_bool(const Json& value) {
    // Only true and false pass; 0, 1 and "true" are type errors.
    if (!value.is_boolean()) return std::unexpected(json::invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Read<std::int32_t> read_i32(const Json& value) {
    std::int64_t v = 0;
    // The parser stores non-negative integers as unsigned, so this branch comes first. Read as a
    // signed 64-bit number, a value above its range would wrap and could slip through the check:
    // 2147483648 is refused here, 2147483647 is accepted.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return std::unexpected(json::invalid_value(fmt::format("integer `{}`", u), "i32"));
        }
        return static_cast<std::int32_t>(u);
    }
    // What gets this far and is an integer is signed, such as -90. A number with a fraction part,
    // even 60.0, is a type error and is not rounded.
    if (!value.is_number_integer()) return std::unexpected(json::invalid_type(value, "i32"));
    v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(json::invalid_value(fmt::format("integer `{}`", v), "i32"));
    }
    return static_cast<std::int32_t>(v);
}

Read<std::string> read_text(const Json& value) {
    if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
    return value.get<std::string>();
}

// The values of an object by key, or of its positional form by place; absent
// keys stay empty. Unknown keys are skipped.
template <std::size_t N>
Read<std::array<const Json*, N>> members(const Json& value, const std::array<std::string_view, N>& keys,
                                         std::string_view expected) {
    // The pointers lead into value and own nothing, so value must outlive the result.
    std::array<const Json*, N> out{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            const auto it = value.find(keys[i]);
            // A key whose value is null counts as present. The reader for that field then reports
            // a wrong type, not a missing field.
            if (it != value.end()) out[i] = &*it;
        }
        return out;
    }
    if (value.is_array()) {
        // The positional form must be complete, so after this check no place can be empty. The
        // order of keys is also the order of the elements.
        if (value.size() != N) {
            return std::unexpected(json::invalid_length(value.size(), fmt::format("{} with {} elements", expected, N)));
        }
        for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
        return out;
    }
    return std::unexpected(json::invalid_type(value, expected));
}

// Accepts {"kind": "device", "deviceId": "abc"} and the positional ["device", "abc"]. The tag is
// checked first, since it decides whether an id is needed at all.
Read<ExportScope> read_scope(const Json& value) {
    constexpr std::string_view kExpected = "internally tagged enum ExportScope";
    const Json* tag = nullptr;
    const Json* id = nullptr;
    if (value.is_object()) {
        if (const auto it = value.find("kind"); it != value.end()) tag = &*it;
        if (const auto it = value.find("deviceId"); it != value.end()) id = &*it;
    } else if (value.is_array()) {
        if (!value.empty()) tag = &value[0];
        if (value.size() > 1) id = &value[1];
    } else {
        return std::unexpected(json::invalid_type(value, kExpected));
    }
    if (tag == nullptr) return std::unexpected(json::missing_field("kind"));
    if (!tag->is_string()) return std::unexpected(json::invalid_type(*tag, "variant identifier"));
    const auto& word = tag->get_ref<const std::string&>();
    static constexpr std::string_view kVariants[] = {"everything", "device"};
    if (word == "everything") {
        // The array form allows nothing behind "everything", while an object may carry a deviceId
        // that is then ignored.
        if (value.is_array() && value.size() > 1) {
            return std::unexpected(json::invalid_length(value.size(), "unit variant ExportScope::Everything"));
        }
        return ExportScope{ExportScope::Everything{}};
    }
    if (word != "device") return std::unexpected(json::unknown_variant(word, kVariants));
    if (value.is_array() && value.size() > 2) {
        // The tag is not counted as an element: ["device", "a", "b"] is reported with length 2.
        return std::unexpected(
            json::invalid_length(value.size() - 1, "struct variant ExportScope::Device with 1 element"));
    }
    if (id == nullptr) return std::unexpected(json::missing_field("deviceId"));
    auto text = read_text(*id);
    if (!text) return std::unexpected(std::move(text.error()));
    return ExportScope{ExportScope::Device{std::move(*text)}};
}

Read<ExportOptions> read_options(const Json& value) {
    static constexpr std::array<std::string_view, 4> kKeys = {"maskSerials", "includeRawDescriptors", "locale",
                                                              "timezoneOffsetMinutes"};
    auto m = members(value, kKeys, "struct ExportOptions");
    if (!m) return std::unexpected(std::move(m.error()));
    const auto& v = *m;
    ExportOptions out;
    // Wrong values are reported before missing keys, in declaration order.
    if (v[0]) {
        // Each value is read only if present. {"includeRawDescriptors": 1} is thus reported as a
        // wrong type, although maskSerials is missing too.
        auto b = read_bool(*v[0]);
        if (!b) return std::unexpected(std::move(b.error()));
        out.mask_serials = *b;
    }
    if (v[1]) {
        auto b = read_bool(*v[1]);
        if (!b) return std::unexpected(std::move(b.error()));
        out.include_raw_descriptors = *b;
    }
    if (v[2]) {
        auto l = read_enum<Locale>(*v[2]);
        if (!l) return std::unexpected(std::move(l.error()));
        out.locale = *l;
    }
    if (v[3]) {
        auto o = read_i32(*v[3]);
        if (!o) return std::unexpected(std::move(o.error()));
        out.timezone_offset_minutes = *o;
    }
    // All four keys are required; a missing one is an error and does not fall back to the value
    // ExportOptions starts with.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (v[i] == nullptr) return std::unexpected(json::missing_field(kKeys[i]));
    }
    return out;
}

}  // namespace

// ---- request ----------------------------------------------------------------

std::string_view title(ReportKind kind) noexcept {
    static constexpr std::string_view kDe[] = {"Geräteliste",       "Gerätedetails",  "Topologie",
                                               "System-Snapshot",   "Energiebericht", "Datenverkehr",
                                               "Ereignisprotokoll", "Diagnosebericht"};
    static constexpr std::string_view kEn[] = {"Device list",  "Device details", "Topology",  "System snapshot",
                                               "Power report", "Traffic",        "Event log", "Diagnostics report"};
    // The language is looked up at each call, so a title follows a later switch. The returned view
    // points to a literal and stays valid.
    return kalvera_i18n::is_english() ? kEn[index(kind)] : kDe[index(kind)];
}

// Part of file names, so it stays the same in both interface languages and keeps to ASCII.
std::string_view slug(ReportKind kind) noexcept {
    static constexpr std::string_view kSlugs[] = {"geraeteliste", "geraet",       "topologie",  "system-snapshot",
                                                  "energie",      "datenverkehr", "ereignisse", "diagnose"};
    return kSlugs[index(kind)];
}

std::string_view mime(ExportFormat format) noexcept {
    switch (format) {
        case ExportFormat::Csv:
            return "text/csv;charset=utf-8";
        case ExportFormat::Json:
            return "application/json";
        case ExportFormat::Html:
            return "text/html;charset=utf-8";
        case ExportFormat::Pdf:
            // Pdf has no type here and ends in the empty view below, which callers must be ready
            // for.
            break;
    }
    return {};
}

std::string ExportRequest::file_name(std::int64_t generated_at_ms) const {
    // The date and time are local to the requested offset: 23:30 UTC on 31 December 2023 with
    // offset 60 gives "kalvera-ereignisse-20240101-0030" and the extension for an event log.
    const auto t = kalvera_platform::time::civil_from_ms(generated_at_ms, options.timezone_offset_minutes);
    return fmt::format("kalvera-{}-{:04}{:02}{:02}-{:02}{:02}.{}", slug(kind), t.year, t.month, t.day, t.hour, t.minute,
                       json::json_word(format));
}

std::expected<ExportRequest, json::ReadError> read_export_request(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 4> kKeys = {"kind", "format", "scope", "options"};
    auto m = members(value, kKeys, "struct ExportRequest");
    if (!m) return std::unexpected(std::move(m.error()));
    const auto& v = *m;
    ExportRequest out;
    if (v[0]) {
        auto k = read_enum<ReportKind>(*v[0]);
        if (!k) return std::unexpected(std::move(k.error()));
        out.kind = *k;
    }
    if (v[1]) {
        auto f = read_enum<ExportFormat>(*v[1]);
        if (!f) return std::unexpected(std::move(f.error()));
        out.format = *f;
    }
    if (v[2]) {
        auto s = read_scope(*v[2]);
        if (!s) return std::unexpected(std::move(s.error()));
        out.scope = std::move(*s);
    }
    if (v[3]) {
        // Errors inside a nested object come before missing keys out here: {"options": {}} reports
        // maskSerials, not kind.
        auto o = read_options(*v[3]);
        if (!o) return std::unexpected(std::move(o.error()));
        out.options = *o;
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (v[i] == nullptr) return std::unexpected(json::missing_field(kKeys[i]));
    }
    return out;
}

// ---- matrix -----------------------------------------------------------------

namespace matrix {

std::span<const ExportFormat> supported_formats(ReportKind kind) noexcept { return kMatrix[index(kind)].formats; }

bool is_supported(ReportKind kind, ExportFormat format) noexcept {
    for (const auto f : supported_formats(kind))
        if (f == format) return true;
    return false;
}

std::string capabilities_json() {
    // A vector of pairs keeps the order of kMatrix, where a map would sort by key.
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> pairs;
    for (const auto& entry : kMatrix) {
        std::vector<std::string_view> words;
        for (const auto f : entry.formats) words.push_back(json::json_word(f));
        pairs.emplace_back(json::json_word(entry.kind), std::move(words));
    }
    return json::to_compact(pairs);
}

}  // namespace matrix

void set_mac_wording(bool flag) noexcept { g_mac_wording.store(flag, std::memory_order_relaxed); }
bool mac_wording() noexcept { return g_mac_wording.load(std::memory_order_relaxed); }

}  // namespace kalvera_export
