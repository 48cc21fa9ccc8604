// PDF reports printed by the hidden web view, from the report data to the file
// in place: an event log of 5 700 events (about 250 pages; the aim is under
// 10 s and 3 MB) and a one-page device list (the aim: under 150 KB). Prints
// the time of one whole export, the page count and the file's size.
// Needs a display: without one it runs itself again under xvfb-run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "fixture.hpp"
#include "kalvera/export/pdf_printer.hpp"
#include "kalvera/shell/print.hpp"
#include "kalvera_export/pdf.hpp"

namespace {

namespace fs = std::filesystem;
namespace ev = kalvera_platform::events;

// Prints two reports of very different length through the same export call and measures each from
// start to finished file. Both benchmarks prepare their data once, export to one temporary path in
// every iteration, then read page count and size from the last file and delete it. They depend on
// main having found or started a display; if the print loop isn't available, they end with an
// error instead of a time. main also ends the process itself, after flushing the results.
constexpr int kEvents = 5'700;  // about 250 pages

kalvera_export::ReportData event_data() {
    auto data = export_test::full_data();
    std::vector<ev::DeviceEvent> events;
    events.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        ev::DeviceEvent e;
        // One event per minute in rising order, from 5,700 minutes before the report time to one
        // minute before it.
        e.timestamp_utc_ms = export_test::kGeneratedAtMs - static_cast<std::int64_t>(kEvents - i) * 60'000;
        e.kind = i % 2 == 0 ? ev::DeviceEventKind::DeviceConnected : ev::DeviceEventKind::DeviceDisconnected;
        // 97 devices take turns. As 97 is odd, each one's events alternate: device 0 connects at i
        // = 0 and disconnects at i = 97.
        e.stable_id = fmt::format("{:016x}", 0x9f8e7d6c5b4a0000ULL + static_cast<unsigned>(i % 97));
        e.display_name = fmt::format("USB storage device number {} on the docking station's rear hub", i % 97);
        e.port_key = kalvera_platform::types::identity::PortKey{"C1", {1, static_cast<std::uint8_t>(i % 7 + 1)}};
        events.push_back(std::move(e));
    }
    return std::move(data).with_events(std::move(events), kEvents);
}

// Runs the pdfinfo tool and picks the number after "Pages:" from its output. The result is -1 if
// the tool is missing or can't read the file, since no such line turns up then.
int page_count(const fs::path& pdf) {
    const std::string command = "pdfinfo '" + pdf.string() + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[1024];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    std::smatch match;
    return std::regex_search(out, match, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(match[1]) : -1;
}

void BM_EventLogPdf(benchmark::State& state) {
    if (!kalvera::shell::print::loop_available()) {
        state.SkipWithError("no display to print on");
        return;
    }
    const auto data = event_data();
    auto request = export_test::request(kalvera_export::ReportKind::EventLog, kalvera_export::ExportFormat::Pdf, false,
                                        kalvera_export::Locale::En);
    // The process id keeps two runs at the same time from writing to one file.
    const fs::path target = fs::temp_directory_path() / fmt::format("kalvera-bench-{}.pdf", ::getpid());
    kalvera::export_pdf::WebviewPdfPrinter printer;
    for (auto _ : state) {
        // A default stop_token has no stop source behind it, so the export can't be cancelled.
        auto printed = kalvera_export::pdf::export_pdf(request, data, printer, target, std::stop_token{});
        if (!printed) {
            state.SkipWithError(printed.error().message().c_str());
            break;
        }
    }
    const int pages = page_count(target);
    state.counters["pages"] = pages;
    std::error_code ec;
    state.counters["MB"] = static_cast<double>(fs::file_size(target, ec)) / 1e6;
    fs::remove(target, ec);
}
// Real time is used because work on the print loop's thread wouldn't show in this thread's CPU
// time. The count is fixed at two, so the library doesn't search for one with such long
// iterations.
BENCHMARK(BM_EventLogPdf)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

// A one-page device list: the time and the file's size (the aim: under 150 KB).
void BM_OnePagePdf(benchmark::State& state) {
    if (!kalvera::shell::print::loop_available()) {
        state.SkipWithError("no display to print on");
        return;
    }
    const auto data = export_test::full_data();
    auto request = export_test::request(kalvera_export::ReportKind::DeviceList, kalvera_export::ExportFormat::Pdf,
                                        false, kalvera_export::Locale::En);
    // Named apart from the event log's file, as both benchmarks run under the same process id.
    const fs::path target = fs::temp_directory_path() / fmt::format("kalvera-bench-one-{}.pdf", ::getpid());
    kalvera::export_pdf::WebviewPdfPrinter printer;
    for (auto _ : state) {
        auto printed = kalvera_export::pdf::export_pdf(request, data, printer, target, std::stop_token{});
        if (!printed) {
            state.SkipWithError(printed.error().message().c_str());
            break;
        }
    }
    state.counters["pages"] = page_count(target);
    std::error_code ec;
    state.counters["KB"] = static_cast<double>(fs::file_size(target, ec)) / 1e3;
    fs::remove(target, ec);
}
BENCHMARK(BM_OnePagePdf)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. The variable set before the exec marks the second start: if
    // that one has no display either, it goes on to the benchmarks instead of starting itself
    // again and again.
    if ((display == nullptr || *display == '\0') && std::getenv("KALVERA_BENCH_XVFB") == nullptr &&
        ::access("/usr/bin/xvfb-run", X_OK) == 0) {
        ::setenv("KALVERA_BENCH_XVFB", "1", 1);
        std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), argv[0]};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        // execv needs the null at the end of the list. It returns only on failure, and the
        // benchmarks then run in this process and report the missing display.
        args.push_back(nullptr);
        ::execv("/usr/bin/xvfb-run", args.data());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // _exit doesn't flush stdio buffers, so results still held there would be lost without this.
    std::fflush(nullptr);
    // The print loop's thread lives as long as the process.
    ::_exit(0);
}
