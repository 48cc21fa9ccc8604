#include "kalvera_storage/read_pool.hpp"

#include <mutex>
#include <vector>

namespace kalvera_storage::read_pool {

struct ReadPool::Shared {
    std::string path;
    std::mutex mutex;
    // Set when a thread failed while it held the lock: the list can no longer
    // be trusted, so borrowing reports busy and returned connections are closed.
    bool poisoned = false;
    std::vector<db::Connection> idle;
};

std::expected<ReadPool, StorageError> ReadPool::open(std::string path) {
    std::vector<db::Connection> readers;
    readers.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        auto reader = db::open_reader(path);
        if (!reader) return std::unexpected(std::move(reader.error()));  // `readers` closes the others
        readers.push_back(std::move(*reader));
    }
    auto shared = std::make_shared<Shared>();
    shared->path = std::move(path);
    shared->idle = std::move(readers);
    return ReadPool(std::move(shared));
}

std::expected<db::Connection, StorageError> ReadPool::acquire(std::string_view step) const {
    {
        std::unique_lock lock(shared_->mutex);
        if (shared_->poisoned) return std::unexpected(StorageError::busy(std::string(step)));
        if (!shared_->idle.empty()) {
            db::Connection conn = std::move(shared_->idle.back());  // last in, first out
            shared_->idle.pop_back();
            return conn;
        }
    }
    return db::open_reader(shared_->path);
}

void ReadPool::give_back(db::Connection conn) const noexcept {
    std::unique_lock lock(shared_->mutex);
    if (shared_->poisoned) return;  // `conn` closes
    if (shared_->idle.size() < size) {
        try {
            shared_->idle.push_back(std::move(conn));
        } catch (...) {
            shared_->poisoned = true;
        }
    }
}

const std::string& ReadPool::path() const { return shared_->path; }

std::size_t ReadPool::idle_count() const {
    std::unique_lock lock(shared_->mutex);
    return shared_->idle.size();
}

}  // namespace kalvera_storage::read_pool
