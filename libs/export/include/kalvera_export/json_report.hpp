#pragma once

// The JSON report: an envelope (schema marker, kind, generation time, host,
// whether identifiers were masked) merged with the body of the report kind.
// Records written directly keep their declaration order; records converted into
// a value tree come out with their keys sorted by bytes and are masked by
// mask_tree when the report is masked.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalvera_core/flatten.hpp"
#include "kalvera_export/error.hpp"
#include "kalvera_export/masking.hpp"
#include "kalvera_export/report_data.hpp"
#include "kalvera_export/request.hpp"

namespace kalvera_export::json {

inline constexpr std::string_view kSchemaVersion = "kalvera.export.v1";

// The report's bytes. A masked report draws a fresh key for its keyed ids.
[[nodiscard]] std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data);
// The same with a given key (reports that must come out the same every time).
[[nodiscard]] std::expected<std::string, ExportError> render(const ExportRequest& request, const ReportData& data,
                                                             const masking::IdKey& key);

// Masks a value tree in place: texts under "serialNumber", "instanceId",
// "hubInstanceId" and "containerId" at any depth.
void mask_tree(nlohmann::json& tree);

// A record's value tree (32-bit floats widened exactly, non-finite ones null),
// masked by mask_tree when `mask` is set.
template <class Record>
[[nodiscard]] nlohmann::json masked_value(const Record& record, bool mask);

// One flat device of the device list and the system snapshot.
struct DeviceEntry {
    const kalvera_core::flatten::FlatDevice* row = nullptr;
    std::optional<std::string> serial_number;  // masked when asked
    std::string hub_instance_id;               // masked when asked
    std::optional<std::string> raw_descriptor_base64;
};

[[nodiscard]] std::vector<DeviceEntry> device_entries(const std::vector<kalvera_core::flatten::FlatDevice>& rows,
                                                      bool mask, const ExportRequest& request);

}  // namespace kalvera_export::json
