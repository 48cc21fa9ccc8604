/*
 * Logs one warning that names the lock by its label and says the state behind it may be
 * incomplete.
 */
#include "kalvera_platform/sync/guarded.hpp"

#include "kalvera_platform/logging/log.hpp"

namespace kalvera_platform::sync::detail {

constexpr logging::Logger kLog{logging::kDefaultTarget};

void report_recovered_lock(std::string_view label) {
    kLog.warn("Sperre nach einem Absturz übernommen — der Zustand dahinter kann unvollständig sein", {{"what", label}});
}

}  // namespace kalvera_platform::sync::detail
