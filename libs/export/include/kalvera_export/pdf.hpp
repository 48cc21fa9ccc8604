#pragma once

// A PDF report is the HTML report of the same request, printed by a printer
// that the application supplies. This side stays free of any platform: it
// prepares the job (the page and its paper) and puts the printed file in place
// without ever leaving a half-printed file under the target's name.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

#include "kalvera_export/error.hpp"
#include "kalvera_export/files.hpp"
#include "kalvera_export/report_data.hpp"
#include "kalvera_export/request.hpp"

namespace kalvera_export::pdf {

// A4 in inches and a margin of 15 mm.
inline constexpr double kA4WidthIn = 210.0 / 25.4;
inline constexpr double kA4HeightIn = 297.0 / 25.4;
inline constexpr double kMarginIn = 15.0 / 25.4;

struct PdfJob {
    std::string html;       // the complete document to print
    std::string file_name;  // the document's name; the printer writes where it is told
    double page_width_in = kA4WidthIn;
    double page_height_in = kA4HeightIn;
    double margin_in = kMarginIn;  // on all four sides
    bool print_backgrounds = true;
    bool portrait = true;  // false: landscape

    friend bool operator==(const PdfJob&, const PdfJob&) = default;
};

// Prints one job into one file.
class PdfPrinter {
public:
    virtual ~PdfPrinter() = default;
    // Writes the PDF at `output` (a fresh, empty file the caller made), or
    // fails with the reason as a Render error. Never called on a GUI thread.
    // A stop requested through `stop` ends the print early, as a failure that
    // says so; nothing of it is written to `output` afterwards.
    [[nodiscard]] virtual std::expected<void, ExportError> print(const PdfJob& job, const std::filesystem::path& output,
                                                                 std::stop_token stop) = 0;
};

// The sentence every print failure ends with: the HTML report has the same data.
[[nodiscard]] std::string hint();

// A job on A4 with 15 mm margins, backgrounds printed, portrait.
[[nodiscard]] PdfJob job_for(std::string html, std::string file_name);

// The job of one report: the request's kind rendered as HTML, named like the
// PDF file of the request. Unsupported when the kind does not offer the
// request's format; a render failure unchanged.
[[nodiscard]] std::expected<PdfJob, ExportError> prepare(const ExportRequest& request, const ReportData& data);

// Prints `job` into a new sibling of `target` (created exclusively, never
// through a link), checks that the printer left a non-empty regular file,
// flushes it and moves it over `target` in one step. The sibling is removed on
// every failure; the target is then untouched. `stop` goes to the printer; a
// stop requested before printing starts prints nothing.
[[nodiscard]] std::expected<void, ExportError> print_to(PdfPrinter& printer, const PdfJob& job,
                                                        const std::filesystem::path& target, std::stop_token stop);

// print_to into `name` of a folder the caller holds open: the part-file, the
// check of what the printer left, the rename and the flush all go relative
// to the folder's descriptor (the printer reaches the part-file through it).
[[nodiscard]] std::expected<void, ExportError> print_into(PdfPrinter& printer, const PdfJob& job,
                                                          const OpenFolder& folder, const std::string& name,
                                                          std::stop_token stop);

// prepare, then print_into.
[[nodiscard]] std::expected<void, ExportError> export_pdf_into(const ExportRequest& request, const ReportData& data,
                                                               PdfPrinter& printer, const OpenFolder& folder,
                                                               const std::string& name, std::stop_token stop);

// prepare, then print_to.
[[nodiscard]] std::expected<void, ExportError> export_pdf(const ExportRequest& request, const ReportData& data,
                                                          PdfPrinter& printer, const std::filesystem::path& target,
                                                          std::stop_token stop);

// The failure of a print that was stopped, in the UI language.
[[nodiscard]] ExportError stopped();

}  // namespace kalvera_export::pdf
