#pragma once

// One export as the page or a schedule asks for it: which report, in which file
// format, for which part of the bus and with which options, plus the table of
// formats each report can be written in and the report titles.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "kalvera_platform/json/enum_words.hpp"

namespace kalvera_platform::json {
struct ReadError;
}

namespace kalvera_export {

// The eight reports; the order is that of every table indexed by kind.
enum class ReportKind : std::uint8_t {
    DeviceList,
    DeviceDetail,
    Topology,
    SystemSnapshot,
    PowerReport,
    TrafficReport,
    EventLog,
    DiagnosticsReport,
};

inline constexpr std::array<ReportKind, 8> kAllReportKinds = {
    ReportKind::DeviceList,  ReportKind::DeviceDetail,  ReportKind::Topology, ReportKind::SystemSnapshot,
    ReportKind::PowerReport, ReportKind::TrafficReport, ReportKind::EventLog, ReportKind::DiagnosticsReport,
};

enum class ExportFormat : std::uint8_t { Csv, Json, Html, Pdf };

// The number locale of one request: decimal separator and CSV delimiter.
enum class Locale : std::uint8_t { De, En };

// The report's title in the current UI language ("Geräteliste" / "Device list").
[[nodiscard]] std::string_view title(ReportKind kind) noexcept;

// The file-name slug of a kind ("geraeteliste"); the same in both languages.
[[nodiscard]] std::string_view slug(ReportKind kind) noexcept;

// The MIME text of an artifact of this format; empty for PDF, which never
// becomes an artifact.
[[nodiscard]] std::string_view mime(ExportFormat format) noexcept;

// Which part of the bus a report covers.
struct ExportScope {
    struct Everything {
        friend bool operator==(const Everything&, const Everything&) = default;
    };
    struct Device {
        std::string device_id;  // the device's stable id
        friend bool operator==(const Device&, const Device&) = default;
    };
    std::variant<Everything, Device> value;

    [[nodiscard]] const Device* device() const noexcept { return std::get_if<Device>(&value); }
    friend bool operator==(const ExportScope&, const ExportScope&) = default;
};

struct ExportOptions {
    bool mask_serials = false;
    bool include_raw_descriptors = false;
    Locale locale = Locale::De;
    std::int32_t timezone_offset_minutes = 0;  // positive east of UTC
    friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

struct ExportRequest {
    ReportKind kind = ReportKind::DeviceList;
    ExportFormat format = ExportFormat::Json;
    ExportScope scope;
    ExportOptions options;

    // "kalvera-" + slug + "-" + YYYYMMDD-HHMM (local time under the request's
    // offset) + "." + the format's word.
    [[nodiscard]] std::string file_name(std::int64_t generated_at_ms) const;

    friend bool operator==(const ExportRequest&, const ExportRequest&) = default;
};

// Reads a request from the command argument. Keys are matched exactly, unknown
// keys are skipped at every level, and every object may also come as an array
// of its values in declaration order. The message names the missing key, the
// rejected word with the accepted ones, or the wrong type and what was expected.
[[nodiscard]] std::expected<ExportRequest, kalvera_platform::json::ReadError> read_export_request(
    const nlohmann::json& value);

namespace matrix {

// The kind's formats in matrix order.
[[nodiscard]] std::span<const ExportFormat> supported_formats(ReportKind kind) noexcept;
[[nodiscard]] bool is_supported(ReportKind kind, ExportFormat format) noexcept;
// [["deviceList",["csv","json","html","pdf"]], …] in kind order, compact.
[[nodiscard]] std::string capabilities_json();

}  // namespace matrix

// The process-wide switch for the macOS sentences of the HTML report; false
// until the application's start-up sets it.
void set_mac_wording(bool flag) noexcept;
[[nodiscard]] bool mac_wording() noexcept;

}  // namespace kalvera_export

template <>
struct kalvera_platform::json::EnumTable<kalvera_export::ReportKind> {
    using E = kalvera_export::ReportKind;
    static constexpr std::string_view type_name = "ReportKind";
    static constexpr EnumWord<E> words[] = {
        {E::DeviceList, "deviceList", "DeviceList"},
        {E::DeviceDetail, "deviceDetail", "DeviceDetail"},
        {E::Topology, "topology", "Topology"},
        {E::SystemSnapshot, "systemSnapshot", "SystemSnapshot"},
        {E::PowerReport, "powerReport", "PowerReport"},
        {E::TrafficReport, "trafficReport", "TrafficReport"},
        {E::EventLog, "eventLog", "EventLog"},
        {E::DiagnosticsReport, "diagnosticsReport", "DiagnosticsReport"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_export::ExportFormat> {
    using E = kalvera_export::ExportFormat;
    static constexpr std::string_view type_name = "ExportFormat";
    static constexpr EnumWord<E> words[] = {
        {E::Csv, "csv", "Csv"},
        {E::Json, "json", "Json"},
        {E::Html, "html", "Html"},
        {E::Pdf, "pdf", "Pdf"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_export::Locale> {
    using E = kalvera_export::Locale;
    static constexpr std::string_view type_name = "Locale";
    static constexpr EnumWord<E> words[] = {
        {E::De, "de", "De"},
        {E::En, "en", "En"},
    };
};
