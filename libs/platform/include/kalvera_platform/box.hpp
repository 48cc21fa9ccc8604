#pragma once

#include <memory>
#include <utility>

namespace kalvera_platform {

// A nullable owning pointer that copies deeply: the holder of the recursive
// records (a port holds a device, a device holds its child hub). Copying a Box
// copies the value behind it; an empty Box is written to JSON as null.
template <class T>
class Box {
public:
    Box() noexcept = default;
    Box(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)
    explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}

    Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    Box& operator=(T value) {
        ptr_ = std::make_unique<T>(std::move(value));
        return *this;
    }
    ~Box() = default;

    [[nodiscard]] bool has_value() const noexcept { return ptr_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }

    [[nodiscard]] T* get() noexcept { return ptr_.get(); }
    [[nodiscard]] const T* get() const noexcept { return ptr_.get(); }
    T& operator*() noexcept { return *ptr_; }
    const T& operator*() const noexcept { return *ptr_; }
    T* operator->() noexcept { return ptr_.get(); }
    const T* operator->() const noexcept { return ptr_.get(); }

    void reset() noexcept { ptr_.reset(); }

    friend bool operator==(const Box& a, const Box& b) {
        if (!a.ptr_ || !b.ptr_) return !a.ptr_ && !b.ptr_;
        return *a.ptr_ == *b.ptr_;
    }

private:
    std::unique_ptr<T> ptr_;
};

}  // namespace kalvera_platform
