#include "kalvera/export/run.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "bridge/runtime_file.hpp"
#include "commands/open_files.hpp"
#include "export/display_path.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_export/exporter.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
#include "kalvera_platform/files/atomic_write.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/text_sink.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/os.hpp"
#include "kalvera_storage/repo.hpp"
#include "kalvera_storage/repo/queries.hpp"

namespace kalvera::export_run {

namespace fs = std::filesystem;
namespace ev = kalvera_platform::events;
using kalvera_export::ExportFormat;
using kalvera_export::ExportRequest;
using kalvera_export::ReportData;
using kalvera_export::ReportKind;

constexpr kalvera_platform::logging::Logger kLog{"kalvera::export"};

namespace {

using kalvera_platform::os::errno_text;

bool backend_unavailable(const state::AppState& state) {
    return std::holds_alternative<state::UnavailableBackend>(state.backend());
}

// ---- what each kind gathers ----

struct Needs {
    bool power = false;
    bool traffic = false;
    std::uint64_t events = 0;  // 0: none
    bool findings = false;
};

Needs needs_of(ReportKind kind) {
    switch (kind) {
        case ReportKind::SystemSnapshot:
            return {true, true, 100, true};
        case ReportKind::PowerReport:
            return {true, false, 0, false};
        case ReportKind::TrafficReport:
            return {false, true, 0, false};
        case ReportKind::EventLog:
            return {false, false, 10'000, false};
        case ReportKind::DiagnosticsReport:
            return {false, false, 0, true};
        default:
            return {};
    }
}

std::string name_or(const std::unordered_map<std::string, std::string>& names, const std::string& id) {
    const auto it = names.find(id);
    return it == names.end() ? id : it->second;
}

// ---- the list of this session's exports ----

struct Remembered {
    std::mutex mutex;
    std::vector<fs::path> paths;
};

Remembered& remembered() {
    static Remembered list;
    return list;
}

// ---- starting programs ----

std::mutex& launcher_mutex() {
    static std::mutex mutex;
    return mutex;
}

Launcher& launcher_slot() {
    static Launcher launcher;
    return launcher;
}

// Runs `program` with `args` and waits, a few seconds at most, for how it
// ends: a failed open is told to the user.
std::expected<void, std::string> run_opener(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return kalvera_platform::os::run_detached(argv, kalvera::commands::files::kOpenerWait);
}

// Asks the desktop's file manager to show the file; without one, opens its folder.
std::expected<void, std::string> show_items(const ShellCommand& command) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus != nullptr) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& uri : command.args) g_variant_builder_add(&uris, "s", uri.c_str());
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
        g_object_unref(bus);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return {};
        }
    }
    std::string reason = error != nullptr ? error->message : "";
    g_clear_error(&error);
    // No file manager on the bus: its folder in the default application.
    std::vector<std::string> folders;
    for (const auto& uri : command.args) {
        gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
        if (file == nullptr) continue;
        folders.push_back(fs::path(file).parent_path().string());
        g_free(file);
    }
    if (folders.empty()) return std::unexpected(reason);
    return run_opener(std::string(kalvera_platform::os::kDesktopOpener), folders);
}

std::expected<void, std::string> launch(const ShellCommand& command) {
    {
        std::lock_guard lock(launcher_mutex());
        if (launcher_slot()) return launcher_slot()(command);
    }
    if (!command.open) return show_items(command);
    return run_opener(command.program, command.args);
}

// ---- one write at a time per target ----

// Exports to one target (a scheduled and a manual run of the same kind in the
// same minute share a file name) take turns, from the write to the measuring
// of the file: each answer describes the file it put in place.
class TargetLocks {
public:
    class Held {
    public:
        Held(TargetLocks& owner, std::string key, std::shared_ptr<std::mutex> mutex)
            : owner_(owner), key_(std::move(key)), mutex_(std::move(mutex)), lock_(*mutex_) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() {
            lock_.unlock();
            owner_.release(key_, mutex_);
        }

    private:
        TargetLocks& owner_;
        std::string key_;
        std::shared_ptr<std::mutex> mutex_;
        std::unique_lock<std::mutex> lock_;
    };

