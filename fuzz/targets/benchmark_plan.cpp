// Fuzz target: the benchmark plan the page sends (read_plan). The input is the
// argument's value tree in CBOR.
//
// An accepted plan is written back in both forms the reader takes (the object
// with its five keys and the array of five values) and must read again to the
// same plan; its measurement points and the refusal rules agree with it.

#include <limits>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "kalvera_benchmark/plan_json.hpp"
#include "kalvera_benchmark/safety.hpp"
#include "value_tree.hpp"

namespace {

namespace safety = kalvera_benchmark::safety;
namespace json = kalvera_platform::json;
using Json = nlohmann::json;

template <class E>
Json words(const std::vector<E>& values) {
    Json out = Json::array();
    for (const auto v : values) out.push_back(json::json_word(v));
    return out;
}

void require_reads_as(const Json& written, const safety::BenchmarkPlan& expected) {
    const auto again = safety::read_plan(written);
    if (!again)
        std::fprintf(stderr, "%s\n--- rejected as: %s\n", written.dump().c_str(), again.error().message.c_str());
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(*again == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto tree = fuzz::value_tree(data, size);
    if (!tree) return 0;
    const auto plan = safety::read_plan(*tree);
    if (!plan) {
        FUZZ_REQUIRE(!plan.error().message.empty());
        return 0;
    }
    require_reads_as(Json{{"blockSizes", words(plan->block_sizes)},
                          {"patterns", words(plan->patterns)},
                          {"includeWrite", plan->include_write},
                          {"writeConfirmed", plan->write_confirmed},
                          {"fileBytes", plan->file_bytes}},
                     *plan);
    require_reads_as(Json::array({words(plan->block_sizes), words(plan->patterns), plan->include_write,
                                  plan->write_confirmed, plan->file_bytes}),
                     *plan);

    // Reads for every pattern and block size, then as many writes when the
    // plan writes; the reads come first.
    const auto points = plan->points();
    const std::size_t reads = plan->patterns.size() * plan->block_sizes.size();
    FUZZ_REQUIRE(points.size() == reads * (plan->writes() ? 2 : 1));
    for (std::size_t i = 0; i < points.size(); ++i) {
        FUZZ_REQUIRE(points[i].direction == (i < reads ? safety::Direction::Read : safety::Direction::Write));
    }

    // On a USB volume with room to spare the rules refuse exactly an
    // unconfirmed write or an empty plan; a system drive is always refused.
    safety::VolumeFacts facts;
    facts.volume = "/media/usb";
    facts.usb_instance_id = "IOUSB:01100000:0781:5581";
    facts.free_bytes = std::numeric_limits<std::uint64_t>::max() - 1;  // room for any file below 2^63 bytes
    const auto refusal = safety::check(facts, *plan);
    if (plan->file_bytes >= (std::uint64_t{1} << 63)) {
        FUZZ_REQUIRE(refusal && refusal->is<safety::BenchmarkError::InsufficientSpace>());
    } else if (plan->include_write && !plan->write_confirmed) {
        FUZZ_REQUIRE(refusal && refusal->is<safety::BenchmarkError::WriteNotConfirmed>());
    } else if (points.empty()) {
        FUZZ_REQUIRE(refusal && refusal->is<safety::BenchmarkError::EmptyPlan>());
    } else {
        FUZZ_REQUIRE(!refusal);
    }
    facts.is_system_drive = true;
    const auto system = safety::check(facts, *plan);
    FUZZ_REQUIRE(system && system->is<safety::BenchmarkError::SystemDrive>());
    FUZZ_REQUIRE(!system->text(kalvera_i18n::UiLanguage::German).empty());
    return 0;
}
