/*
 * Prints an HTML report to PDF through the web view and puts the result into the caller's output
 * file. The HTML gets a load policy and is staged in a private temporary folder. print then posts
 * the job to the shell's loop and waits on a shared Slot until the callback reports, the time runs
 * out or a stop is requested. Only after a successful print does deliver read the PDF, let
 * compact_fonts shrink it and write the target. The staged folder must live until then, and its
 * destructor removes it on every way out.
 */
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

#include "kalvera/export/pdf_fonts.hpp"
#include "kalvera/shell/print.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"

namespace kalvera::export_pdf {

namespace fs = std::filesystem;
namespace logging = kalvera_platform::logging;
using kalvera_export::ExportError;

namespace {

constexpr logging::Logger kLog{"kalvera::export_pdf"};

// Lets the page use inline styles and images and fonts from data: URLs and nothing else: scripts,
// network loads and forms fall under 'none'. A policy in a meta element does not cover what stands
// before it, so with_load_policy inserts it as early as it can.
constexpr std::string_view kPolicy =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
    "img-src data:; font-src data:; form-action 'none'; base-uri 'none'\">";

using kalvera_platform::os::errno_text;

// The position counts from the start of `text`, so a caller that passes a substring has to add its
// own offset.
std::size_t find_ci(std::string_view text, std::string_view needle) {
    const auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it == text.end() ? std::string_view::npos : static_cast<std::size_t>(it - text.begin());
}

// One write may take only part of the bytes, so the rest is offered again until none is left. An
// interrupted call is repeated. On false, the callers read errno before anything else can change
// it.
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

// Links the waiting thread and the print callback. Both own it through a shared_ptr, because the
// callback may run after print has given up and returned. `mutex` guards `outcome`, and the _any
// variant of the condition variable is needed for waiting with a stop token.
struct Slot {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::optional<shell::print::Outcome> outcome;
};

std::expected<std::string, std::string> read_all(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(errno));
    std::string bytes;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // close may overwrite errno, so the code is saved first.
            const int code = errno;
            ::close(fd);
            return std::unexpected(errno_text(code));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

// Puts the printed file into `output` (the empty file the caller made), with
// its fonts cut down to the glyphs it shows.
std::expected<void, std::string> deliver(const fs::path& printed, const fs::path& output) {
    // The whole PDF is read before the target is opened with O_TRUNC, so a read error leaves the
    // target untouched.
    auto bytes = read_all(printed);
    if (!bytes) return std::unexpected(fmt::format("{}: {}", printed.string(), bytes.error()));
    if (auto compact = compact_fonts(*bytes)) {
        bytes = std::move(*compact);
    } else {
        kLog.debug("PDF-Schriften unverändert", {{"bytes", bytes->size()}});
    }
    // There is no O_CREAT: the target must already exist, and a symbolic link in its place is
    // refused.
    const int fd = ::open(output.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("{}: {}", output.string(), errno_text(errno)));
    const bool written = write_all(fd, *bytes);
    const int code = errno;
    ::close(fd);
    if (!written) return std::unexpected(fmt::format("{}: {}", output.string(), errno_text(code)));
    return {};
}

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
        // Goes on behind this match, so a "<header" ahead of the real tag does not end the search.
        from = after;
    }
    if (at == std::string_view::npos) {
        // No head of its own: right after the doctype, where the parser opens one.
        const std::size_t doctype = find_ci(html, "<!doctype");
        const std::size_t close = doctype == std::string_view::npos ? doctype : html.find('>', doctype);
        // For "<!DOCTYPE html><p>" the bracket is at 14 and the policy goes in at 15. Without a
        // doctype it goes to the very front.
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
    // mkdtemp replaces the X characters in `pattern` itself and creates the folder for this user
    // only, so afterwards `pattern` holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(fmt::format("{}: {}", pattern, errno_text(errno)));
    StagedPage page;
    // Set as soon as the folder exists, so that the destructor removes it on the error returns
    // below as well.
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
    // A moved-from path has no guaranteed content. Clearing it keeps the source's destructor from
    // deleting the folder that now belongs to the new object.
    other.folder_.clear();
    other.file_.clear();
}

StagedPage::~StagedPage() {
    if (folder_.empty()) return;
    // The page, the printed file and whatever a stopped print left half-done:
    // the folder is ours alone.
    std::error_code ignored;
    // The error_code overload is used so that a failed removal does not throw out of the
    // destructor.
    fs::remove_all(folder_, ignored);
}

std::string needs_window_text() {
    return std::string(kalvera_i18n::pick(
        "PDF-Export braucht das Kalvera-Fenster: ohne Bildschirm (kalvera --serve) gibt es CSV, JSON und HTML.",
        "PDF export needs the Kalvera window: without a display (kalvera --serve) CSV, JSON and HTML are "
        "available."));
}

std::expected<void, ExportError> WebviewPdfPrinter::print(const kalvera_export::pdf::PdfJob& job,
                                                          const fs::path& output, std::stop_token stop) {
    if (stop.stop_requested()) return std::unexpected(kalvera_export::pdf::stopped());
    if (!shell::print::loop_available()) return std::unexpected(ExportError::render(needs_window_text()));
    // The page and the printed file stay in the private folder until the print
    // has succeeded: a print that fails, runs late or is stopped never writes
    // beside the target, and the folder goes with `staged`.
    auto staged = StagedPage::stage(job.html);
    if (!staged)
        return std::unexpected(ExportError::render(fmt::format("{}. {}", staged.error(), kalvera_export::pdf::hint())));
    const fs::path printed = staged->printed();

    // Every print has its own view: prints run side by side.
    auto slot = std::make_shared<Slot>();
    const shell::print::PrintId id = shell::print::next_print_id();
    const shell::print::PageSetup setup{job.page_width_in, job.page_height_in, job.margin_in, job.print_backgrounds,
                                        job.portrait};
    const std::string title(kalvera_i18n::pick("Kalvera-Bericht", "Kalvera report"));
    // The lambda may run after this call has ended, so it holds copies of the paths, title and
    // limits and a share of the slot, and no references to locals.
    const bool posted = shell::print::post(
        [id, slot, page = staged->file().string(), out = printed.string(), title, setup, limit = limits_.print] {
            shell::print::start_print(id, page, out, title, setup, limit, [slot](shell::print::Outcome outcome) {
                {
                    std::lock_guard lock(slot->mutex);
                    // Only the first outcome counts; a later one is dropped.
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
        // Returns when an outcome is there, a stop is requested or the time is up. The predicate
        // is checked under the lock, so an outcome that arrived before the wait is not missed.
        slot->cv.wait_for(lock, stop, limits_.wait, [&] { return slot->outcome.has_value(); });
        outcome = slot->outcome;
    }
    if (!outcome) {
        // Late or stopped: the print operation is ended too, so that nothing
        // goes on printing for nobody.
        const bool stopped = stop.stop_requested();
        auto error =
            stopped ? kalvera_export::pdf::stopped()
                    : failure(kalvera_i18n::pick("WKWebView hat nicht geantwortet.", "WKWebView did not respond."));
        // `reason` is taken here because `error` is moved away in the next line. The id makes sure
        // that only this print is ended and not one running beside it.
        shell::print::post([id, reason = error.detail()] { shell::print::stop_print(id, reason); });
        return std::unexpected(std::move(error));
    }
    if (!*outcome)
        return std::unexpected(
            ExportError::render(fmt::format("{}. {}", outcome->error(), kalvera_export::pdf::hint())));
    struct stat info {};
    // A reported success is not enough: the file must exist too, so that its absence gets a
    // message of its own.
    if (::stat(printed.c_str(), &info) != 0) {
        return std::unexpected(
            failure(kalvera_i18n::pick("WKWebView hat kein PDF geschrieben.", "WKWebView did not write a PDF.")));
    }
    if (auto delivered = deliver(printed, output); !delivered)
        return std::unexpected(
            ExportError::render(fmt::format("{}. {}", delivered.error(), kalvera_export::pdf::hint())));
    return {};
}

}  // namespace kalvera::export_pdf
