#pragma once

// Diagnostic findings: what the diagnostics rules and power alerts found on the
// bus, with their lifecycle state, evidence and deduplication key.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"
#include "kalvera_platform/quality.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_platform/types/identity.hpp"

namespace kalvera_platform::json {
struct ReadError;
}

namespace kalvera_platform::types::diagnostics {

// Ordered by rank: Info lowest, Critical highest; severities compare by it.
enum class FindingSeverity : std::uint8_t { Info, Warning, Error, Critical };

enum class Confidence : std::uint8_t { High, Medium, Low };

// Where a finding stands in its lifecycle. Only a snoozed state carries data:
// the moment (UTC milliseconds) until which the user put the finding aside.
class FindingState {
public:
    enum class Kind : std::uint8_t { Active, Resolved, Dismissed, Snoozed };

    constexpr FindingState() noexcept = default;

    [[nodiscard]] static constexpr FindingState active() noexcept { return FindingState(Kind::Active, 0); }
    [[nodiscard]] static constexpr FindingState resolved() noexcept { return FindingState(Kind::Resolved, 0); }
    [[nodiscard]] static constexpr FindingState dismissed() noexcept { return FindingState(Kind::Dismissed, 0); }
    [[nodiscard]] static constexpr FindingState snoozed(std::int64_t until_ms) noexcept {
        return FindingState(Kind::Snoozed, until_ms);
    }

    [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
    [[nodiscard]] constexpr bool is_snoozed() const noexcept { return kind_ == Kind::Snoozed; }
    // The snooze moment; absent for every other state.
    [[nodiscard]] constexpr std::optional<std::int64_t> until_ms() const noexcept {
        return kind_ == Kind::Snoozed ? std::optional<std::int64_t>(until_ms_) : std::nullopt;
    }

    // "Active", "Resolved", "Dismissed", "Snoozed { until_ms: 5 }".
    [[nodiscard]] std::string debug_text() const;

    friend constexpr bool operator==(const FindingState&, const FindingState&) noexcept = default;

private:
    constexpr FindingState(Kind kind, std::int64_t until_ms) noexcept : kind_(kind), until_ms_(until_ms) {}

    Kind kind_ = Kind::Active;
    std::int64_t until_ms_ = 0;  // zero unless snoozed, so that defaulted equality holds
};

// One fact a finding rests on.
struct FindingEvidence {
    std::string description;
    quality::DataQuality quality = quality::DataQuality::Unavailable;
    quality::DataSource source = quality::DataSource::Computed;

    friend bool operator==(const FindingEvidence&, const FindingEvidence&) = default;
};

// The identity of a finding across diagnostics runs: rule, device and port
// text; an absent part equals only an absent part.
struct FindingKey {
    std::string rule;
    std::optional<std::string> device;
    std::optional<std::string> port;

    friend bool operator==(const FindingKey&, const FindingKey&) = default;
    friend auto operator<=>(const FindingKey&, const FindingKey&) = default;
};

struct DiagnosticFinding {
    std::int64_t id = 0;
    std::string rule_id;
    FindingSeverity severity = FindingSeverity::Info;
    FindingState state;
    Confidence confidence = Confidence::High;
    std::string recommendation_key;
    std::optional<identity::StableDeviceId> device_id;
    std::optional<identity::PortKey> port_key;
    std::int64_t first_seen_ms = 0;
    std::int64_t last_seen_ms = 0;
    std::uint32_t occurrences = 0;
    std::vector<FindingEvidence> evidence;

    [[nodiscard]] FindingKey dedup_key() const;

    // One more run that reported the finding; stops at the largest count.
    void count_occurrence() noexcept { occurrences = sat_add(occurrences, std::uint32_t{1}); }

    friend bool operator==(const DiagnosticFinding&, const DiagnosticFinding&) = default;
};

// Per-severity counts as the diagnostics view lists them, written as
// [["warning",3],["critical",1]].
using SeverityCounts = std::vector<std::pair<FindingSeverity, std::uint64_t>>;

// Reads a stored evidence column: exactly one JSON array of evidence objects,
// optionally surrounded by white space. Every element needs "description",
// "quality" and "source" exactly once; other keys are skipped with their
// values. Any fault rejects the whole text.
[[nodiscard]] std::expected<std::vector<FindingEvidence>, json::ReadError> read_evidence_list(std::string_view text);

// The evidence list in its stored form (compact JSON).
[[nodiscard]] std::string evidence_list_text(const std::vector<FindingEvidence>& evidence);

template <class Sink>
void write_json(Sink& sink, const FindingState& state);
template <class Sink>
void write_json(Sink& sink, const FindingEvidence& evidence);
template <class Sink>
void write_json(Sink& sink, const DiagnosticFinding& finding);

}  // namespace kalvera_platform::types::diagnostics

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::diagnostics::FindingSeverity> {
    using E = kalvera_platform::types::diagnostics::FindingSeverity;
    static constexpr std::string_view type_name = "FindingSeverity";
    static constexpr EnumWord<E> words[] = {
        {E::Info, "info", "Info"},
        {E::Warning, "warning", "Warning"},
        {E::Error, "error", "Error"},
        {E::Critical, "critical", "Critical"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::diagnostics::Confidence> {
    using E = kalvera_platform::types::diagnostics::Confidence;
    static constexpr std::string_view type_name = "Confidence";
    static constexpr EnumWord<E> words[] = {
        {E::High, "high", "High"},
        {E::Medium, "medium", "Medium"},
        {E::Low, "low", "Low"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::types::diagnostics::FindingState::Kind> {
    using E = kalvera_platform::types::diagnostics::FindingState::Kind;
    static constexpr std::string_view type_name = "FindingState";
    static constexpr EnumWord<E> words[] = {
        {E::Active, "active", "Active"},
        {E::Resolved, "resolved", "Resolved"},
        {E::Dismissed, "dismissed", "Dismissed"},
        {E::Snoozed, "snoozed", "Snoozed"},
    };
};

template <>
struct std::hash<kalvera_platform::types::diagnostics::FindingKey> {
    std::size_t operator()(const kalvera_platform::types::diagnostics::FindingKey& key) const noexcept;
};
