/*
 * Turns a report into a PDF by rendering its HTML form and handing that page to a PdfPrinter.
 * prepare builds the job, print_to opens the target's folder, and print_into does the work inside
 * that open folder: create a part-file, print into it, check it, sync it, then rename it over the
 * target. The target is thus replaced only by a complete file, and each failure after the
 * part-file exists tries to remove it again. export_pdf and export_pdf_into differ only in who
 * opens the folder.
 */
#include "kalvera_export/pdf.hpp"

#include <cerrno>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kalvera_export/files.hpp"
#include "kalvera_export/html_report.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera_export::pdf {

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{"kalvera_export"};

namespace {

// Reads errno, so it has to run before any other call that could overwrite it.
std::string last_error_text() { return kalvera_platform::os::errno_text(errno); }

void discard(const OpenFolder& folder, const std::string& name) {
    // A part-file that is already gone counts as removed. Other failures are only logged, so that
    // the caller can still return the error that led here.
    if (::unlinkat(folder.fd, name.c_str(), 0) == 0 || errno == ENOENT) return;
    kLog.warn("Zwischendatei des PDF-Drucks nicht entfernbar",
              {{"error", last_error_text()}, {"path", (folder.shown / name).string()}});
}

bool sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        // A signal can interrupt fsync before it is done; only that case is tried again.
        if (errno != EINTR) return false;
    }
    return true;
}

// Creates a fresh empty part-file "<name>.<6 letters>.kalvera-part" in the
// held folder (exclusively, never through a link) and answers its name.
std::expected<std::string, ExportError> make_sibling(const OpenFolder& folder, const std::string& target_name) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string candidate;
    // A name already taken leads to a new tag, up to 16 times. Six picks from 36 letters and
    // digits allow about 2.18 billion tags, so running out points to something other than chance.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string tag;
        for (int i = 0; i < 6; ++i) tag.push_back(kLetters[pick(random)]);
        candidate = part_file_name(target_name, tag);
        // O_CREAT with O_EXCL fails on an existing name, even a dangling link, so the file is
        // certain to be new. The descriptor is closed right away because the printer opens the
        // file by path; what remains is the reserved name.
        const int fd =
            ::openat(folder.fd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Another tag helps only against a taken name. A missing permission or a full disk would
        // fail the same way each time, so it is reported at once.
        if (errno != EEXIST) {
            return std::unexpected(ExportError::io((folder.shown / candidate).string(), last_error_text()));
        }
    }
    return std::unexpected(
        ExportError::io((folder.shown / candidate).string(), kalvera_platform::os::errno_text(EEXIST)));
}

}  // namespace

// Added to the error when no PDF was written. It holds because prepare renders the PDF's page from
// the same data as the HTML report.
std::string hint() {
    return std::string(
        kalvera_i18n::pick("Der HTML-Bericht enthält dieselben Daten.", "The HTML report contains the same data."));
}

PdfJob job_for(std::string html, std::string file_name) {
    PdfJob job;
    job.html = std::move(html);
    job.file_name = std::move(file_name);
    return job;
}

std::expected<PdfJob, ExportError> prepare(const ExportRequest& request, const ReportData& data) {
    // Asked with the format still as requested, before the copy below is switched to HTML;
    // otherwise the check would answer for the wrong format.
    if (!matrix::is_supported(request.kind, request.format)) {
        return std::unexpected(ExportError::unsupported(request.kind, request.format));
    }
    ExportRequest as_html = request;
    as_html.format = ExportFormat::Html;
    auto page = html::render(as_html, data);
    if (!page) return std::unexpected(page.error());
    // The name comes from the untouched request, so it carries the requested format's extension
    // and not that of the HTML page.
    return job_for(std::move(*page), request.file_name(data.generated_at_ms));
}

ExportError stopped() {
    return ExportError::render(
        std::string(kalvera_i18n::pick("Der PDF-Druck wurde abgebrochen.", "The PDF print was cancelled.")));
}

