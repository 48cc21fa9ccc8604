// The PDF path without a web view: the job a report becomes, and how a
// printer's file is put in place (or not) at the target.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stop_token>
#include <string>
#include <vector>

#include <unistd.h>

#include "fixture.hpp"
#include "kalvera_export/html_report.hpp"
#include "kalvera_export/pdf.hpp"

namespace {
namespace pdf_test_cases {

using namespace kalvera_export;
using export_test::LanguageScope;
using kalvera_i18n::UiLanguage;
namespace fs = std::filesystem;

// A temporary folder for one test, removed with everything in it when the object goes out of
// scope. Tests compare the folder's whole listing, so it has to start empty.
class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "kalvera-pdf-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place and creates the folder, which is why it
        // gets the string's own writable buffer.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Folder() {
        // A failed clean-up is ignored, because an exception leaving a destructor would end the
        // test program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorted names can be compared with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A printer that does what the test tells it with the file it is handed.
class FakePrinter final : public pdf::PdfPrinter {
public:
    // Stands for the printing step and must be set before print is called, since calling an empty
    // std::function throws.
    std::function<std::expected<void, ExportError>(const fs::path&)> behaviour;
    std::vector<pdf::PdfJob> jobs;
    std::vector<fs::path> outputs;
    // Measured before behaviour runs, so it shows the file as print_to handed it over. On failure
    // file_size gives the largest uintmax_t value, so a missing file cannot pass for an empty one.
    std::vector<std::uintmax_t> sizes_when_handed;
    std::vector<fs::path> folders_when_handed;  // where the output path leads
    std::stop_token last_stop;

    std::expected<void, ExportError> print(const pdf::PdfJob& job, const fs::path& output,
                                           std::stop_token stop) override {
        // Stored before behaviour runs, so that a behaviour can ask this token whether a stop was
        // requested.
        last_stop = stop;
        jobs.push_back(job);
        outputs.push_back(output);
        std::error_code ec;
        sizes_when_handed.push_back(fs::file_size(output, ec));
        folders_when_handed.push_back(fs::canonical(output.parent_path(), ec));
        return behaviour(output);
    }
};

// Writes the bytes and reports success, which lets a test's behaviour return the result directly.
// Truncating means that a rewritten file holds just the new bytes.
std::expected<void, ExportError> write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return {};
}

// A PDF job carries the same HTML that an HTML export of the request would give; the file name
// still follows the PDF request. The sizes are A4 in inches: 210 / 25.4 = 8.2677 and 297 / 25.4 =
// 11.6929, with a margin of 15 mm, 15 / 25.4 = 0.5906.
TEST(PdfPrepare, EveryKindBecomesItsHtmlPageOnA4) {
    const auto data = export_test::full_data();
    for (const ReportKind kind : kAllReportKinds) {
        const auto request = export_test::request(kind, ExportFormat::Pdf, false, Locale::De);
        auto job = pdf::prepare(request, data);
        ASSERT_TRUE(job) << job.error().message();
        auto as_html = request;
        as_html.format = ExportFormat::Html;
        const auto page = html::render(as_html, data);
        ASSERT_TRUE(page);
        EXPECT_EQ(job->html, *page);
        EXPECT_EQ(job->file_name, request.file_name(data.generated_at_ms));
        EXPECT_TRUE(job->file_name.ends_with(".pdf"));
        EXPECT_DOUBLE_EQ(job->page_width_in, 8.267716535433072);
        EXPECT_DOUBLE_EQ(job->page_height_in, 11.692913385826772);
        EXPECT_DOUBLE_EQ(job->margin_in, 0.5905511811023623);
        EXPECT_TRUE(job->print_backgrounds);
        EXPECT_TRUE(job->portrait);
    }
    EXPECT_EQ(pdf::job_for("<p>x</p>", "Kalvera Handbuch.pdf"),
              (pdf::PdfJob{"<p>x</p>", "Kalvera Handbuch.pdf", 8.267716535433072, 11.692913385826772,
                           0.5905511811023623, true, true}));
}

TEST(PdfPrepare, RefusesWhatTheMatrixDoesNotOfferAndPassesRenderFailuresOn) {
    const auto data = export_test::full_data();
    const auto csv = export_test::request(ReportKind::Topology, ExportFormat::Csv, false, Locale::De);
    EXPECT_EQ(pdf::prepare(csv, data).error(), ExportError::unsupported(ReportKind::Topology, ExportFormat::Csv));

    // A device list without a bus cannot be drawn: the renderer's own error.
    const auto bare = ReportData::fresh(data.host, data.generated_at_ms);
    const auto list = export_test::request(ReportKind::DeviceList, ExportFormat::Pdf, false, Locale::De);
    auto as_html = list;
    as_html.format = ExportFormat::Html;
    EXPECT_EQ(pdf::prepare(list, bare).error(), html::render(as_html, bare).error());

    // export_pdf must end at the failed preparation. This printer would report success, so the
    // empty job list shows that it was never asked, and the empty folder shows that no sibling was
    // left either.
    FakePrinter printer;
    printer.behaviour = [](const fs::path&) -> std::expected<void, ExportError> { return {}; };
    Folder folder;
    EXPECT_FALSE(pdf::export_pdf(list, bare, printer, folder.path() / "x.pdf", {}));
    EXPECT_TRUE(printer.jobs.empty()) << "nothing is printed when the page cannot be made";
    EXPECT_TRUE(folder.names().empty());
}

// print_to hands the printer an empty file next to the target and puts it in the target's place
// only after a good print. Until then the old report keeps its name and content.
TEST(PdfPrintTo, ThePrintedFileReplacesTheTargetThroughAFreshSibling) {
    Folder folder;
    const fs::path target = folder.path() / "Bericht.pdf";
    write_bytes(target, "old report");
    FakePrinter printer;
    printer.behaviour = [](const fs::path& out) { return write_bytes(out, "%PDF-1.5 new"); };
    const auto job = pdf::job_for("<p>hi</p>", "Bericht.pdf");

    ASSERT_TRUE(pdf::print_to(printer, job, target, {}));
    EXPECT_EQ(slurp(target), "%PDF-1.5 new");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"Bericht.pdf"}) << "no sibling is left behind";
    ASSERT_EQ(printer.outputs.size(), 1u);
    // Both sides are resolved, since the path of the temporary folder may itself run through a
    // symbolic link.
    EXPECT_EQ(printer.folders_when_handed[0], fs::canonical(folder.path()));
    EXPECT_NE(printer.outputs[0], target) << "the printer never writes the target itself";
    EXPECT_TRUE(printer.outputs[0].filename().string().starts_with("Bericht.pdf."));
    EXPECT_TRUE(printer.outputs[0].filename().string().ends_with(".kalvera-part"));
    EXPECT_EQ(printer.sizes_when_handed[0], 0u) << "the printer gets an existing, empty file";
    EXPECT_EQ(printer.jobs[0], job);
}

