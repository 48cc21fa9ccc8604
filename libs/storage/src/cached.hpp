#pragma once

// A statement from the connection's cache, its preparation failure classified
// with "prepare " and the step name.

#include <expected>
#include <string>
#include <string_view>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"

namespace kalvera_storage::detail {

inline std::expected<db::Statement, StorageError> cached(db::Connection& conn, std::string_view sql,
                                                         std::string_view step) {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), "prepare " + std::string(step)));
    return std::move(*stmt);
}

}  // namespace kalvera_storage::detail
