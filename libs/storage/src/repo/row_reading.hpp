#pragma once

// What the history queries share for reading rows: a column reader that counts
// its columns itself and keeps the first failure, and the weakest quality of a
// group of rows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"

namespace kalvera_storage::repo::detail {

// Reads the current row of a statement column by column, left to right. A
// column that does not hold the asked type gives the type's empty value and
// is remembered; `finish` then answers the first such failure instead of the
// row, so a mapper reads every column in order and checks once at the end.
class ColumnReader {
public:
    explicit ColumnReader(const db::Statement& statement) noexcept : statement_(statement) {}

    std::int64_t i64() { return take(statement_.get_i64(next_++)); }
    std::optional<std::int64_t> opt_i64() { return take(statement_.get_opt_i64(next_++)); }
    std::string text() { return take(statement_.get_text(next_++)); }
    std::optional<std::string> opt_text() { return take(statement_.get_opt_text(next_++)); }
    bool flag() { return i64() != 0; }

    // The row, or the first column failure.
    template <class Row>
    std::expected<Row, SqliteError> finish(Row row) {
        if (failure_) return std::unexpected(std::move(*failure_));
        return row;
    }

private:
    template <class T>
    T take(std::expected<T, SqliteError> value) {
        if (value) return std::move(*value);
        if (!failure_) failure_ = std::move(value.error());
        return T{};
    }

    const db::Statement& statement_;
    int next_ = 0;
    std::optional<SqliteError> failure_;
};

// The weakest quality of a group with its source, compared like the text
// "<rank digit>:<source>" that the rollup statements take the maximum of.
struct Weakest {
    char rank = 0;  // 0 while the group is empty
    std::string source;

    void take(char other_rank, std::string_view other_source) {
        if (rank == 0 || other_rank > rank || (other_rank == rank && other_source > std::string_view(source))) {
            rank = other_rank;
            source.assign(other_source);
        }
    }
};

}  // namespace kalvera_storage::repo::detail