    std::unique_ptr<Held> hold(const std::string& key) {
        std::shared_ptr<std::mutex> mutex;
        {
            std::lock_guard lock(mutex_);
            auto& slot = locks_[key];
            if (!slot) slot = std::make_shared<std::mutex>();
            mutex = slot;
        }
        return std::make_unique<Held>(*this, key, std::move(mutex));
    }

private:
    void release(const std::string& key, std::shared_ptr<std::mutex>& mutex) {
        std::lock_guard lock(mutex_);
        const auto found = locks_.find(key);
        mutex.reset();
        // Only the map holds it now: nobody waits for this target.
        if (found != locks_.end() && found->second.use_count() == 1) locks_.erase(found);
    }

    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks_;
};

TargetLocks& target_locks() {
    static TargetLocks locks;
    return locks;
}

// ---- exports under way, for the clean-up after a killed run ----

constexpr const char* kUnderWayFile = "exports-under-way";

// The targets being written now; kept on disk (NUL-separated) in the
// application's folder, so that the next start can remove what a killed run left.
class UnderWay {
public:
    void add(const fs::path& folder, const fs::path& target) {
        std::lock_guard lock(mutex_);
        targets_.push_back(target.native());
        store(folder);
    }
    void remove(const fs::path& folder, const fs::path& target) {
        std::lock_guard lock(mutex_);
        const auto found = std::find(targets_.begin(), targets_.end(), target.native());
        if (found != targets_.end()) targets_.erase(found);
        store(folder);
    }

private:
    void store(const fs::path& folder) {
        std::string text;
        for (const auto& t : targets_) {
            text += t;
            text.push_back('\0');
        }
        if (folder.empty()) return;
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        [[maybe_unused]] auto written = kalvera_platform::files::replace_file_atomically(
            folder / kUnderWayFile, text, {.mode = 0600, .exact_mode = true, .temporary_name = {}});
    }

    std::mutex mutex_;
    std::vector<std::string> targets_;
};

UnderWay& under_way() {
    static UnderWay list;
    return list;
}

class UnderWayEntry {
public:
    UnderWayEntry(fs::path folder, fs::path target) : folder_(std::move(folder)), target_(std::move(target)) {
        under_way().add(folder_, target_);
    }
    UnderWayEntry(const UnderWayEntry&) = delete;
    UnderWayEntry& operator=(const UnderWayEntry&) = delete;
    ~UnderWayEntry() { under_way().remove(folder_, target_); }

private:
    fs::path folder_;
    fs::path target_;
};

