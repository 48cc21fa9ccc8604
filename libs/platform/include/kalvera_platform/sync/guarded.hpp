#pragma once

#include <exception>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kalvera_platform::sync {

namespace detail {
// Logs that a poisoned lock was taken over (defined beside the logging code).
void report_recovered_lock(std::string_view label);
}  // namespace detail

// A value behind its own mutex. When an exception leaves a section that holds
// the lock, the value is marked poisoned: the section may have left it half
// changed. The next lock_or_recover() takes it over, logs the warning with the
// lock's label, clears the mark and hands out the value; work goes on.
template <class T>
class Guarded {
public:
    // Exclusive access to the value for as long as it lives.
    template <class U>
    class BasicLock {
    public:
        BasicLock(BasicLock&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_(other.exceptions_) {}
        BasicLock(const BasicLock&) = delete;
        BasicLock& operator=(const BasicLock&) = delete;
        BasicLock& operator=(BasicLock&&) = delete;
        ~BasicLock() {
            // Leaving by an exception while holding the lock poisons it.
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }

        U& operator*() const { return owner_->value_; }
        U* operator->() const { return &owner_->value_; }
        U& get() const { return owner_->value_; }

    private:
        friend class Guarded;
        explicit BasicLock(const Guarded* owner)
            : owner_(const_cast<Guarded*>(owner)), lock_(owner_->mutex_), exceptions_(std::uncaught_exceptions()) {}

        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    using Lock = BasicLock<T>;
    using ConstLock = BasicLock<const T>;

    Guarded() requires std::is_default_constructible_v<T>
    = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Takes the lock; a poisoned lock is taken over with the logged warning.
    [[nodiscard]] Lock lock(std::string_view label) { return lock_impl<T>(label); }
    [[nodiscard]] ConstLock lock(std::string_view label) const { return lock_impl<const T>(label); }

    // Runs `f(T&)` under the lock and returns its result. An exception from `f`
    // poisons the lock and is passed on.
    template <class F>
    decltype(auto) with(std::string_view label, F&& f) {
        auto guard = lock(label);
        return std::forward<F>(f)(*guard);
    }
    template <class F>
    decltype(auto) with(std::string_view label, F&& f) const {
        auto guard = lock(label);
        return std::forward<F>(f)(*guard);
    }

    // True while a crash inside a locked section has not been taken over.
    [[nodiscard]] bool is_poisoned() const {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

private:
    template <class U>
    BasicLock<U> lock_impl(std::string_view label) const {
        BasicLock<U> guard(this);
        if (poisoned_) {
            poisoned_ = false;
            detail::report_recovered_lock(label);
        }
        return guard;
    }

    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    T value_{};
};

// Takes the lock of `guarded`; when an earlier holder crashed, logs
// "Sperre nach einem Absturz übernommen — der Zustand dahinter kann
// unvollständig sein" with the label and goes on with the value.
template <class T>
[[nodiscard]] typename Guarded<T>::Lock lock_or_recover(Guarded<T>& guarded, std::string_view label) {
    return guarded.lock(label);
}
template <class T>
[[nodiscard]] typename Guarded<T>::ConstLock lock_or_recover(const Guarded<T>& guarded, std::string_view label) {
    return guarded.lock(label);
}

}  // namespace kalvera_platform::sync
