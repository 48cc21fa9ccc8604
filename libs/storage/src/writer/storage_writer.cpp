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

namespace {

// One batch from its BEGIN to the answers: the device rows and requests that
// earlier batches lost go first, then the batch's own requests, one
// transaction for all; a batch that is lost keeps what is to be tried again.
class BatchRun {
public:
    BatchRun(db::Connection& conn, std::vector<WriteOp>& batch, WriterState& state)
        : conn_(conn),
          batch_(batch),
          state_(state),
          ops_(batch.size()),
          slots_(batch.size()),
          retried_(std::exchange(state.retried_devices, {})),
          carried_(std::exchange(state.carried, {})),
          carried_refused_(carried_.size(), false) {}

    BatchOutcome run() {
        const std::int64_t started = kalvera_platform::system_clock().steady_ms();
        if (begin()) {
            apply_retried_devices();
            apply_carried_requests();
            apply_requests();
            commit();
        }
        if (failure_) keep_what_was_lost();
        kLog.trace("db.write_batch", {{"ops", ops_}, {"ms", kalvera_platform::system_clock().steady_ms() - started}});
        if (compact_after_) compact(conn_);
        for (auto& [reply, result] : replies_) reply.send(std::move(result));
        answer_acks();
        outcome_.committed = !failure_;
        return outcome_;
    }

private:
    // What became of each request, in batch order: an acknowledgement (a
    // flush or a shutdown), or a request that changes data and its failure.
    struct Slot {
        bool ack = false;
        bool replied = false;  // its caller was answered: never tried again
        std::optional<StorageError> failed;
    };

    // Flush and shutdown are answered after the batch; true when request `i` is one.
    bool take_ack(std::size_t i) {
        WriteOp& op = batch_[i];
        if (auto* flush = std::get_if<WriteOp::Flush>(&op.kind)) {
            acks_.push_back(std::move(flush->ack));
        } else if (auto* shutdown = std::get_if<WriteOp::Shutdown>(&op.kind)) {
            acks_.push_back(std::move(shutdown->ack));
            outcome_.shutdown = true;
        } else {
            return false;
        }
        slots_[i].ack = true;
        return true;
    }

    static std::optional<Reply> take_reply(WriteOp& op) {
        if (auto* del = std::get_if<WriteOp::DeleteDevice>(&op.kind)) return std::exchange(del->reply, std::nullopt);
        if (auto* wipe = std::get_if<WriteOp::WipeAll>(&op.kind)) return std::exchange(wipe->reply, std::nullopt);
        if (auto* set = std::get_if<WriteOp::SetSetting>(&op.kind)) return std::exchange(set->reply, std::nullopt);
        return std::nullopt;
    }

    // Requests from `from` on are not applied at all.
    void skip_rest(std::size_t from) {
        for (std::size_t i = from; i < batch_.size(); ++i) {
            if (take_ack(i)) continue;
            if (auto reply = take_reply(batch_[i])) {
                replies_.emplace_back(std::move(*reply), WriteResult{});
                slots_[i].replied = true;
            }
        }
    }

    void note_damage(const StorageError& error) {
        if (error.kind() == StorageError::Kind::Corrupt) outcome_.damaged = true;
    }

    // SQLite gave up the whole transaction while `what` was applied.
    bool transaction_ended(std::string_view what) {
        if (conn_.in_transaction()) return false;
        kLog.error("Transaktion abgebrochen — Stapel verworfen", {{"error", std::string(what)}, {"ops", ops_}});
        failure_ = StorageError::write("Transaktion beendet", "transaction ended");
        skip_rest(0);
        return true;
    }

    bool begin() {
        auto begun = conn_.execute_batch("BEGIN DEFERRED");
        if (begun) return true;
        if (begun.error().is_corrupt()) outcome_.damaged = true;
        kLog.error("Transaktion nicht zu öffnen", {{"error", begun.error().text()}, {"ops", ops_}});
        failure_ = StorageError::write(begun.error().text());
        skip_rest(0);
        return false;
    }

    // The device rows of earlier batches that were not stored go first.
    void apply_retried_devices() {
        for (const auto& [row, attempts] : retried_) {
            if (failure_) return;
            WriteOp op = WriteOp::upsert_device(row);
            if (auto result = apply_one(conn_, op); !result) {
                note_damage(result.error());
                kLog.warn("Schreiboperation übersprungen",
                          {{"error", result.error().text(kLogLanguage)}, {"op", op.name()}});
                keep_for_retry(state_.retried_devices, row, attempts + (refused_by_itself(result.error()) ? 1 : 0));
            }
            transaction_ended("retried device rows");
        }
    }

    // Then the requests of lost batches, in the order they were queued.
    void apply_carried_requests() {
        for (std::size_t c = 0; c < carried_.size() && !failure_; ++c) {
            if (auto result = apply_one(conn_, carried_[c]); !result) {
                note_damage(result.error());
                kLog.warn("Schreiboperation übersprungen",
                          {{"error", result.error().text(kLogLanguage)}, {"op", carried_[c].name()}});
                if (refused_by_itself(result.error())) carried_refused_[c] = true;
            }
            transaction_ended("carried requests");
        }
    }

