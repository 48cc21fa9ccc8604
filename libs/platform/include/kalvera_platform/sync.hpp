#pragma once

// The shared concurrency primitives: latest-value channel, bounded broadcast,
// unbounded many-to-one queue, bounded queue and the poison-aware guarded value.
#include "kalvera_platform/sync/bounded_queue.hpp"
#include "kalvera_platform/sync/broadcast.hpp"
#include "kalvera_platform/sync/guarded.hpp"
#include "kalvera_platform/sync/latest_value.hpp"
#include "kalvera_platform/sync/mpsc_queue.hpp"