// Uses the folder's descriptor but does not close it; that stays with the caller. The stop token
// is looked at here once and then moved into the printer, so a stop that arrives after printing no
// longer prevents the rename.
std::expected<void, ExportError> print_into(PdfPrinter& printer, const PdfJob& job, const OpenFolder& folder,
                                            const std::string& name, std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(stopped());
    auto sibling = make_sibling(folder, name);
    if (!sibling) return std::unexpected(sibling.error());
    const std::string& part = *sibling;
    const fs::path shown_part = folder.shown / part;

    // The printer takes a path: it reaches the part-file through the held
    // folder's descriptor, not through the folder's path.
    if (auto printed = printer.print(job, path_through(folder, part), std::move(stop)); !printed) {
        discard(folder, part);
        return printed;
    }

    // Only a non-empty regular file at the very name we made counts, and it
    // is synced before it takes the target's place.
    const int fd = ::openat(folder.fd, part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // The text is taken before discard, whose unlinkat may set errno anew.
        auto error = last_error_text();
        discard(folder, part);
        return std::unexpected(ExportError::io(shown_part.string(), std::move(error)));
    }
    struct stat info {};
    const bool measured = ::fstat(fd, &info) == 0;
    const bool usable = measured && S_ISREG(info.st_mode) && info.st_size > 0;
    const bool synced = usable && sync_fd(fd);
    // Taken before close for the same reason. It is filled only when the sync failed, since an
    // unusable file gets its own message below.
    const std::string error = measured && usable && !synced ? last_error_text() : std::string();
    ::close(fd);
    if (!usable) {
        discard(folder, part);
        return std::unexpected(ExportError::render(fmt::format(
            "{} {}", kalvera_i18n::pick("Der Druck hat kein PDF geschrieben.", "Printing wrote no PDF."), hint())));
    }
    if (!synced) {
        discard(folder, part);
        return std::unexpected(ExportError::io(shown_part.string(), error));
    }
    // Both names lie in the same folder, so the rename is one atomic step: a reader finds either
    // the old target or the whole new file. An existing target is replaced.
    if (::renameat(folder.fd, part.c_str(), folder.fd, name.c_str()) != 0) {
        auto rename_error = last_error_text();
        discard(folder, part);
        return std::unexpected(ExportError::io((folder.shown / name).string(), std::move(rename_error)));
    }
    // The file is whole and in place: a folder that does not reach the medium
    // is worth a warning, not a failed export.
    if (!sync_fd(folder.fd)) {
        kLog.warn("Ordner des Exports nicht auf den Datenträger geschrieben",
                  {{"error", last_error_text()},
                   {"path", folder.shown.string()},
                   {"target", (folder.shown / name).string()}});
    }
    return {};
}

std::expected<void, ExportError> print_to(PdfPrinter& printer, const PdfJob& job, const fs::path& target,
                                          std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(stopped());
    // A bare "report.pdf" has an empty parent, which open would refuse, so "." is opened. The
    // shown path stays empty, and messages say "report.pdf" rather than "./report.pdf".
    const fs::path folder_path = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    const int fd = ::open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::unexpected(ExportError::io(
            (target.parent_path() / part_file_name(target.filename().string())).string(), last_error_text()));
    }
    const OpenFolder folder{fd, target.parent_path()};
    auto printed = print_into(printer, job, folder, target.filename().string(), std::move(stop));
    ::close(fd);
    return printed;
}

std::expected<void, ExportError> export_pdf(const ExportRequest& request, const ReportData& data, PdfPrinter& printer,
                                            const fs::path& target, std::stop_token stop) {
    auto job = prepare(request, data);
    if (!job) return std::unexpected(job.error());
    return print_to(printer, *job, target, std::move(stop));
}

std::expected<void, ExportError> export_pdf_into(const ExportRequest& request, const ReportData& data,
                                                 PdfPrinter& printer, const OpenFolder& folder, const std::string& name,
                                                 std::stop_token stop) {
    auto job = prepare(request, data);
    if (!job) return std::unexpected(job.error());
    return print_into(printer, *job, folder, name, std::move(stop));
}

}  // namespace kalvera_export::pdf