    // The batch's own requests, each answered (when it waits for an answer)
    // with its own result.
    void apply_requests() {
        for (std::size_t i = 0; i < batch_.size() && !failure_; ++i) {
            if (take_ack(i)) continue;
            WriteOp& op = batch_[i];
            std::optional<Reply> reply = take_reply(op);
            slots_[i].replied = reply.has_value();
            WriteResult result = apply_one(conn_, op);
            if (result) {
                if (op.is<WriteOp::WipeAll>()) compact_after_ = true;
            } else {
                note_damage(result.error());
                kLog.warn("Schreiboperation übersprungen",
                          {{"error", result.error().text(kLogLanguage)}, {"op", op.name()}});
                slots_[i].failed = result.error();
                if (const auto* upsert = std::get_if<WriteOp::UpsertDevice>(&op.kind); upsert && upsert->row) {
                    keep_for_retry(state_.retried_devices, *upsert->row, refused_by_itself(result.error()) ? 1 : 0);
                }
            }
            const bool ended = !conn_.in_transaction();
            // Taken before the result may go to its reply.
            const std::string cause_de =
                result ? std::string("Transaktion beendet") : result.error().text(kalvera_i18n::UiLanguage::German);
            const std::string cause_en =
                result ? std::string("transaction ended") : result.error().text(kalvera_i18n::UiLanguage::English);
            if (reply) replies_.emplace_back(std::move(*reply), std::move(result));
            if (ended) {
                // SQLite gave up the whole transaction (a full disk, an I/O
                // error): what the batch did so far is gone, and anything
                // applied now would be committed outside it.
                kLog.error("Transaktion abgebrochen — Stapel verworfen", {{"error", cause_de}, {"ops", ops_}});
                failure_ = StorageError::write(cause_de, cause_en);
                skip_rest(i + 1);
                return;
            }
        }
    }

    void commit() {
        if (failure_) return;
        auto committed = conn_.execute_batch("COMMIT");
        if (conn_.in_transaction()) (void)conn_.execute_batch("ROLLBACK");
        if (committed) return;
        if (committed.error().is_corrupt()) outcome_.damaged = true;
        kLog.error("Transaktion nicht bestätigt", {{"error", committed.error().text()}, {"ops", ops_}});
        failure_ = StorageError::write(committed.error().text());
        // A constraint checked at the commit names no request: any of them
        // may be the one refused, so none is tried again.
        if (committed.error().is_constraint()) carry_lost_ = false;
    }

    // Every device row of the lost batch is written again with the next one,
    // and so is every other request whose caller was not answered, unless
    // SQLite refused that request itself.
    void keep_what_was_lost() {
        for (auto& entry : replies_) entry.second = std::unexpected(*failure_);
        compact_after_ = false;
        for (const auto& [row, attempts] : retried_) keep_for_retry(state_.retried_devices, row, attempts);
        std::uint64_t dropped = 0;
        for (std::size_t c = 0; c < carried_.size() && carry_lost_; ++c) {
            if (!carried_refused_[c]) carry_over(state_.carried, std::move(carried_[c]), dropped);
        }
        for (std::size_t i = 0; i < batch_.size(); ++i) {
            WriteOp& op = batch_[i];
            if (slots_[i].ack || slots_[i].replied) continue;
            if (const auto* upsert = std::get_if<WriteOp::UpsertDevice>(&op.kind)) {
                if (upsert->row) keep_for_retry(state_.retried_devices, *upsert->row);
                continue;
            }
            if (!carry_lost_ || (slots_[i].failed && refused_by_itself(*slots_[i].failed))) continue;
            carry_over(state_.carried, std::move(op), dropped);
        }
        if (dropped > 0) {
            kLog.warn("Schreibanfragen verlorener Stapel verworfen",
                      {{"dropped", dropped}, {"kept", state_.carried.size()}});
        }
    }

    // A flush promises that everything queued before it is committed: it
    // answers every request since the previous one that failed, alone or
    // with a lost batch (and those of earlier batches no flush has answered).
    void answer_acks() {
        std::vector<WriteResult> ack_results;
        ack_results.reserve(acks_.size());
        WriterState::Failures running = std::move(state_.unreported);
        for (const Slot& slot : slots_) {
            if (slot.ack) {
                ack_results.push_back(running.answer());
                running = {};
            } else if (failure_) {
                running.add(*failure_);
            } else if (slot.failed) {
                running.add(*slot.failed);
            }
        }
        state_.unreported = std::move(running);
        for (std::size_t i = 0; i < acks_.size(); ++i) acks_[i].send(std::move(ack_results[i]));
    }

    db::Connection& conn_;
    std::vector<WriteOp>& batch_;
    WriterState& state_;
    const std::size_t ops_;
    BatchOutcome outcome_;
    std::vector<std::pair<Reply, WriteResult>> replies_;  // delete device, wipe all, settings that wait
    std::vector<Reply> acks_;                             // flush, shutdown
    std::vector<Slot> slots_;
    bool compact_after_ = false;
    std::optional<StorageError> failure_;  // the batch as a whole is lost
    std::vector<WriterState::RetriedDevice> retried_;
    std::deque<WriteOp> carried_;
    std::vector<bool> carried_refused_;
    bool carry_lost_ = true;  // whether the requests of a lost batch are tried again
};

}  // namespace

BatchOutcome apply_batch(db::Connection& conn, std::vector<WriteOp>& batch, WriterState& state) {
    return BatchRun(conn, batch, state).run();
}

}  // namespace kalvera_storage::writer
