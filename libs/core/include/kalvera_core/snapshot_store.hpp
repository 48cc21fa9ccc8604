#pragma once

// The holder of the current bus snapshot. The device monitor is its only
// writer; every other part of the program reads a copy or waits for the next
// accepted snapshot through a subscription.

#include <cstdint>
#include <memory>

#include "kalvera_platform/sync/latest_value.hpp"
#include "kalvera_platform/types/topology.hpp"

namespace kalvera_core::snapshot_store {

using kalvera_platform::types::topology::BusSnapshot;

// A published snapshot: shared, never changed after publication.
using SnapshotPtr = std::shared_ptr<const BusSnapshot>;

// A subscription: get() / borrow_and_update() give the current snapshot,
// has_changed() / wait_changed() tell of the next accepted one.
using Receiver = kalvera_platform::sync::LatestValue<SnapshotPtr>::Subscriber;

// Accepts only a snapshot whose seq is greater than the stored one, so the
// stored seq never decreases. Any thread may read; there is one writer (the
// monitor). Share the store itself through std::shared_ptr.
class SnapshotStore {
public:
    explicit SnapshotStore(BusSnapshot initial);
    SnapshotStore(const SnapshotStore&) = delete;
    SnapshotStore& operator=(const SnapshotStore&) = delete;

    // A deep copy of the stored snapshot.
    [[nodiscard]] BusSnapshot current() const;
    // The stored snapshot itself, without copying it.
    [[nodiscard]] SnapshotPtr current_shared() const;
    [[nodiscard]] std::uint64_t current_seq() const;

    // Offers a snapshot: true when its seq is greater than the stored one and
    // it became the current value (subscribers are woken); false when it was
    // discarded (a debug record "veralteten Snapshot verworfen" names both
    // numbers; value and subscribers stay untouched).
    bool update(BusSnapshot next);

    // A subscription that counts the current snapshot as seen: its first wait
    // ends at the next accepted update.
    [[nodiscard]] Receiver subscribe() const;

private:
    kalvera_platform::sync::LatestValue<SnapshotPtr> latest_;
};

}  // namespace kalvera_core::snapshot_store
