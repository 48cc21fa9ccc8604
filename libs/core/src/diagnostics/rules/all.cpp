/*
 * Builds the full set of diagnostic rules as a list of owning base-class pointers. Each call makes
 * new, default-constructed rule objects that belong to the caller, and nothing is shared between
 * two calls. A new rule takes part only once it is included and pushed here.
 */
#include "kalvera_core/diagnostics/rules/all.hpp"

#include "kalvera_core/diagnostics/rules/d001_speed_mismatch.hpp"
#include "kalvera_core/diagnostics/rules/d002_gen2_mismatch.hpp"
#include "kalvera_core/diagnostics/rules/d003_companion_port.hpp"
#include "kalvera_core/diagnostics/rules/d004_enumeration.hpp"
#include "kalvera_core/diagnostics/rules/d005_overcurrent.hpp"
#include "kalvera_core/diagnostics/rules/d006_not_enough_power.hpp"
#include "kalvera_core/diagnostics/rules/d007_hub_budget.hpp"
#include "kalvera_core/diagnostics/rules/d008_flapping.hpp"
#include "kalvera_core/diagnostics/rules/d009_problem_code.hpp"
#include "kalvera_core/diagnostics/rules/d010_phantom.hpp"
#include "kalvera_core/diagnostics/rules/d011_selective_suspend.hpp"
#include "kalvera_core/diagnostics/rules/d012_legacy_hub.hpp"
#include "kalvera_core/diagnostics/rules/d013_saturation.hpp"
#include "kalvera_core/diagnostics/rules/d014_driver_error.hpp"
#include "kalvera_core/diagnostics/rules/d015_bandwidth.hpp"
#include "kalvera_core/diagnostics/rules/d016_nesting.hpp"
#include "kalvera_core/diagnostics/rules/d017_port_hunt.hpp"

namespace kalvera_core::diagnostics::rules {

std::vector<std::unique_ptr<rule::DiagnosticRule>> all() {
    std::vector<std::unique_ptr<rule::DiagnosticRule>> list;
    // Matches the number of rules pushed below. It merely saves reallocations, so a stale value
    // would cost time but not drop a rule.
    list.reserve(17);
    // The pointer converts to one of the base type, so destroying the list relies on
    // DiagnosticRule having a virtual destructor. The list keeps the order of these pushes.
    list.push_back(std::make_unique<SpeedMismatch>());
    list.push_back(std::make_unique<Gen2Mismatch>());
    list.push_back(std::make_unique<CompanionPort>());
    list.push_back(std::make_unique<EnumerationFailure>());
    list.push_back(std::make_unique<Overcurrent>());
    list.push_back(std::make_unique<NotEnoughPower>());
    list.push_back(std::make_unique<HubBudget>());
    list.push_back(std::make_unique<Flapping>());
    list.push_back(std::make_unique<ProblemCode>());
    list.push_back(std::make_unique<PhantomCluster>());
    list.push_back(std::make_unique<SelectiveSuspend>());
    list.push_back(std::make_unique<LegacyHub>());
    list.push_back(std::make_unique<Saturation>());
    list.push_back(std::make_unique<DriverError>());
    list.push_back(std::make_unique<IsoBandwidth>());
    list.push_back(std::make_unique<NestedTooDeeply>());
    // Resolves to the rule class of this namespace, not to events::PortHunt, the result type of
    // EventWindow::port_hunt().
    list.push_back(std::make_unique<PortHunt>());
    return list;
}

}  // namespace kalvera_core::diagnostics::rules
