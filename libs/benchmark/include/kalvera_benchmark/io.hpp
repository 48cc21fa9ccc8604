#pragma once

// The measuring core of the disk benchmark: it works on an abstract test file
// that the platform creates on the volume under test, fills it with generated
// data, computes the block order of a point and times points and plans.
// Everything runs on the benchmark's worker thread; only the Cancellation is
// shared with other threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kalvera_benchmark/run.hpp"
#include "kalvera_benchmark/safety.hpp"

namespace kalvera_benchmark::io {

using safety::BenchmarkError;
using safety::BenchmarkPlan;
using safety::BlockSize;
using safety::Direction;
using safety::Pattern;

// A failed test-file operation.
struct FileError {
    struct DeviceRemoved {
        friend bool operator==(const DeviceRemoved&, const DeviceRemoved&) = default;
    };
    struct ReadOnly {
        friend bool operator==(const ReadOnly&, const ReadOnly&) = default;
    };
    struct Other {
        std::string text;
        friend bool operator==(const Other&, const Other&) = default;
    };
    using Variant = std::variant<DeviceRemoved, ReadOnly, Other>;
    Variant value;

    [[nodiscard]] static FileError device_removed() { return {DeviceRemoved{}}; }
    [[nodiscard]] static FileError read_only() { return {ReadOnly{}}; }
    [[nodiscard]] static FileError other(std::string text) { return {Other{std::move(text)}}; }

    // The benchmark's error for a failure of the step named by `operation`.
    [[nodiscard]] BenchmarkError into_benchmark_error(std::string_view operation, std::string_view volume) const;
    // For logs and tests.
    [[nodiscard]] std::string describe() const;

    friend bool operator==(const FileError&, const FileError&) = default;
};

// The platform's test file. Every call comes from the one thread that measures.
// Offsets and buffers handed in by this module are multiples of 4096 bytes
// and 4096-byte aligned, except the last prefill chunk of a file whose length
// is not such a multiple.
class TestFile {
public:
    virtual ~TestFile() = default;
    // Writes the data at that absolute offset; the count may be smaller, 0
    // meaning the medium accepted nothing.
    [[nodiscard]] virtual std::expected<std::size_t, FileError> write_at(std::uint64_t offset,
                                                                         std::span<const std::byte> data) = 0;
    [[nodiscard]] virtual std::expected<std::size_t, FileError> read_at(std::uint64_t offset,
                                                                        std::span<std::byte> buffer) = 0;
    // Forces everything written so far onto the medium.
    [[nodiscard]] virtual std::expected<void, FileError> flush() = 0;
    // The length fixed at creation.
    [[nodiscard]] virtual std::uint64_t len() const = 0;
    [[nodiscard]] bool is_empty() const { return len() == 0; }
};

// A cancel request shared by the coordinator and the worker. Copies share one
// flag; once set it stays set.
class Cancellation {
public:
    Cancellation() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const noexcept { flag_->store(true, std::memory_order_release); }
    [[nodiscard]] bool is_cancelled() const noexcept { return flag_->load(std::memory_order_acquire); }
    // True when both share one flag.
    [[nodiscard]] bool same_as(const Cancellation& other) const noexcept { return flag_ == other.flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

// Milliseconds since a fixed instant; only differences are used.
using ClockFn = std::function<std::uint64_t()>;
// Called with the 0-based index of the point about to be measured.
using ProgressFn = std::function<void(std::size_t)>;

// A zero-filled byte buffer whose start is aligned to 4096 bytes, as the
// cache-bypassing file I/O of the platforms wants it.
class AlignedBuffer {
public:
    static constexpr std::size_t alignment = 4096;
    explicit AlignedBuffer(std::size_t size);
    [[nodiscard]] std::span<std::byte> span() noexcept { return {data_.get(), size_}; }
    [[nodiscard]] std::span<const std::byte> span() const noexcept { return {data_.get(), size_}; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    struct Free {
        void operator()(std::byte* p) const noexcept;
    };
    std::unique_ptr<std::byte[], Free> data_;
    std::size_t size_ = 0;
};

// Fills the buffer with SplitMix64 output started at seed | 1, each output as
// 8 little-endian bytes; a last partial output gives its lowest bytes.
void fill_generated(std::span<std::byte> buffer, std::uint64_t seed) noexcept;

inline constexpr std::size_t prefill_chunk = 1048576;
// A point ends after the operation that takes it past this many milliseconds.
inline constexpr std::uint64_t point_limit_ms = 4999;

// Fills the whole file in 1 MiB chunks of generated data (each seeded with its
// offset), then flushes. Checks the cancellation before every chunk.
[[nodiscard]] std::expected<void, FileError> prefill(TestFile& file, const Cancellation& cancel);

// The order of a point's blocks without the list: whole blocks only (a tail
// shorter than a block is never touched), in file order or in a scattered
// order that visits each block once.
class BlockOrder {
public:
    BlockOrder(Pattern pattern, std::uint64_t file_len, std::uint64_t block) noexcept;
    [[nodiscard]] std::uint64_t count() const noexcept { return count_; }
    // The byte offset of the i-th block visited (i < count()).
    [[nodiscard]] std::uint64_t at(std::uint64_t i) const noexcept;
    [[nodiscard]] std::uint64_t stride() const noexcept { return stride_; }

private:
    std::uint64_t block_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t stride_ = 1;
};

// The byte offsets of a point's blocks, in the order of BlockOrder.
[[nodiscard]] std::vector<std::uint64_t> offsets(Pattern pattern, std::uint64_t file_len, std::uint64_t block);

[[nodiscard]] std::expected<Measurement, BenchmarkError> measure_point(TestFile& file, std::string_view volume,
                                                                       Pattern pattern, Direction direction,
                                                                       BlockSize block_size, const ClockFn& clock,
                                                                       const Cancellation& cancel);

// Every point of the plan in order; the first failure ends the plan.
[[nodiscard]] std::expected<std::vector<Measurement>, BenchmarkError> measure_plan(
    TestFile& file, std::string_view volume, const BenchmarkPlan& plan, const ClockFn& clock,
    const Cancellation& cancel, const ProgressFn& progress);

}  // namespace kalvera_benchmark::io
