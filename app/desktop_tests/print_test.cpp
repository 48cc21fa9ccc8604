// Real PDFs from the hidden web view on a virtual display: reports checked
// with poppler's pdfinfo, pdftotext and pdftoppm (text, size, fonts, pages
// drawn alike), a page that tries to run script and to load from outside,
// which must do neither, prints side by side, and prints that are stopped or
// run late, which must end their print and leave no file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.hpp"
#include "kalvera/export/pdf_fonts.hpp"
#include "kalvera/export/pdf_printer.hpp"
#include "kalvera/shell/print.hpp"
#include "kalvera_export/pdf.hpp"

namespace {

namespace fs = std::filesystem;
using kalvera_export::ExportFormat;
using kalvera_export::Locale;
using kalvera_export::ReportKind;

// A fresh folder under the temporary directory, deleted with its contents when the object goes.
// Tests rely on it starting empty when they compare its listing.
class Folder {
public:
    Folder() {
        // mkdtemp replaces the six X in place, so it needs a writable string, and pattern holds
        // the real name afterwards.
        std::string pattern = (fs::temp_directory_path() / "kalvera-pdf-out-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The output of a command whose arguments are file paths of ours (quoted).
std::string run(const std::string& tool, const fs::path& file, const std::string& after = "") {
    // Only the middle part is quoted: tool and after may carry options, while file must not
    // contain a single quote. For instance, "pdftotext -layout", a.pdf and " -" become pdftotext
    // -layout 'a.pdf' - with errors discarded.
    const std::string command = tool + " '" + file.string() + "'" + after + " 2>/dev/null";
    std::string out;
    // A pipe that cannot be opened gives an empty string, just like a tool that is missing or
    // prints nothing. Callers notice by not finding the text they expect.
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
    // A line such as "Pages: 12" gives 12. Without one the result is -1, which fails the checks
    // for at least one page.
    if (!std::regex_search(info, match, std::regex(R"(Pages:\s+(\d+))"))) return -1;
    return std::stoi(match[1]);
}

// Width and height in points; {0, 0} when pdfinfo does not say.
std::pair<double, double> page_size(const fs::path& pdf) {
    const std::string info = run("pdfinfo", pdf);
    std::smatch match;
    // For example, "Page size: 612 x 792 pts (letter)" gives {612, 792}; the name of the format is
    // ignored.
    if (!std::regex_search(info, match, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"))) return {0, 0};
    return {std::stod(match[1]), std::stod(match[2])};
}

// The lone dash sends the text to standard output. Without it pdftotext would write a .txt file
// beside the PDF and upset the checks of the folder's contents.
std::string text_of(const fs::path& pdf) { return run("pdftotext -layout", pdf, " -"); }

// Finds the staging folders of prints by their prefix, in the top level of temp only. An empty
// result means that prints have cleaned up after themselves; main gives the run its own temporary
// directory, so other runs do not show here.
std::vector<std::string> print_folders(const fs::path& temp) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(temp)) {
        if (entry.path().filename().string().starts_with("kalvera-print-")) out.push_back(entry.path().string());
    }
    return out;
}

std::string read_bytes(const fs::path& path) {
    // Binary mode, because the bytes are compared and searched as they are.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Limits for the prints whose length is not what a test checks: a report of a
// few hundred pages, printed while other tests and builds share two cores,
// can take longer than the view's own 30 s.
constexpr kalvera::export_pdf::WebviewPdfPrinter::Limits kPatient{std::chrono::milliseconds(240'000),
                                                                  std::chrono::milliseconds(270'000)};

// Polls `condition` until it holds (true) or `limit` has passed (false).
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The condition is tested before the clock, so it is called at least once even with a limit of
    // zero. It runs on the calling thread about every 10 ms; a condition that blocks would stretch
    // the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list and to
    // pair up page images.
    std::sort(names.begin(), names.end());
    return names;
}

// The font sets a print may see: the project's own (tools/fonts/test-fonts.conf,
// set for the whole run by main) and a machine's whose report families are
// CFF faces (cff-fonts.conf).
const std::string kOwnFonts = KALVERA_TEST_FONTS;
const std::string kCffFonts = std::string(KALVERA_PRINT_TEST_DIR) + "/cff-fonts.conf";

// The fonts of the prints started while it lives: each print's web process is
// new and reads FONTCONFIG_FILE as it starts. Set between prints only.
class FontSet {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. was_
    // stays empty if the variable was not set, so the destructor can tell "unset" from "set to an
    // empty string".
    explicit FontSet(const std::string& file) {
        if (const char* was = std::getenv("FONTCONFIG_FILE")) was_ = was;
        ::setenv("FONTCONFIG_FILE", file.c_str(), 1);
    }
    ~FontSet() {
        if (was_) {
            ::setenv("FONTCONFIG_FILE", was_->c_str(), 1);
        } else {
            ::unsetenv("FONTCONFIG_FILE");
        }
    }
    // A second owner would restore the variable twice, possibly in the middle of a print, so
    // copies are ruled out.
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

private:
    std::optional<std::string> was_;
};

// An event log of about 250 pages.
kalvera_export::ReportData long_event_log() {
    namespace ev = kalvera_platform::events;
    // Enough rows for the 200 pages or more that the size test asks of an event log.
    constexpr int kEvents = 5'700;
    auto data = export_test::full_data();
    std::vector<ev::DeviceEvent> events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        ev::DeviceEvent e;
        // The events lie one minute apart, oldest first: i = 0 is 5,700 minutes before the
        // report's time and i = 5,699 one minute before it.
        e.timestamp_utc_ms = export_test::kGeneratedAtMs - static_cast<std::int64_t>(kEvents - i) * 60'000;
        e.kind = i % 2 == 0 ? ev::DeviceEventKind::DeviceConnected : ev::DeviceEventKind::DeviceDisconnected;
        // Id and name use the same remainder, so 97 devices keep their names throughout. As 97 is
        // odd, a device's next event has the other kind: device 0 is connected at i = 0 and
        // disconnected at i = 97. The highest remainder gives "number 96", the text looked for in
        // the PDF.
        e.stable_id = "9f8e7d6c5b4a" + std::to_string(1000 + i % 97);
        e.display_name = "USB storage device number " + std::to_string(i % 97) + " on the docking station's rear hub";
        e.port_key = kalvera_platform::types::identity::PortKey{"C1", {1, static_cast<std::uint8_t>(i % 7 + 1)}};
        events.push_back(std::move(e));
    }
    return std::move(data).with_events(std::move(events), kEvents);
}

// A page long enough that printing it takes a good while.
std::string long_page() {
    // The 40,000 paragraphs keep a print busy long enough to be stopped, to outlast a short wait
    // or to be overtaken by a short print.
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>";
    for (int i = 0; i < 40'000; ++i) html += "<p>Line " + std::to_string(i) + " of a very long page</p>";
    return html + "</body></html>";
}

TEST(PdfPrinting, TwoReportsBecomeRealPdfsWithTheirText) {
    // Without a display there is no loop to print on, so the test ends here rather than in a
    // failed print.
    ASSERT_TRUE(kalvera::shell::print::loop_available()) << "the test runs under a virtual display";
    Folder folder;
    kalvera::export_pdf::WebviewPdfPrinter printer(kPatient);
    const auto data = export_test::full_data();

    const fs::path list = folder.path() / "Geraeteliste.pdf";
    auto printed = kalvera_export::pdf::export_pdf(
        export_test::request(ReportKind::DeviceList, ExportFormat::Pdf, false, Locale::De), data, printer, list, {});
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_GE(page_count(list), 1);
    const auto [width, height] = page_size(list);
    // A4 is 210 x 297 mm, or 595.28 x 841.89 points at 72 to the inch. One point of tolerance
    // allows for rounding of the page size, and this order of the numbers also shows portrait.
    EXPECT_NEAR(width, 595.28, 1.0) << "A4 portrait";
    EXPECT_NEAR(height, 841.89, 1.0);
    const std::string list_text = text_of(list);
    EXPECT_NE(list_text.find("Geräteliste"), std::string::npos) << list_text.substr(0, 2000);
    // This request passes false where the one below passes true, and the serial number must then
    // appear in full.
    EXPECT_NE(list_text.find(export_test::kKeyboardSerial), std::string::npos) << "unmasked serials are printed";

    const fs::path diagnostics = folder.path() / "Diagnose.pdf";
    printed = kalvera_export::pdf::export_pdf(
        export_test::request(ReportKind::DiagnosticsReport, ExportFormat::Pdf, true, Locale::En), data, printer,
        diagnostics, {});
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_GE(page_count(diagnostics), 1);
    const std::string diag_text = text_of(diagnostics);
    // The report made with true is expected to carry text starting with "D-0".
    EXPECT_NE(diag_text.find("D-0"), std::string::npos) << diag_text.substr(0, 2000);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    // Comparing the whole listing, not just looking for the two targets, also catches a temporary
    // file left beside them.
    EXPECT_EQ(names, (std::vector<std::string>{"Diagnose.pdf", "Geraeteliste.pdf"})) << "no print sibling is left";
    EXPECT_TRUE(print_folders(fs::temp_directory_path()).empty()) << "the staged page and its folder are gone";
}

// The page tries a stylesheet, a script, an image, a frame and an object on a local file, and a
// refresh to another address. Each attempt would leave a trace: a connection to the listener, or a
// marker word in the PDF's text.
TEST(PdfPrinting, ThePageRunsNoScriptAndLoadsNothingFromOutside) {
    // A listener that counts every connection the view might make.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    // The port stays 0 from the braces, so the kernel picks a free one and getsockname reads it
    // back below. Parallel runs thus do not clash over a fixed port.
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
        // Polls with a 50 ms timeout instead of blocking in accept, so the thread sees stop soon
        // after it is set.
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
    // The file really exists and is readable, so its text missing from the PDF means that the view
    // did not load it and not that there was nothing to load.
    const fs::path secret = folder.path() / "secret.txt";
    std::ofstream(secret) << "SECRET-FILE-CONTENT";
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    // The script would write SCRIPT-RAN into the page if it ran, while VISIBLE-TEXT is plain
    // markup that must be printed.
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
    kalvera::export_pdf::WebviewPdfPrinter printer(kPatient);
    const fs::path target = folder.path() / "page.pdf";
    auto printed = kalvera_export::pdf::print_to(printer, kalvera_export::pdf::job_for(html, "page.pdf"), target, {});
    ASSERT_TRUE(printed) << printed.error().message();
    // The watcher is stopped and joined before the queue is emptied, so one thread at a time
    // accepts connections.
    stop = true;
    watcher.join();
    // A connection the view opened while it loaded waits in the listen queue
    // even when the watcher has not taken it yet: count those too.
    for (pollfd p{server, POLLIN, 0}; ::poll(&p, 1, 0) > 0; p.revents = 0) {
        // The poll above has a timeout of 0, so the loop ends as soon as the queue is empty.
        // Accepting takes a connection off the queue, and each is counted once.
        const int client = ::accept(server, nullptr, nullptr);
        if (client < 0) break;
        ++connections;
        ::close(client);
    }
    ::close(server);

    const std::string text = text_of(target);
    // Checked first because a blank PDF would pass the two checks below without showing anything.
    EXPECT_NE(text.find("VISIBLE-TEXT"), std::string::npos) << text;
    EXPECT_EQ(text.find("SCRIPT-RAN"), std::string::npos) << "no script runs";
    EXPECT_EQ(text.find("SECRET-FILE-CONTENT"), std::string::npos) << "no file outside the page is read";
    EXPECT_EQ(connections.load(), 0) << "nothing is loaded from outside";
}

// Shows that the print limit ends a print by itself, well before the 5,000 ms the caller would
// wait.
TEST(PdfPrinting, AViewThatNeverAnswersEndsWithinTheLimits) {
    Folder folder;
    // A print limit far shorter than loading and printing takes.
    kalvera::export_pdf::WebviewPdfPrinter printer({std::chrono::milliseconds(1), std::chrono::milliseconds(5000)});
    const fs::path target = folder.path() / "late.pdf";
    auto printed =
        kalvera_export::pdf::print_to(printer, kalvera_export::pdf::job_for("<p>x</p>", "late.pdf"), target, {});
    ASSERT_FALSE(printed);
    // The message names the limit that ran out: "1 ms" is the print limit and not the wait.
    EXPECT_NE(printed.error().message().find("1 ms"), std::string::npos) << printed.error().message();
    EXPECT_FALSE(fs::exists(target));
    // Nothing may be left under another name either, so the whole folder is checked and not just
    // the target.
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(PdfPrinting, ReportsCarryOnlyTheGlyphsTheyShowAndKeepTheirText) {
    Folder folder;
    kalvera::export_pdf::WebviewPdfPrinter printer(kPatient);
    // One report under one font set. most_bytes is an exclusive upper bound, least_pages a lower
    // one, and word must be found in the PDF's text.
    struct Case {
        const char* name;
        // A reference, so it has to name a string that outlives the list; kOwnFonts and kCffFonts
        // live as long as the program.
        const std::string& fonts;
        ReportKind kind;
        kalvera_export::ReportData data;
        std::uintmax_t most_bytes;
        int least_pages;
        const char* word;
    };
    // Built once and copied into two cases, so both font sets print the same events.
    const auto log = long_event_log();
    const std::vector<Case> cases = {
        {"one-page device list", kOwnFonts, ReportKind::DeviceList, export_test::full_data(), 150'000, 1,
         "Geräteliste"},
        {"long event log", kOwnFonts, ReportKind::EventLog, log, 3'000'000, 200, "USB storage device number 96"},
        // Where "Arial" and "Consolas" are CFF faces, the view would draw them
        // as Type 3 glyphs that nothing can cut down, in narrower lines.
        {"device list, the names on CFF faces", kCffFonts, ReportKind::DeviceList, export_test::full_data(), 150'000, 1,
         "Geräteliste"},
        {"event log, the names on CFF faces", kCffFonts, ReportKind::EventLog, log, 3'000'000, 200,
         "USB storage device number 96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes effect before the print starts its web process and lasts to the end of this round,
        // when the former font set returns.
        const FontSet font_set(c.fonts);
        const fs::path target = folder.path() / (std::string(c.name) + ".pdf");
        auto printed = kalvera_export::pdf::export_pdf(
            export_test::request(c.kind, ExportFormat::Pdf, false, Locale::De), c.data, printer, target, {});
        ASSERT_TRUE(printed) << printed.error().message();
        // The size bound is what shows that the fonts were cut down: whole font programs would
        // take up far more than the text.
        EXPECT_LT(fs::file_size(target), c.most_bytes);
        EXPECT_GE(page_count(target), c.least_pages);
        // For the device list the bound is exact: a second page would mean that the layout has
        // grown, which the lower bound alone would let pass.
        if (c.least_pages == 1) {
            EXPECT_EQ(page_count(target), 1) << "a one-page report";
        }
        const std::string text = text_of(target);
        EXPECT_NE(text.find(c.word), std::string::npos) << text.substr(0, 2000);
        // Every font is embedded, and each font program once only.
        const std::string fonts = run("pdffonts", target);
        // pdffonts has yes/no columns for embedded, subset and Unicode map. A " no " in any row
        // therefore fails, be it a font left out of the file, one carried whole or one without the
        // map.
        EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;
        const std::string bytes = read_bytes(target);
        std::map<std::string, std::set<std::string>> programs;  // font → the objects holding its program
        // Matches a font descriptor with a six-letter subset tag and a TrueType program, and stays
        // inside one dictionary by not crossing a ">". From "/FontName /ABCDEF+DejaVuSans ...
        // /FontFile2 12 0 R" it takes DejaVuSans and 12, dropping the tag so that two subsets of
        // one font land under one name.
        const std::regex descriptor(R"(/FontName\s*/[A-Z]{6}\+([^\s/]+)[^>]*?/FontFile2\s+(\d+)\s+0\s+R)");
        for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), descriptor); it != std::sregex_iterator();
             ++it) {
            // A set, so several descriptors that share one program object count once, while
            // separate copies give two numbers and fail below.
            programs[(*it)[1]].insert((*it)[2]);
        }
        // Without this an unexpected file layout, where the pattern matches nothing, would let the
        // loop below pass without a check.
        EXPECT_FALSE(programs.empty()) << fonts;
        for (const auto& [font, objects] : programs) EXPECT_EQ(objects.size(), 1u) << font;
        std::cout << "[ size     ] " << c.name << ": " << page_count(target) << " pages, " << fs::file_size(target)
                  << " bytes\n";
    }
}

// The web view's own file of a report, and the same cut down by compact_fonts:
// as many pages, the same text, drawn pixel for pixel alike.
void cut_down_fonts_draw_the_pages_alike() {
    // These assertions return from this helper alone; the calling test has to look for a fatal
    // failure itself.
    ASSERT_TRUE(kalvera::shell::print::loop_available());
    Folder folder;
    // The web view's own file, before anything is cut.
    auto request = export_test::request(ReportKind::DiagnosticsReport, ExportFormat::Pdf, false, Locale::De);
    // Takes the HTML and page measures from the same preparation as a real export, but calls the
    // print loop directly, so the file is seen before its fonts are cut down.
    auto job = kalvera_export::pdf::prepare(request, export_test::full_data());
    ASSERT_TRUE(job);
    auto staged = kalvera::export_pdf::StagedPage::stage(job->html);
    ASSERT_TRUE(staged) << staged.error();
    const fs::path raw = folder.path() / "raw.pdf";
    // Shared between this thread and the print loop's. The callback holds its own shared_ptr, so
    // it can still write here if the wait below has given up.
    struct Outcome {
        std::atomic<bool> done{false};
        std::atomic<bool> ok{false};
    };
    auto outcome = std::make_shared<Outcome>();
    const kalvera::shell::print::PageSetup setup{job->page_width_in, job->page_height_in, job->margin_in, true, true};
    // The print is started on the loop's thread, perhaps after this statement is done, so paths,
    // setup and outcome are captured by value.
    ASSERT_TRUE(kalvera::shell::print::post([outcome, setup, page = staged->file().string(), out = raw.string()] {
        kalvera::shell::print::start_print(kalvera::shell::print::next_print_id(), page, out, "t", setup,
                                           kPatient.print, [outcome](const kalvera::shell::print::Outcome& o) {
                                               // ok is written before done: whoever sees done as
                                               // true then reads the final result.
                                               outcome->ok = o.has_value();
                                               outcome->done = true;
                                           });
    }));
    // The wait of 270 s is longer than the 240 s given to the print, so a slow print has time to
    // report its own failure first.
    ASSERT_TRUE(eventually([&] { return outcome->done.load(); },
                           std::chrono::duration_cast<std::chrono::seconds>(kPatient.wait)));
    ASSERT_TRUE(outcome->ok.load());

    const std::string original = read_bytes(raw);
    const auto compact = kalvera::export_pdf::compact_fonts(original);
    // An empty result would mean that the file is not in a form compact_fonts can rework, and
    // there would be nothing to compare.
    ASSERT_TRUE(compact) << "the web view's file is of the plain form";
    // The cut file must be under a fifth of the original: from 1,000,000 bytes, fewer than 200,000
    // may remain.
    EXPECT_LT(compact->size() * 5, original.size()) << "the fonts were most of the file";
    const fs::path small = folder.path() / "small.pdf";
    std::ofstream(small, std::ios::binary) << *compact;
    EXPECT_EQ(page_count(small), page_count(raw));
    EXPECT_EQ(text_of(small), text_of(raw));
    // Compares presence on both sides, so a file without bookmarks passes too, as long as cutting
    // does not add or drop them.
    EXPECT_EQ(original.find("/Outlines") != std::string::npos, compact->find("/Outlines") != std::string::npos)
        << "bookmarks stay";
    // Drawn the same, pixel for pixel.
    const int pages = page_count(raw);
    ASSERT_GE(pages, 1);
    // pdftoppm writes one image per page, with the stem as prefix. At 60 dots per inch an A4 page
    // is about 496 x 702 pixels, which keeps comparing a whole report cheap.
    for (const auto& [pdf, stem] : {std::pair{raw, "raw"}, std::pair{small, "small"}}) {
        const std::string command = "pdftoppm -r 60 '" + pdf.string() + "' '" + (folder.path() / stem).string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    std::vector<std::string> raw_pages;
    std::vector<std::string> small_pages;
    for (const auto& name : names_in(folder.path())) {
        // names_in sorts the names, and both files have the same number of pages, so equal
        // positions in the two lists mean the same page. The .ppm ending leaves out raw.pdf and
        // small.pdf.
        if (name.ends_with(".ppm") && name.starts_with("raw")) raw_pages.push_back(read_bytes(folder.path() / name));
        if (name.ends_with(".ppm") && name.starts_with("small"))
            small_pages.push_back(read_bytes(folder.path() / name));
    }
    // Two empty lists would compare equal, so the number of images is tied to the page count
    // first.
    ASSERT_EQ(raw_pages.size(), static_cast<std::size_t>(pages));
    // Compared as a plain bool, because EXPECT_EQ would print the image bytes on a mismatch.
    EXPECT_TRUE(raw_pages == small_pages);
}

TEST(PdfPrinting, CutDownFontsDrawThePagesAsTheWholeFontsDid) {
    for (const auto& [name, fonts] : {std::pair{"the project's fonts", kOwnFonts}, std::pair{"CFF faces", kCffFonts}}) {
        SCOPED_TRACE(name);
        const FontSet font_set(fonts);
        cut_down_fonts_draw_the_pages_alike();
        // A failed ASSERT in the helper does not end this test, so the second font set is skipped
        // by hand.
        if (HasFatalFailure()) return;
    }
}

// Guards the cases of the other tests: if fontconfig chose other faces, the "CFF" rows would print
// with ordinary fonts and prove nothing.
TEST(PdfPrinting, TheFontSetsAreWhatTheRowsSay) {
    // The faces the print view binds the report's families to are there in both sets.
    for (const auto& fonts : {kOwnFonts, kCffFonts}) {
        SCOPED_TRACE(fonts);
        const FontSet font_set(fonts);
        for (const char* family : {"DejaVu Sans", "DejaVu Sans:bold", "DejaVu Sans Mono"}) {
            // Uses run with a font pattern in place of a path, so it is quoted the same way. The
            // answer has the form "DejaVu Sans|TrueType".
            const std::string found = run("fc-match -f '%{family[0]}|%{fontformat}'", family);
            // fc-match answers with the nearest font even when the family is missing, so the name
            // has to be compared. The style is cut off first: "DejaVu Sans:bold" is compared as
            // "DejaVu Sans".
            EXPECT_EQ(found.substr(0, found.find('|')), std::string(family).substr(0, std::string(family).find(':')));
            EXPECT_NE(found.find("TrueType"), std::string::npos) << found;
        }
    }
    // And the CFF set really puts the report's names on CFF faces.
    const FontSet cff(kCffFonts);
    for (const char* family : {"Arial", "Segoe UI", "Consolas", "Courier New"}) {
        EXPECT_NE(run("fc-match -f '%{fontformat}'", family).find("CFF"), std::string::npos)
            << family << ": the URW faces are missing (make setup installs fonts-urw-base35)";
    }
}

TEST(PdfPrinting, PrintsRunSideBySide) {
    Folder folder;
    // The limits are generous so that neither print times out: the long one is meant to end by the
    // stop request.
    kalvera::export_pdf::WebviewPdfPrinter printer(
        {std::chrono::milliseconds(120'000), std::chrono::milliseconds(150'000)});
    // A baseline and not an assumed zero, as an earlier test's view may still be closing.
    const int views_before = kalvera::shell::print::open_views();
    std::stop_source stop_long;
    std::atomic<bool> long_done{false};
    // Empty until the print returns. The thread writes it and the test reads it after join, so it
    // needs no lock.
    std::optional<std::expected<void, kalvera_export::ExportError>> long_result;
    std::thread long_print([&] {
        long_result = kalvera_export::pdf::print_to(printer, kalvera_export::pdf::job_for(long_page(), "long.pdf"),
                                                    folder.path() / "long.pdf", stop_long.get_token());
        long_done = true;
    });
    // The short print must start while the long one has its view open, or the two would not
    // overlap.
    ASSERT_TRUE(eventually([&] { return kalvera::shell::print::open_views() > views_before; }));

    // A short print while the long one runs: it does not wait for it.
    auto short_result = kalvera_export::pdf::print_to(
        printer, kalvera_export::pdf::job_for("<p>SHORT-ONE</p>", "short.pdf"), folder.path() / "short.pdf", {});
    // Read before the stop request, which would itself end the long print and hide which of the
    // two finished first.
    const bool long_still_running = !long_done.load();
    stop_long.request_stop();
    long_print.join();

    ASSERT_TRUE(short_result) << short_result.error().message();
    EXPECT_TRUE(long_still_running) << "the short print finished only after the long one";
    EXPECT_NE(text_of(folder.path() / "short.pdf").find("SHORT-ONE"), std::string::npos);
    ASSERT_TRUE(long_result.has_value());
    // If the long print was done first, the check above has already failed and its result may be a
    // success, so the error is looked at only when the stop met a running print.
    if (long_still_running) {
        ASSERT_FALSE(*long_result);
        EXPECT_EQ(long_result->error(), kalvera_export::pdf::stopped());
    }
}

// Ends a print in two ways, by the caller's stop token and by the caller's wait running out, and
// expects the same cleanup after both.
TEST(PdfPrinting, AStoppedOrLatePrintEndsItsPrintAndLeavesNoFile) {
    // limits holds the print limit and then the caller's wait. In the second case the wait of
    // 1,500 ms ends long before the print's 120,000 ms, so the print is still at work when the
    // caller gives up.
    struct Case {
        const char* name;
        kalvera::export_pdf::WebviewPdfPrinter::Limits limits;
        bool stop;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"stopped",
         {std::chrono::milliseconds(120'000), std::chrono::milliseconds(150'000)},
         true,
         "The PDF print was cancelled."},
        {"the caller's wait runs out",
         {std::chrono::milliseconds(120'000), std::chrono::milliseconds(1'500)},
         false,
         "WKWebView did not respond."},
    };
    // The expected messages are English, so the language is fixed while the cases run.
    export_test::LanguageScope english(kalvera_i18n::UiLanguage::English);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        kalvera::export_pdf::WebviewPdfPrinter printer(c.limits);
        const int views_before = kalvera::shell::print::open_views();
        std::stop_source source;
        std::optional<std::expected<void, kalvera_export::ExportError>> result;
        std::thread print([&] {
            result = kalvera_export::pdf::print_to(printer, kalvera_export::pdf::job_for(long_page(), "long.pdf"),
                                                   folder.path() / "long.pdf", source.get_token());
        });
        // Without an open view the stop could come before the print had begun, and ending a
        // running print would go untested.
        ASSERT_TRUE(eventually([&] { return kalvera::shell::print::open_views() > views_before; }));
        if (c.stop) source.request_stop();
        print.join();
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(*result);
        // Tells the two endings apart: an error of the wrong kind would otherwise pass as a failed
        // print.
        EXPECT_NE(result->error().message().find(c.says), std::string::npos) << result->error().message();
        EXPECT_TRUE(names_in(folder.path()).empty()) << "no partial file";
        // The print itself ends: its view goes, and nothing appears afterwards.
        EXPECT_TRUE(eventually([&] { return kalvera::shell::print::open_views() == views_before; }));
        // Looked at again once the view is gone, since a print that ran on after its caller
        // returned could have written its file in between.
        EXPECT_TRUE(names_in(folder.path()).empty()) << "no file appears later";
        EXPECT_TRUE(print_folders(fs::temp_directory_path()).empty()) << "the staged page and its folder are gone";
    }
}
}  // namespace

// Both environment variables are set before the tests start, so prints and helper tools inherit
// them.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Staged pages go into a folder of this run alone, so that leftovers show.
    std::string pattern = (fs::temp_directory_path() / "kalvera-print-run-XXXXXX").string();
    // temp_directory_path reads TMPDIR, so from here on the test folders and the staged pages land
    // below this folder.
    if (::mkdtemp(pattern.data()) != nullptr) ::setenv("TMPDIR", pattern.c_str(), 1);
    // The project's fonts, not the machine's, unless a case says otherwise.
    ::setenv("FONTCONFIG_FILE", kOwnFonts.c_str(), 1);
    // The status is kept because cleaning up and flushing follow. _exit does not flush the stdio
    // buffers, so fflush has to write the last test output first.
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    // The print loop's thread lives as long as the process: leave without
    // running destructors under it.
    std::fflush(nullptr);
    ::_exit(status);
}
