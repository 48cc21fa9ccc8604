/*
 * Keeps the database small: condenses samples, removes old rows and hands free pages back to the
 * file system. maintain() runs its steps in a fixed order and only logs failures, so one failed
 * step does not stop those after it. With a size cap it passes the outcome to report_size_cap,
 * which writes a notice to the event log. WriterState carries the last notice from run to run so
 * that the same one is not written twice.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>

#include "cached.hpp"
#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/rollup.hpp"
#include "kalvera_storage/writer/storage_writer.hpp"
#include "log.hpp"

namespace kalvera_storage::writer {

namespace {

constexpr std::int64_t mebibyte = 1'048'576;

}  // namespace

// Shrinks the file after rows were deleted, stopping at the first step that fails. The caller gets
// no error, only the log does: the deletion itself is already done. Must run outside a write
// transaction, because SQLite refuses a checkpoint on a connection that has one open.
void compact(db::Connection& conn) {
    auto fail = [](const StorageError& error) {
        kLog.warn("Datei nach dem Löschen nicht verkleinert", {{"error", error.text(kLogLanguage)}});
    };
    auto free_pages = db::query_i64(conn, "PRAGMA freelist_count", "freelist_count");
    if (!free_pages) return fail(free_pages.error());
    // Clamping before the cast prevents wrapping: a negative count becomes 0, and one above
    // 4,294,967,295 becomes that maximum.
    const auto pages =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(*free_pages, 0, std::numeric_limits<std::uint32_t>::max()));
    if (auto freed = db::incremental_vacuum(conn, pages); !freed) return fail(freed.error());
    // In WAL mode the vacuum's changes sit in the log first, so the database file shrinks only
    // once the checkpoint has copied them over.
    if (auto done = db::checkpoint_truncate(conn); !done) return fail(done.error());
}

void maintain(db::Connection& conn, const WriteOp::Maintain& request, std::uint32_t resolved_findings_days,
              WriterState& state) {
    const std::int64_t now = request.now_ms;

    if (auto pruned = retention::prune_findings(conn, resolved_findings_days, now); !pruned) {
        kLog.warn("Befunde nicht aufgeräumt", {{"error", pruned.error().text(kLogLanguage)}});
    } else if (*pruned > 0) {
        kLog.info("erledigte Befunde entfernt", {{"rows", *pruned}});
    }

    // Runs ahead of the retention step below, so that raw samples are condensed before they can be
    // deleted. It can return counts and failures together, which is why both are looked at.
    const rollup::RollupRun rolled = rollup::run_all(conn, now);
    const rollup::RollupReport& report = rolled.report;
    if (report.minutes > 0 || report.hours > 0 || report.power_minutes > 0 || report.power_hours > 0) {
        kLog.info("Messwerte verdichtet", {{"minutes", report.minutes},
                                           {"hours", report.hours},
                                           {"power_minutes", report.power_minutes},
                                           {"power_hours", report.power_hours}});
    }
    if (!rolled.failures.empty()) {
        std::string errors;
        // Several failures are joined into one warning, separated by semicolons.
        for (const StorageError& failure : rolled.failures) {
            if (!errors.empty()) errors += "; ";
            errors += failure.text(kLogLanguage);
        }
        kLog.warn("Verdichtung fehlgeschlagen", {{"error", errors}});
    }

    if (request.size_cap_bytes) {
        // A cap beyond the int64 range becomes the largest int64 instead of turning negative,
        // which would put any file over its cap.
        const auto cap = kalvera_platform::sat_cast<std::int64_t>(*request.size_cap_bytes);
        auto outcome = retention::enforce_size_cap(conn, request.retention, now, cap);
        if (!outcome) {
            kLog.warn("Aufbewahrungslauf fehlgeschlagen", {{"error", outcome.error().text(kLogLanguage)}});
        } else {
            report_size_cap(conn, *outcome, request.retention.raw_samples_days, now, state);
        }
    } else {
        // Without a cap only the configured periods apply. The remembered notice is cleared below,
        // so a cap set again later is reported afresh even if the text is the same.
        auto pruned = retention::prune(conn, request.retention, now);
        if (!pruned) {
            kLog.warn("Aufbewahrungslauf fehlgeschlagen", {{"error", pruned.error().text(kLogLanguage)}});
        } else if (const std::uint64_t rows = pruned->total(); rows > 0) {
            kLog.info("alte Messwerte entfernt", {{"rows", rows}});
        }
        // Without a cap there is nothing to be over.
        state.last_size_cap_notice.reset();
    }
}

// Logs the outcome and adds an event_log row if the notice differs from the last one stored.
// `configured_raw_days` is the period the user set; the one actually applied comes from `outcome`.
void report_size_cap(db::Connection& conn, const retention::SizeCapOutcome& outcome, std::uint32_t configured_raw_days,
                     std::int64_t now_ms, WriterState& state) {
    // Integer division rounds down: 5,767,168 bytes, or 5.5 MiB, are shown as 5.
    const std::int64_t megabytes = outcome.size_bytes / mebibyte;
    // Back within the cap without any shortening: forgetting the notice lets the next overrun be
    // written again, even with identical text.
    if (!outcome.reduced && !outcome.still_over) {
        kLog.debug("Datenbank innerhalb ihrer Grenze", {{"megabytes", megabytes}});
        state.last_size_cap_notice.reset();
        return;
    }

    std::string severity;
    std::string message;
    // Still being over the cap outranks a successful shortening, so an outcome with both flags set
    // is a warning.
    if (outcome.still_over) {
        severity = "warning";
        message = fmt::format(
            "Datenbank {} MB — über der Grenze, auch mit nur {} Tag(en) Rohdaten. Zu prüfen sind die Fristen für "
            "Ereignisse und Verdichtungen.",
            megabytes, outcome.raw_samples_days);
    } else {
        severity = "info";
        // 0 configured days means that raw samples are kept without limit, so the message uses a
        // word for it; the JSON below keeps the 0.
        const std::string from =
            configured_raw_days == 0 ? std::string("unbegrenzt") : fmt::format("{}", configured_raw_days);
        message = fmt::format(
            "Rohdaten-Aufbewahrung von {} auf {} Tage gekürzt, damit die Datenbank unter ihrer Grenze bleibt "
            "(jetzt {} MB).",
            from, outcome.raw_samples_days, megabytes);
    }
    // Doubled braces are fmt's way to print a single one. The values are numbers and booleans, so
    // the JSON needs no escaping.
    const std::string details =
        fmt::format(R"({{"sizeMb":{},"fromDays":{},"toDays":{},"stillOver":{}}})", megabytes, configured_raw_days,
                    outcome.raw_samples_days, outcome.still_over ? "true" : "false");

    // While the file stays over its cap every maintenance run comes here; the
    // event log gets a row only when what it would say changes.
    std::string notice = severity;
    notice += '\n';
    notice += message;
    notice += '\n';
    notice += details;
    // The size is part of the text, so growth from 512 to 513 MB makes a new notice, while growth
    // within the same megabyte does not.
    if (state.last_size_cap_notice == notice) {
        kLog.debug("Rohdatenfrist weiter gekürzt — unverändert", {{"megabytes", megabytes}});
        return;
    }

    kLog.warn("Rohdatenfrist gekürzt, um die Datenbankgrenze zu halten", {{"megabytes", megabytes},
                                                                          {"from_days", configured_raw_days},
                                                                          {"to_days", outcome.raw_samples_days},
                                                                          {"still_over", outcome.still_over}});

    constexpr std::string_view step = "retention notice";
    auto stmt =
        kalvera_storage::detail::cached(conn,
                                        "INSERT INTO event_log (ts_ms, session_id, kind, severity, device_id, message, "
                                        "details_json) VALUES (?1, NULL, 'retention', ?2, NULL, ?3, ?4)",
                                        step);
    WriteResult written;
    if (!stmt) {
        written = std::unexpected(std::move(stmt.error()));
    } else if (auto done = stmt->execute(now_ms, severity, message, details); !done) {
        written = std::unexpected(StorageError::from_sqlite(done.error(), step));
    }
    // Returns before the notice is remembered, so the next run tries to write the row again.
    if (!written) {
        kLog.warn("Kürzung nicht ins Ereignisprotokoll geschrieben", {{"error", written.error().text(kLogLanguage)}});
        return;
    }
    state.last_size_cap_notice = std::move(notice);
}

}  // namespace kalvera_storage::writer
