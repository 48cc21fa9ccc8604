#include "kalvera/export/pdf_printer.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kalvera/shell/print.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera::export_pdf {

namespace fs = std::filesystem;
using kalvera_export::ExportError;

namespace {

constexpr std::string_view kPolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
    "img-src data:; font-src data:; form-action 'none'; base-uri 'none'\">";

std::string errno_text(int code) { return std::error_code(code, std::system_category()).message(); }

std::size_t find_ci(std::string_view text, std::string_view needle) {
    const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

ExportError failure(std::string_view text) {
    return ExportError::render(fmt::format("{} {}", text, kalvera_export::pdf::hint()));
}

// Prints run one after another: there is one hidden print view at a time.
std::mutex& print_mutex() {
    static std::mutex mutex;
    return mutex;
}

struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<shell::print::Outcome> outcome;
};

}  // namespace

std::string with_load_policy(std::string_view html) {
    std::string out;
    out.reserve(html.size() + kPolicy.size());
    // The head's start tag: "<head" followed by ">" or white space ("<header" is not it).
    std::size_t at = std::string_view::npos;
    std::size_t from = 0;
    while (from < html.size()) {
        const std::size_t found = find_ci(html.substr(from), "<head");
        if (found == std::string_view::npos) break;
        const std::size_t start = from + found;
        const std::size_t after = start + 5;
        if (after < html.size() && (html[after] == '>' || std::isspace(static_cast<unsigned char>(html[after])))) {
            const std::size_t close = html.find('>', start);
            if (close != std::string_view::npos) at = close + 1;
            break;
        }
        from = after;
    }
    if (at == std::string_view::npos) {
        // No head of its own: right after the doctype, where the parser opens one.
        const std::size_t doctype = find_ci(html, "<!doctype");
        const std::size_t close = doctype == std::string_view::npos ? doctype : html.find('>', doctype);
        at = close == std::string_view::npos ? 0 : close + 1;
    }
    out.append(html.substr(0, at));
    out.append(kPolicy);
    out.append(html.substr(at));
    return out;
}

std::expected<StagedPage, std::string> StagedPage::stage(std::string_view html) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "kalvera-print-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(fmt::format("{}: {}", pattern, errno_text(errno)));
    StagedPage page;
    page.folder_ = pattern;
    page.file_ = page.folder_ / "report.html";
    const int fd = ::open(page.file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", page.file_.string(), errno_text(errno)));
    const std::string text = with_load_policy(html);
    const bool written = write_all(fd, text);
    const int code = errno;
    ::close(fd);
    if (!written) return std::unexpected(fmt::format("{}: {}", page.file_.string(), errno_text(code)));
    return page;
}

StagedPage::StagedPage(StagedPage&& other) noexcept : folder_(std::move(other.folder_)), file_(std::move(other.file_)) {
    other.folder_.clear();
    other.file_.clear();
}

StagedPage::~StagedPage() {
    if (!file_.empty()) ::unlink(file_.c_str());
    if (!folder_.empty()) ::rmdir(folder_.c_str());
}

std::string needs_window_text() {
    return std::string(kalvera_i18n::pick(
        "PDF-Export braucht das Kalvera-Fenster: ohne Bildschirm (kalvera --serve) gibt es CSV, JSON und HTML.",
        "PDF export needs the Kalvera window: without a display (kalvera --serve) CSV, JSON and HTML are "
        "available."));
}

std::expected<void, ExportError> WebviewPdfPrinter::print(const kalvera_export::pdf::PdfJob& job,
                                                          const fs::path& output) {
    if (!shell::print::loop_available()) return std::unexpected(ExportError::render(needs_window_text()));
    auto staged = StagedPage::stage(job.html);
    if (!staged)
        return std::unexpected(ExportError::render(fmt::format("{}. {}", staged.error(), kalvera_export::pdf::hint())));

    std::lock_guard one_at_a_time(print_mutex());
    auto slot = std::make_shared<Slot>();
    const shell::print::PageSetup setup{job.page_width_in, job.page_height_in, job.margin_in, job.print_backgrounds,
                                        job.portrait};
    const std::string title(kalvera_i18n::pick("Kalvera-Bericht", "Kalvera report"));
    const bool posted = shell::print::post(
        [slot, page = staged->file().string(), out = output.string(), title, setup, limit = limits_.print] {
            shell::print::start_print(page, out, title, setup, limit, [slot](shell::print::Outcome outcome) {
                {
                    std::lock_guard lock(slot->mutex);
                    if (slot->outcome) return;
                    slot->outcome = std::move(outcome);
                }
                slot->cv.notify_all();
            });
        });
    if (!posted) return std::unexpected(ExportError::render(needs_window_text()));

    std::optional<shell::print::Outcome> outcome;
    {
        std::unique_lock lock(slot->mutex);
        slot->cv.wait_for(lock, limits_.wait, [&] { return slot->outcome.has_value(); });
        outcome = slot->outcome;
    }
    if (!outcome) {
        return std::unexpected(
            failure(kalvera_i18n::pick("WKWebView hat nicht geantwortet.", "WKWebView did not respond.")));
    }
    if (!*outcome)
        return std::unexpected(
            ExportError::render(fmt::format("{}. {}", outcome->error(), kalvera_export::pdf::hint())));
    struct stat info {};
    if (::stat(output.c_str(), &info) != 0) {
        return std::unexpected(
            failure(kalvera_i18n::pick("WKWebView hat kein PDF geschrieben.", "WKWebView did not write a PDF.")));
    }
    return {};
}

}  // namespace kalvera::export_pdf
