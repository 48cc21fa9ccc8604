// Loading registry fixture documents whose size grows in two ways that once
// cost quadratic time: many property values below one long key, and values
// nested as deep as allowed. The time per byte must stay flat as the document
// grows (the counter "ns_per_byte"; Complexity reports the fit).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kalvera_macos/registry/fixture_registry.hpp"

namespace {
namespace fixture_load_bench {

void load_or_die(const std::string& document) {
    auto registry = kalvera_macos::registry::FixtureRegistry::load(document, "bench");
    if (!registry) {
        std::fprintf(stderr, "fixture_load: %s\n", registry.error().message.c_str());
        std::exit(1);
    }
    benchmark::DoNotOptimize(registry);
}

void report(benchmark::State& state, std::size_t bytes) {
    state.SetComplexityN(static_cast<std::int64_t>(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// {"props": {"<key of 4 KiB>": {"dict": {"k0": 0, "k1": 1, …}}}}
void BM_ManyValuesBelowALongKey(benchmark::State& state) {
    std::string document = R"({"props": {")" + std::string(4096, 'k') + R"(": {"dict": {)";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        if (i > 0) document += ", ";
        document += "\"k" + std::to_string(i) + "\": " + std::to_string(i);
    }
    document += "}}}}";
    for (auto _ : state) load_or_die(document);
    report(state, document.size());
}
BENCHMARK(BM_ManyValuesBelowALongKey)->RangeMultiplier(4)->Range(1 << 10, 1 << 14)->Complexity(benchmark::oN);

// Many properties, each nesting dictionaries 256 levels deep under a long key.
void BM_DeepDictionaries(benchmark::State& state) {
    std::string nested;
    const std::string key(64, 'd');
    for (int level = 0; level < 256; ++level) nested += R"({"dict": {")" + key + R"(": )";
    nested += "1";
    for (int level = 0; level < 256; ++level) nested += "}}";
    std::string document = R"({"props": {)";
    for (std::int64_t i = 0; i < state.range(0); ++i) {
        if (i > 0) document += ", ";
        document += "\"p" + std::to_string(i) + "\": " + nested;
    }
    document += "}}";
    for (auto _ : state) load_or_die(document);
    report(state, document.size());
}
BENCHMARK(BM_DeepDictionaries)->RangeMultiplier(4)->Range(1, 64)->Complexity(benchmark::oN);

}  // namespace fixture_load_bench
}  // namespace