// Success reported by the printer is not enough; what it left behind is checked too. A printer's
// own error is passed on, an empty file or a folder gives Render, and a file that is gone or has
// become a link gives Io. In each case the old report must remain.
TEST(PdfPrintTo, AFailedOrEmptyOrForgedPrintLeavesTheTargetAsItWas) {
    struct Case {
        const char* name;
        std::function<std::expected<void, ExportError>(const fs::path&)> behaviour;
        ExportError::Kind kind;
    };
    // Lies outside the target's folder, so the link case can show that a file elsewhere is neither
    // taken as the print nor changed.
    Folder elsewhere;
    const fs::path secret = elsewhere.path() / "secret.txt";
    write_bytes(secret, "keep me");
    const std::vector<Case> cases = {
        {"printer fails",
         [](const fs::path& out) -> std::expected<void, ExportError> {
             // Leaves half a file before the error, so that the clean-up has something to remove.
             write_bytes(out, "%PDF half");
             return std::unexpected(ExportError::render("WKWebView did not respond."));
         },
         ExportError::Kind::Render},
        {"printer leaves the file empty", [](const fs::path&) -> std::expected<void, ExportError> { return {}; },
         ExportError::Kind::Render},
        {"printer removes the file",
         [](const fs::path& out) -> std::expected<void, ExportError> {
             fs::remove(out);
             return {};
         },
         ExportError::Kind::Io},
        {"the file became a link",
         [&](const fs::path& out) -> std::expected<void, ExportError> {
             fs::remove(out);
             // The link leads to a file with content. A check that followed it would find a
             // non-empty file and accept it as the print.
             fs::create_symlink(secret, out);
             return {};
         },
         ExportError::Kind::Io},
        {"the file became a folder",
         [](const fs::path& out) -> std::expected<void, ExportError> {
             fs::remove(out);
             fs::create_directory(out);
             // With an entry inside, a plain remove cannot take the folder away, because it only
             // removes empty ones.
             fs::create_directory(out / "inner");
             return {};
         },
         ExportError::Kind::Render},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        const fs::path target = folder.path() / "Bericht.pdf";
        write_bytes(target, "old report");
        FakePrinter printer;
        printer.behaviour = c.behaviour;
        const auto result = pdf::print_to(printer, pdf::job_for("<p/>", "Bericht.pdf"), target, {});
        // Ends the test if the print succeeded, because error() may only be read from a failed
        // result.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.kind) << result.error().message();
        EXPECT_EQ(slurp(target), "old report");
        std::vector<std::string> names = folder.names();
        // A folder the printer made in place of its file is not ours to remove.
        std::erase_if(names, [&](const std::string& n) { return fs::is_directory(folder.path() / n); });
        EXPECT_EQ(names, std::vector<std::string>{"Bericht.pdf"});
    }
    EXPECT_EQ(slurp(secret), "keep me");
}

