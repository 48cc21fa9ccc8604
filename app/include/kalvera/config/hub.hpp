#pragma once

// The running configuration. The hub holds the current AppConfig for the whole
// run, applies and saves what the settings page sends, keeps the correction
// sentences of the last reading or change, and publishes every applied
// configuration on a latest-value channel to the services that follow it.

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kalvera_core/config/file.hpp"
#include "kalvera_core/config/model.hpp"
#include "kalvera_platform/sync/latest_value.hpp"

namespace kalvera::config {

class ConfigHub {
public:
    using AppConfig = kalvera_core::config::AppConfig;
    using Channel = kalvera_platform::sync::LatestValue<AppConfig>;

    // Reads config.toml in `folder` and builds the hub from the outcome.
    [[nodiscard]] static std::shared_ptr<ConfigHub> load(std::filesystem::path folder);

    // Builds the hub from a load the start-up has already made, so that its
    // warnings and recovery are reported even though the file may have been
    // moved aside since.
    [[nodiscard]] static std::shared_ptr<ConfigHub> from_outcome(std::filesystem::path folder,
                                                                 kalvera_core::config::LoadOutcome outcome);

    ConfigHub(const ConfigHub&) = delete;
    ConfigHub& operator=(const ConfigHub&) = delete;

    // Validates, saves and publishes a configuration; answers the applied
    // (corrected) one, or the save's error, in which case nothing is
    // published and the UI language stays.
    [[nodiscard]] std::expected<AppConfig, kalvera_core::config::ConfigError> apply(AppConfig config);

    // A copy of the configuration last published.
    [[nodiscard]] AppConfig current() const;
    // The warnings of the reading, or the corrections of the last apply.
    [[nodiscard]] std::vector<std::string> problems() const;
    // The reading found config.toml unparsable; cleared by every apply.
    [[nodiscard]] bool recovered() const;

    [[nodiscard]] const std::filesystem::path& folder() const noexcept { return folder_; }
    // The full path of config.toml.
    [[nodiscard]] std::filesystem::path config_path() const;

    // A receiving side of the channel; it has seen the current value.
    [[nodiscard]] Channel::Subscriber subscribe() const { return channel_.subscribe(); }

private:
    ConfigHub(std::filesystem::path folder, kalvera_core::config::LoadOutcome outcome);

    const std::filesystem::path folder_;
    Channel channel_;
    mutable std::mutex problems_mutex_;
    std::vector<std::string> problems_;
    mutable std::mutex recovered_mutex_;
    bool recovered_ = false;
    std::mutex apply_mutex_;  // one apply at a time: saves share one temporary file name
};

}  // namespace kalvera::config
