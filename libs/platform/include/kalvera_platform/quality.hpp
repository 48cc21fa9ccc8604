/*
 * Pairs an optional value with a grade of trust, the source it came from and a free note, and
 * gives the whole a JSON form. Producers build a Qualified through its factories, and code that
 * merges several values can reduce their grades with weakest. write_json then emits the four
 * fields, while the EnumTable specializations at the end hold the words for the two enums. An
 * enumerator and its table row therefore have to change together.
 */
#pragma once

// Provenance of values: how far a value can be trusted and where it came from.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kalvera_platform/json/enum_words.hpp"
#include "kalvera_platform/json/write.hpp"

namespace kalvera_platform::quality {

// Ordered by rank: 0 strongest, 4 weakest; values compare by it.
enum class DataQuality : std::uint8_t { Measured, Reported, Derived, Estimated, Unavailable };

// Unlike DataQuality, the position of an enumerator carries no rank here. Each one has a row in
// the DataSource table below, so a new source is added in both places.
enum class DataSource : std::uint8_t {
    ConfigDescriptor,
    BosPdCapability,
    BosPdConsumerPort,
    BosBillboard,
    HubNodeInformation,
    HubCapabilitiesEx,
    ConnectionStatus,
    ConnectionInfoV2,
    DeviceDescriptor,
    DeviceProblemCode,
    PortConnectorProperties,
    DevicePowerData,
    BatteryGauge,
    PowerManager,
    Usb4TraceLogging,
    BudgetModel,
    ExternalMeter,
    PerfCounterDisk,
    IpHelperNet,
    WasapiNominal,
    HidActivity,
    EtwUcx,
    EtwUsbPort,
    UsbPcap,
    KernelPnpEventLog,
    RegistryEnum,
    SetupApiLog,
    Computed,
    IoRegistryUsb,
    IoRegistryBattery,
    IoBlockStorageStatistics,
    BsdInterfaceCounters,
    IoPortPowerSource,
    CoreAudioNominal,
    CoreMediaIoNominal,
};

// The rank of a quality (0 strongest).
[[nodiscard]] constexpr std::uint8_t rank(DataQuality q) noexcept { return static_cast<std::uint8_t>(q); }

// The weaker of two qualities, as an aggregate keeps it.
[[nodiscard]] constexpr DataQuality weakest(DataQuality a, DataQuality b) noexcept {
    // A higher rank is weaker: Measured (0) with Estimated (3) gives Estimated. On a tie both
    // arguments are the same enumerator, so it does not matter which is returned.
    return rank(a) >= rank(b) ? a : b;
}

// A value with its provenance. The type enforces no relation between its
// fields: each producer decides all four.
template <class T>
struct Qualified {
    std::optional<T> value;
    // A default-constructed Qualified is consistent in itself: no value, Unavailable, Computed and
    // no note.
    DataQuality quality = DataQuality::Unavailable;
    DataSource source = DataSource::Computed;
    std::optional<std::string> note;

    // The braces fill the fields by position, so reordering the members means changing all three
    // factories.
    [[nodiscard]] static Qualified of(T v, DataQuality q, DataSource s) { return {std::move(v), q, s, std::nullopt}; }
    // Takes an optional, so a producer can explain a missing value and still give it a quality
    // other than Unavailable. An empty `n` yields a present but empty note, not a missing one.
    [[nodiscard]] static Qualified with_note(std::optional<T> v, DataQuality q, DataSource s, std::string_view n) {
        return {std::move(v), q, s, std::string(n)};
    }
    // Fixes the missing value and the Unavailable quality together, leaving the caller only source
    // and reason. T cannot be deduced from these arguments, so callers name it, as in
    // Qualified<int>::unavailable(...).
    [[nodiscard]] static Qualified unavailable(DataSource s, std::string_view n) {
        return {std::nullopt, DataQuality::Unavailable, s, std::string(n)};
    }

    // Compares all four fields: equal values with different notes or sources count as different. T
    // needs its own operator== for this to be usable.
    friend bool operator==(const Qualified&, const Qualified&) = default;
};

// Writes the object even when there is no value, so quality, source and note still reach the
// reader.
template <class Sink, class T>
void write_json(Sink& sink, const Qualified<T>& q) {
    sink.begin_object();
    json::field(sink, "value", q.value);
    json::field(sink, "quality", q.quality);
    json::field(sink, "source", q.source);
    json::field(sink, "note", q.note);
    sink.end_object();
}

}  // namespace kalvera_platform::quality

