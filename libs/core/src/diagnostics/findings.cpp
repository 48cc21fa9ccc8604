/*
 * Tracks diagnostic findings across runs, matching fresh drafts to known findings by a text key of
 * rule, device and port. apply() is the main step: it updates or creates an entry for each draft,
 * then counts a miss for active findings that no draft confirmed. A hash of the evidence decides
 * whether a dismissed finding comes back. The other store methods change or read states in the
 * same tracked_ map between runs. Entries are not erased here, so a resolved finding keeps its id
 * and its occurrence count when it returns.
 */
#include "kalvera_core/diagnostics/findings.hpp"

#include <algorithm>
#include <unordered_set>

#include "kalvera_core/diagnostics/siphash.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/saturating.hpp"

namespace kalvera_core::diagnostics::findings {

namespace {

using kalvera_platform::types::diagnostics::FindingEvidence;
using Kind = FindingState::Kind;

// An expired snooze counts as open even while the stored state still says snoozed, so readers
// don't depend on wake_snoozed() having run.
bool is_open(const FindingState& state, std::int64_t now_ms) {
    if (state.kind() == Kind::Active) return true;
    return state.is_snoozed() && *state.until_ms() <= now_ms;
}

std::vector<FindingEvidence> to_finding_evidence(std::vector<rule::Evidence> evidence) {
    std::vector<FindingEvidence> out;
    out.reserve(evidence.size());
    for (auto& e : evidence) out.push_back({std::move(e.description), e.quality, e.source});
    return out;
}

}  // namespace

// Findings that came back from a snooze are reported as Woken and are not part of this count.
std::size_t StoreUpdate::raised() const noexcept {
    return static_cast<std::size_t>(
        std::ranges::count_if(changes, [](const auto& c) { return c.second == FindingChange::Raised; }));
}

std::size_t StoreUpdate::resolved() const noexcept {
    return static_cast<std::size_t>(
        std::ranges::count_if(changes, [](const auto& c) { return c.second == FindingChange::Resolved; }));
}

// An absent part leaves its place empty: rule R at port P without a device gives "R||P", which
// stays distinct from device P without a port, "R|P|".
std::string finding_key(const kalvera_platform::types::diagnostics::FindingKey& key) {
    std::string text = key.rule;
    text += '|';
    if (key.device) text += *key.device;
    text += '|';
    if (key.port) text += *key.port;
    return text;
}

// Severity and evidence go in but confidence does not, so a change of confidence alone does not
// bring back a dismissed finding.
std::uint64_t evidence_hash(const rule::FindingDraft& draft) {
    std::vector<std::string> lines;
    lines.reserve(draft.evidence.size());
    for (const auto& e : draft.evidence) {
        std::string line = e.description;
        line += '|';
        line += kalvera_platform::json::enumerator_name(e.quality);
        line += '|';
        line += kalvera_platform::json::enumerator_name(e.source);
        lines.push_back(std::move(line));
    }
    // Makes the hash independent of the order in which a rule lists its evidence.
    std::ranges::sort(lines);

    siphash::SipHasher13 hasher(0, 0);
    hasher.write_u64_le(static_cast<std::uint64_t>(draft.severity));
    for (const auto& line : lines) {
        hasher.write(line);
        // Ends each line with a byte that UTF-8 text cannot contain. Without it, the lines "ab"
        // and "c" would hash like "a" and "bc".
        hasher.write_byte(0xff);
    }
    return hasher.finish();
}

// If two drafts in one batch share a key, the second meets the entry the first created or updated
// and is handled as a repeat.
StoreUpdate FindingStore::apply(std::vector<rule::FindingDraft> drafts, std::int64_t now_ms) {
    StoreUpdate update;
    update.changes.reserve(drafts.size());
    std::unordered_set<std::string> seen;
    seen.reserve(drafts.size());

    for (auto& draft : drafts) {
        std::string key = finding_key(draft.dedup_key());
        seen.insert(key);
        // Has to be computed before either path below moves the evidence out of the draft.
        const std::uint64_t hash = evidence_hash(draft);

        auto found = tracked_.find(key);
        if (found != tracked_.end()) {
            TrackedFinding& t = found->second;
            DiagnosticFinding& f = t.finding;
            // Starts the count again, so that only misses in a row lead to resolution.
            t.misses = 0;
            f.last_seen_ms = now_ms;
            f.severity = draft.severity;
            f.confidence = draft.confidence;
            f.evidence = to_finding_evidence(std::move(draft.evidence));
            const std::uint64_t old_hash = t.evidence_hash;
            t.evidence_hash = hash;

            FindingChange change = FindingChange::Refreshed;
            switch (f.state.kind()) {
                case Kind::Active:
                    f.count_occurrence();
                    change = FindingChange::Refreshed;
                    break;
                case Kind::Resolved:
                    f.state = FindingState::active();
                    f.count_occurrence();
                    change = FindingChange::Raised;
                    break;
                case Kind::Dismissed:
                    // Unchanged evidence keeps the dismissal. The stored hash has already been
                    // replaced, hence the comparison with the saved old one.
                    if (old_hash == hash) {
                        change = FindingChange::Suppressed;
                    } else {
                        f.state = FindingState::active();
                        f.count_occurrence();
                        change = FindingChange::Raised;
                    }
                    break;
                case Kind::Snoozed:
                    // The snooze ends at until_ms itself: with 5000, a run at 4999 is suppressed
                    // and one at 5000 wakes the finding.
                    if (now_ms < *f.state.until_ms()) {
                        change = FindingChange::Suppressed;
                    } else {
                        f.state = FindingState::active();
                        f.count_occurrence();
                        change = FindingChange::Woken;
                    }
                    break;
            }
            update.changes.emplace_back(std::move(key), change);
            continue;
        }

        next_id_ = kalvera_platform::sat_add(next_id_, std::int64_t{1});
        TrackedFinding t;
        DiagnosticFinding& f = t.finding;
        f.id = next_id_;
        f.rule_id = std::string(draft.rule_id);
        f.recommendation_key = std::string(draft.recommendation_key);
        f.severity = draft.severity;
        f.confidence = draft.confidence;
        f.state = FindingState::active();
        f.device_id = std::move(draft.device_id);
        f.port_key = std::move(draft.port_key);
        f.first_seen_ms = now_ms;
        f.last_seen_ms = now_ms;
        f.occurrences = 1;
        f.evidence = to_finding_evidence(std::move(draft.evidence));
        t.evidence_hash = hash;
        // Copies the key, because the next line moves it into the change list.
        tracked_.emplace(key, std::move(t));
        update.changes.emplace_back(std::move(key), FindingChange::Raised);
    }

    for (auto& [key, t] : tracked_) {
        // Snoozed, dismissed and resolved findings gather no misses and keep their state however
        // long their drafts stay away.
        if (seen.contains(key) || t.finding.state.kind() != Kind::Active) continue;
        t.misses = kalvera_platform::sat_add(t.misses, std::uint32_t{1});
        // One missed run is tolerated: the first miss leaves the finding active, the second
        // resolves it.
        if (t.misses >= 2) {
            t.finding.state = FindingState::resolved();
            t.finding.last_seen_ms = now_ms;
            update.changes.emplace_back(key, FindingChange::Resolved);
        }
    }
    return update;
}

// Unlike a wake in apply(), this adds no occurrence and leaves last_seen_ms alone, since nothing
// was observed.
std::size_t FindingStore::wake_snoozed(std::int64_t now_ms) {
    std::size_t woken = 0;
    for (auto& [key, t] : tracked_) {
        const auto& state = t.finding.state;
        if (state.is_snoozed() && *state.until_ms() <= now_ms) {
            t.finding.state = FindingState::active();
            ++woken;
        }
    }
    return woken;
}

// Resolves at once instead of waiting for two misses. Findings without a device id stay, as do
// snoozed and dismissed ones.
std::size_t FindingStore::resolve_removed(std::string_view device_id, std::int64_t now_ms) {
    std::size_t resolved = 0;
    for (auto& [key, t] : tracked_) {
        auto& f = t.finding;
        if (f.state.kind() == Kind::Active && f.device_id && *f.device_id == device_id) {
            f.state = FindingState::resolved();
            f.last_seen_ms = now_ms;
            ++resolved;
        }
    }
    return resolved;
}

// The map is keyed by text, so finding an id means walking it. The new state is taken without
// regard to the old one; false means the id is unknown.
bool FindingStore::set_state(std::int64_t id, FindingState state) {
    for (auto& [key, t] : tracked_) {
        if (t.finding.id == id) {
            t.finding.state = state;
            return true;
        }
    }
    return false;
}

const DiagnosticFinding* FindingStore::get(std::int64_t id) const {
    for (const auto& [key, t] : tracked_) {
        if (t.finding.id == id) return &t.finding;
    }
    return nullptr;
}

// Includes resolved and dismissed findings. Higher severity comes first, then the more recently
// seen; ties keep the map's order.
std::vector<const DiagnosticFinding*> FindingStore::all() const {
    std::vector<const DiagnosticFinding*> out;
    out.reserve(tracked_.size());
    for (const auto& [key, t] : tracked_) out.push_back(&t.finding);
    std::ranges::stable_sort(out, [](const DiagnosticFinding* a, const DiagnosticFinding* b) {
        if (a->severity != b->severity) return a->severity > b->severity;
        return a->last_seen_ms > b->last_seen_ms;
    });
    return out;
}

std::vector<const DiagnosticFinding*> FindingStore::visible(std::int64_t now_ms) const {
    std::vector<const DiagnosticFinding*> out;
    for (const auto& [key, t] : tracked_) {
        if (is_open(t.finding.state, now_ms)) out.push_back(&t.finding);
    }
    return out;
}

// A severity with no open finding has no entry at all, rather than a zero.
std::map<FindingSeverity, std::uint64_t> FindingStore::counts(std::int64_t now_ms) const {
    std::map<FindingSeverity, std::uint64_t> out;
    for (const auto& [key, t] : tracked_) {
        if (is_open(t.finding.state, now_ms)) ++out[t.finding.severity];
    }
    return out;
}

}  // namespace kalvera_core::diagnostics::findings
