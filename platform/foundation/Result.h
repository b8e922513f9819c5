#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "platform/foundation/Check.h"
#include "platform/foundation/Error.h"

namespace quenda {

// The outcome of a synchronous call that can fail: its value, or the Error that stopped it.
// A failed Result always carries an error; reading the value of a failed Result (or the error of
// a successful one) is a broken contract and stops the process.
//
//   Result<Row> readRow(...);
//   QUENDA_TRY_ASSIGN(auto row, readRow(...));   // returns the error to our caller
//   QUENDA_TRY(writeRow(row));                    // the same, for Result<void>
//
// Asynchronous calls keep the `(value, ErrorPtr)` completion (see Completion.h).
template <class T>
class [[nodiscard]] Result {
  public:
    using value_type = T;

    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(ErrorPtr error) : state_(std::in_place_index<1>, std::move(error)) {
        QUENDA_CHECK(std::get<1>(state_) != nullptr);
    }
    template <class U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_convertible_v<U &&, ErrorPtr>)
    Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}

    bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & {
        QUENDA_CHECK(ok());
        return std::get<0>(state_);
    }
    const T& value() const& {
        QUENDA_CHECK(ok());
        return std::get<0>(state_);
    }
    T&& value() && {
        QUENDA_CHECK(ok());
        return std::get<0>(std::move(state_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    template <class U>
    T valueOr(U&& fallback) const& {
        return ok() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T valueOr(U&& fallback) && {
        return ok() ? std::get<0>(std::move(state_)) : static_cast<T>(std::forward<U>(fallback));
    }

    const ErrorPtr& error() const& {
        QUENDA_CHECK(!ok());
        return std::get<1>(state_);
    }
    // The error, or null on success: the form the `(value, ErrorPtr)` completions take.
    ErrorPtr errorOrNull() const { return ok() ? nullptr : std::get<1>(state_); }

  private:
    std::variant<T, ErrorPtr> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    using value_type = void;

    Result() = default;
    Result(ErrorPtr error) : error_(std::move(error)) { QUENDA_CHECK(error_ != nullptr); }

    bool ok() const noexcept { return error_ == nullptr; }
    explicit operator bool() const noexcept { return ok(); }
    void value() const { QUENDA_CHECK(ok()); }

    const ErrorPtr& error() const& {
        QUENDA_CHECK(!ok());
        return error_;
    }
    ErrorPtr errorOrNull() const { return error_; }

  private:
    ErrorPtr error_;
};

// Success of a Result<void>: `return ok();`
inline Result<void> ok() { return {}; }

}  // namespace quenda

#define QUENDA_RESULT_CONCAT_INNER(a, b) a##b
#define QUENDA_RESULT_CONCAT(a, b) QUENDA_RESULT_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result); on failure returns its error from the enclosing function, whose
// return type must be constructible from ErrorPtr (any Result).
#define QUENDA_TRY(expr)                                                      \
    do {                                                                      \
        auto&& quenda_try_result_ = (expr);                                   \
        if (!quenda_try_result_.ok()) [[unlikely]] {                          \
            return quenda_try_result_.error();                                \
        }                                                                     \
    } while (false)

// Evaluates `expr` (a Result<T>); on failure returns its error, otherwise declares or assigns
// `lhs` from the value: QUENDA_TRY_ASSIGN(auto rows, readRows(...));
#define QUENDA_TRY_ASSIGN(lhs, expr)                                                             \
    auto&& QUENDA_RESULT_CONCAT(quenda_try_result_, __LINE__) = (expr);                          \
    if (!QUENDA_RESULT_CONCAT(quenda_try_result_, __LINE__).ok()) [[unlikely]] {                 \
        return QUENDA_RESULT_CONCAT(quenda_try_result_, __LINE__).error();                       \
    }                                                                                            \
    lhs = std::move(QUENDA_RESULT_CONCAT(quenda_try_result_, __LINE__)).value()
