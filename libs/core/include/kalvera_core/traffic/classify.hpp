#pragma once

// How the traffic of a device can be obtained without a capture driver, by its
// category, with the sentence the traffic view shows next to the device.

#include <cstdint>
#include <string_view>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/types/device.hpp"

namespace kalvera_core::traffic::classify {

enum class ProxyKind : std::uint8_t {
    Storage,        // block-storage statistics
    Network,        // network interface counters
    AudioNominal,   // nominal bandwidth of the audio format
    ActivityOnly,   // input devices: activity at most, no bytes
    NotObservable,  // no throughput source without a driver
    Uncorrelated,   // measured bytes that belong to no device
};

// The kind of a device of this category; never Uncorrelated.
[[nodiscard]] ProxyKind kind_of(kalvera_platform::types::device::DeviceCategory category) noexcept;

// The kind's fixed sentence in the given language / in the UI language of this moment.
[[nodiscard]] std::string_view explanation(ProxyKind kind, kalvera_i18n::UiLanguage lang) noexcept;
[[nodiscard]] inline std::string_view explanation(ProxyKind kind) noexcept {
    return explanation(kind, kalvera_i18n::language());
}

}  // namespace kalvera_core::traffic::classify

template <>
struct kalvera_platform::json::EnumTable<kalvera_core::traffic::classify::ProxyKind> {
    using E = kalvera_core::traffic::classify::ProxyKind;
    static constexpr std::string_view type_name = "ProxyKind";
    static constexpr EnumWord<E> words[] = {
        {E::Storage, "storage", "Storage"},
        {E::Network, "network", "Network"},
        {E::AudioNominal, "audioNominal", "AudioNominal"},
        {E::ActivityOnly, "activityOnly", "ActivityOnly"},
        {E::NotObservable, "notObservable", "NotObservable"},
        {E::Uncorrelated, "uncorrelated", "Uncorrelated"},
    };
};
