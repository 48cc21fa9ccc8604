/*
 * Builds SQL CASE expressions that turn a quality word into its one-digit rank and the first
 * character of a key back into the word, both from one list so that they stay inverse.
 */
#include "kalvera_storage/provenance.hpp"

#include <array>

namespace kalvera_storage::provenance {

namespace {

// The index is the rank, from strongest to weakest, and the rollups store it as quality_min; a new
// order would change the meaning of stored rows.
constexpr std::array<std::string_view, 5> words = {"measured", "reported", "derived", "estimated", "unavailable"};

}  // namespace

std::string rank_of(SqlName expression) {
    std::string sql = "CASE ";
    sql += expression.text();
    for (std::size_t rank = 0; rank < words.size(); ++rank) {
        sql += " WHEN '";
        sql += words[rank];
        sql += "' THEN '";
        // This makes one character, which holds for ranks 0 to 9 only.
        sql += static_cast<char>('0' + rank);
        sql += "'";
    }
    sql += " ELSE '4' END";
    return sql;
}

std::string quality_of(SqlName expression) {
    std::string sql = "CASE substr(";
    sql += expression.text();
    sql += ", 1, 1)";
    for (std::size_t rank = 0; rank < words.size(); ++rank) {
        sql += " WHEN '";
        sql += static_cast<char>('0' + rank);
        sql += "' THEN '";
        sql += words[rank];
        sql += "'";
    }
    sql += " ELSE 'unavailable' END";
    return sql;
}

}  // namespace kalvera_storage::provenance
