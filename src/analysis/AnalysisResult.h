#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace sonivane {

// Why a file could not be analysed. The analysis sits below the window and uses no Qt, so
// its errors carry std::string messages rather than common/Result.h's QString.
enum class AnalysisError {
    NotFound,    // the path names nothing (or no longer)
    Unreadable,  // open or read failed: permissions, I/O
    Unsupported, // not a sound file our decoders read, or not a regular file
    Damaged,     // a known format whose content is broken
    Cancelled,   // the caller gave up on it
    Changed,     // written while it was read: what was read is no state of it
};

struct AnalysisFailure {
    AnalysisError kind{};
    std::string message; // names the file (LogQuoted) and the cause
};

// The value, or why not; tested like a bool.
template <typename T> class [[nodiscard]] AnalysisResult {
public:
    AnalysisResult(T value) : state_(std::move(value)) {}
    AnalysisResult(AnalysisFailure failure) : state_(std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // Only when !ok().
    const AnalysisFailure& failure() const { return std::get<1>(state_); }
    AnalysisError kind() const { return failure().kind; }
    const std::string& message() const { return failure().message; }

private:
    std::variant<T, AnalysisFailure> state_;
};

} // namespace sonivane
