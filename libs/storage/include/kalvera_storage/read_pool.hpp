#pragma once

// The pool of read-only connections that every history query borrows from.

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kalvera_storage/db.hpp"
#include "kalvera_storage/error.hpp"

namespace kalvera_storage::read_pool {

// A cloneable handle on one shared pool: the database path and the idle
// read-only connections (at most four). Clones share the pool; the connections
// close when the last handle is released.
class ReadPool {
public:
    static constexpr std::size_t size = 4;

    // Opens four readers; the first failure closes those opened so far.
    [[nodiscard]] static std::expected<ReadPool, StorageError> open(std::string path);

    // Runs `work` with one borrowed read-only connection on the calling thread
    // and returns its result. `work` takes a db::Connection& and returns
    // std::expected<T, StorageError>. The pool's lock is held only to take the
    // connection out and to put it back.
    template <class Work>
    auto with(std::string_view step, Work&& work) const -> std::invoke_result_t<Work, db::Connection&> {
        auto conn = acquire(step);
        if (!conn) return std::unexpected(std::move(conn.error()));
        Lease lease(*this, std::move(*conn));
        return std::forward<Work>(work)(lease.conn);
    }

    [[nodiscard]] const std::string& path() const;
    // Connections lying idle in the pool now.
    [[nodiscard]] std::size_t idle_count() const;

private:
    struct Shared;
    struct Lease {
        Lease(const ReadPool& pool, db::Connection c) : owner(pool), conn(std::move(c)) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() { owner.give_back(std::move(conn)); }
        const ReadPool& owner;
        db::Connection conn;
    };

    explicit ReadPool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    [[nodiscard]] std::expected<db::Connection, StorageError> acquire(std::string_view step) const;
    void give_back(db::Connection conn) const noexcept;

    std::shared_ptr<Shared> shared_;
};

}  // namespace kalvera_storage::read_pool
