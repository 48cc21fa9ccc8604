// Fuzz target: the export request read from the command argument
// (read_export_request). The input is the argument's value tree in CBOR.
//
// An accepted request is written back in both forms the reader takes (the
// object with its keys and the array of values in order) and must read again
// to the same request; its file name is built from the request's own words.

#include <limits>
#include <string>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kalvera_export/request.hpp"
#include "kalvera_platform/json/read.hpp"
#include "value_tree.hpp"

namespace {

namespace ex = kalvera_export;
namespace json = kalvera_platform::json;
using Json = nlohmann::json;

Json as_object(const ex::ExportRequest& r) {
    Json scope = r.scope.device() ? Json{{"kind", "device"}, {"deviceId", r.scope.device()->device_id}}
                                  : Json{{"kind", "everything"}};
    return Json{{"kind", json::json_word(r.kind)},
                {"format", json::json_word(r.format)},
                {"scope", std::move(scope)},
                {"options",
                 {{"maskSerials", r.options.mask_serials},
                  {"includeRawDescriptors", r.options.include_raw_descriptors},
                  {"locale", json::json_word(r.options.locale)},
                  {"timezoneOffsetMinutes", r.options.timezone_offset_minutes}}}};
}

Json as_array(const ex::ExportRequest& r) {
    Json scope = r.scope.device() ? Json::array({"device", r.scope.device()->device_id}) : Json::array({"everything"});
    return Json::array({json::json_word(r.kind), json::json_word(r.format), std::move(scope),
                        Json::array({r.options.mask_serials, r.options.include_raw_descriptors,
                                     json::json_word(r.options.locale), r.options.timezone_offset_minutes})});
}

void require_reads_as(const Json& written, const ex::ExportRequest& expected) {
    const auto again = ex::read_export_request(written);
    if (!again)
        std::fprintf(stderr, "%s\n--- rejected as: %s\n", written.dump().c_str(), again.error().message.c_str());
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(*again == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto tree = fuzz::value_tree(data, size);
    if (!tree) return 0;
    const auto request = ex::read_export_request(*tree);
    if (!request) {
        FUZZ_REQUIRE(!request.error().message.empty());
        return 0;
    }
    require_reads_as(as_object(*request), *request);
    require_reads_as(as_array(*request), *request);

    // The file name: "kalvera-<slug>-YYYYMMDD-HHMM.<format>" at any offset the
    // request may carry, one component, no separators.
    for (const std::int64_t at : {std::int64_t{0}, std::int64_t{1'765'886'400'000}}) {
        const std::string name = request->file_name(at);
        FUZZ_REQUIRE(name.starts_with(fmt::format("kalvera-{}-", ex::slug(request->kind))));
        FUZZ_REQUIRE(name.ends_with(fmt::format(".{}", json::json_word(request->format))));
        FUZZ_REQUIRE(name.find('/') == std::string::npos && name.find('\0') == std::string::npos);
    }
    // The matrix knows every pair it is asked about.
    bool listed = false;
    for (const auto f : ex::matrix::supported_formats(request->kind)) listed = listed || f == request->format;
    FUZZ_REQUIRE(listed == ex::matrix::is_supported(request->kind, request->format));
    return 0;
}