// A part-file of ours beside `target`: "<name>.kalvera-part", or
// "<name>.<six letters or digits>.kalvera-part" (the PDF path's).
bool part_file_of(const std::string& name, const std::string& target_name) {
    constexpr std::string_view suffix = ".kalvera-part";
    if (!name.starts_with(target_name) || !name.ends_with(suffix)) return false;
    const std::string_view middle =
        std::string_view(name).substr(target_name.size(), name.size() - target_name.size() - suffix.size());
    if (middle.empty()) return true;
    if (middle.size() != 7 || middle.front() != '.') return false;
    return std::all_of(middle.begin() + 1, middle.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

// ---- gathering ----

std::unordered_map<std::string, std::string> device_names(const state::AppState& state) {
    std::unordered_map<std::string, std::string> names;
    if (backend_unavailable(state)) return names;
    const auto snapshot = state.snapshots()->current_shared();
    if (!snapshot) return names;
    for (auto& row : kalvera_core::flatten::flatten_devices(*snapshot)) {
        names.insert_or_assign(row.device.stable_id, std::move(row.display_name));
    }
    return names;
}

kalvera_export::HostInfo host_info(const state::AppState& state, const std::optional<std::string>& os) {
    const auto info = state.app_info();
    kalvera_export::HostInfo host;
    host.app_version = info.version;
    host.channel = info.channel;
    host.mock_backend = info.mock_backend;
    host.fixture = info.fixture;
    const bool usable = os && kalvera_i18n::text::replace_invalid_utf8(*os) == *os &&
                        !kalvera_i18n::text::trim_white_space(*os).empty();
    host.os_version = usable ? *os : std::string(kalvera_i18n::pick("unbekannt", "unknown"));
    return host;
}

std::optional<kalvera_platform::types::identity::PortKey> port_key(const std::optional<std::string>& controller_id,
                                                                   const std::optional<std::string>& port_chain) {
    if (!controller_id || !port_chain) return std::nullopt;
    kalvera_platform::types::identity::PortKey key;
    key.controller_id = *controller_id;
    std::string_view rest(*port_chain);
    for (;;) {
        const std::size_t dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        if (piece.starts_with('+')) piece.remove_prefix(1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (!piece.empty() && ec == std::errc() && end == piece.data() + piece.size() && value <= 255) {
            key.port_chain.push_back(static_cast<std::uint8_t>(value));
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    if (key.port_chain.empty()) return std::nullopt;
    return key;
}

ev::DeviceEvent event_of(const kalvera_storage::rows::ConnectionEventRow& row,
                         const std::unordered_map<std::string, std::string>& names) {
    ev::DeviceEvent event;
    event.id = 0;
    event.timestamp_utc_ms = row.ts_ms;
    event.kind = kalvera_platform::json::from_json_word<ev::DeviceEventKind>(row.kind).value_or(
        ev::DeviceEventKind::ControllerChanged);
    event.stable_id = row.device_id;
    if (row.device_id) {
        event.display_name = name_or(names, *row.device_id);
    } else {
        event.display_name = std::string(kalvera_i18n::pick("unbekanntes Gerät", "unknown device"));
    }
    event.port_key = port_key(row.controller_id, row.port_chain);
    event.detail = ev::NoDetail{};
    return event;
}

ReportData gather(state::AppState& state, const ExportRequest& request, std::int64_t now_ms) {
    const char* os = std::getenv("OS");
    ReportData data =
        ReportData::fresh(host_info(state, os != nullptr ? std::optional<std::string>(os) : std::nullopt), now_ms);
    if (!backend_unavailable(state)) data = std::move(data).with_snapshot(state.snapshots()->current());

    const Needs needs = needs_of(request.kind);
    std::optional<std::unordered_map<std::string, std::string>> names;
    const auto name_map = [&]() -> const std::unordered_map<std::string, std::string>& {
        if (!names) names = device_names(state);
        return *names;
    };

    if (needs.power) {
        auto system = state.system_power();
        auto hubs = state.power_budgets();
        if (system && hubs) data = std::move(data).with_power(std::move(*system), std::move(*hubs));
    }
    if (needs.traffic) {
        const auto overview = state.traffic_overview();
        std::vector<kalvera_export::TrafficReportRow> rows;
        rows.reserve(overview.rows.size());
        for (const auto& row : overview.rows) {
            kalvera_export::TrafficReportRow out;
            out.device_id = row.device_id;
            out.display_name = name_or(name_map(), row.device_id);
            out.explanation = row.explanation;
            out.session_rx_bytes = row.session_rx_bytes;
            out.session_tx_bytes = row.session_tx_bytes;
            if (row.latest) {
                out.tier = std::string(kalvera_platform::json::enumerator_name(row.latest->tier));
                out.last_bytes_per_s = row.latest->rx_bytes + row.latest->tx_bytes;
                out.utilization_pct = row.latest->utilization_pct;
            } else {
                out.tier = "\u2014";
                out.utilization_pct = kalvera_platform::quality::Qualified<float>::unavailable(
                    kalvera_platform::quality::DataSource::Computed, "no_measurement_window_closed_yet");
            }
            rows.push_back(std::move(out));
        }
        std::vector<kalvera_export::TopTalkerRow> talkers;
        talkers.reserve(overview.top_talkers.size());
        for (const auto& talker : overview.top_talkers) {
            talkers.push_back(kalvera_export::TopTalkerRow{talker.device_id, name_or(name_map(), talker.device_id),
                                                           talker.bytes_per_s, talker.rx_bytes_per_s,
                                                           talker.tx_bytes_per_s});
        }
        data = std::move(data).with_traffic(std::move(rows), std::move(talkers));
    }
    if (needs.events > 0) {
        bool from_storage = false;
        if (const auto& storage = state.storage()) {
            auto stored = kalvera_storage::repo::recent_connection_events(storage->reader, needs.events);
            if (stored && !stored->empty()) {
                auto counted =
                    kalvera_storage::repo::count(storage->reader, kalvera_storage::tables::Table::ConnectionEvents);
                const std::uint64_t total =
                    counted && *counted >= 0 ? static_cast<std::uint64_t>(*counted) : stored->size();
                std::vector<ev::DeviceEvent> events;
                events.reserve(stored->size());
                for (auto it = stored->rbegin(); it != stored->rend(); ++it)
                    events.push_back(event_of(*it, name_map()));
                data = std::move(data).with_events(std::move(events), total);
                data.event_source = kalvera_export::EventSource::Storage;
                from_storage = true;
            }
        }
        if (!from_storage) {
            auto [events, total] = state.session_events();
            data = std::move(data).with_events(std::move(events), total);
            data.event_source = kalvera_export::EventSource::Session;
        }
    }
    if (needs.findings) data = std::move(data).with_findings(state.diagnostics()->view(now_ms).findings);
    return data;
}

std::expected<ExportOutcome, std::string> run(state::AppState& state, const ExportRequest& request,
                                              const fs::path& target, std::int64_t now_ms,
                                              kalvera_export::pdf::PdfPrinter& printer, std::stop_token stop) {
    const auto no_part_files = leave_no_part_files(target);
    ExportRequest effective = request;
    effective.options.mask_serials = request.options.mask_serials || state.config()->current().privacy.mask_serials;
    const ReportData data = gather(state, effective, now_ms);

    const auto held = target_locks().hold(target_key(target).string());
    const UnderWayEntry entry(state.config()->folder(), target);
    if (effective.format == ExportFormat::Pdf) {
        if (auto printed = kalvera_export::pdf::export_pdf(effective, data, printer, target, std::move(stop));
            !printed) {
            return std::unexpected(printed.error().message());
        }
    } else {
        auto artifact = kalvera_export::exporter(effective, data);
        if (!artifact) return std::unexpected(artifact.error().message());
        if (auto written = artifact->write_to(target); !written) return std::unexpected(written.error().message());
    }

    struct stat info {};
    if (::stat(target.c_str(), &info) != 0)
        return std::unexpected(fmt::format("{}: {}", display(target), errno_text(errno)));
    ExportOutcome outcome;
    outcome.path = display(target);
    outcome.bytes = static_cast<std::uint64_t>(info.st_size);
    outcome.directory = display(target.parent_path());
    remember_export(target);
    return outcome;
}

// ---- this session's exports ----

void remember_export(const fs::path& path) {
    auto& list = remembered();
    std::lock_guard lock(list.mutex);
    std::erase_if(list.paths, [&](const fs::path& p) { return same_path(p, path); });
    list.paths.push_back(path);
    while (list.paths.size() > kRememberedExports) list.paths.erase(list.paths.begin());
}

bool exported_this_session(const fs::path& path) {
    auto& list = remembered();
    std::lock_guard lock(list.mutex);
    return std::any_of(list.paths.begin(), list.paths.end(), [&](const fs::path& p) { return same_path(p, path); });
}

void forget_exports() {
    auto& list = remembered();
    std::lock_guard lock(list.mutex);
    list.paths.clear();
}

// ---- targets ----

namespace {

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs text: "$HOME/…" or an
// absolute path in double quotes; none when the line is missing or unusable.
std::optional<fs::path> documents_entry(const std::string& text, const fs::path& home) {
    std::istringstream lines(text);
    std::string line;
    std::optional<fs::path> found;
    while (std::getline(lines, line)) {
        std::string_view rest(line);
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        if (!rest.starts_with("XDG_DOCUMENTS_DIR=")) continue;
        rest.remove_prefix(std::string_view("XDG_DOCUMENTS_DIR=").size());
        if (rest.size() < 2 || rest.front() != '"') continue;
        const auto close = rest.find('"', 1);
        if (close == std::string_view::npos) continue;
        std::string_view value = rest.substr(1, close - 1);
        if (value.starts_with("$HOME")) {
            value.remove_prefix(5);
            if (!value.empty() && value.front() != '/') continue;
            while (value.starts_with('/')) value.remove_prefix(1);
            found = value.empty() ? home : home / fs::path(value);
        } else if (value.starts_with('/')) {
            found = fs::path(value);
        }
    }
    return found;
}

}  // namespace

std::optional<fs::path> documents_folder(const config::FolderSources& sources) {
    std::optional<std::string> home = sources.env ? sources.env("HOME") : std::nullopt;
    if ((!home || home->empty()) && sources.account_home) home = sources.account_home();
    if (!home || home->empty()) return std::nullopt;
    const fs::path home_folder(*home);
    if (const auto base = config::user_config_home(sources)) {
        std::ifstream in(*base / "user-dirs.dirs");
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            if (auto entry = documents_entry(text.str(), home_folder)) return entry;
        }
    }
    return home_folder / "Documents";
}

fs::path default_target(const ExportRequest& request, std::int64_t now_ms, const config::FolderSources& sources) {
    const auto documents = documents_folder(sources);
    std::error_code ec;
    const bool usable = documents && fs::is_directory(*documents, ec);
    return (usable ? *documents : sources.temp_directory) / request.file_name(now_ms);
}

runtime::AbandonAction leave_no_part_files(const fs::path& target) {
    return runtime::AbandonAction([target] {
        const std::string name = target.filename().string();
        std::error_code ec;
        for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            if (entry.starts_with(name + ".") && entry.ends_with(".kalvera-part")) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    });
}

fs::path manual_pdf_path(const config::FolderSources& sources) {
    const auto data = config::data_directory(sources);
    return (data ? *data : sources.temp_directory) / "Kalvera Handbuch.pdf";
}

TargetRules target_rules(const state::AppState& state, const config::FolderSources& sources) {
    TargetRules rules;
    rules.private_folders.push_back(state.config()->folder());
    if (const auto data = config::data_directory(sources)) rules.private_folders.push_back(*data);
    if (const auto& storage = state.storage()) rules.private_folders.push_back(fs::path(storage->path).parent_path());
    // The loopback bridge's runtime file (port and token) lies here.
    rules.private_folders.push_back(bridge::runtime_directory(sources));
    rules.allowed = manual_pdf_path(sources);
    return rules;
}

void remove_stale_parts(const fs::path& folder) {
    const fs::path list = folder / kUnderWayFile;
    const int fd = ::open(list.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    std::string text;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
        std::array<char, 4096> chunk{};
        ssize_t n = 0;
        while ((n = ::read(fd, chunk.data(), chunk.size())) > 0 && text.size() < (std::size_t{1} << 20)) {
            text.append(chunk.data(), static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) break;
        const fs::path target(text.substr(start, end - start));
        start = end + 1;
        if (!target.is_absolute() || !target.has_filename()) continue;
        const std::string name = target.filename().string();
        std::error_code ec;
        for (fs::directory_iterator it(target.parent_path(), ec), done; !ec && it != done; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            struct stat part {};
            if (!part_file_of(entry, name) || ::lstat(it->path().c_str(), &part) != 0 || !S_ISREG(part.st_mode) ||
                part.st_uid != ::geteuid()) {
                continue;
            }
            if (::unlink(it->path().c_str()) == 0) {
                kLog.info("Zwischendatei eines abgebrochenen Exports entfernt", {{"path", display(it->path())}});
            }
        }
    }
    ::unlink(list.c_str());
}

// ---- the file manager ----

ShellCommand shell_command(bool open, const fs::path& path) {
    if (open) return ShellCommand{true, std::string(kalvera_platform::os::kDesktopOpener), {path.string()}};
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    return ShellCommand{false, "org.freedesktop.FileManager1.ShowItems", {text}};
}

void set_launcher(Launcher launcher) {
    std::lock_guard lock(launcher_mutex());
    launcher_slot() = std::move(launcher);
}

std::expected<void, std::string> spawn_shell(bool open, const fs::path& path) {
    fs::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ec;
        absolute = fs::absolute(path, ec);
        if (ec) return std::unexpected(ec.message());
    }
    return launch(shell_command(open, absolute));
}

namespace {

std::expected<void, std::string> show_or_open(const fs::path& path, bool open) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::unexpected(kalvera_i18n::is_english() ? fmt::format("{} does not exist", display(path))
                                                          : fmt::format("{} gibt es nicht", display(path)));
    }
    auto started = spawn_shell(open, path);
    if (started) return {};
    if (open) {
        return std::unexpected(kalvera_i18n::is_english()
                                   ? fmt::format("The file could not be opened: {}", started.error())
                                   : fmt::format("Datei nicht zu öffnen: {}", started.error()));
    }
    return std::unexpected(kalvera_i18n::is_english()
                               ? fmt::format("The folder could not be opened: {}", started.error())
                               : fmt::format("Ordner nicht zu öffnen: {}", started.error()));
}

}  // namespace

std::expected<void, std::string> reveal(const fs::path& path) { return show_or_open(path, false); }

std::expected<void, std::string> open_with_shell(const fs::path& path) { return show_or_open(path, true); }

std::expected<void, std::string> reveal_export(const fs::path& path) {
    if (!exported_this_session(path)) {
        return std::unexpected(std::string(
            kalvera_i18n::pick("Angezeigt werden nur Dateien, die Kalvera in dieser Sitzung exportiert hat.",
                               "Only files that Kalvera exported in this session can be shown.")));
    }
    return reveal(path);
}

}  // namespace kalvera::export_run
