#pragma once

// The row collector of the history queries and the condition that hides the
// two pseudo devices.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"
#include "kalvera_storage/provenance.hpp"

namespace kalvera_storage::repo {

// No history list holds more rows than this.
inline constexpr std::size_t max_rows = 10'000;

// A positional parameter of a query.
using QueryParam = std::variant<std::int64_t, std::string>;

// The limit a query binds: at most 10 000.
[[nodiscard]] constexpr std::int64_t capped_limit(std::uint64_t limit) noexcept {
    return static_cast<std::int64_t>(limit < max_rows ? limit : max_rows);
}

// "<column> NOT IN ('etw-uncorrelated', 'system-power')". The column is a fixed
// name of our own statements.
[[nodiscard]] std::string not_a_pseudo_device(provenance::SqlName column);

namespace detail {
// Binds the parameters to ?1, ?2, …; the statement must have exactly as many
// placeholders (step "query").
[[nodiscard]] std::expected<void, StorageError> bind_params(db::Statement& stmt, std::span<const QueryParam> params);
// Logs that a result was cut at 10 000 rows.
void note_capped();
}  // namespace detail

// Binds the parameters, steps through the rows and maps each with `map`
// (db::Statement const& → std::expected<Row, SqliteError>). Stops at the
// 10 000th row. Errors carry the step "query" (binding), "next row" (stepping)
// or "map row" (reading a column).
template <class Row, class Map>
[[nodiscard]] std::expected<std::vector<Row>, StorageError> collect(db::Statement& stmt,
                                                                    std::span<const QueryParam> params, Map&& map) {
    if (auto bound = detail::bind_params(stmt, params); !bound) return std::unexpected(std::move(bound.error()));
    std::vector<Row> rows;
    for (;;) {
        auto more = stmt.step();
        if (!more) return std::unexpected(StorageError::from_sqlite(more.error(), "next row"));
        if (!*more) break;
        auto row = map(std::as_const(stmt));
        if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), "map row"));
        rows.push_back(std::move(*row));
        if (rows.size() == max_rows) {
            detail::note_capped();
            break;
        }
    }
    stmt.reset();
    return rows;
}

}  // namespace kalvera_storage::repo
