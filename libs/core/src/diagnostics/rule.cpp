/*
 * Builds a draft's identity from rule, device and port text, leaving out severity and evidence so
 * that repeated detections match.
 */
#include "kalvera_core/diagnostics/rule.hpp"

namespace kalvera_core::diagnostics::rule {

kalvera_platform::types::diagnostics::FindingKey FindingDraft::dedup_key() const {
    kalvera_platform::types::diagnostics::FindingKey key;
    key.rule = std::string(rule_id);
    key.device = device_id;
    if (port_key) key.port = port_key->text();
    return key;
}

}  // namespace kalvera_core::diagnostics::rule
