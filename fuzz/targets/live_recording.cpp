// Fuzz target: the live Linux source from end to end over a recorded device
// tree. The input is a recording (the line form of sysfs folders, attributes,
// binary attributes and links); it is written into a scratch folder in memory
// (write_recording) and the bus is read from there as on a live machine
// (the sysfs registry, the kernel's descriptor copies, the enumerator's
// snapshot). That reaches every reader of the kernel's attribute files with
// whatever contents a file can have.
//
// The writer answers or names the line it refused; the folder it writes stays
// below the scratch root; a scan answers with a snapshot or an error with its
// text, and two scans of the same unchanged tree give the same snapshot.

#include <unistd.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kalvera_macos/enumerator/mac_device_enumerator.hpp"
#include "kalvera_macos/live_backend.hpp"
#include "kalvera_macos/registry/sysfs_recording.hpp"
#include "kalvera_platform/clock.hpp"
#include "kalvera_platform/json/write.hpp"

namespace {

namespace fs = std::filesystem;

// A scratch folder of this process, in memory where the machine has /dev/shm.
const fs::path& scratch() {
    static const fs::path base = [] {
        std::error_code ec;
        const fs::path shm = "/dev/shm";
        const fs::path parent = fs::is_directory(shm, ec) ? shm : fs::temp_directory_path();
        return parent / fmt::format("kalvera-fuzz-live-{}", ::getpid());
    }();
    return base;
}

// Removes the scratch folder when an input is done: libFuzzer ends the process
// without running destructors, so nothing is left behind at the end either.
struct RemoveScratch {
    RemoveScratch() = default;
    RemoveScratch(const RemoveScratch&) = delete;
    RemoveScratch& operator=(const RemoveScratch&) = delete;
    ~RemoveScratch() {
        std::error_code ec;
        fs::remove_all(scratch(), ec);
    }
};

std::size_t lines_of(std::string_view text) {
    std::size_t n = 1;
    for (const char c : text) n += c == '\n';
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view recording = fuzz::as_text(data, size);
    const fs::path root = scratch() / "root";
    // The scratch folder holds the root and a sibling that nothing may reach.
    const fs::path sibling = scratch() / "outside";
    const RemoveScratch done;
    std::error_code ec;
    fs::remove_all(scratch(), ec);
    fs::create_directories(sibling, ec);
    FUZZ_REQUIRE(!ec);

    const auto written = kalvera_macos::registry::write_recording(recording, root);
    if (!written) {
        // "line <n>: <why>" with n one of the recording's lines.
        const std::string& error = written.error();
        FUZZ_REQUIRE(error.starts_with("line "));
        const auto colon = error.find(": ");
        FUZZ_REQUIRE(colon != std::string::npos && colon + 2 < error.size());
        const auto number = std::stoull(error.substr(5, colon - 5));
        FUZZ_REQUIRE(number <= lines_of(recording));
    }
    FUZZ_REQUIRE(fs::is_empty(sibling, ec) && !ec);
    for (const auto& entry : fs::directory_iterator(scratch(), ec))
        FUZZ_REQUIRE(entry.path() == root || entry.path() == sibling);

    // The bus as the live source reads it, twice.
    kalvera_platform::ManualClock clock(1'717'171'717'171);
    const auto scan = [&] {
        kalvera_macos::enumerator::MacDeviceEnumerator enumerator(kalvera_macos::live_backend(root), clock);
        return enumerator.snapshot();
    };
    const auto first = scan();
    if (!first) {
        FUZZ_REQUIRE(!first.error().message().empty());
        return 0;
    }
    const auto second = scan();
    FUZZ_REQUIRE(second.has_value());
    const std::string text = kalvera_platform::json::to_compact(*first);
    FUZZ_REQUIRE_EQ_TEXT(kalvera_platform::json::to_compact(*second), text);
    // Whatever bytes the attribute files held, the page receives valid JSON.
    if (!nlohmann::json::accept(text)) std::fprintf(stderr, "%s\n", text.c_str());
    FUZZ_REQUIRE(nlohmann::json::accept(text));
    return 0;
}
