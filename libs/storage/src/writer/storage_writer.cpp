#include "kalvera_storage/writer/storage_writer.hpp"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <exception>
#include <system_error>

#include "kalvera_platform/logging/log.hpp"
#include "kalvera_platform/logging/span.hpp"
#include "kalvera_platform/saturating.hpp"
#include "kalvera_storage/writer/apply.hpp"
#include "log.hpp"

namespace kalvera_storage::writer {

namespace {

WriteResult closed() { return std::unexpected(StorageError::closed()); }

// Drops whatever is still queued once the queue is closed: the answer senders
// inside go with it, so their waiting callers learn that no answer comes.
void drop_remaining(WriteQueue& queue) {
    queue.close();
    std::vector<WriteOp> left;
    while (queue.drain(left, max_batch) > 0) left.clear();
}

// Keeps `row` for the next batch, replacing an older row of the same device.
// `refused` counts a failure of the row's own write that will come again
// (SQLite refused the row itself); only such failures can give it up. A row
// lost with its batch, or refused for a full disk or an I/O error, is kept
// until it is written: the history of a device on the bus refers to it.
void keep_for_retry(std::vector<WriterState::RetriedDevice>& kept, const rows::DeviceRow& row,
                    std::uint32_t refused = 0) {
    if (refused >= max_device_attempts) {
        kLog.warn("Geräteeintrag nach wiederholten Fehlern aufgegeben", {{"device", row.device_id}});
        return;
    }
    for (auto& old : kept) {
        if (old.row.device_id == row.device_id) {
            old = {row, std::max(old.attempts, refused)};
            return;
        }
    }
    if (kept.size() < max_retried_devices) kept.push_back({row, refused});
}

// A failure that the same write would meet again however often it is tried.
bool refused_by_itself(const StorageError& error) { return error.cause() && error.cause()->is_constraint(); }

// Keeps the requests of a lost batch for the next one, after those kept
// already; beyond max_carried_requests the oldest go, counted in `dropped`.
void carry_over(std::deque<WriteOp>& carried, WriteOp op, std::uint64_t& dropped) {
    carried.push_back(std::move(op));
    while (carried.size() > max_carried_requests) {
        carried.pop_front();
        dropped = kalvera_platform::sat_add(dropped, std::uint64_t{1});
    }
}

}  // namespace

// ---- The sending side ---------------------------------------------------------------------------------------------

struct StorageWriter::Channel {
    explicit Channel(std::shared_ptr<WriteQueue> q) : queue(std::move(q)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    // The last sending handle is gone: the writer drains the queue and ends.
    ~Channel() { queue->close(); }

    std::shared_ptr<WriteQueue> queue;
    std::atomic<std::uint64_t> dropped{0};
};

std::pair<StorageWriter, std::shared_ptr<WriteQueue>> channel(std::size_t capacity) {
    auto queue = std::make_shared<WriteQueue>(capacity);
    return {StorageWriter(std::make_shared<StorageWriter::Channel>(queue)), queue};
}

WriteResult StorageWriter::send(WriteOp op) const {
    if (!channel_ || !channel_->queue->send(std::move(op))) return closed();
    return {};
}

WriteResult StorageWriter::send_blocking(WriteOp op) const { return send(std::move(op)); }

bool StorageWriter::try_send(WriteOp op) const {
    if (!channel_) return false;
    if (channel_->queue->try_send(std::move(op))) return true;
    channel_->dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

WriteResult StorageWriter::queue_and_wait(WriteOp op, ReplyReceiver<WriteResult> answer) const {
    if (auto queued = send(std::move(op)); !queued) return queued;
    std::optional<WriteResult> result = answer.wait();
    if (!result) return closed();
    return std::move(*result);
}

WriteResult StorageWriter::flush() const {
    auto [ack, answer] = make_reply<WriteResult>();
    return queue_and_wait(WriteOp::Flush{std::move(ack)}, std::move(answer));
}

WriteResult StorageWriter::shutdown() const {
    auto [ack, answer] = make_reply<WriteResult>();
    return queue_and_wait(WriteOp::Shutdown{std::move(ack)}, std::move(answer));
}

WriteResult StorageWriter::delete_device(std::string device_id) const {
    auto [reply, answer] = make_reply<WriteResult>();
    return queue_and_wait(WriteOp::DeleteDevice{std::move(reply), std::move(device_id)}, std::move(answer));
}

WriteResult StorageWriter::wipe_all() const {
    auto [reply, answer] = make_reply<WriteResult>();
    return queue_and_wait(WriteOp::WipeAll{std::move(reply)}, std::move(answer));
}

bool StorageWriter::damaged() const noexcept { return channel_ && channel_->queue->damaged(); }

void StorageWriter::set_damage_marker(std::filesystem::path marker) const {
    if (channel_) channel_->queue->set_damage_marker(std::move(marker));
}

std::uint64_t StorageWriter::dropped_count() const noexcept {
    return channel_ ? channel_->dropped.load(std::memory_order_relaxed) : 0;
}

// ---- The thread ---------------------------------------------------------------------------------------------------

WriterThread& WriterThread::operator=(WriterThread&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) thread_.detach();
        thread_ = std::move(other.thread_);
        result_ = std::move(other.result_);
    }
    return *this;
}

WriterThread::~WriterThread() {
    // Not joined here: the thread ends by itself once its channel closes, and an
    // owner that did not call join() must not wait for a database that hangs.
    if (thread_.joinable()) thread_.detach();
}

std::expected<db::Connection, StorageError> WriterThread::join() {
    if (thread_.joinable()) thread_.join();
    if (!result_ || !result_->has_value()) return std::unexpected(StorageError::closed());
    db::Connection conn = std::move(**result_);
    result_->reset();
    return conn;
}

std::expected<std::pair<StorageWriter, WriterThread>, StorageError> spawn(db::Connection conn,
                                                                          std::uint32_t resolved_findings_days,
                                                                          const kalvera_platform::Clock& clock) {
    auto [sender, queue] = channel(queue_capacity);
    WriterThread handle;
    handle.result_ = std::make_shared<std::optional<db::Connection>>();
    try {
        handle.thread_ = std::jthread(
            // `queue = queue`: clang 14 (the fuzz build) cannot capture a
            // structured binding by its name.
            [conn = std::move(conn), queue = queue, result = handle.result_, resolved_findings_days, &clock]() mutable {
                pthread_setname_np(pthread_self(), "kalvera-storage");
                try {
                    *result = run(std::move(conn), *queue, resolved_findings_days, clock);
                } catch (const std::exception& e) {
                    kLog.error("Writer-Task abgestürzt", {{"error", e.what()}});
                    drop_remaining(*queue);
                } catch (...) {
                    kLog.error("Writer-Task abgestürzt", {{"error", "unbekannt"}});
                    drop_remaining(*queue);
                }
            });
    } catch (const std::system_error& e) {
        queue->close();
        return std::unexpected(StorageError::writer_thread(e.code().message()));
    }
    return std::pair<StorageWriter, WriterThread>(std::move(sender), std::move(handle));
}

db::Connection run(db::Connection conn, WriteQueue& queue, std::uint32_t resolved_findings_days,
                   const kalvera_platform::Clock& clock) {
    WriterState state;
    for (;;) {
        auto first = queue.recv();
        if (!first) break;  // closed and drained: every sender is gone
        std::vector<WriteOp> taken = gather_batch(queue, std::move(*first), clock);

        // Maintenance runs after the batch, once, with the last request's values.
        std::optional<WriteOp::Maintain> maintenance;
        std::vector<WriteOp> batch;
        batch.reserve(taken.size());
        for (WriteOp& op : taken) {
            if (auto* m = std::get_if<WriteOp::Maintain>(&op.kind)) {
                maintenance = *m;
            } else {
                batch.push_back(std::move(op));
            }
        }

        BatchOutcome outcome;
        {
            const kalvera_platform::logging::Span span("db.write_batch");
            outcome = apply_batch(conn, batch, state);
        }
        if (outcome.damaged && queue.report_damage()) {
            kLog.error("Datenbank im Betrieb als beschädigt erkannt — Prüfung beim nächsten Start");
        }
        if (maintenance) maintain(conn, *maintenance, resolved_findings_days, state);
        if (outcome.shutdown) break;
    }
    kLog.debug("Writer-Task beendet");
    drop_remaining(queue);
    return conn;
}

std::vector<WriteOp> gather_batch(WriteQueue& queue, WriteOp first, const kalvera_platform::Clock& clock) {
    std::vector<WriteOp> batch;
    batch.reserve(max_batch);
    batch.push_back(std::move(first));
    const std::int64_t deadline = clock.steady_ms() + batch_window_ms;
    while (batch.size() < max_batch) {
        if (clock.steady_ms() >= deadline) break;
        // Whatever is queued right now; nothing queued ends the batch.
        if (queue.drain(batch, max_batch - batch.size()) == 0) break;
    }
    return batch;
}

// ---- One batch ----------------------------------------------------------------------------------------------------

void WriterState::Failures::add(const StorageError& error) {
    if (!first) first = error;
    count = kalvera_platform::sat_add(count, std::uint64_t{1});
}

WriteResult WriterState::Failures::answer() const {
    if (!first) return {};
    return std::unexpected(first->first_of(count));
}

BatchOutcome apply_batch(db::Connection& conn, std::vector<WriteOp>& batch, WriterState& state) {
    BatchOutcome outcome;
    const std::size_t ops = batch.size();
    const std::int64_t started = kalvera_platform::system_clock().steady_ms();

    std::vector<std::pair<Reply, WriteResult>> replies;  // delete device, wipe all, settings that wait
    std::vector<Reply> acks;                             // flush, shutdown
    // What became of each request, in batch order: an acknowledgement (a
    // flush or a shutdown), or a request that changes data and its failure.
    struct Slot {
        bool ack = false;
        bool replied = false;  // its caller was answered: never tried again
        std::optional<StorageError> failed;
    };
    std::vector<Slot> slots(batch.size());
    bool compact_after = false;
    std::optional<StorageError> failure;  // the batch as a whole is lost

    // Flush and shutdown are answered after the batch; true when `op` is one.
    auto take_ack = [&](std::size_t i) {
        WriteOp& op = batch[i];
        if (auto* flush = std::get_if<WriteOp::Flush>(&op.kind)) {
            acks.push_back(std::move(flush->ack));
        } else if (auto* shutdown = std::get_if<WriteOp::Shutdown>(&op.kind)) {
            acks.push_back(std::move(shutdown->ack));
            outcome.shutdown = true;
        } else {
            return false;
        }
        slots[i].ack = true;
        return true;
    };
    auto take_reply = [](WriteOp& op) -> std::optional<Reply> {
        if (auto* del = std::get_if<WriteOp::DeleteDevice>(&op.kind)) return std::exchange(del->reply, std::nullopt);
        if (auto* wipe = std::get_if<WriteOp::WipeAll>(&op.kind)) return std::exchange(wipe->reply, std::nullopt);
        if (auto* set = std::get_if<WriteOp::SetSetting>(&op.kind)) return std::exchange(set->reply, std::nullopt);
        return std::nullopt;
    };
    // Requests that are not applied at all.
    auto skip_rest = [&](std::size_t from) {
        for (std::size_t i = from; i < batch.size(); ++i) {
            if (take_ack(i)) continue;
            if (auto reply = take_reply(batch[i])) {
                replies.emplace_back(std::move(*reply), WriteResult{});
                slots[i].replied = true;
            }
        }
    };

    std::vector<WriterState::RetriedDevice> retried = std::move(state.retried_devices);
    state.retried_devices.clear();
    std::deque<WriteOp> carried = std::move(state.carried);
    state.carried.clear();
    std::vector<bool> carried_refused(carried.size(), false);
    bool carry_lost = true;  // whether the requests of a lost batch are tried again
    if (auto begun = conn.execute_batch("BEGIN DEFERRED"); !begun) {
        if (begun.error().is_corrupt()) outcome.damaged = true;
        kLog.error("Transaktion nicht zu öffnen", {{"error", begun.error().text()}, {"ops", ops}});
        failure = StorageError::write(begun.error().text());
        skip_rest(0);
    } else {
        // The device rows of earlier batches that were not stored go first.
        for (const auto& [row, attempts] : retried) {
            if (failure) break;
            WriteOp op = WriteOp::upsert_device(row);
            if (auto result = apply_one(conn, op); !result) {
                if (result.error().kind() == StorageError::Kind::Corrupt) outcome.damaged = true;
                kLog.warn("Schreiboperation übersprungen",
                          {{"error", result.error().text(kLogLanguage)}, {"op", op.name()}});
                keep_for_retry(state.retried_devices, row, attempts + (refused_by_itself(result.error()) ? 1 : 0));
            }
            if (!conn.in_transaction()) {
                kLog.error("Transaktion abgebrochen — Stapel verworfen",
                           {{"error", "retried device rows"}, {"ops", ops}});
                failure = StorageError::write("Transaktion beendet", "transaction ended");
                skip_rest(0);
            }
        }
        // Then the requests of lost batches, in the order they were queued.
        for (std::size_t c = 0; c < carried.size() && !failure; ++c) {
            if (auto result = apply_one(conn, carried[c]); !result) {
                if (result.error().kind() == StorageError::Kind::Corrupt) outcome.damaged = true;
                kLog.warn("Schreiboperation übersprungen",
                          {{"error", result.error().text(kLogLanguage)}, {"op", carried[c].name()}});
                if (refused_by_itself(result.error())) carried_refused[c] = true;
            }
            if (!conn.in_transaction()) {
                kLog.error("Transaktion abgebrochen — Stapel verworfen", {{"error", "carried requests"}, {"ops", ops}});
                failure = StorageError::write("Transaktion beendet", "transaction ended");
                skip_rest(0);
            }
        }
        for (std::size_t i = 0; i < batch.size() && !failure; ++i) {
            if (take_ack(i)) continue;
            WriteOp& op = batch[i];
            std::optional<Reply> reply = take_reply(op);
            slots[i].replied = reply.has_value();
            WriteResult result = apply_one(conn, op);
            if (result) {
                if (op.is<WriteOp::WipeAll>()) compact_after = true;
            } else {
                if (result.error().kind() == StorageError::Kind::Corrupt) outcome.damaged = true;
                kLog.warn("Schreiboperation übersprungen",
                          {{"error", result.error().text(kLogLanguage)}, {"op", op.name()}});
                slots[i].failed = result.error();
                if (const auto* upsert = std::get_if<WriteOp::UpsertDevice>(&op.kind); upsert && upsert->row) {
                    keep_for_retry(state.retried_devices, *upsert->row, refused_by_itself(result.error()) ? 1 : 0);
                }
            }
            const bool ended = !conn.in_transaction();
            // Taken before the result may go to its reply.
            const std::string cause_de =
                result ? std::string("Transaktion beendet") : result.error().text(kalvera_i18n::UiLanguage::German);
            const std::string cause_en =
                result ? std::string("transaction ended") : result.error().text(kalvera_i18n::UiLanguage::English);
            if (reply) replies.emplace_back(std::move(*reply), std::move(result));
            if (ended) {
                // SQLite gave up the whole transaction (a full disk, an I/O
                // error): what the batch did so far is gone, and anything
                // applied now would be committed outside it.
                kLog.error("Transaktion abgebrochen — Stapel verworfen", {{"error", cause_de}, {"ops", ops}});
                failure = StorageError::write(cause_de, cause_en);
                skip_rest(i + 1);
                break;
            }
        }
        if (!failure) {
            auto committed = conn.execute_batch("COMMIT");
            if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
            if (!committed) {
                if (committed.error().is_corrupt()) outcome.damaged = true;
                kLog.error("Transaktion nicht bestätigt", {{"error", committed.error().text()}, {"ops", ops}});
                failure = StorageError::write(committed.error().text());
                // A constraint checked at the commit names no request: any
                // of them may be the one refused, so none is tried again.
                if (committed.error().is_constraint()) carry_lost = false;
            }
        }
    }

    if (failure) {
        for (auto& entry : replies) entry.second = std::unexpected(*failure);
        compact_after = false;
        // Every device row of the lost batch is written again with the next
        // one, and so is every other request whose caller was not answered,
        // unless SQLite refused that request itself.
        for (const auto& [row, attempts] : retried) keep_for_retry(state.retried_devices, row, attempts);
        std::uint64_t dropped = 0;
        for (std::size_t c = 0; c < carried.size() && carry_lost; ++c) {
            if (!carried_refused[c]) carry_over(state.carried, std::move(carried[c]), dropped);
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            WriteOp& op = batch[i];
            if (slots[i].ack || slots[i].replied) continue;
            if (const auto* upsert = std::get_if<WriteOp::UpsertDevice>(&op.kind)) {
                if (upsert->row) keep_for_retry(state.retried_devices, *upsert->row);
                continue;
            }
            if (!carry_lost || (slots[i].failed && refused_by_itself(*slots[i].failed))) continue;
            carry_over(state.carried, std::move(op), dropped);
        }
        if (dropped > 0) {
            kLog.warn("Schreibanfragen verlorener Stapel verworfen",
                      {{"dropped", dropped}, {"kept", state.carried.size()}});
        }
    }
    kLog.trace("db.write_batch", {{"ops", ops}, {"ms", kalvera_platform::system_clock().steady_ms() - started}});

    if (compact_after) compact(conn);

    for (auto& [reply, result] : replies) reply.send(std::move(result));

    // A flush promises that everything queued before it is committed: it
    // answers every request since the previous one that failed, alone or
    // with a lost batch (and those of earlier batches no flush has answered).
    std::vector<WriteResult> ack_results;
    ack_results.reserve(acks.size());
    WriterState::Failures running = std::move(state.unreported);
    for (const Slot& slot : slots) {
        if (slot.ack) {
            ack_results.push_back(running.answer());
            running = {};
        } else if (failure) {
            running.add(*failure);
        } else if (slot.failed) {
            running.add(*slot.failed);
        }
    }
    state.unreported = std::move(running);
    for (std::size_t i = 0; i < acks.size(); ++i) acks[i].send(std::move(ack_results[i]));

    outcome.committed = !failure;
    return outcome;
}

}  // namespace kalvera_storage::writer
