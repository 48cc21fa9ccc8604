/*
 * Drives timed reads and writes against a test file and reports failures as user-facing benchmark
 * errors. The file is first filled with generated data by prefill; measure_plan then walks the
 * points of a plan and hands each to measure_point, which takes its block offsets from BlockOrder
 * and its time from the injected clock. A FileError stays free of context until
 * into_benchmark_error adds the operation and volume. Cancellation is polled between chunks and
 * between blocks, so a call already under way is finished first.
 */
#include "kalvera_benchmark/io.hpp"

#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "kalvera_i18n/language.hpp"
#include "kalvera_platform/overloaded.hpp"

namespace kalvera_benchmark::io {

namespace {
// Clamps to 0 when the clock reads earlier than start, because the unsigned subtraction would
// otherwise wrap to a huge duration and end the point at once.
std::uint64_t elapsed(const ClockFn& clock, std::uint64_t start) {
    const std::uint64_t now = clock();
    return now > start ? now - start : 0;
}
}  // namespace

// The operation name survives only in the Io case. A removed device drops both arguments, and a
// read-only medium keeps just the volume.
BenchmarkError FileError::into_benchmark_error(std::string_view operation, std::string_view volume) const {
    return std::visit(
        kalvera_platform::Overloaded{
            [](const DeviceRemoved&) -> BenchmarkError { return BenchmarkError::DeviceRemoved{}; },
            [&](const ReadOnly&) -> BenchmarkError { return BenchmarkError::ReadOnly{std::string(volume)}; },
            [&](const Other& e) -> BenchmarkError {
                return BenchmarkError::Io{std::string(operation), std::string(volume), e.text};
            },
        },
        value);
}

std::string FileError::describe() const {
    return std::visit(kalvera_platform::Overloaded{
                          [](const DeviceRemoved&) { return std::string("device removed"); },
                          [](const ReadOnly&) { return std::string("read-only"); },
                          [](const Other& e) { return e.text; },
                      },
                      value);
}

AlignedBuffer::AlignedBuffer(std::size_t size) : size_(size) {
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up;
    // with an alignment of 4096, 5000 bytes would become 8192. The max gives a size of 0 one full
    // unit, while size_ keeps the size that was asked for.
    const std::size_t rounded = std::max<std::size_t>(alignment, (size + alignment - 1) / alignment * alignment);
    void* p = std::aligned_alloc(alignment, rounded);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, rounded);
    data_.reset(static_cast<std::byte*>(p));
}

// Memory from aligned_alloc has to go back through free; delete would be undefined behaviour.
void AlignedBuffer::Free::operator()(std::byte* p) const noexcept { std::free(p); }

// Deterministic: the same seed and length give the same bytes. Seeds that differ only in the
// lowest bit, such as 0 and 1, give the same stream, because that bit is forced on.
void fill_generated(std::span<std::byte> buffer, std::uint64_t seed) noexcept {
    std::uint64_t state = seed | 1U;
    std::size_t pos = 0;
    while (pos < buffer.size()) {
        state += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // Emits each 64-bit word lowest byte first, independent of the host byte order. The second
        // condition cuts the last word short: 13 bytes take 8 from the first word and 5 from the
        // second.
        for (int i = 0; i < 8 && pos < buffer.size(); ++i, ++pos)
            buffer[pos] = static_cast<std::byte>((z >> (8 * i)) & 0xFFU);
    }
}

std::expected<void, FileError> prefill(TestFile& file, const Cancellation& cancel) {
    const std::uint64_t total = file.len();
    AlignedBuffer buffer(prefill_chunk);
    std::uint64_t done = 0;
    // An empty file skips the loop and goes straight to the flush.
    while (done < total) {
        if (cancel.is_cancelled())
            return std::unexpected(FileError::other(std::string(kalvera_i18n::pick("abgebrochen", "cancelled"))));
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(total - done, prefill_chunk));
        auto data = buffer.span().first(chunk);
        // The chunk's offset is the seed, so the content is reproducible from the position in the
        // file.
        fill_generated(data, done);
        std::size_t written = 0;
        // A write may take fewer bytes than offered; the loop resumes behind the part already
        // accepted.
        while (written < chunk) {
            auto count = file.write_at(done + written, data.subspan(written));
            if (!count) return std::unexpected(std::move(count.error()));
            // Zero progress counts as an error, otherwise this loop would spin forever.
            if (*count == 0)
                return std::unexpected(FileError::other(
                    std::string(kalvera_i18n::pick("das Medium nahm beim F\u00fcllen der Testdatei nichts mehr an",
                                                   "the medium stopped accepting data while filling the test file"))));
            // The clamp keeps written from passing chunk, which would make the next subspan
            // invalid.
            written += std::min(*count, chunk - written);
        }
        done += chunk;
    }
    return file.flush();
}

