/*
 * Keeps the latest bus snapshot as a shared immutable object, replaced only by one with a higher
 * sequence number. Readers and subscribers go through latest_, so a pointer handed out earlier
 * stays valid after an update.
 */
#include "kalvera_core/snapshot_store.hpp"

#include <utility>

#include "kalvera_platform/logging/log.hpp"

namespace kalvera_core::snapshot_store {
namespace {
constexpr kalvera_platform::logging::Logger kLog{"kalvera_core::snapshot_store"};
}  // namespace

SnapshotStore::SnapshotStore(BusSnapshot initial) : latest_(std::make_shared<const BusSnapshot>(std::move(initial))) {}

// Copies the whole snapshot; current_shared copies only the pointer.
BusSnapshot SnapshotStore::current() const { return *current_shared(); }

SnapshotPtr SnapshotStore::current_shared() const { return latest_.get(); }

std::uint64_t SnapshotStore::current_seq() const {
    return latest_.read([](const SnapshotPtr& stored) { return stored->seq; });
}

bool SnapshotStore::update(BusSnapshot next) {
    // Built before the lock is taken, which keeps the allocation out of it.
    SnapshotPtr offered = std::make_shared<const BusSnapshot>(std::move(next));
    const std::uint64_t incoming = offered->seq;
    std::uint64_t stored_seq = 0;
    // Comparison and swap happen under one lock; the replaced snapshot leaves
    // in `offered` and is released after the lock.
    const bool accepted = latest_.send_if_modified([&](SnapshotPtr& stored) {
        stored_seq = stored->seq;
        // An equal number is refused too: with 7 stored, 6 and 7 are dropped and 8 is taken.
        if (incoming <= stored_seq) return false;
        std::swap(stored, offered);
        return true;
    });
    if (!accepted) {
        kLog.debug("veralteten Snapshot verworfen", {{"incoming", incoming}, {"current", stored_seq}});
    }
    return accepted;
}

Receiver SnapshotStore::subscribe() const { return latest_.subscribe(); }

}  // namespace kalvera_core::snapshot_store
