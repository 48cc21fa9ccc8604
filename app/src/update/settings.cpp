// The update settings of this build. The address and the key are compiled in
// (CMake cache variables KALVERA_UPDATE_ENDPOINT and KALVERA_UPDATE_PUBKEY);
// nothing at run time can change them.

#include "kalvera/update/update.hpp"
#include "kalvera_build_settings.hpp"
#include "kalvera_platform/version.hpp"

namespace kalvera::update {

UpdaterSettings built_in_settings() {
    UpdaterSettings settings;
    settings.endpoint = KALVERA_UPDATE_ENDPOINT;
    settings.public_key = KALVERA_UPDATE_PUBKEY;
    settings.current_version = kalvera_platform::kVersion;
#if defined(__x86_64__)
    settings.target = "linux-x86_64";
#elif defined(__aarch64__)
    settings.target = "linux-aarch64";
#else
    settings.target = "linux-unknown";
#endif
    return settings;
}

}  // namespace kalvera::update
