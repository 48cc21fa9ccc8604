/*
 * Holds the running configuration, saves changes to the folder and passes them on to subscribers.
 * Loading and applying both report corrections and set the interface language before the values
 * are handed on. A change runs through validation, saving, language and channel in that order.
 * Separate mutexes guard the problem list and the recovery flag, so reading them does not wait for
 * a save.
 */
#include "kalvera/config/hub.hpp"

#include <utility>

#include "config/log.hpp"
#include "kalvera/config/language.hpp"
#include "kalvera_core/config/validate.hpp"
#include "kalvera_platform/logging/log.hpp"

namespace kalvera::config {

namespace core = kalvera_core::config;

std::shared_ptr<ConfigHub> ConfigHub::load(std::filesystem::path folder) {
    // Loaded before the next line moves the folder away.
    core::LoadOutcome outcome = core::load(folder);
    return from_outcome(std::move(folder), std::move(outcome));
}

std::shared_ptr<ConfigHub> ConfigHub::from_outcome(std::filesystem::path folder, core::LoadOutcome outcome) {
    for (const std::string& warning : outcome.warnings) kLog.warn("Konfiguration korrigiert", {{"problem", warning}});
    apply_language(outcome.config.general.language);
    return std::shared_ptr<ConfigHub>(new ConfigHub(std::move(folder), std::move(outcome)));
}

ConfigHub::ConfigHub(std::filesystem::path folder, core::LoadOutcome outcome)
    : folder_(std::move(folder)),
      channel_(std::move(outcome.config)),
      problems_(std::move(outcome.warnings)),
      recovered_(outcome.recovered) {}

std::expected<ConfigHub::AppConfig, core::ConfigError> ConfigHub::apply(AppConfig config) {
    // Held for the whole change, so that two callers cannot save in one order and publish in the
    // other.
    std::lock_guard serial(apply_mutex_);

    std::vector<std::string> corrections;
    AppConfig corrected = core::validate(std::move(config), corrections);
    for (const std::string& text : corrections) kLog.warn("Einstellung begrenzt", {{"problem", text}});
    {
        std::lock_guard lock(problems_mutex_);
        // Replaces the earlier list, so problems() describes only the latest attempt, even one
        // whose save fails.
        problems_.swap(corrections);
    }
    {
        std::lock_guard lock(recovered_mutex_);
        recovered_ = false;
    }

    // A failed save returns before the language and the channel are touched, so current() keeps
    // the previous values.
    if (auto saved = core::save(folder_, corrected); !saved) return std::unexpected(std::move(saved.error()));

    apply_language(corrected.general.language);
    channel_.send(corrected);
    return corrected;
}

ConfigHub::AppConfig ConfigHub::current() const { return channel_.get(); }

std::vector<std::string> ConfigHub::problems() const {
    std::lock_guard lock(problems_mutex_);
    return problems_;
}

bool ConfigHub::recovered() const {
    std::lock_guard lock(recovered_mutex_);
    return recovered_;
}

std::filesystem::path ConfigHub::config_path() const { return folder_ / core::kConfigFileName; }

}  // namespace kalvera::config