// May stand after write_json because `q` depends on T there: its json::field calls are resolved
// only on instantiation. The specialization must still be declared before anything uses EnumTable
// for this enum.
template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::quality::DataQuality> {
    using E = kalvera_platform::quality::DataQuality;
    static constexpr std::string_view type_name = "DataQuality";
    // Each row ties an enumerator to its snake_case word and to its own spelling.
    static constexpr EnumWord<E> words[] = {
        {E::Measured, "measured", "Measured"},
        {E::Reported, "reported", "Reported"},
        {E::Derived, "derived", "Derived"},
        {E::Estimated, "estimated", "Estimated"},
        {E::Unavailable, "unavailable", "Unavailable"},
    };
};

template <>
struct kalvera_platform::json::EnumTable<kalvera_platform::quality::DataSource> {
    using E = kalvera_platform::quality::DataSource;
    static constexpr std::string_view type_name = "DataSource";
    // Rows follow the declaration order of DataSource, which makes a missing one easy to spot.
    static constexpr EnumWord<E> words[] = {
        {E::ConfigDescriptor, "config_descriptor", "ConfigDescriptor"},
        {E::BosPdCapability, "bos_pd_capability", "BosPdCapability"},
        {E::BosPdConsumerPort, "bos_pd_consumer_port", "BosPdConsumerPort"},
        {E::BosBillboard, "bos_billboard", "BosBillboard"},
        {E::HubNodeInformation, "hub_node_information", "HubNodeInformation"},
        {E::HubCapabilitiesEx, "hub_capabilities_ex", "HubCapabilitiesEx"},
        {E::ConnectionStatus, "connection_status", "ConnectionStatus"},
        {E::ConnectionInfoV2, "connection_info_v2", "ConnectionInfoV2"},
        {E::DeviceDescriptor, "device_descriptor", "DeviceDescriptor"},
        {E::DeviceProblemCode, "device_problem_code", "DeviceProblemCode"},
        {E::PortConnectorProperties, "port_connector_properties", "PortConnectorProperties"},
        {E::DevicePowerData, "device_power_data", "DevicePowerData"},
        {E::BatteryGauge, "battery_gauge", "BatteryGauge"},
        {E::PowerManager, "power_manager", "PowerManager"},
        {E::Usb4TraceLogging, "usb4_trace_logging", "Usb4TraceLogging"},
        {E::BudgetModel, "budget_model", "BudgetModel"},
        {E::ExternalMeter, "external_meter", "ExternalMeter"},
        {E::PerfCounterDisk, "perf_counter_disk", "PerfCounterDisk"},
        {E::IpHelperNet, "ip_helper_net", "IpHelperNet"},
        {E::WasapiNominal, "wasapi_nominal", "WasapiNominal"},
        {E::HidActivity, "hid_activity", "HidActivity"},
        {E::EtwUcx, "etw_ucx", "EtwUcx"},
        {E::EtwUsbPort, "etw_usb_port", "EtwUsbPort"},
        {E::UsbPcap, "usb_pcap", "UsbPcap"},
        {E::KernelPnpEventLog, "kernel_pnp_event_log", "KernelPnpEventLog"},
        {E::RegistryEnum, "registry_enum", "RegistryEnum"},
        {E::SetupApiLog, "setup_api_log", "SetupApiLog"},
        {E::Computed, "computed", "Computed"},
        {E::IoRegistryUsb, "io_registry_usb", "IoRegistryUsb"},
        {E::IoRegistryBattery, "io_registry_battery", "IoRegistryBattery"},
        {E::IoBlockStorageStatistics, "io_block_storage_statistics", "IoBlockStorageStatistics"},
        {E::BsdInterfaceCounters, "bsd_interface_counters", "BsdInterfaceCounters"},
        {E::IoPortPowerSource, "io_port_power_source", "IoPortPowerSource"},
        {E::CoreAudioNominal, "core_audio_nominal", "CoreAudioNominal"},
        {E::CoreMediaIoNominal, "core_media_io_nominal", "CoreMediaIoNominal"},
    };
};
