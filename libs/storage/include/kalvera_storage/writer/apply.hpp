#pragma once

// Carrying out one write request on the writer's read-write connection.

#include <cstdint>
#include <string_view>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/writer/write_op.hpp"

namespace kalvera_storage::writer {

// Applies one request inside the open batch transaction, all or nothing: a
// request that runs more than one changing statement does so in its own
// savepoint, so one that fails part-way leaves no trace. Maintain, Flush and
// Shutdown change nothing here (the loop handles them); the reply of
// DeleteDevice and WipeAll is the loop's to send.
[[nodiscard]] WriteResult apply_one(db::Connection& conn, const WriteOp& op);

// Logs (debug) how many samples of one request named a device without a
// devices row and were skipped; nothing for 0.
void note_skipped_samples(std::string_view table, std::uint64_t skipped);

}  // namespace kalvera_storage::writer
