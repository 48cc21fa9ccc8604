// Real PDFs from the hidden web view on a virtual display: two reports
// checked with poppler's pdfinfo and pdftotext, and a page that tries to run
// script and to load from outside, which must do neither.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.hpp"
#include "kalvera/export/pdf_printer.hpp"
#include "kalvera/shell/print.hpp"
#include "kalvera_export/pdf.hpp"

namespace {

namespace fs = std::filesystem;
using kalvera_export::ExportFormat;
using kalvera_export::Locale;
using kalvera_export::ReportKind;

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "kalvera-pdf-out-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The output of a command whose arguments are file paths of ours (quoted).
std::string run(const std::string& tool, const fs::path& file, const std::string& after = "") {
    const std::string command = tool + " '" + file.string() + "'" + after + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

int page_count(const fs::path& pdf) {
    const std::string info = run("pdfinfo", pdf);
    std::smatch match;
    if (!std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))"))) return -1;
    return std::stoi(match[1]);
}

// Width and height in points; {0, 0} when pdfinfo does not say.
std::pair<double, double> page_size(const fs::path& pdf) {
    const std::string info = run("pdfinfo", pdf);
    std::smatch match;
    if (!std::regex_search(info, match, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"))) return {0, 0};
    return {std::stod(match[1]), std::stod(match[2])};
}

std::string text_of(const fs::path& pdf) { return run("pdftotext -layout", pdf, " -"); }

std::vector<std::string> print_folders(const fs::path& temp) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp)) {
        if (entry.path().filename().string().starts_with("kalvera-print-")) out.push_back(entry.path().string());
    }
    return out;
}

TEST(PdfPrinting, TwoReportsBecomeRealPdfsWithTheirText) {
    ASSERT_TRUE(kalvera::shell::print::loop_available()) << "the test runs under a virtual display";
    Folder folder;
    kalvera::export_pdf::WebviewPdfPrinter printer;
    const auto data = export_test::full_data();

    const fs::path list = folder.path() / "Geraeteliste.pdf";
    auto printed = kalvera_export::pdf::export_pdf(
        export_test::request(ReportKind::DeviceList, ExportFormat::Pdf, false, Locale::De), data, printer, list);
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_GE(page_count(list), 1);
    const auto [width, height] = page_size(list);
    EXPECT_NEAR(width, 595.28, 1.0) << "A4 portrait";
    EXPECT_NEAR(height, 841.89, 1.0);
    const std::string list_text = text_of(list);
    EXPECT_NE(list_text.find("Geräteliste"), std::string::npos) << list_text.substr(0, 2000);
    EXPECT_NE(list_text.find(export_test::kKeyboardSerial), std::string::npos) << "unmasked serials are printed";

    const fs::path diagnostics = folder.path() / "Diagnose.pdf";
    printed = kalvera_export::pdf::export_pdf(
        export_test::request(ReportKind::DiagnosticsReport, ExportFormat::Pdf, true, Locale::En), data, printer,
        diagnostics);
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_GE(page_count(diagnostics), 1);
    const std::string diag_text = text_of(diagnostics);
    EXPECT_NE(diag_text.find("D-0"), std::string::npos) << diag_text.substr(0, 2000);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Diagnose.pdf", "Geraeteliste.pdf"})) << "no print sibling is left";
    EXPECT_TRUE(print_folders(fs::temp_directory_path()).empty()) << "the staged page and its folder are gone";
}

TEST(PdfPrinting, ThePageRunsNoScriptAndLoadsNothingFromOutside) {
    // A listener that counts every connection the view might make.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length);
    ::listen(server, 8);
    const int port = ntohs(address.sin_port);
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop) {
            pollfd p{server, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                const int client = ::accept(server, nullptr, nullptr);
                if (client >= 0) {
                    ++connections;
                    ::close(client);
                }
            }
        }
    });

    Folder folder;
    const fs::path secret = folder.path() / "secret.txt";
    std::ofstream(secret) << "SECRET-FILE-CONTENT";
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    const std::string html = "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"" + url +
                             "/style.css\"></head><body>"
                             "<p>VISIBLE-TEXT</p>"
                             "<script>document.write('SCRIPT-RAN')</script>"
                             "<img src=\"" +
                             url +
                             "/pixel.png\">"
                             "<iframe src=\"file://" +
                             secret.string() +
                             "\"></iframe>"
                             "<object data=\"file://" +
                             secret.string() +
                             "\"></object>"
                             "<meta http-equiv=\"refresh\" content=\"0; url=" +
                             url +
                             "/away\">"
                             "</body></html>";
    kalvera::export_pdf::WebviewPdfPrinter printer;
    const fs::path target = folder.path() / "page.pdf";
    auto printed = kalvera_export::pdf::print_to(printer, kalvera_export::pdf::job_for(html, "page.pdf"), target);
    ASSERT_TRUE(printed) << printed.error().message();
    stop = true;
    watcher.join();
    // A connection the view opened while it loaded waits in the listen queue
    // even when the watcher has not taken it yet: count those too.
    for (pollfd p{server, POLLIN, 0}; ::poll(&p, 1, 0) > 0; p.revents = 0) {
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0) break;
        ++connections;
        ::close(client);
    }
    ::close(server);

    const std::string text = text_of(target);
    EXPECT_NE(text.find("VISIBLE-TEXT"), std::string::npos) << text;
    EXPECT_EQ(text.find("SCRIPT-RAN"), std::string::npos) << "no script runs";
    EXPECT_EQ(text.find("SECRET-FILE-CONTENT"), std::string::npos) << "no file outside the page is read";
    EXPECT_EQ(connections.load(), 0) << "nothing is loaded from outside";
}

TEST(PdfPrinting, AViewThatNeverAnswersEndsWithinTheLimits) {
    Folder folder;
    // A print limit far shorter than loading and printing takes.
    kalvera::export_pdf::WebviewPdfPrinter printer({std::chrono::milliseconds(1), std::chrono::milliseconds(5000)});
    const fs::path target = folder.path() / "late.pdf";
    auto printed = kalvera_export::pdf::print_to(printer, kalvera_export::pdf::job_for("<p>x</p>", "late.pdf"), target);
    ASSERT_FALSE(printed);
    EXPECT_NE(printed.error().message().find("1 ms"), std::string::npos) << printed.error().message();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Staged pages go into a folder of this run alone, so that leftovers show.
    std::string pattern = (fs::temp_directory_path() / "kalvera-print-run-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) ::setenv("TMPDIR", pattern.c_str(), 1);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    // The print loop's thread lives as long as the process: leave without
    // running destructors under it.
    std::fflush(nullptr);
    ::_exit(status);
}
