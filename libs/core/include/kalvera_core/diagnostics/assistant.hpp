#pragma once

// The troubleshooting assistant's session: from a symptom and a device to the
// few rules that can explain it, or to one hands-on action and a second
// check. Every step leaves a line in the protocol the user sees. The session
// only moves between steps; running the rules is its owner's job.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kalvera_core/diagnostics/rule.hpp"
#include "kalvera_platform/types/diagnostics.hpp"

namespace kalvera_core::diagnostics::assistant {

using kalvera_platform::types::diagnostics::DiagnosticFinding;

enum class AssistantSymptom : std::uint8_t { NotRecognized, SlowerThanExpected, RandomDisconnects, PowerIssue };

enum class InteractiveAction : std::uint8_t { ReplugOtherPort, TryOtherCable, RemoveHubFromChain };

enum class AbortReason : std::uint8_t { DeviceDisappeared, Cancelled };

// The symptom whose wire name is exactly `text`.
[[nodiscard]] std::optional<AssistantSymptom> symptom_from_wire(std::string_view text) noexcept;
[[nodiscard]] std::string_view wire_name(AssistantSymptom symptom) noexcept;
// The label in the UI language of this moment.
[[nodiscard]] std::string_view label(AssistantSymptom symptom) noexcept;
// The rule ids to check, in order.
[[nodiscard]] std::span<const std::string_view> check_chain(AssistantSymptom symptom) noexcept;
[[nodiscard]] InteractiveAction first_action(AssistantSymptom symptom) noexcept;

[[nodiscard]] std::string_view wire_name(InteractiveAction action) noexcept;
[[nodiscard]] std::string_view instruction(InteractiveAction action) noexcept;
[[nodiscard]] std::string_view explanation(AbortReason reason) noexcept;

// One line of the protocol, in the UI language current when it was written.
struct StepRecord {
    std::string label;
    bool performed = true;

    friend bool operator==(const StepRecord&, const StepRecord&) = default;
};

struct PickSymptom {
    friend bool operator==(const PickSymptom&, const PickSymptom&) = default;
};
struct PickDevice {
    AssistantSymptom symptom;
    friend bool operator==(const PickDevice&, const PickDevice&) = default;
};
struct RunChecks {
    std::string device_id;
    AssistantSymptom symptom;
    friend bool operator==(const RunChecks&, const RunChecks&) = default;
};
struct Interactive {
    std::string device_id;
    InteractiveAction action;
    AssistantSymptom symptom;
    friend bool operator==(const Interactive&, const Interactive&) = default;
};
struct Summary {
    // From a fresh finding store: ids count from 1.
    std::vector<DiagnosticFinding> findings;
    std::vector<StepRecord> records;
    std::vector<rule::RuleId> not_checked;
    friend bool operator==(const Summary&, const Summary&) = default;
};
struct Aborted {
    AbortReason reason;
    friend bool operator==(const Aborted&, const Aborted&) = default;
};

using AssistantStep = std::variant<PickSymptom, PickDevice, RunChecks, Interactive, Summary, Aborted>;

// "pickSymptom", "pickDevice", "runChecks", "interactive", "summary", "aborted".
[[nodiscard]] std::string_view step_name(const AssistantStep& step) noexcept;

class AssistantSession {
public:
    // Why a summary holds no finding, in the UI language of this moment.
    [[nodiscard]] static std::string_view nothing_found() noexcept;

    // From any step: records the symptom and waits for a device.
    void pick_symptom(AssistantSymptom symptom);
    // Only while waiting for a device.
    void pick_device(std::string device_id);
    // Only when ready for the checks: a summary with findings, else the
    // symptom's action.
    void checks_done(std::vector<DiagnosticFinding> findings, std::vector<rule::RuleId> not_checked);
    // Only in the interactive step: always a summary.
    void interactive_done(bool performed, std::vector<DiagnosticFinding> findings,
                          std::vector<rule::RuleId> not_checked);
    // From any step; the protocol stays.
    void abort(AbortReason reason);

    [[nodiscard]] const AssistantStep& step() const noexcept { return step_; }
    [[nodiscard]] const std::vector<StepRecord>& records() const noexcept { return records_; }

private:
    std::vector<StepRecord> records_;
    AssistantStep step_ = PickSymptom{};
};

}  // namespace kalvera_core::diagnostics::assistant
