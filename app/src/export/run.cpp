/*
 * Turns one export request into a file on disk and reports its path, size and folder. run() first
 * checks the target and takes hold of its folder, then collects the data through gather(), writes
 * the PDF or the artifact into the held folder, and finally reads the size back from there. What
 * gather() fetches depends on the report kind, and parts that cannot be had are left out instead
 * of failing the export. Errors travel as text in the std::expected result. The one piece of
 * shared state is the stage hook, which lets other code act between the check, the hold and the
 * write.
 */
#include "kalvera/export/run.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "export/display_path.hpp"
#include "export/under_way.hpp"
#include "kalvera/state/app_state.hpp"
#include "kalvera_core/flatten.hpp"
#include "kalvera_export/exporter.hpp"
#include "kalvera_i18n/language.hpp"
#include "kalvera_i18n/text/unicode.hpp"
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

namespace {

using kalvera_platform::os::errno_text;

// ---- what each kind gathers ----

struct Needs {
    bool power = false;
    bool traffic = false;
    std::uint64_t events = 0;  // 0: none
    bool findings = false;
};

// The values follow the field order: power, traffic, events, findings. Host data and the bus
// snapshot are not listed because gather() adds them for any kind. A kind without its own case
// gets an empty Needs, so its report holds nothing beyond those two.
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

// ---- the seam between check and write ----

std::mutex& stage_hook_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Read and replace the slot only while holding stage_hook_mutex().
StageHook& stage_hook_slot() {
    static StageHook hook;
    return hook;
}

void reached(CheckStage stage, const fs::path& target) {
    // The hook is copied under the lock and called after its release. Calling it inside the lock
    // would deadlock as soon as a hook called set_stage_hook(), because std::mutex is not
    // recursive.
    StageHook hook;
    {
        std::lock_guard lock(stage_hook_mutex());
        hook = stage_hook_slot();
    }
    if (hook) hook(stage, target);
}

}  // namespace

// An empty hook switches the calls off. A hook just replaced may still run once more, since
// reached() works on its own copy.
void set_stage_hook(StageHook hook) {
    std::lock_guard lock(stage_hook_mutex());
    stage_hook_slot() = std::move(hook);
}

// ---- gathering ----

