/*
 * Gives fuzz targets a view of their input bytes as text and two macros for stating what must
 * hold. Both macros print the failed expression with its file and line to stderr before aborting,
 * and the text comparison also prints both strings.
 */
#pragma once

// What every fuzz target holds its reader to. A broken invariant aborts, which
// the fuzzer reports as a crash with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

// Unlike assert, this stays active when NDEBUG is defined. The do/while (false) makes it one
// statement, so it fits an if/else without braces, and the condition is evaluated once.
#define FUZZ_REQUIRE(condition)                                                                     \
    do {                                                                                            \
        if (!(condition)) {                                                                         \
            std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
            std::abort();                                                                           \
        }                                                                                           \
    } while (false)

// Like FUZZ_REQUIRE, and prints two texts that should have been equal.
#define FUZZ_REQUIRE_EQ_TEXT(a, b)                                                                                \
    do {                                                                                                          \
        const std::string fuzz_a_(a), fuzz_b_(b);                                                                 \
        if (fuzz_a_ != fuzz_b_) {                                                                                 \
            std::fprintf(stderr, "invariant broken: %s == %s (%s:%d)\n--- first:\n%s\n--- second:\n%s\n", #a, #b, \
                         __FILE__, __LINE__, fuzz_a_.c_str(), fuzz_b_.c_str());                                   \
            std::abort();                                                                                         \
        }                                                                                                         \
    } while (false)

namespace fuzz {

using Input = std::span<const std::uint8_t>;

// Copies nothing: the view is valid only while the input buffer lives. Zero bytes count as content
// and no terminator follows, so use the size and not C string functions.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