TEST(PdfPrintTo, EmptyPrintSaysSoWithTheHint) {
    // The message is built in the current language, so the test fixes it to English before
    // comparing the sentence.
    LanguageScope english(UiLanguage::English);
    Folder folder;
    FakePrinter printer;
    printer.behaviour = [](const fs::path&) -> std::expected<void, ExportError> { return {}; };
    const auto result = pdf::print_to(printer, pdf::job_for("<p/>", "a.pdf"), folder.path() / "a.pdf", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "Report cannot be generated: Printing wrote no PDF. The HTML report contains the same data.");
}

TEST(PdfPrintTo, AMissingFolderFailsBeforeThePrinterRuns) {
    Folder folder;
    FakePrinter printer;
    printer.behaviour = [](const fs::path& out) { return write_bytes(out, "%PDF"); };
    const auto result =
        pdf::print_to(printer, pdf::job_for("<p/>", "a.pdf"), folder.path() / "missing" / "Bericht.pdf", {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ExportError::Kind::Io);
    // The error names the sibling, not the target, and the sibling takes its name from the target
    // path: the job is called a.pdf, yet the detail starts with Bericht.pdf. in the missing
    // folder.
    EXPECT_TRUE(result.error().detail().starts_with((folder.path() / "missing" / "Bericht.pdf.").string()));
    EXPECT_TRUE(printer.jobs.empty());
}

// A stop takes effect at two points. Requested beforehand, it keeps the printer from being called
// at all; requested during the print, it reaches the printer through the token, and the printer's
// error becomes the result. Both ways only the old report is left in the folder.
TEST(PdfPrintTo, AStopReachesThePrinterAndAStoppedPrintLeavesTheTargetAsItWas) {
    LanguageScope english(UiLanguage::English);
    const auto job = pdf::job_for("<p/>", "Bericht.pdf");
    {
        SCOPED_TRACE("stopped before printing");
        Folder folder;
        const fs::path target = folder.path() / "Bericht.pdf";
        write_bytes(target, "old report");
        FakePrinter printer;
        printer.behaviour = [](const fs::path& out) { return write_bytes(out, "%PDF"); };
        std::stop_source source;
        source.request_stop();
        const auto result = pdf::print_to(printer, job, target, source.get_token());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "Report cannot be generated: The PDF print was cancelled.");
        EXPECT_TRUE(printer.jobs.empty()) << "nothing is printed";
        EXPECT_EQ(folder.names(), std::vector<std::string>{"Bericht.pdf"});
        EXPECT_EQ(slurp(target), "old report");
    }
    {
        SCOPED_TRACE("stopped while printing");
        Folder folder;
        const fs::path target = folder.path() / "Bericht.pdf";
        write_bytes(target, "old report");
        std::stop_source source;
        FakePrinter printer;
        printer.behaviour = [&](const fs::path& out) -> std::expected<void, ExportError> {
            write_bytes(out, "%PDF half");
            source.request_stop();
            // Tokens from one source share its state, so the stop requested just before is visible
            // here at once, provided print_to passed its token on.
            if (printer.last_stop.stop_requested()) return std::unexpected(pdf::stopped());
            return {};
        };
        const auto result = pdf::print_to(printer, job, target, source.get_token());
        ASSERT_FALSE(result) << "the printer saw the stop through its token";
        EXPECT_EQ(result.error(), pdf::stopped());
        EXPECT_EQ(folder.names(), std::vector<std::string>{"Bericht.pdf"}) << "the half-printed sibling is gone";
        EXPECT_EQ(slurp(target), "old report");
    }
}

TEST(PdfExport, AReportIsPreparedAndPrintedToTheTarget) {
    Folder folder;
    const auto data = export_test::full_data();
    const auto request = export_test::request(ReportKind::DeviceList, ExportFormat::Pdf, true, Locale::En);
    FakePrinter printer;
    printer.behaviour = [](const fs::path& out) { return write_bytes(out, "%PDF-1.7"); };
    const fs::path target = folder.path() / "list.pdf";
    ASSERT_TRUE(pdf::export_pdf(request, data, printer, target, {}));
    EXPECT_EQ(slurp(target), "%PDF-1.7");
    ASSERT_EQ(printer.jobs.size(), 1u);
    // Belongs together with the unmasked run below: the serial appearing there shows that its
    // absence here comes from masking, not from a page that leaves serials out.
    EXPECT_EQ(printer.jobs[0].html.find(export_test::kDiskSerial), std::string::npos) << "masked like the HTML";
    auto unmasked = request;
    unmasked.options.mask_serials = false;
    ASSERT_TRUE(pdf::export_pdf(unmasked, data, printer, target, {}));
    EXPECT_NE(printer.jobs[1].html.find(export_test::kDiskSerial), std::string::npos);
}

}  // namespace pdf_test_cases
}  // namespace