// Only whole blocks count, so a tail shorter than a block is left out: 10000 bytes in blocks of
// 4096 give 2.
BlockOrder::BlockOrder(Pattern pattern, std::uint64_t file_len, std::uint64_t block) noexcept : block_(block) {
    if (block == 0 || file_len < block) return;
    count_ = file_len / block;
    if (pattern == Pattern::Sequential || count_ < 3) return;
    __extension__ using u128 = unsigned __int128;
    std::uint64_t g = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(u128{count_} * 618U / 1000U));
    // A stride coprime to the count visits each block exactly once before repeating. For 10 blocks
    // the start is 6, which shares the factor 2, so 7 is taken and the order is 0, 7, 4, 1, 8, 5,
    // 2, 9, 6, 3.
    while (std::gcd(g, count_) != 1) {
        ++g;
        if (g >= count_) {
            g = 1;
            break;
        }
    }
    stride_ = g;
}

// Requires a nonzero count, since the modulo divides by it. The product is formed in 128 bits
// because i times the stride can exceed 64.
std::uint64_t BlockOrder::at(std::uint64_t i) const noexcept {
    __extension__ using u128 = unsigned __int128;
    return block_ * static_cast<std::uint64_t>(u128{i} * stride_ % count_);
}

std::vector<std::uint64_t> offsets(Pattern pattern, std::uint64_t file_len, std::uint64_t block) {
    const BlockOrder order(pattern, file_len, block);
    std::vector<std::uint64_t> out;
    out.reserve(static_cast<std::size_t>(order.count()));
    for (std::uint64_t i = 0; i < order.count(); ++i) out.push_back(order.at(i));
    return out;
}

std::expected<Measurement, BenchmarkError> measure_point(TestFile& file, std::string_view volume, Pattern pattern,
                                                         Direction direction, BlockSize block_size,
                                                         const ClockFn& clock, const Cancellation& cancel) {
    const std::uint64_t b = safety::block_bytes(block_size);
    AlignedBuffer buffer(static_cast<std::size_t>(b));
    const bool write = direction == Direction::Write;
    if (write) fill_generated(buffer.span(), b);
    const BlockOrder order(pattern, file.len(), b);
    if (order.count() == 0) return std::unexpected(BenchmarkError::EmptyPlan{});

    // The clock starts after the buffer is allocated and filled, so neither is part of the
    // measured time.
    const std::uint64_t start = clock();
    std::uint64_t bytes = 0;
    std::uint64_t blocks = 0;
    for (std::uint64_t i = 0; i < order.count(); ++i) {
        const std::uint64_t offset = order.at(i);
        if (cancel.is_cancelled()) return std::unexpected(BenchmarkError::Cancelled{});
        auto count = write ? file.write_at(offset, std::as_const(buffer).span()) : file.read_at(offset, buffer.span());
        if (!count) {
            const auto word = write ? kalvera_i18n::pick("Schreiben", "Write") : kalvera_i18n::pick("Lesen", "Read");
            return std::unexpected(count.error().into_benchmark_error(word, volume));
        }
        ++blocks;
        bytes += *count;
        // Tested after the block, so a slow medium still yields at least one block. Running out of
        // time is a normal end, and the point keeps what it moved so far.
        if (elapsed(clock, start) > point_limit_ms) break;
    }
    // The flush comes before the final clock reading, so the time to push written data out counts
    // towards the write rate.
    if (write) {
        if (auto flushed = file.flush(); !flushed)
            return std::unexpected(flushed.error().into_benchmark_error(kalvera_i18n::pick("Leeren", "Flush"), volume));
    }
    return Measurement{pattern, direction, block_size, bytes, elapsed(clock, start), blocks, false};
}

std::expected<std::vector<Measurement>, BenchmarkError> measure_plan(TestFile& file, std::string_view volume,
                                                                     const BenchmarkPlan& plan, const ClockFn& clock,
                                                                     const Cancellation& cancel,
                                                                     const ProgressFn& progress) {
    const auto points = plan.points();
    if (points.empty()) return std::unexpected(BenchmarkError::EmptyPlan{});
    std::vector<Measurement> out;
    out.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Called before the point runs, so i is also the number of points already finished.
        if (progress) progress(i);
        auto m =
            measure_point(file, volume, points[i].pattern, points[i].direction, points[i].block_size, clock, cancel);
        // The first failing point ends the plan and discards the measurements taken before it.
        if (!m) return std::unexpected(std::move(m.error()));
        out.push_back(*m);
    }
    return out;
}

}  // namespace kalvera_benchmark::io
