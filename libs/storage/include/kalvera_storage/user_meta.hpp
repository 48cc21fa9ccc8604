#pragma once

// The user's own data about devices: custom names, favourites and groups. The
// writes run on the writer thread; the reads on the caller's thread through
// the read pool.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvera_platform/json/write.hpp"
#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"
#include "kalvera_storage/read_pool.hpp"

namespace kalvera_storage::user_meta {

// Names are cut to this many characters (Unicode scalar values).
inline constexpr std::size_t max_name_chars = 120;

struct DeviceGroup {
    std::int64_t group_id = 0;
    std::string name;
    std::optional<std::string> color;
    std::int64_t sort_order = 0;
    std::int64_t member_count = 0;
    friend bool operator==(const DeviceGroup&, const DeviceGroup&) = default;
};

template <class Sink>
void write_json(Sink& sink, const DeviceGroup& value) {
    namespace json = kalvera_platform::json;
    sink.begin_object();
    json::field(sink, "groupId", value.group_id);
    json::field(sink, "name", value.name);
    json::field(sink, "color", value.color);
    json::field(sink, "sortOrder", value.sort_order);
    json::field(sink, "memberCount", value.member_count);
    sink.end_object();
}

// The name rules of custom names and group names: white space (as Unicode
// defines it) trimmed at both ends, then the first 120 characters; none when
// nothing is left after trimming.
[[nodiscard]] std::optional<std::string> clean_name(std::string_view name);

// Writes (the writer's connection).
[[nodiscard]] std::expected<void, StorageError> set_custom_name(db::Connection& conn, std::string_view device_id,
                                                                const std::optional<std::string>& name);
[[nodiscard]] std::expected<void, StorageError> set_favorite(db::Connection& conn, std::string_view device_id,
                                                             bool favorite);
// The result is the id of the new group, or of the existing group of that name
// (whose colour is replaced).
[[nodiscard]] std::expected<std::int64_t, StorageError> create_group(db::Connection& conn, std::string_view name,
                                                                     const std::optional<std::string>& color);
[[nodiscard]] std::expected<void, StorageError> delete_group(db::Connection& conn, std::int64_t group_id);
[[nodiscard]] std::expected<void, StorageError> assign_group(db::Connection& conn, std::int64_t group_id,
                                                             std::string_view device_id, bool member);

// Reads.
[[nodiscard]] std::expected<std::vector<std::pair<std::string, std::string>>, StorageError> all_custom_names(
    const read_pool::ReadPool& pool);
// Ordered by sort order, then by name (byte order).
[[nodiscard]] std::expected<std::vector<DeviceGroup>, StorageError> groups(const read_pool::ReadPool& pool);
[[nodiscard]] std::expected<std::vector<std::string>, StorageError> favorites(const read_pool::ReadPool& pool);

}  // namespace kalvera_storage::user_meta
