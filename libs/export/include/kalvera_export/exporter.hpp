#pragma once

// Hands one request and its data to the renderer of the request's format and
// wraps the bytes with their file name and MIME text. PDF never comes through
// here: it is printed from the HTML page.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "kalvera_export/error.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_export/report_data.hpp"
#include "kalvera_export/request.hpp"

namespace kalvera_export {

struct ExportArtifact {
    std::string file_name;
    std::string bytes;
    std::string_view mime;

    // Puts the bytes at `path` through the atomic write; file_name plays no part.
    [[nodiscard]] std::expected<void, ExportError> write_to(const std::filesystem::path& path) const;
    // The same into `name` of a folder the caller holds open.
    [[nodiscard]] std::expected<void, ExportError> write_into(const OpenFolder& folder, const std::string& name) const;
};

// CSV, JSON or HTML by the request's format. A kind and format outside the
// matrix fail with Unsupported before anything is rendered; PDF fails with
// PdfNeedsRenderer; a renderer's error is handed on unchanged.
[[nodiscard]] std::expected<ExportArtifact, ExportError> exporter(const ExportRequest& request, const ReportData& data);

}  // namespace kalvera_export
