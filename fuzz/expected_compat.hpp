/*
 * Defines result types that hold either a value or an error, and only when the library's feature
 * macro is absent. A failure is wrapped in unexpected and converts implicitly to expected, which
 * records which of the two it holds. Callers test has_value() and then read the value or the
 * error; value() makes that test itself and throws bad_expected_access carrying the error. The
 * void form stores only an optional error.
 */
#pragma once

// Forced into every file of the fuzz build and of the lint (tools/lint.sh),
// which clang 14 compiles: libstdc++ 12 hides <expected> from clang 14 (it asks
// for a newer concepts level than clang 14 announces). This supplies the small
// part of std::expected and std::unexpected that the code and its tests use.
// The program itself is built with g++ and the real <expected>; with a standard
// library that has it, this file adds nothing.

#include <version>

#if !defined(__cpp_lib_expected)

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// The wrapper marks its content as an error, which keeps success and failure apart even when T and
// E are the same type.
template <class E>
class unexpected {
public:
    // Excluding unexpected itself leaves copying and moving to the implicit constructors, which
    // this forwarding template could otherwise outrank.
    template <class Err = E>
    requires(!is_same_v<remove_cvref_t<Err>, unexpected> &&
             is_constructible_v<E, Err>) constexpr explicit unexpected(Err&& e)
        : error_(std::forward<Err>(e)) {}

    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

// The constructor's Err says nothing about E, so deduction needs this guide. It takes its argument
// by value, so unexpected("x") becomes unexpected<const char*>.
template <class E>
unexpected(E) -> unexpected<E>;

template <class E>
class bad_expected_access;

// A base without the error type lets one catch clause handle the exceptions of every expected<T,
// E>.
template <>
class bad_expected_access<void> : public exception {
public:
    const char* what() const noexcept override { return "bad access to std::expected without expected value"; }
};

template <class E>
class bad_expected_access : public bad_expected_access<void> {
public:
    explicit bad_expected_access(E e) : error_(std::move(e)) {}
    const E& error() const& noexcept { return error_; }
    E& error() & noexcept { return error_; }
    E&& error() && noexcept { return std::move(error_); }

private:
    E error_;
};

// Matches the bare type only, so callers strip references and const with remove_cvref_t first.
template <class T>
inline constexpr bool is_unexpected_compat = false;
template <class E>
inline constexpr bool is_unexpected_compat<unexpected<E>> = true;

template <class T, class E>
class expected;

template <class T>
inline constexpr bool is_expected_compat = false;
template <class T, class E>
inline constexpr bool is_expected_compat<expected<T, E>> = true;

template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;

    // A default-constructed object is a success holding a value-initialised T, not an error.
    constexpr expected() requires is_default_constructible_v<T> : v_(in_place_index<0>) {}

    // Implicit, so a function can simply return its value. Unexpected arguments are turned away
    // here, or a T constructible from anything would swallow errors as values. The index picks the
    // alternative by position, which works even when T and E are the same.
    template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> && !is_unexpected_compat<remove_cvref_t<U>> &&
             is_constructible_v<T, U>) constexpr expected(U&& value)
        : v_(in_place_index<0>, std::forward<U>(value)) {}

    template <class G>
    constexpr expected(const unexpected<G>& e) : v_(in_place_index<1>, e.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& e) : v_(in_place_index<1>, std::move(e).error()) {}

    [[nodiscard]] constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // Unchecked: on an error get_if returns null, and dereferencing it is undefined. Test
    // has_value() first.
    constexpr T& operator*() & noexcept { return *get_if<0>(&v_); }
    constexpr const T& operator*() const& noexcept { return *get_if<0>(&v_); }
    constexpr T&& operator*() && noexcept { return std::move(*get_if<0>(&v_)); }
    constexpr T* operator->() noexcept { return get_if<0>(&v_); }
    constexpr const T* operator->() const noexcept { return get_if<0>(&v_); }
    constexpr T& value() & {
        // The exception gets a copy and the held error stays in place; the rvalue overload below
        // moves it out instead.
        if (!has_value()) throw bad_expected_access<E>(as_const(error()));
        return *get_if<0>(&v_);
    }
    constexpr const T& value() const& {
        if (!has_value()) throw bad_expected_access<E>(error());
        return *get_if<0>(&v_);
    }
    constexpr T&& value() && {
        if (!has_value()) throw bad_expected_access<E>(std::move(error()));
        return std::move(*get_if<0>(&v_));
    }

    // The fallback expression is evaluated by the caller even on success; only its conversion to T
    // is skipped.
    template <class U>
    constexpr T value_or(U&& fallback) const& {
        static_assert(is_copy_constructible_v<T> && is_convertible_v<U, T>);
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }
    // Moves the value out, so it also works for a T that cannot be copied.
    template <class U>
    constexpr T value_or(U&& fallback) && {
        static_assert(is_move_constructible_v<T> && is_convertible_v<U, T>);
        return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(fallback));
    }

    constexpr E& error() & noexcept { return *get_if<1>(&v_); }
    constexpr const E& error() const& noexcept { return *get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*get_if<1>(&v_)); }

    // States are compared first, so the unchecked reads below touch only the alternative both
    // sides hold.
    template <class T2, class E2>
    requires(!is_void_v<T2>) friend constexpr bool operator==(const expected& x, const expected<T2, E2>& y) {
        if (x.has_value() != y.has_value()) return false;
        return x.has_value() ? static_cast<bool>(*x == *y) : static_cast<bool>(x.error() == y.error());
    }
    // An error equals no plain value. The constraint sends expected operands to the overload
    // above.
    template <class T2>
    requires(!is_expected_compat<T2>) friend constexpr bool operator==(const expected& x, const T2& v) {
        return x.has_value() && static_cast<bool>(*x == v);
    }
    template <class E2>
    friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
        return !x.has_value() && static_cast<bool>(x.error() == e.error());
    }

private:
    // Index 0 is the value and index 1 the error; every constructor and accessor relies on this
    // order.
    variant<T, E> v_;
};

// A variant cannot hold void, so success is the absence of an error and the default constructor
// yields success.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;

    constexpr expected() noexcept = default;
    template <class G>
    constexpr expected(const unexpected<G>& e) : error_(in_place, e.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& e) : error_(in_place, std::move(e).error()) {}

    [[nodiscard]] constexpr bool has_value() const noexcept { return !error_.has_value(); }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // Returns nothing on success; calling it serves to turn a held error into an exception.
    constexpr void value() const& {
        if (!has_value()) throw bad_expected_access<E>(error());
    }
    constexpr void value() && {
        if (!has_value()) throw bad_expected_access<E>(std::move(*error_));
    }

    constexpr E& error() & noexcept { return *error_; }
    constexpr const E& error() const& noexcept { return *error_; }

    template <class E2>
    friend constexpr bool operator==(const expected& x, const expected<void, E2>& y) {
        if (x.has_value() != y.has_value()) return false;
        // Two successes are equal without further comparison, as there is no value to compare.
        return x.has_value() || static_cast<bool>(x.error() == y.error());
    }
    template <class E2>
    friend constexpr bool operator==(const expected& x, const unexpected<E2>& e) {
        return !x.has_value() && static_cast<bool>(x.error() == e.error());
    }

private:
    // Engaged means failure, the reverse of what has_value() reports.
    optional<E> error_;
};

}  // namespace std

#endif
