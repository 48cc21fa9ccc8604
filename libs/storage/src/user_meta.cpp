/*
 * Stores what the user adds to known devices (custom names, favorite marks and groups) and reads
 * it back. The setters run on a connection the caller passes in and open no transaction of their
 * own, so undoing a half-done create_group is up to the caller. The readers borrow a connection
 * from the read pool and return whole lists through read_all. SQLite errors come back as
 * StorageError with a step text that tells which statement failed. An UPDATE or DELETE that
 * matches no row counts as success.
 */
#include "kalvera_storage/user_meta.hpp"

#include "text.hpp"

namespace kalvera_storage::user_meta {

namespace {

// Prepares afresh and runs a write; every failure carries `step`.
template <class... Args>
std::expected<std::int64_t, StorageError> write(db::Connection& conn, std::string_view sql, std::string_view step,
                                                const Args&... args) {
    // The changed-row count goes back to the caller, yet the setters below look only at failure.
    // Setting a favorite on an unknown device_id therefore changes nothing and still succeeds.
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
    auto changed = stmt->execute(args...);
    if (!changed) return std::unexpected(StorageError::from_sqlite(changed.error(), step));
    return *changed;
}

// Runs a read without parameters through the reader's statement cache and maps
// every row with `map` (Statement& → std::expected<T, SqliteError>).
template <class T, class Map>
std::expected<std::vector<T>, StorageError> read_all(const read_pool::ReadPool& pool, std::string_view pool_step,
                                                     std::string_view sql, std::string_view prepare_step,
                                                     std::string_view row_step, Map map) {
    // Any error, from borrowing the connection to mapping a single row, fails the whole read: rows
    // already collected in `out` are dropped, so a caller never gets a partial list. A query
    // without rows gives an empty vector, not an error.
    return pool.with(pool_step, [&](db::Connection& conn) -> std::expected<std::vector<T>, StorageError> {
        auto stmt = conn.prepare_cached(sql);
        if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), prepare_step));
        std::vector<T> out;
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), row_step));
            // step() reports false once the rows are used up, which is the only successful way out
            // of the loop.
            if (!*row) break;
            auto value = map(*stmt);
            // A mapping error carries the same step text as a failed step(), so the two share one
            // label in the log.
            if (!value) return std::unexpected(StorageError::from_sqlite(value.error(), row_step));
            out.push_back(std::move(*value));
        }
        return out;
    });
}

}  // namespace

// Cuts the name to at most max_name_chars through text::clean_name. A name of which nothing is
// left becomes nullopt, so callers test one condition for "no usable name" and no empty string
// reaches the tables through here.
std::optional<std::string> clean_name(std::string_view name) {
    std::string cleaned = text::clean_name(name, max_name_chars);
    if (cleaned.empty()) return std::nullopt;
    return cleaned;
}

