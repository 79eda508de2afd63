#pragma once

#include <concepts>
#include <type_traits>
#include <utility>
#include <variant>

namespace ridgeloom {

// An error wrapped so that it cannot be mistaken for a value (needed when both have one type, such as a
// text): `return unexpected(std::string("…"));`.
template <class E>
struct Unexpected {
    E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error)
{
    return {std::forward<E>(error)};
}

// The result of every fallible call: a value, or the reason there is none. A default-constructed result
// holds a default value (an empty list is an answer, not an error). A result is never dropped unread.
template <class T, class E>
class [[nodiscard]] Expected {
public:
    Expected() requires std::default_initializable<T> = default;
    Expected(T value) requires(!std::is_same_v<T, E>) : v_(std::in_place_index<0>, std::move(value)) {}
    Expected(E error) requires(!std::is_same_v<T, E>) : v_(std::in_place_index<1>, std::move(error)) {}
    Expected(Unexpected<E> error) : v_(std::in_place_index<1>, std::move(error.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<T, E> v_;
};

// Success without a value, or the reason for the failure. A default-constructed result is a success.
template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    Expected(E error) : v_(std::in_place_index<1>, std::move(error)) {}
    Expected(Unexpected<E> error) : v_(std::in_place_index<1>, std::move(error.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return std::get<1>(v_); }

private:
    std::variant<std::monostate, E> v_;
};

} // namespace ridgeloom
