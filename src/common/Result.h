#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>

namespace sonivane {

// What went wrong, as a value: a kind the caller branches on, and a message for people that
// names the file and the cause, e.g. "cannot open '/m/a.wav': Permission denied".
template <typename Kind> struct Error {
    Kind kind{};
    QString message;
};

// The outcome of a call at the platform edge: a value of type T, or an Error. Result<Kind>
// (T = void) is success or an Error. Callers test it like a bool and read error() when false.
template <typename Kind, typename T = void> class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error<Kind> error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok().
    const Error<Kind>& error() const { return std::get<1>(state_); }
    Kind kind() const { return error().kind; }
    const QString& message() const { return error().message; }

private:
    std::variant<T, Error<Kind>> state_;
};

template <typename Kind> class [[nodiscard]] Result<Kind, void> {
public:
    Result() = default;
    Result(Error<Kind> error) : error_(std::move(error)) {}

    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }

    // Only when !ok().
    const Error<Kind>& error() const { return *error_; }
    Kind kind() const { return error_->kind; }
    const QString& message() const { return error_->message; }

private:
    std::optional<Error<Kind>> error_;
};

} // namespace sonivane
