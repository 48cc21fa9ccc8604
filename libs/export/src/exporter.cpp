/*
 * Turns a request and its data into a finished artifact in memory, which can then be written to a
 * path or into an already open folder. The combination of report and format is checked first, so
 * the renderers run only for supported pairs. PDF ends here with an error of its own, since it
 * needs a separate renderer.
 */
#include "kalvera_export/exporter.hpp"

#include "kalvera_export/csv_report.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_export/html_report.hpp"
#include "kalvera_export/json_report.hpp"

namespace kalvera_export {

std::expected<void, ExportError> ExportArtifact::write_to(const std::filesystem::path& path) const {
    return write_atomic(path, bytes);
}

std::expected<void, ExportError> ExportArtifact::write_into(const OpenFolder& folder, const std::string& name) const {
    return write_atomic_at(folder, name, bytes);
}

std::expected<ExportArtifact, ExportError> exporter(const ExportRequest& request, const ReportData& data) {
    if (!matrix::is_supported(request.kind, request.format)) {
        return std::unexpected(ExportError::unsupported(request.kind, request.format));
    }
    std::expected<std::string, ExportError> content;
    switch (request.format) {
        case ExportFormat::Csv:
            content = csv_out::render(request, data);
            break;
        case ExportFormat::Json:
            content = json::render(request, data);
            break;
        case ExportFormat::Html:
            content = html::render(request, data);
            break;
        case ExportFormat::Pdf:
            return std::unexpected(ExportError::pdf_needs_renderer());
    }
    // A renderer's error is handed on unchanged, so the caller sees the original kind and detail.
    if (!content) return std::unexpected(std::move(content.error()));
    return ExportArtifact{request.file_name(data.generated_at_ms), std::move(*content), mime(request.format)};
}

}  // namespace kalvera_export
