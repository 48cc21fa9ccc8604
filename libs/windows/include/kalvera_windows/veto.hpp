#pragma once

// The sentence that explains why the operating system refused to remove a
// device: by the kind of veto and the component that holds the device.

#include <string>
#include <string_view>

#include "kalvera_platform/types/management.hpp"

namespace kalvera_windows {

// One sentence in the UI language of the moment of the call; an empty
// component reads "Eine Komponente" / "A component".
[[nodiscard]] std::string veto_explanation(kalvera_platform::types::management::PnpVetoType kind,
                                           std::string_view component);

}  // namespace kalvera_windows
