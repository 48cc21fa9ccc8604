/*
 * Reports connected devices whose problem code is one of the driver codes. is_driver_problem makes
 * the choice and problem_code_text the wording, so this rule holds no code list of its own.
 */
#include "kalvera_core/diagnostics/rules/d014_driver_error.hpp"

#include "kalvera_core/diagnostics/rules/common.hpp"
#include "problem_codes.hpp"

namespace kalvera_core::diagnostics::rules {

std::vector<rule::FindingDraft> DriverError::evaluate(const rule::RuleInputs& inputs) const {
    std::vector<rule::FindingDraft> drafts;
    for (const auto& [hub, port, device] : occupied(inputs.snapshot)) {
        // The emptiness test must come first, as the optional is dereferenced right after it. Code
        // 39 passes (39 - 28 = 11, a set bit in the mask); code 43 gives bit 15, which is clear,
        // and is skipped.
        if (!device->problem_code || !detail::is_driver_problem(*device->problem_code)) continue;
        const std::uint32_t code = *device->problem_code;

        rule::FindingDraft draft;
        draft.rule_id = id();
        draft.severity = kalvera_platform::types::diagnostics::FindingSeverity::Error;
        draft.confidence = kalvera_platform::types::diagnostics::Confidence::High;
        draft.recommendation_key = DriverError::kRecommendation;
        draft.device_id = device->stable_id;
        draft.port_key = port->port_key;
        draft.evidence.push_back(
            {text("DEVPKEY_Device_ProblemCode = {} ({}) an {}", "DEVPKEY_Device_ProblemCode = {} ({}) on {}", code,
                  detail::problem_code_text(code), device_label(*device)),
             kalvera_platform::quality::DataQuality::Reported,
             kalvera_platform::quality::DataSource::DeviceProblemCode});
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

}  // namespace kalvera_core::diagnostics::rules
