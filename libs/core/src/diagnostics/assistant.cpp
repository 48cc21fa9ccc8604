/*
 * Leads a user from a symptom to a summary of what was checked. The session keeps its position in
 * step_, a variant whose alternatives carry the data the next step needs, and a running log in
 * records_ that is copied into the summary. The order is pick_symptom, pick_device, checks_done
 * and, when the checks found nothing, interactive_done; the last three return without effect if
 * the session is not at the step they expect. pick_symptom and abort work from any step. The free
 * functions turn symptoms and actions into wire names, display texts and rule chains.
 */
#include "kalvera_core/diagnostics/assistant.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::assistant {

using kalvera_i18n::pick;

namespace {

// A rule may serve more than one symptom: D-005 and D-007 stand in both kDisconnects and kPower.
// The arrays have static storage, so the spans that check_chain returns over them stay valid.
constexpr std::array<std::string_view, 4> kNotRecognized{"D-004", "D-009", "D-014", "D-016"};
constexpr std::array<std::string_view, 5> kSlower{"D-001", "D-002", "D-003", "D-012", "D-013"};
constexpr std::array<std::string_view, 4> kDisconnects{"D-005", "D-007", "D-008", "D-011"};
constexpr std::array<std::string_view, 3> kPower{"D-005", "D-006", "D-007"};

}  // namespace

// The inverse of wire_name, found by comparing the text with the wire name of each symptom in
// turn. A symptom added to the enum must be added to this list too, or its name yields nullopt.
// The match is exact: "powerIssue" is found, "PowerIssue" is not.
std::optional<AssistantSymptom> symptom_from_wire(std::string_view text) noexcept {
    for (auto symptom : {AssistantSymptom::NotRecognized, AssistantSymptom::SlowerThanExpected,
                         AssistantSymptom::RandomDisconnects, AssistantSymptom::PowerIssue}) {
        if (wire_name(symptom) == text) return symptom;
    }
    return std::nullopt;
}

std::string_view wire_name(AssistantSymptom symptom) noexcept {
    switch (symptom) {
        case AssistantSymptom::NotRecognized:
            return "notRecognized";
        case AssistantSymptom::SlowerThanExpected:
            return "slowerThanExpected";
        case AssistantSymptom::RandomDisconnects:
            return "randomDisconnects";
        case AssistantSymptom::PowerIssue:
            return "powerIssue";
    }
    // Reached only by a value that none of the cases names.
    return {};
}

std::string_view label(AssistantSymptom symptom) noexcept {
    switch (symptom) {
        case AssistantSymptom::NotRecognized:
            return pick("Das Gerät wird nicht erkannt", "The device is not recognized");
        case AssistantSymptom::SlowerThanExpected:
            return pick("Das Gerät ist langsamer als erwartet", "The device is slower than expected");
        case AssistantSymptom::RandomDisconnects:
            return pick("Das Gerät trennt sich von selbst", "The device disconnects on its own");
        case AssistantSymptom::PowerIssue:
            return pick("Strom- oder Ladeproblem", "Power or charging problem");
    }
    return {};
}

std::span<const std::string_view> check_chain(AssistantSymptom symptom) noexcept {
    switch (symptom) {
        case AssistantSymptom::NotRecognized:
            return kNotRecognized;
        case AssistantSymptom::SlowerThanExpected:
            return kSlower;
        case AssistantSymptom::RandomDisconnects:
            return kDisconnects;
        case AssistantSymptom::PowerIssue:
            return kPower;
    }
    return {};
}

// NotRecognized and SlowerThanExpected share the default branch, and so would a new symptom
// without a case of its own.
InteractiveAction first_action(AssistantSymptom symptom) noexcept {
    switch (symptom) {
        case AssistantSymptom::RandomDisconnects:
            return InteractiveAction::TryOtherCable;
        case AssistantSymptom::PowerIssue:
            return InteractiveAction::RemoveHubFromChain;
        default:
            return InteractiveAction::ReplugOtherPort;
    }
}

std::string_view wire_name(InteractiveAction action) noexcept {
    switch (action) {
        case InteractiveAction::ReplugOtherPort:
            return "replugOtherPort";
        case InteractiveAction::TryOtherCable:
            return "tryOtherCable";
        case InteractiveAction::RemoveHubFromChain:
            return "removeHubFromChain";
    }
    return {};
}

std::string_view instruction(InteractiveAction action) noexcept {
    switch (action) {
        case InteractiveAction::ReplugOtherPort:
            return pick(
                "Stecken Sie das Gerät in einen anderen Anschluss — möglichst direkt am Rechner, nicht über einen Hub.",
                "Plug the device into a different port, ideally directly on the computer rather than through a hub.");
        case InteractiveAction::TryOtherCable:
            return pick("Tauschen Sie das Kabel gegen ein anderes, von dem Sie wissen, dass es funktioniert.",
                        "Replace the cable with another one that you know works.");
        case InteractiveAction::RemoveHubFromChain:
            return pick("Schließen Sie das Gerät direkt am Rechner an, ohne Hub dazwischen.",
                        "Connect the device directly to the computer, without a hub in between.");
    }
    return {};
}

