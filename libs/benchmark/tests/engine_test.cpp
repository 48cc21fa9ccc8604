// The measuring engine on an in-memory test file: the generated data, the
// prefill, the block orders, the time limit, errors and cancellation at every
// stage.

#include <gtest/gtest.h>

#include <array>

#include "fake_test_file.hpp"
#include "kalvera_benchmark/io.hpp"
#include "kalvera_i18n/language.hpp"
#include "support.hpp"

namespace {
namespace engine_test_cases {

using namespace kalvera_benchmark::io;
using bench_test::FakeTestFile;
using bench_test::Op;
using kalvera_i18n::UiLanguage;

using bench_test::LanguageGuard;

// A clock that moves `step` milliseconds every time it is read.
struct SteppingClock {
    // Holds the reading that the next call returns, so the first reading is this value itself.
    // With step left at 0 no time passes and no time limit can be reached.
    std::uint64_t now = 1000;
    std::uint64_t step = 0;
    // The returned function keeps a pointer to this object, so the clock must outlive it. Each
    // reading is the old value, advanced afterwards: {1000, 3} gives 1000, 1003, 1006. Calling
    // fn() again continues the same count instead of restarting it, which lets one clock serve
    // several points in a test.
    ClockFn fn() {
        return [this] {
            const auto t = now;
            now += step;
            return t;
        };
    }
};

// Converts the std::byte output to std::uint8_t so that the expected values can be written as
// plain hex literals.
std::vector<std::uint8_t> generated(std::size_t n, std::uint64_t seed) {
    std::vector<std::byte> buffer(n);
    fill_generated(buffer, seed);
    std::vector<std::uint8_t> out;
    out.reserve(buffer.size());
    for (auto b : buffer) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// Pins exact bytes for fixed seeds, so a change to the generator's arithmetic or byte order shows
// up here and not as silently different test data.
TEST(Generator, KnownOutputs) {
    EXPECT_EQ(generated(16, 0), (std::vector<std::uint8_t>{0xc1, 0x5c, 0x02, 0x89, 0xec, 0x2d, 0x0a, 0x91, 0x67, 0xec,
                                                           0x8e, 0x65, 0xa1, 0x8d, 0xeb, 0xbe}));
    EXPECT_EQ(generated(16, 4096), (std::vector<std::uint8_t>{0x15, 0x83, 0x73, 0xa7, 0x7b, 0x5e, 0xef, 0xe9, 0xe6,
                                                              0xe3, 0xfe, 0xd7, 0x8e, 0xd2, 0x40, 0x3f}));
    // seed 1 runs from the same state as seed 0; a partial word gives its low bytes
    EXPECT_EQ(generated(5, 1), (std::vector<std::uint8_t>{0xc1, 0x5c, 0x02, 0x89, 0xec}));
}

// Checks the order in which blocks are visited, and what happens to a length that is not a
// multiple of the block size.
TEST(Offsets, BlockOrders) {
    // Turns byte offsets into block numbers, so the expected lists read as visiting orders.
    const auto blocks = [](Pattern p, std::uint64_t len, std::uint64_t b) {
        std::vector<std::uint64_t> out;
        for (auto o : offsets(p, len, b)) out.push_back(o / b);
        return out;
    };
    // The order is a walk from 0 with a fixed stride, modulo the block count. For 10 blocks the
    // stride is 7: 0, 7, 14 mod 10 = 4, 11 mod 10 = 1, 8, and so on. For 4 blocks it is 3, and for
    // 3 blocks it is 1, which makes the random order equal to the sequential one.
    EXPECT_EQ(blocks(Pattern::Random, 10 * 4096, 4096), (std::vector<std::uint64_t>{0, 7, 4, 1, 8, 5, 2, 9, 6, 3}));
    EXPECT_EQ(blocks(Pattern::Random, 4 * 4096, 4096), (std::vector<std::uint64_t>{0, 3, 2, 1}));
    EXPECT_EQ(blocks(Pattern::Random, 3 * 4096, 4096), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(blocks(Pattern::Sequential, 3 * 4096, 4096), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(offsets(Pattern::Random, 4096, 4096), (std::vector<std::uint64_t>{0}));
    // Only whole blocks count: 10000 / 4096 gives 2, and the remaining 1808 bytes are not touched.
    // A length below one block therefore yields no offsets.
    EXPECT_EQ(offsets(Pattern::Sequential, 10000, 4096), (std::vector<std::uint64_t>{0, 4096}));
    EXPECT_TRUE(offsets(Pattern::Sequential, 1000, 4096).empty());
    // A block size of 0 gives an empty list and must not reach a division.
    EXPECT_TRUE(offsets(Pattern::Random, 4096, 0).empty());
}

// One GiB holds 262144, 8192 or 1024 blocks, all powers of two. The three strides are odd and so
// share no factor with the count, which is why the walk reaches each block before it returns to 0.
TEST(Offsets, RandomOrderOfAGibibyteVisitsEveryBlockOnce) {
    for (const auto& [b, stride] :
         std::array<std::pair<std::uint64_t, std::uint64_t>, 3>{{{4096, 162005}, {131072, 5063}, {1048576, 633}}}) {
        const auto list = offsets(Pattern::Random, 1ULL << 30, b);
        ASSERT_EQ(list.size(), (1ULL << 30) / b);
        // The walk starts at 0, so the second entry is the stride itself, in bytes.
        EXPECT_EQ(list[1], stride * b);
        EXPECT_EQ(BlockOrder(Pattern::Random, 1ULL << 30, b).stride(), stride);
        // The list has exactly as many entries as there are blocks, so if none repeats, none is
        // left out.
        std::vector<bool> seen(list.size());
        for (auto o : list) {
            ASSERT_EQ(o % b, 0U);
            ASSERT_FALSE(seen[o / b]) << "block visited twice";
            seen[o / b] = true;
        }
    }
}

// 2.5 MiB splits into two chunks of 1 MiB and a last one of 512 KiB. Each chunk is generated anew
// with its own byte offset as the seed.
TEST(Prefill, ChunksAreSeededWithTheirOffsetsAndEndWithAFlush) {
    FakeTestFile file(2621440);  // 2.5 MiB
    ASSERT_TRUE(prefill(file, Cancellation{}));
    // Computes the first 8 bytes of a chunk the way FakeTestFile records them in seed_word. Both
    // sides use memcpy into an integer, so they compare equal on the same machine.
    const auto word = [](std::uint64_t seed) {
        std::array<std::byte, 8> b{};
        fill_generated(b, seed);
        std::uint64_t w = 0;
        std::memcpy(&w, b.data(), 8);
        return w;
    };
    EXPECT_EQ(file.ops, (std::vector<Op>{{'w', 0, 1048576, word(0)},
                                         {'w', 1048576, 1048576, word(1048576)},
                                         {'w', 2097152, 524288, word(2097152)},
                                         {'f', 0, 0, 0}}));
    // the whole file holds the generated data of its chunk
    const auto tail = generated(524288, 2097152);
    // The recorded word covers just the first 8 bytes of a write; comparing the stored data checks
    // the rest of the last, shorter chunk.
    EXPECT_EQ(0, std::memcmp(file.data().data() + 2097152, tail.data(), tail.size()));
}

// With at most 4096 bytes accepted per call, the 10000 bytes go out as offers of 10000, 5904 and
// 1808 bytes, followed by the flush, which makes four operations.
TEST(Prefill, ShortWritesAreContinuedAndAnEmptyFileOnlyFlushes) {
    FakeTestFile file(10000);
    file.write_limit = 4096;
    ASSERT_TRUE(prefill(file, Cancellation{}));
    ASSERT_EQ(file.ops.size(), 4U);
    EXPECT_EQ(file.ops[1].offset, 4096U);
    EXPECT_EQ(file.ops[2].offset, 8192U);
    EXPECT_EQ(file.ops[2].size, 10000U - 8192U);
    // The result must equal one unbroken stream from seed 0. A continued write has to resume
    // inside the same buffer; generating again with the new offset 4096 as seed would give other
    // bytes.
    const auto all = generated(10000, 0);
    EXPECT_EQ(0, std::memcmp(file.data().data(), all.data(), all.size()));

    FakeTestFile empty(0);
    ASSERT_TRUE(prefill(empty, Cancellation{}));
    EXPECT_EQ(empty.ops, (std::vector<Op>{{'f', 0, 0, 0}}));
}

// Covers the ways a prefill can end early. The error texts depend on the interface language, so a
// language is set before each comparison.
TEST(Prefill, StopsOnCancelZeroWritesAndErrors) {
    LanguageGuard de(UiLanguage::German);
    {
        FakeTestFile file(3 << 20);
        Cancellation cancel;
        // The hook receives the 0-based operation number. Returning nullopt lets the write go
        // through, so the first chunk is completed and the cancel is noticed only before the
        // second. The single recorded operation also shows that no flush follows.
        file.hook = [&](std::size_t n, char) -> std::optional<std::expected<std::size_t, FileError>> {
            if (n == 0) cancel.cancel();  // set during the first chunk: the second never starts
            return std::nullopt;
        };
        EXPECT_EQ(prefill(file, cancel), std::unexpected(FileError::other("abgebrochen")));
        EXPECT_EQ(file.ops.size(), 1U);
    }
    {
        FakeTestFile file(3 << 20);
        file.hook = [](std::size_t n, char) -> std::optional<std::expected<std::size_t, FileError>> {
            // A count of 0 means no progress. Since prefill repeats the rest of a short write, it
            // has to treat this as an error or it would offer the same bytes forever.
            if (n == 1) return std::expected<std::size_t, FileError>(0);
            return std::nullopt;
        };
        EXPECT_EQ(prefill(file, Cancellation{}),
                  std::unexpected(FileError::other("das Medium nahm beim F\u00fcllen der Testdatei nichts mehr an")));
    }
    {
        FakeTestFile file(1 << 20);
        file.flush_error = FileError::device_removed();
        EXPECT_EQ(prefill(file, Cancellation{}), std::unexpected(FileError::device_removed()));
    }
    LanguageGuard en(UiLanguage::English);
    FakeTestFile file(1 << 20);
    Cancellation cancel;
    // Cancelled before the start, prefill does nothing at all, not even the flush.
    cancel.cancel();
    EXPECT_EQ(prefill(file, cancel), std::unexpected(FileError::other("cancelled")));
    EXPECT_TRUE(file.ops.empty());
}

// Four blocks with stride 3 are written in the order 0, 3, 2, 1.
TEST(MeasurePoint, WritesTheSameSeededBufferAndIncludesTheFlush) {
    FakeTestFile file(4 * 131072);
    // The readings run from 1000 at the start through 1003, 1006, 1009 and 1012 after the four
    // writes to 1015 after the flush, so the duration is 15 ms.
    SteppingClock clock{1000, 3};
    auto m = measure_point(file, "/v", Pattern::Random, Direction::Write, BlockSize::Medium, clock.fn(), {});
    ASSERT_TRUE(m) << m.error().message();
    std::array<std::byte, 8> b{};
    // The seed is the block size, not the offset of the block: one buffer is filled and reused, so
    // all four writes carry the same first word. Prefill differs here, as it seeds by offset.
    fill_generated(b, 131072);
    std::uint64_t w = 0;
    std::memcpy(&w, b.data(), 8);
    EXPECT_EQ(file.ops, (std::vector<Op>{{'w', 0, 131072, w},
                                         {'w', 3 * 131072, 131072, w},
                                         {'w', 2 * 131072, 131072, w},
                                         {'w', 131072, 131072, w},
                                         {'f', 0, 0, 0}}));
    // start, one reading per operation, one after the flush
    EXPECT_EQ(*m, (kalvera_benchmark::Measurement{Pattern::Random, Direction::Write, BlockSize::Medium, 4 * 131072, 15,
                                                  4, false}));
}

// The limit is checked after an operation, never during one, so a point may run slightly past it.
TEST(MeasurePoint, EndsAfterTheOperationThatPassesTheLimit) {
    // 1000 blocks are more than the 715 the time limit allows, so the end comes from the clock and
    // not from running out of blocks.
    FakeTestFile file(1000 * 4096);
    // readings: start = 0, then after operation k the clock shows 7·k
    SteppingClock clock{0, 7};
    auto m = measure_point(file, "/v", Pattern::Sequential, Direction::Read, BlockSize::Small, clock.fn(), {});
    ASSERT_TRUE(m);
    // 7·k > 4999 first for k = 715
    EXPECT_EQ(m->blocks, 715U);
    EXPECT_EQ(m->bytes, 715U * 4096U);
    EXPECT_EQ(file.ops.size(), 715U);
    // One more reading is taken after the loop: 715 operations end at 5005 ms and the final
    // reading is 5012 ms. The operation count of 715 shows that a read point has no flush.
    EXPECT_EQ(m->duration_ms, 716U * 7U);
}

// Unlike prefill, a measured write is not continued after a short count, and a count of 0 is no
// error. Each operation counts as one block whatever it moved: 4096 + 0 + 100 bytes in 3 blocks.
TEST(MeasurePoint, ShortCountsAreAddedAsTheyCome) {
    FakeTestFile file(3 * 4096);
    file.hook = [](std::size_t n, char) -> std::optional<std::expected<std::size_t, FileError>> {
        if (n == 1) return std::expected<std::size_t, FileError>(0);
        if (n == 2) return std::expected<std::size_t, FileError>(100);
        return std::nullopt;
    };
    SteppingClock clock;
    auto m = measure_point(file, "/v", Pattern::Sequential, Direction::Write, BlockSize::Small, clock.fn(), {});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->bytes, 4096U + 0U + 100U);
    EXPECT_EQ(m->blocks, 3U);
}

// Each kind of FileError is mapped to its own BenchmarkError, which adds the volume and the
// operation where they help the reader.
TEST(MeasurePoint, FailuresBecomeBenchmarkErrors) {
    LanguageGuard en(UiLanguage::English);
    using kalvera_benchmark::safety::BenchmarkError;
    // Builds a hook that fails each read or write. The error is captured by value because the hook
    // outlives the argument it was made from.
    const auto fail_with = [](const FileError& e) {
        return [e](std::size_t, char) -> std::optional<std::expected<std::size_t, FileError>> {
            return std::unexpected(e);
        };
    };
    SteppingClock clock;
    {
        FakeTestFile file(4 * 4096);
        file.hook = fail_with(FileError::device_removed());
        auto m = measure_point(file, "/v", Pattern::Random, Direction::Read, BlockSize::Small, clock.fn(), {});
        EXPECT_EQ(m.error().message(), "The device was removed during the measurement");
    }
    {
        FakeTestFile file(4 * 4096);
        file.hook = fail_with(FileError::read_only());
        auto m = measure_point(file, "/v", Pattern::Random, Direction::Write, BlockSize::Small, clock.fn(), {});
        EXPECT_EQ(m.error(), BenchmarkError(BenchmarkError::ReadOnly{"/v"}));
    }
    {
        FakeTestFile file(4 * 4096);
        // An error of the general kind keeps its text unchanged; only the operation and the volume
        // are put in front.
        file.hook = fail_with(FileError::other("pwrite: No space left on device (os error 28) (errno 28)"));
        auto m = measure_point(file, "/v", Pattern::Random, Direction::Write, BlockSize::Small, clock.fn(), {});
        EXPECT_EQ(m.error().message(), "Write on /v: pwrite: No space left on device (os error 28) (errno 28)");
    }
    {
        FakeTestFile file(4 * 4096);
        // FakeTestFile does not call the hook for a flush, so this failure is set through
        // flush_error. It comes after all four writes succeeded and still fails the whole point.
        file.flush_error = FileError::other("fsync: EIO");
        auto m = measure_point(file, "/v", Pattern::Random, Direction::Write, BlockSize::Small, clock.fn(), {});
        EXPECT_EQ(m.error().message(), "Flush on /v: fsync: EIO");
    }
    {
        // Only the leading words follow the language; the system's own text after the volume stays
        // as it is.
        LanguageGuard de(UiLanguage::German);
        FakeTestFile file(4 * 4096);
        file.hook = fail_with(FileError::other("pread: x"));
        auto m = measure_point(file, "/v", Pattern::Random, Direction::Read, BlockSize::Small, clock.fn(), {});
        EXPECT_EQ(m.error().message(), "Lesen auf /v: pread: x");
    }
    // 1000 bytes hold no whole block of 4096, so the point is refused before any operation and
    // does not come back as a measurement of 0 bytes.
    FakeTestFile tiny(1000);
    auto m = measure_point(tiny, "/v", Pattern::Random, Direction::Read, BlockSize::Small, clock.fn(), {});
    EXPECT_EQ(m.error(), BenchmarkError(BenchmarkError::EmptyPlan{}));
    EXPECT_TRUE(tiny.ops.empty());
}

// A cancelled point yields an error and no partial measurement, whether or not some blocks were
// already done.
TEST(MeasurePoint, CancelBeforeAnyOperationOrMidwayDropsThePoint) {
    using kalvera_benchmark::safety::BenchmarkError;
    SteppingClock clock;
    {
        FakeTestFile file(8 * 4096);
        Cancellation cancel;
        cancel.cancel();
        auto m = measure_point(file, "/v", Pattern::Sequential, Direction::Write, BlockSize::Small, clock.fn(), cancel);
        EXPECT_EQ(m.error(), BenchmarkError(BenchmarkError::Cancelled{}));
        EXPECT_TRUE(file.ops.empty());
    }
    FakeTestFile file(8 * 4096);
    Cancellation cancel;
    file.hook = [&](std::size_t n, char) -> std::optional<std::expected<std::size_t, FileError>> {
        // Operation 2 is the third write. It still completes, and the cancel is seen before the
        // fourth.
        if (n == 2) cancel.cancel();
        return std::nullopt;
    };
    auto m = measure_point(file, "/v", Pattern::Sequential, Direction::Write, BlockSize::Small, clock.fn(), cancel);
    EXPECT_EQ(m.error(), BenchmarkError(BenchmarkError::Cancelled{}));
    EXPECT_EQ(file.ops.size(), 3U);  // no flush after a cancelled write point
}

// One block size, two directions and two patterns make four points. Reads come before writes, and
// within a direction the patterns keep the plan's order, so index 1 is the random read and index 2
// the sequential write.
TEST(MeasurePlan, ReportsEachPointAndStopsAtTheFirstFailure) {
    using kalvera_benchmark::safety::BenchmarkError;
    using kalvera_benchmark::safety::BenchmarkPlan;
    using kalvera_benchmark::safety::BlockSize;
    const BenchmarkPlan plan{{BlockSize::Small}, {Pattern::Sequential, Pattern::Random}, true, true, 0};
    SteppingClock clock;
    {
        FakeTestFile file(4 * 4096);
        std::vector<std::size_t> progress;
        auto list = measure_plan(file, "/v", plan, clock.fn(), {}, [&](std::size_t i) { progress.push_back(i); });
        ASSERT_TRUE(list);
        EXPECT_EQ(progress, (std::vector<std::size_t>{0, 1, 2, 3}));
        ASSERT_EQ(list->size(), 4U);
        EXPECT_EQ((*list)[2].direction, Direction::Write);
        EXPECT_EQ((*list)[1].pattern, Pattern::Random);
    }
    {
        FakeTestFile file(4 * 4096);
        Cancellation cancel;
        std::vector<std::size_t> progress;
        auto list = measure_plan(file, "/v", plan, clock.fn(), cancel, [&](std::size_t i) {
            progress.push_back(i);
            // Progress for a point is reported before its first operation, so a cancel from the
            // callback stops that very point. The log then holds 2 × 4 reads, and the two finished
            // points are dropped with the error.
            if (i == 2) cancel.cancel();  // between points
        });
        EXPECT_EQ(list.error(), BenchmarkError(BenchmarkError::Cancelled{}));
        EXPECT_EQ(progress, (std::vector<std::size_t>{0, 1, 2}));
        EXPECT_EQ(file.ops.size(), 8U);  // the two read points only
    }
    FakeTestFile file(4 * 4096);
    // Without block sizes and directions there is no point to measure. That is reported as an
    // error, not as an empty list, and the callback is never called.
    const BenchmarkPlan empty{{}, {Pattern::Random}, false, false, 0};
    bool called = false;
    auto list = measure_plan(file, "/v", empty, clock.fn(), {}, [&](std::size_t) { called = true; });
    EXPECT_EQ(list.error(), BenchmarkError(BenchmarkError::EmptyPlan{}));
    EXPECT_FALSE(called);
}

// Whoever holds a copy can cancel a run that was handed another copy. Separately constructed
// objects are independent, even when both are in the same state.
TEST(Cancellation, CopiesShareOneFlag) {
    Cancellation a;
    Cancellation b = a;
    EXPECT_FALSE(b.is_cancelled());
    a.cancel();
    EXPECT_TRUE(b.is_cancelled());
    EXPECT_TRUE(a.same_as(b));
    EXPECT_FALSE(Cancellation{}.same_as(a));
    // A copy given a new one no longer follows the old flag.
    b = Cancellation{};
    EXPECT_FALSE(b.is_cancelled());
    EXPECT_FALSE(b.same_as(a));
}

}  // namespace engine_test_cases
}  // namespace
