/*
 * Supplies the readable text for device problem codes in the UI language. The constant's name is
 * the same in both languages, only the explanation after it differs.
 */
#include "problem_codes.hpp"

#include "kalvera_i18n/language.hpp"

namespace kalvera_core::diagnostics::rules::detail {

// The table is separate from the bit mask in is_driver_problem. A driver code added to the mask
// alone would still raise a driver finding, but its evidence would read "unknown problem code".
std::string_view problem_code_text(std::uint32_t code) {
    using kalvera_i18n::pick;
    switch (code) {
        // Codes 10 and 43 have a text here but are not driver codes: 10 lies below the mask's
        // range and the bit for 43 is clear.
        case 10:
            return pick("CM_PROB_FAILED_START — das Gerät ließ sich nicht starten",
                        "CM_PROB_FAILED_START — the device could not be started");
        case 43:
            return pick("CM_PROB_FAILED_POST_START — Windows hat das Gerät angehalten",
                        "CM_PROB_FAILED_POST_START — Windows has stopped the device");
        case 28:
            return pick("CM_PROB_FAILED_INSTALL — kein Treiber installiert",
                        "CM_PROB_FAILED_INSTALL — no driver installed");
        case 37:
            return pick("CM_PROB_FAILED_DRIVER_ENTRY — DriverEntry schlug fehl",
                        "CM_PROB_FAILED_DRIVER_ENTRY — DriverEntry failed");
        case 38:
            return pick("CM_PROB_DRIVER_FAILED_PRIOR_UNLOAD — vorheriger Treiber nicht entladen",
                        "CM_PROB_DRIVER_FAILED_PRIOR_UNLOAD — previous driver was not unloaded");
        case 39:
            return pick("CM_PROB_DRIVER_FAILED_LOAD — Treiber lädt nicht",
                        "CM_PROB_DRIVER_FAILED_LOAD — driver does not load");
        case 48:
            return pick("CM_PROB_DRIVER_BLOCKED — Treiber von Windows blockiert",
                        "CM_PROB_DRIVER_BLOCKED — driver blocked by Windows");
        case 52:
            return pick("CM_PROB_UNSIGNED_DRIVER — Treibersignatur fehlt",
                        "CM_PROB_UNSIGNED_DRIVER — driver signature missing");
        default:
            break;
    }
    return pick("unbekannter Problem-Code", "unknown problem code");
}

}  // namespace kalvera_core::diagnostics::rules::detail
