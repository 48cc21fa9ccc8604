#pragma once

// The one error of the export library. It carries data; its sentence is built
// when it is shown, in the UI language of that moment.

#include <cstdint>
#include <string>
#include <string_view>

#include "kalvera_export/request.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera_export {

class ExportError {
public:
    enum class Kind : std::uint8_t { Unsupported, MissingData, DeviceNotInSnapshot, Io, Render, PdfNeedsRenderer };

    [[nodiscard]] static ExportError unsupported(ReportKind kind, ExportFormat format);
    // `phrase` is already in the UI language of the moment the error was made.
    [[nodiscard]] static ExportError missing_data(std::string phrase);
    [[nodiscard]] static ExportError device_not_in_snapshot(std::string device_id);
    [[nodiscard]] static ExportError io(std::string path, std::string error);
    [[nodiscard]] static ExportError render(std::string error);
    [[nodiscard]] static ExportError pdf_needs_renderer();

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] ExportFormat format() const noexcept { return format_; }
    // The phrase (MissingData), device id (DeviceNotInSnapshot), path (Io) or
    // error text (Render).
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    // The operating system's error text of an Io error.
    [[nodiscard]] const std::string& io_error() const noexcept { return io_error_; }

    [[nodiscard]] std::string text(kalvera_i18n::UiLanguage lang) const;
    [[nodiscard]] std::string message() const;

    friend bool operator==(const ExportError&, const ExportError&) = default;

private:
    Kind kind_ = Kind::Render;
    ReportKind report_kind_ = ReportKind::DeviceList;
    ExportFormat format_ = ExportFormat::Json;
    std::string detail_;
    std::string io_error_;
};

// The missing-data phrases, in the current UI language.
namespace missing {
[[nodiscard]] std::string no_snapshot();
[[nodiscard]] std::string no_device();
[[nodiscard]] std::string no_power();
[[nodiscard]] std::string no_traffic();
}  // namespace missing

}  // namespace kalvera_export
