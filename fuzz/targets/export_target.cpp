// Fuzz target: the check of an export target the page sends
// (`export_run::check_target`), compiled in from the application's sources,
// against a small tree in a scratch folder in memory: an output folder with a
// file, a folder and links in it, and a private folder of the program with the
// manual's PDF as its one allowed file. The scratch folder carries the
// process id in its name and goes when the process exits; one that a process
// ended by a signal left is removed by the next run.
//
// The first byte picks where the path starts (the output folder, the private
// folder, a link to it, the root, nothing); the rest is appended as it is.
// Held to, stated independently of the check: an accepted target has no
// control character, is absolute, lies in a folder that exists, names a
// regular file or nothing yet, and resolves outside the private folder unless
// it is the allowed file; a refusal is one sentence of valid UTF-8 without a
// control character (a NUL or a line break never reaches a log or the page).

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "kalvera/export/target_check.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"

namespace {

namespace fs = std::filesystem;
namespace er = kalvera::export_run;

constexpr std::string_view kScratchPrefix = "kalvera-fuzz-target-";
const fs::path kScratchBase = "/dev/shm";

// Removes the scratch folders of runs whose process is gone.
void sweep_leftovers() {
    std::error_code ec;
    for (fs::directory_iterator it(kScratchBase, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(kScratchPrefix)) continue;
        const std::string rest = name.substr(kScratchPrefix.size());
        const auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0) continue;
        long pid = 0;
        try {
            pid = std::stol(rest.substr(0, dash));
        } catch (const std::exception&) {
            continue;
        }
        if (pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

struct Tree {
    fs::path root;
    fs::path out;
    fs::path own;  // the program's private folder
    fs::path manual;

    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    ~Tree() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    Tree() {
        sweep_leftovers();
        std::string pattern =
            (kScratchBase / (std::string(kScratchPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root = fs::canonical(pattern);
        out = root / "out";
        own = root / "own";
        manual = own / "Kalvera Handbuch.pdf";
        fs::create_directories(out / "folder.csv");
        fs::create_directories(own / "sub");
        std::ofstream(out / "existing.csv") << "old";
        std::ofstream(own / "kalvera.db") << "db";
        fs::create_symlink(out / "existing.csv", out / "link.csv");
        fs::create_directory_symlink(own, out / "into-own");
        fs::create_symlink(own / "kalvera.db", out / "to-db.csv");
    }
};

const Tree& tree() {
    static const Tree t;
    return t;
}

bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (control_byte(c)) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

bool within(const fs::path& path, const fs::path& folder) {
    const std::string p = path.lexically_normal().string();
    const std::string f = folder.lexically_normal().string();
    return p == f || p.starts_with(f + "/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Tree& t = tree();
    const std::array<std::string, 6> starts = {
        (t.out / "").string(),  (t.own / "").string(), (t.out / "into-own" / "").string(), "/", "",
        (t.out / "..").string()};
    const std::string target =
        starts[data[0] % starts.size()] + std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    kalvera_i18n::set_language(data[0] & 0x80 ? kalvera_i18n::UiLanguage::English : kalvera_i18n::UiLanguage::German);

    er::TargetRules rules;
    rules.private_folders = {t.own};
    rules.allowed = t.manual;
    const auto checked = er::check_target(target, rules);
    if (checked) {
        const fs::path path(target);
        FUZZ_REQUIRE(!has_control(target));
        FUZZ_REQUIRE(path.is_absolute());
        struct stat folder {};
        FUZZ_REQUIRE(::stat(path.parent_path().c_str(), &folder) == 0 && S_ISDIR(folder.st_mode));
        struct stat file {};
        FUZZ_REQUIRE(::lstat(path.c_str(), &file) != 0 || S_ISREG(file.st_mode));
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(path.parent_path(), ec) / path.filename();
        FUZZ_REQUIRE(!within(real, t.own) || real == t.manual);
    } else {
        const std::string& sentence = checked.error();
        FUZZ_REQUIRE(!sentence.empty());
        FUZZ_REQUIRE(kalvera_i18n::text::is_valid_utf8(sentence));
        for (const char c : sentence) FUZZ_REQUIRE(!control_byte(static_cast<unsigned char>(c)));
    }
    return 0;
}
