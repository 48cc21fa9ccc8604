#include "kalvera_export/pdf.hpp"

#include <cerrno>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kalvera_export/html_report.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera_export::pdf {

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;

constexpr logging::Logger kLog{"kalvera_export"};

namespace {

std::string last_error_text() { return kalvera_platform::os::errno_text(errno); }

void discard(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    kLog.warn("Zwischendatei des PDF-Drucks nicht entfernbar", {{"error", last_error_text()}, {"path", path.string()}});
}

bool sync_fd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Creates a fresh empty sibling "<name>.<6 letters>.kalvera-part" of the target
// (exclusively, never through a link) and answers its path.
std::expected<fs::path, ExportError> make_sibling(const fs::path& target) {
    static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    fs::path candidate;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) suffix.push_back(kLetters[pick(random)]);
        candidate = target;
        candidate += "." + suffix + ".kalvera-part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::unexpected(ExportError::io(candidate.string(), last_error_text()));
    }
    return std::unexpected(ExportError::io(candidate.string(), kalvera_platform::os::errno_text(EEXIST)));
}

}  // namespace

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
    if (!matrix::is_supported(request.kind, request.format)) {
        return std::unexpected(ExportError::unsupported(request.kind, request.format));
    }
    ExportRequest as_html = request;
    as_html.format = ExportFormat::Html;
    auto page = html::render(as_html, data);
    if (!page) return std::unexpected(page.error());
    return job_for(std::move(*page), request.file_name(data.generated_at_ms));
}

ExportError stopped() {
    return ExportError::render(
        std::string(kalvera_i18n::pick("Der PDF-Druck wurde abgebrochen.", "The PDF print was cancelled.")));
}

std::expected<void, ExportError> print_to(PdfPrinter& printer, const PdfJob& job, const fs::path& target,
                                          std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(stopped());
    auto sibling = make_sibling(target);
    if (!sibling) return std::unexpected(sibling.error());
    const fs::path& part = *sibling;

    if (auto printed = printer.print(job, part, std::move(stop)); !printed) {
        discard(part);
        return printed;
    }

    // The printer writes by path: only a non-empty regular file at the very
    // name we made counts, and it is synced before it takes the target's place.
    const int fd = ::open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        auto error = last_error_text();
        discard(part);
        return std::unexpected(ExportError::io(part.string(), std::move(error)));
    }
    struct stat info {};
    const bool measured = ::fstat(fd, &info) == 0;
    const bool usable = measured && S_ISREG(info.st_mode) && info.st_size > 0;
    const bool synced = usable && sync_fd(fd);
    const std::string error = measured && usable && !synced ? last_error_text() : std::string();
    ::close(fd);
    if (!usable) {
        discard(part);
        return std::unexpected(ExportError::render(fmt::format(
            "{} {}", kalvera_i18n::pick("Der Druck hat kein PDF geschrieben.", "Printing wrote no PDF."), hint())));
    }
    if (!synced) {
        discard(part);
        return std::unexpected(ExportError::io(part.string(), error));
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        auto rename_error = last_error_text();
        discard(part);
        return std::unexpected(ExportError::io(target.string(), std::move(rename_error)));
    }
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // The file is whole and in place: a folder that does not reach the medium
    // is worth a warning, not a failed export.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool dir_synced = dir >= 0 && sync_fd(dir);
    const std::string dir_error = dir_synced ? std::string() : last_error_text();
    if (dir >= 0) ::close(dir);
    if (!dir_synced) {
        kLog.warn("Ordner des Exports nicht auf den Datenträger geschrieben",
                  {{"error", dir_error}, {"path", folder.string()}, {"target", target.string()}});
    }
    return {};
}

std::expected<void, ExportError> export_pdf(const ExportRequest& request, const ReportData& data, PdfPrinter& printer,
                                            const fs::path& target, std::stop_token stop) {
    auto job = prepare(request, data);
    if (!job) return std::unexpected(job.error());
    return print_to(printer, *job, target, std::move(stop));
}

}  // namespace kalvera_export::pdf
