// Errors as values: a message, optionally wrapping the errors that caused it.
#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace bookwatch {

struct Error {
    std::string message;
    // Outermost cause first; printed under "Caused by:".
    std::vector<std::string> causes{};
    // A few words for a narrow place on the screen ("refused", "declined
    // 403"), when the error's producer has them; empty otherwise.
    std::string brief{};
};

// "Error: " plus the message and, for wrapped errors, the "Caused by:" list,
// each line ending with a line feed.
std::string describe_error(const Error& error);

// A value or the error that prevented it.
template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { return std::get<1>(state_); }
    Error&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Error> state_;
};

// Success or an error, for operations that return nothing.
struct Ok {};
using Status = Expected<Ok>;

}  // namespace bookwatch
