#pragma once

// The finding store: turns the drafts of successive diagnostics runs into
// findings with a stable identity and a life cycle (raised, refreshed,
// resolved, dismissed, snoozed, woken). Each merge reports what changed.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_platform/types/diagnostics.hpp"

namespace kalvera_core::diagnostics::findings {

using kalvera_platform::types::diagnostics::DiagnosticFinding;
using kalvera_platform::types::diagnostics::FindingSeverity;
using kalvera_platform::types::diagnostics::FindingState;

// The kind of one change of one merge.
enum class FindingChange : std::uint8_t {
    Raised,      // new; back from resolved; dismissed but reported with other evidence
    Refreshed,   // active and reported again
    Resolved,    // active and not reported in two consecutive merges
    Woken,       // snoozed and reported at or after its time
    Suppressed,  // dismissed and reported with the same evidence; snoozed and reported early
};

struct StoreUpdate {
    // (finding key, change) in the order they happened: one per draft in
    // draft order, then the resolutions in key order.
    std::vector<std::pair<std::string, FindingChange>> changes;

    [[nodiscard]] std::size_t raised() const noexcept;
    [[nodiscard]] std::size_t resolved() const noexcept;
};

struct TrackedFinding {
    DiagnosticFinding finding;
    std::uint64_t evidence_hash = 0;
    // Consecutive merges in which the active finding was not reported.
    std::uint32_t misses = 0;
};

// The finding key: rule id, "|", device id, "|", port key text; an absent part
// is empty.
[[nodiscard]] std::string finding_key(const kalvera_platform::types::diagnostics::FindingKey& key);

// SipHash-1-3 (zero key) over the severity index and the sorted evidence
// texts "description|Quality|Source", each followed by 0xFF; the order of the
// lines does not matter.
[[nodiscard]] std::uint64_t evidence_hash(const rule::FindingDraft& draft);

class FindingStore {
public:
    using Tracked = std::map<std::string, TrackedFinding, std::less<>>;

    // Merges one run's drafts at `now_ms` and reports what changed.
    StoreUpdate apply(std::vector<rule::FindingDraft> drafts, std::int64_t now_ms);

    // Snoozed findings whose time has come become active; returns how many.
    std::size_t wake_snoozed(std::int64_t now_ms);

    // Active findings of the device become resolved at `now_ms`; returns how many.
    std::size_t resolve_removed(std::string_view device_id, std::int64_t now_ms);

    // The user's decision: the finding with this id (the first in key order)
    // takes the state. False when no finding has the id.
    bool set_state(std::int64_t id, FindingState state);

    // The finding with this id, or nullptr; valid until the store changes.
    [[nodiscard]] const DiagnosticFinding* get(std::int64_t id) const;

    // Every finding: critical first, then newest last sighting first; ties in
    // key order.
    [[nodiscard]] std::vector<const DiagnosticFinding*> all() const;

    // The open findings in key order: active ones and snoozed ones whose time
    // has come.
    [[nodiscard]] std::vector<const DiagnosticFinding*> visible(std::int64_t now_ms) const;

    // The number of visible findings per severity, only the severities that occur.
    [[nodiscard]] std::map<FindingSeverity, std::uint64_t> counts(std::int64_t now_ms) const;

    [[nodiscard]] const Tracked& tracked() const noexcept { return tracked_; }
    // The last id handed out (0 in a new store).
    [[nodiscard]] std::int64_t next_id() const noexcept { return next_id_; }

private:
    Tracked tracked_;
    std::int64_t next_id_ = 0;
};

}  // namespace kalvera_core::diagnostics::findings
