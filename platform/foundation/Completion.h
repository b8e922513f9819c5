#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/foundation/Check.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/UniqueFunction.h"

namespace quenda {

namespace detail {
template <class R>
struct CompletionSignature {
    using type = void(R, ErrorPtr);
};
template <>
struct CompletionSignature<void> {
    using type = void(ErrorPtr);
};
}  // namespace detail

// The code and domain of the error a completion reports when it is dropped without being called.
inline constexpr int64_t kCompletionLostCode = -1;
inline constexpr const char* kCompletionDomain = "Completion";

// A one-shot `(result, error)` callback that cannot be lost.
//
// Whoever holds a Completion must call it exactly once. If it is destroyed (or overwritten)
// without having been called, it calls itself with its "lost" error, so a pending-request table
// cleared at disconnect, logout or shutdown can never strand a caller. Calling it twice, or
// calling an empty or moved-from one, is a broken contract and stops the process in every build.
//
// It is move-only, and so is the callback it holds; it moves into queued work and timers
// (which take move-only tasks) without a shared copy. The lost call runs on the thread that
// drops it; callers that care hop to their own queue inside the callback, as with every
// completion.
template <class R = void>
class [[nodiscard]] Completion {
  public:
    using Signature = typename detail::CompletionSignature<R>::type;
    // Move-only, so the callback may itself hold a Completion or other move-only state.
    using Callback = UniqueFunction<Signature>;

    static ErrorPtr lostError() { return makeError(kCompletionDomain, kCompletionLostCode, "lost"); }

    Completion() = default;
    // `lost` is what a drop reports; give the owner's own close or time-out error where it
    // knows a better one than "lost".
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, Completion> &&
                 std::is_constructible_v<Callback, F &&>)
    Completion(F&& callback, ErrorPtr lost = nullptr)
        : callback_(std::forward<F>(callback)), lost_(std::move(lost)) {}

    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;
    Completion(Completion&& other) noexcept
        : callback_(std::exchange(other.callback_, nullptr)), lost_(std::move(other.lost_)) {}
    Completion& operator=(Completion&& other) noexcept {
        if (this != &other) {
            dropPending();
            callback_ = std::exchange(other.callback_, nullptr);
            lost_ = std::move(other.lost_);
        }
        return *this;
    }
    ~Completion() { dropPending(); }

    // Still waiting to be called.
    bool pending() const noexcept { return static_cast<bool>(callback_); }
    explicit operator bool() const noexcept { return pending(); }

    // The one call. The callback is released before it runs, so a completion that ends up
    // destroying its own holder from inside the callback is fine.
    template <class... Args>
    void operator()(Args&&... args) {
        QUENDA_CHECK(callback_ != nullptr);
        Callback callback = std::exchange(callback_, nullptr);
        callback(std::forward<Args>(args)...);
    }

    // Success: the value (nothing for Completion<void>) and a null error.
    template <class... Args>
    void succeed(Args&&... args) {
        if constexpr (std::is_void_v<R>) {
            static_assert(sizeof...(Args) == 0);
            (*this)(ErrorPtr{});
        } else {
            (*this)(R(std::forward<Args>(args)...), ErrorPtr{});
        }
    }
    // Failure: a default value and the error.
    void fail(ErrorPtr error) {
        if constexpr (std::is_void_v<R>) {
            (*this)(std::move(error));
        } else {
            (*this)(R{}, std::move(error));
        }
    }

    // For APIs that need a copyable std::function: the copies share this completion, so it is
    // still called once at most (a second call stops the process) and still reports "lost"
    // when the last copy goes without a call.
    std::function<Signature> toFunction() && {
        auto shared = std::make_shared<Completion>(std::move(*this));
        return [shared](auto&&... args) { (*shared)(std::forward<decltype(args)>(args)...); };
    }

  private:
    void dropPending() noexcept {
        if (!callback_) {
            return;
        }
        ErrorPtr error = lost_ ? std::move(lost_) : lostError();
        Callback callback = std::exchange(callback_, nullptr);
        if constexpr (std::is_void_v<R>) {
            callback(std::move(error));
        } else {
            callback(R{}, std::move(error));
        }
    }

    Callback callback_;
    ErrorPtr lost_;
};

}  // namespace quenda