// Clears the name when `name` is absent and also when cleaning leaves nothing of it: both give
// nullopt, which is bound as NULL. all_custom_names filters on NULL, so such a device then drops
// out of its result.
std::expected<void, StorageError> set_custom_name(db::Connection& conn, std::string_view device_id,
                                                  const std::optional<std::string>& name) {
    const std::optional<std::string> value = name ? clean_name(*name) : std::nullopt;
    auto done =
        write(conn, "UPDATE devices SET custom_name = ?2 WHERE device_id = ?1", "set custom name", device_id, value);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

// Stores the flag as the integer 1 or 0; favorites() selects on exactly 1, so the two must stay in
// step.
std::expected<void, StorageError> set_favorite(db::Connection& conn, std::string_view device_id, bool favorite) {
    auto done = write(conn, "UPDATE devices SET is_favorite = ?2 WHERE device_id = ?1", "set favorite", device_id,
                      std::int64_t{favorite ? 1 : 0});
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

// Creates the group or, if the cleaned name exists, recolors it, and returns its id either way.
// The write and the id lookup are two statements, so a failing lookup leaves the group written
// unless the caller rolls back.
std::expected<std::int64_t, StorageError> create_group(db::Connection& conn, std::string_view name,
                                                       const std::optional<std::string>& color) {
    const std::optional<std::string> cleaned = clean_name(name);
    // Checked before any SQL runs, so a refused name leaves the database untouched. The message
    // follows the interface language because it is meant for the user.
    if (!cleaned) {
        return std::unexpected(StorageError::write(kalvera_i18n::is_english() ? "A group needs a name."
                                                                              : "Eine Gruppe braucht einen Namen."));
    }
    // A new group goes to the end: with a highest sort_order of 7 it gets 8, and in an empty table
    // MAX is NULL, COALESCE makes it 0 and the group gets 1. On a name conflict only the color
    // changes; id and position stay, and an absent color overwrites the stored one with NULL.
    auto created = write(conn,
                         "INSERT INTO device_groups (name, color, sort_order) VALUES (?1, ?2, "
                         "(SELECT COALESCE(MAX(sort_order), 0) + 1 FROM device_groups)) "
                         "ON CONFLICT (name) DO UPDATE SET color = excluded.color",
                         "create group", *cleaned, color);
    if (!created) return std::unexpected(std::move(created.error()));

    constexpr std::string_view step = "group id";
    // The id is looked up by name because SQLite's last insert rowid is not updated when the
    // upsert takes its UPDATE branch. The lookup must use the cleaned name, since that is what was
    // stored.
    auto stmt = conn.prepare("SELECT group_id FROM device_groups WHERE name = ?1");
    if (!stmt) return std::unexpected(StorageError::from_sqlite(stmt.error(), step));
    if (auto bound = stmt->bind(1, *cleaned); !bound)
        return std::unexpected(StorageError::from_sqlite(bound.error(), step));
    auto row = stmt->step();
    if (!row) return std::unexpected(StorageError::from_sqlite(row.error(), step));
    if (!*row) return std::unexpected(StorageError::from_sqlite(SqliteError::no_rows(), step));
    auto id = stmt->get_i64(0);
    if (!id) return std::unexpected(StorageError::from_sqlite(id.error(), step));
    return *id;
}

// Deleting an id that no group has is a success, so a repeated request does no harm.
std::expected<void, StorageError> delete_group(db::Connection& conn, std::int64_t group_id) {
    auto done = write(conn, "DELETE FROM device_groups WHERE group_id = ?1", "delete group", group_id);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

// Both directions can be repeated: adding an existing member hits DO NOTHING, and removing a
// device that is not a member deletes zero rows.
std::expected<void, StorageError> assign_group(db::Connection& conn, std::int64_t group_id, std::string_view device_id,
                                               bool member) {
    auto done = member ? write(conn,
                               "INSERT INTO device_group_members (group_id, device_id) VALUES (?1, ?2) "
                               "ON CONFLICT (group_id, device_id) DO NOTHING",
                               "assign group", group_id, device_id)
                       : write(conn, "DELETE FROM device_group_members WHERE group_id = ?1 AND device_id = ?2",
                               "unassign group", group_id, device_id);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

std::expected<std::vector<std::pair<std::string, std::string>>, StorageError> all_custom_names(
    const read_pool::ReadPool& pool) {
    using Pair = std::pair<std::string, std::string>;
    // NULL names are left out in the SQL, so the mapper can read column 1 as plain text.
    return read_all<Pair>(
        pool, "custom names", "SELECT device_id, custom_name FROM devices WHERE custom_name IS NOT NULL",
        "prepare custom names", "custom name row", [](const db::Statement& stmt) -> std::expected<Pair, SqliteError> {
            auto id = stmt.get_text(0);
            if (!id) return std::unexpected(id.error());
            auto name = stmt.get_text(1);
            if (!name) return std::unexpected(name.error());
            return Pair{std::move(*id), std::move(*name)};
        });
}

std::expected<std::vector<std::string>, StorageError> favorites(const read_pool::ReadPool& pool) {
    return read_all<std::string>(pool, "favorites", "SELECT device_id FROM devices WHERE is_favorite = 1",
                                 "prepare favorites", "favorite row",
                                 [](const db::Statement& stmt) { return stmt.get_text(0); });
}

std::expected<std::vector<DeviceGroup>, StorageError> groups(const read_pool::ReadPool& pool) {
    // The subquery counts members per group, so a group without members is still listed, with 0;
    // an inner join would lose it. Groups that share a sort_order are ordered by name, which keeps
    // the list stable.
    return read_all<DeviceGroup>(pool, "groups",
                                 "SELECT g.group_id, g.name, g.color, g.sort_order, "
                                 "(SELECT COUNT(*) FROM device_group_members m WHERE m.group_id = g.group_id) "
                                 "FROM device_groups g ORDER BY g.sort_order, g.name",
                                 "prepare groups", "groups row",
                                 [](const db::Statement& stmt) -> std::expected<DeviceGroup, SqliteError> {
                                     DeviceGroup group;
                                     auto id = stmt.get_i64(0);
                                     if (!id) return std::unexpected(id.error());
                                     auto name = stmt.get_text(1);
                                     if (!name) return std::unexpected(name.error());
                                     // Color is the one column read as optional, because
                                     // create_group stores NULL for a group without one.
                                     auto color = stmt.get_opt_text(2);
                                     if (!color) return std::unexpected(color.error());
                                     auto order = stmt.get_i64(3);
                                     if (!order) return std::unexpected(order.error());
                                     auto members = stmt.get_i64(4);
                                     if (!members) return std::unexpected(members.error());
                                     // The values are positional: the SELECT columns, the get
                                     // indexes 0 to 4 and the member order of DeviceGroup have to
                                     // change together.
                                     return DeviceGroup{*id, std::move(*name), std::move(*color), *order, *members};
                                 });
}

}  // namespace kalvera_storage::user_meta
