#pragma once

// A test file in memory that records every operation and fails on request.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "kalvera_benchmark/io.hpp"

namespace bench_test {

using kalvera_benchmark::io::FileError;

struct Op {
    char kind;  // 'w' write, 'r' read, 'f' flush
    std::uint64_t offset = 0;
    std::size_t size = 0;
    std::uint64_t seed_word = 0;  // first 8 bytes written, little-endian
    friend bool operator==(const Op&, const Op&) = default;
};

class FakeTestFile : public kalvera_benchmark::io::TestFile {
public:
    explicit FakeTestFile(std::uint64_t len) : len_(len), data_(static_cast<std::size_t>(len)) {}

    // Called before each operation with its 0-based number; may answer an
    // error or a count in place of the operation.
    std::function<std::optional<std::expected<std::size_t, FileError>>(std::size_t, char)> hook;
    std::optional<FileError> flush_error;
    // Largest count a write accepts at once (the rest must be written again).
    std::size_t write_limit = SIZE_MAX;

    std::expected<std::size_t, FileError> write_at(std::uint64_t offset, std::span<const std::byte> data) override {
        std::uint64_t word = 0;
        std::memcpy(&word, data.data(), std::min<std::size_t>(8, data.size()));
        ops.push_back({'w', offset, data.size(), word});
        if (hook)
            if (auto answer = hook(ops.size() - 1, 'w')) return *answer;
        const std::size_t n = std::min(data.size(), write_limit);
        if (offset + n <= data_.size()) std::memcpy(data_.data() + offset, data.data(), n);
        return n;
    }
    std::expected<std::size_t, FileError> read_at(std::uint64_t offset, std::span<std::byte> buffer) override {
        ops.push_back({'r', offset, buffer.size(), 0});
        if (hook)
            if (auto answer = hook(ops.size() - 1, 'r')) return *answer;
        return buffer.size();
    }
    std::expected<void, FileError> flush() override {
        ops.push_back({'f', 0, 0, 0});
        if (flush_error) return std::unexpected(*flush_error);
        return {};
    }
    std::uint64_t len() const override { return len_; }

    std::vector<Op> ops;
    const std::vector<std::byte>& data() const { return data_; }

private:
    std::uint64_t len_;
    std::vector<std::byte> data_;
};

}  // namespace bench_test