// Any reason other than DeviceDisappeared gets the general text.
std::string_view explanation(AbortReason reason) noexcept {
    if (reason == AbortReason::DeviceDisappeared) {
        return pick(
            "Das Gerät ist während der Prüfung verschwunden. Der Ablauf wurde abgebrochen — die bisherigen Ergebnisse "
            "bleiben erhalten.",
            "The device disappeared during the check. The procedure was aborted; the results so far are kept.");
    }
    return pick("Der Ablauf wurde abgebrochen.", "The procedure was cancelled.");
}

// Looks the name up by the variant's index, so the table must follow the order of the alternatives
// in AssistantStep. Moving or inserting an alternative there without changing the table would give
// steps the wrong names.
std::string_view step_name(const AssistantStep& step) noexcept {
    static constexpr std::array<std::string_view, 6> kNames{"pickSymptom", "pickDevice", "runChecks",
                                                            "interactive", "summary",    "aborted"};
    return kNames[step.index()];
}

std::string_view AssistantSession::nothing_found() noexcept {
    return pick(
        "Keine belastbare Ursache gefunden. Geprüft wurde, was sich auf dieser Plattform prüfen lässt — die Liste "
        "darunter zeigt, was das war und was nicht geprüft werden konnte.",
        "No reliable cause found. Everything that can be checked on this platform was checked; the list below shows "
        "what that was and what could not be checked.");
}

// Does not test the current step, so it can also start a new round. Records of an earlier round
// stay in records_ and come before the new symptom.
void AssistantSession::pick_symptom(AssistantSymptom symptom) {
    records_.push_back({fmt::format("Symptom: {}", label(symptom)), true});
    step_ = PickDevice{symptom};
}

void AssistantSession::pick_device(std::string device_id) {
    const auto* waiting = std::get_if<PickDevice>(&step_);
    if (waiting == nullptr) return;
    // Copied out first, because waiting points into step_ and the assignment below destroys the
    // PickDevice it points to.
    const AssistantSymptom symptom = waiting->symptom;
    records_.push_back({kalvera_i18n::is_english() ? fmt::format("Device selected: {}", device_id)
                                                   : fmt::format("Gerät gewählt: {}", device_id),
                        true});
    // The id is moved only here, after the record above has been formatted from it.
    step_ = RunChecks{std::move(device_id), symptom};
}

// Findings lead straight to the summary. Without them the session offers one hands-on action
// instead, and this not_checked list is not kept, since interactive_done brings its own.
void AssistantSession::checks_done(std::vector<DiagnosticFinding> findings, std::vector<rule::RuleId> not_checked) {
    auto* ready = std::get_if<RunChecks>(&step_);
    if (ready == nullptr) return;
    // The length of the symptom's chain, not a count of rules that really ran: for PowerIssue the
    // record says 3 even if some of them could not be checked.
    const auto chain = check_chain(ready->symptom).size();
    records_.push_back({kalvera_i18n::is_english()
                            ? fmt::format("Check chain {} ({} rules)", label(ready->symptom), chain)
                            : fmt::format("Prüfkette {} ({} Regeln)", label(ready->symptom), chain),
                        true});
    if (!findings.empty()) {
        step_ = Summary{std::move(findings), records_, std::move(not_checked)};
        return;
    }
    const AssistantSymptom symptom = ready->symptom;
    // The new Interactive is complete before step_ takes it, so the id can still be moved out of
    // the RunChecks that is being replaced.
    step_ = Interactive{std::move(ready->device_id), first_action(symptom), symptom};
}

// The summary follows whether or not the user carried out the action and whether or not there are
// findings; performed is only noted in the record.
void AssistantSession::interactive_done(bool performed, std::vector<DiagnosticFinding> findings,
                                        std::vector<rule::RuleId> not_checked) {
    const auto* interactive = std::get_if<Interactive>(&step_);
    if (interactive == nullptr) return;
    records_.push_back({std::string(instruction(interactive->action)), performed});
    // records_ is copied, not moved, so the session keeps its own log after the summary is made.
    step_ = Summary{std::move(findings), records_, std::move(not_checked)};
}

// Replaces the step whatever it is, along with the data it holds, such as a device id or a
// finished summary. records_ stays as it is and gets no entry for the abort. Of the methods here,
// only pick_symptom leads on from this state.
void AssistantSession::abort(AbortReason reason) { step_ = Aborted{reason}; }

}  // namespace kalvera_core::diagnostics::assistant