std::unordered_map<std::string, std::string> device_names(const state::AppState& state) {
    std::unordered_map<std::string, std::string> names;
    const auto snapshot = state.snapshots()->current_shared();
    // Without a snapshot the map is empty, and name_or() then shows device ids in place of names.
    if (!snapshot) return names;
    for (auto& row : kalvera_core::flatten::flatten_devices(*snapshot)) {
        // If two rows share a stable id, the later row's name wins.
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
    // Text that the UTF-8 repair leaves unchanged was valid to begin with. An absent, invalid or
    // blank value becomes the word for "unknown" in the current language.
    const bool usable = os && kalvera_i18n::text::replace_invalid_utf8(*os) == *os &&
                        !kalvera_i18n::text::trim_white_space(*os).empty();
    host.os_version = usable ? *os : std::string(kalvera_i18n::pick("unbekannt", "unknown"));
    return host;
}

// Builds the key from a dotted chain and skips pieces that are not numbers from 0 to 255. For
// example "1.+2.300.x" gives {1, 2}: the plus is stripped, 300 is out of range and x is no number.
// A missing controller id or chain, or a chain with no usable piece, gives no key.
std::optional<kalvera_platform::types::identity::PortKey> port_key(const std::optional<std::string>& controller_id,
                                                                   const std::optional<std::string>& port_chain) {
    if (!controller_id || !port_chain) return std::nullopt;
    kalvera_platform::types::identity::PortKey key;
    key.controller_id = *controller_id;
    std::string_view rest(*port_chain);
    for (;;) {
        const std::size_t dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        // std::from_chars does not accept a leading plus, so one is removed here. A second plus
        // makes the piece unusable.
        if (piece.starts_with('+')) piece.remove_prefix(1);
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // Comparing end with the end of the piece rejects trailing characters, so "3a" is skipped
        // and not read as 3.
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
    // A stored word that matches no known kind still yields an event, shown as ControllerChanged,
    // so one odd row does not cost the report its history.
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

// Builds the report by passing data through a chain of with_ calls, each consuming the old value
// and returning the new one. Each section is added on its own, so a missing source leaves the rest
// of the report intact.
ReportData gather(state::AppState& state, const ExportRequest& request, std::int64_t now_ms) {
    const char* os = std::getenv("OS");
    ReportData data =
        ReportData::fresh(host_info(state, os != nullptr ? std::optional<std::string>(os) : std::nullopt), now_ms);
    if (const auto bus = state.bus()) data = std::move(data).with_snapshot(**bus);

    const Needs needs = needs_of(request.kind);
    std::optional<std::unordered_map<std::string, std::string>> names;
    // The name map is built on first use and then shared by the traffic and event sections. A
    // power report therefore never flattens the device list.
    const auto name_map = [&]() -> const std::unordered_map<std::string, std::string>& {
        if (!names) names = device_names(state);
        return *names;
    };

    if (needs.power) {
        auto system = state.system_power();
        auto hubs = state.power_budgets();
        // Power goes in only when both the system reading and the hub budgets are there; one
        // without the other is dropped.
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
            // A device without a closed measurement window keeps its session totals but gets a
            // dash as tier and an unavailable utilisation, so the report does not pass off a
            // missing value as zero load.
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
        // Stays false when there is no database, the query fails or it returns no rows. Each of
        // these cases falls back to the events of the running session.
        bool from_storage = false;
        if (const auto& storage = state.storage()) {
            auto stored = kalvera_storage::repo::recent_connection_events(storage->reader, needs.events);
            if (stored && !stored->empty()) {
                auto counted =
                    kalvera_storage::repo::count(storage->reader, kalvera_storage::tables::Table::ConnectionEvents);
                // The total is the row count of the whole table, which can exceed the rows read:
                // 10,000 events read out of 25,000 stored give a total of 25,000. If counting
                // fails or gives a negative number, the number of rows read stands in.
                const std::uint64_t total =
                    counted && *counted >= 0 ? static_cast<std::uint64_t>(*counted) : stored->size();
                std::vector<ev::DeviceEvent> events;
                events.reserve(stored->size());
                // Walks the query result backwards, so the report lists the events in the opposite
                // order to the query.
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

// The order matters: check, hold, gather, write, measure. Gathering starts after the folder is
// held, so a refused target costs no data collection. Failure at any step returns its message, and
// remember_export() is reached only by a finished export.
std::expected<ExportOutcome, std::string> run(state::AppState& state, const ExportRequest& request,
                                              const fs::path& target, std::int64_t now_ms,
                                              kalvera_export::pdf::PdfPrinter& printer, std::stop_token stop) {
    const TargetRules rules = target_rules(state);
    // The folder as the check sees it, links resolved: the one held below.
    const fs::path checked_folder = target_key(target).parent_path();
    if (auto checked = check_target(target.native(), rules); !checked) return std::unexpected(checked.error());
    reached(CheckStage::Checked, target);
    auto folder = hold_target_folder(target, checked_folder, rules);
    if (!folder) return std::unexpected(folder.error());
    reached(CheckStage::Held, target);
    // From here on the file is addressed by the held descriptor and its bare name, so renaming the
    // folder's path does not redirect the write. The descriptor belongs to folder, which must
    // outlive into.
    const kalvera_export::OpenFolder into{folder->fd(), folder->path()};
    const std::string name = target.filename().string();

    // Bound to a name so that it lives until run() returns, on the failure paths as well.
    const auto no_part_files = leave_no_part_files(target);
    ExportRequest effective = request;
    // Masking applies if either the request or the privacy setting asks for it. A request with
    // masking off cannot override the setting.
    effective.options.mask_serials = request.options.mask_serials || state.config()->current().privacy.mask_serials;
    const ReportData data = gather(state, effective, now_ms);

    const WriteUnderWay writing(state.config()->folder(), target);
    if (effective.format == ExportFormat::Pdf) {
        // The printer receives the stop token and handles cancelling itself; the other branch has
        // to test it by hand.
        if (auto printed = kalvera_export::pdf::export_pdf_into(effective, data, printer, into, name, std::move(stop));
            !printed) {
            return std::unexpected(printed.error().message());
        }
    } else {
        auto artifact = kalvera_export::exporter(effective, data);
        if (!artifact) return std::unexpected(artifact.error().message());
        // Once the program quits no file is put in place (the print above ends
        // the same way): the answer, a failure, then says what is on disk,
        // also when the quit ends the process before this export would end.
        if (stop.stop_requested()) {
            return std::unexpected(std::string(kalvera_i18n::pick("Der Export wurde abgebrochen: Kalvera wird beendet.",
                                                                  "The export was cancelled: Kalvera is quitting.")));
        }
        if (auto written = artifact->write_into(into, name); !written) {
            return std::unexpected(written.error().message());
        }
    }

    struct stat info {};
    // Looks up the name in the held folder without following a link, so the size belongs to the
    // entry found under that name there.
    if (::fstatat(folder->fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(fmt::format("{}: {}", display(target), errno_text(errno)));
    ExportOutcome outcome;
    outcome.path = display(target);
    outcome.bytes = static_cast<std::uint64_t>(info.st_size);
    outcome.directory = display(target.parent_path());
    remember_export(target);
    return outcome;
}

}  // namespace kalvera::export_run
