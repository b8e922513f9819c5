#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace quenda {

template <class Signature>
class UniqueFunction;

namespace detail {
template <class T>
struct IsUniqueFunction : std::false_type {};
template <class S>
struct IsUniqueFunction<UniqueFunction<S>> : std::true_type {};
}  // namespace detail

// A callable that owns what it holds and can only be moved, so it can carry move-only state
// (a Completion, a unique_ptr) where std::function would need a shared copy. Small callables
// that move without throwing sit inside the object; larger ones on the heap. Calling an empty
// one throws std::bad_function_call, as std::function does (a queue reports it as uncaught).
template <class R, class... Args>
class UniqueFunction<R(Args...)> {
  public:
    UniqueFunction() noexcept = default;
    UniqueFunction(std::nullptr_t) noexcept {}

    template <class F, class D = std::decay_t<F>>
        requires(!std::is_same_v<D, UniqueFunction> && !detail::IsUniqueFunction<D>::value &&
                 std::is_move_constructible_v<D> && std::is_invocable_r_v<R, D&, Args...>)
    UniqueFunction(F&& f) {
        // A function named directly (a reference to it) is never null.
        if constexpr ((std::is_pointer_v<D> &&
                       !std::is_function_v<std::remove_reference_t<F>>) ||
                      std::is_member_pointer_v<D> ||
                      std::is_same_v<D, std::function<R(Args...)>>) {
            if (f == nullptr) {
                return;
            }
        }
        if constexpr (fitsInline<D>()) {
            ::new (static_cast<void*>(&storage_)) D(std::forward<F>(f));
        } else {
            *reinterpret_cast<D**>(&storage_) = new D(std::forward<F>(f));
        }
        ops_ = &kOps<D>;
    }

    UniqueFunction(UniqueFunction&& other) noexcept { takeFrom(other); }
    UniqueFunction& operator=(UniqueFunction&& other) noexcept {
        if (this != &other) {
            reset();
            takeFrom(other);
        }
        return *this;
    }
    UniqueFunction& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;
    ~UniqueFunction() { reset(); }

    explicit operator bool() const noexcept { return ops_ != nullptr; }
    friend bool operator==(const UniqueFunction& f, std::nullptr_t) noexcept {
        return f.ops_ == nullptr;
    }

    R operator()(Args... args) {
        if (ops_ == nullptr) {
            throw std::bad_function_call();
        }
        return ops_->invoke(&storage_, std::forward<Args>(args)...);
    }

  private:
    // Room for a lambda that captures a few pointers, or a std::function.
    static constexpr std::size_t kInlineSize = 4 * sizeof(void*);
    struct Storage {
        alignas(std::max_align_t) unsigned char bytes[kInlineSize];
    };

    template <class D>
    static constexpr bool fitsInline() {
        return sizeof(D) <= kInlineSize && alignof(D) <= alignof(std::max_align_t) &&
               std::is_nothrow_move_constructible_v<D>;
    }

    struct Ops {
        R (*invoke)(void* storage, Args&&... args);
        // Moves the held callable from `from` into the empty `to` and leaves `from` empty.
        void (*relocate)(void* from, void* to) noexcept;
        void (*destroy)(void* storage) noexcept;
    };

    template <class D>
    static D& held(void* storage) {
        if constexpr (fitsInline<D>()) {
            return *std::launder(reinterpret_cast<D*>(storage));
        } else {
            return **reinterpret_cast<D**>(storage);
        }
    }

    template <class D>
    static constexpr Ops kOps = {
        [](void* storage, Args&&... args) -> R {
            return std::invoke(held<D>(storage), std::forward<Args>(args)...);
        },
        [](void* from, void* to) noexcept {
            if constexpr (fitsInline<D>()) {
                D& source = held<D>(from);
                ::new (to) D(std::move(source));
                source.~D();
            } else {
                *reinterpret_cast<D**>(to) = *reinterpret_cast<D**>(from);
            }
        },
        [](void* storage) noexcept {
            if constexpr (fitsInline<D>()) {
                held<D>(storage).~D();
            } else {
                delete *reinterpret_cast<D**>(storage);
            }
        },
    };

    void takeFrom(UniqueFunction& other) noexcept {
        if (other.ops_ != nullptr) {
            other.ops_->relocate(&other.storage_, &storage_);
            ops_ = std::exchange(other.ops_, nullptr);
        }
    }

    // The callable is released before its destructor runs, so a destructor that reaches back
    // into this object finds it empty.
    void reset() noexcept {
        if (const Ops* ops = std::exchange(ops_, nullptr)) {
            Storage doomed;
            ops->relocate(&storage_, &doomed);
            ops->destroy(&doomed);
        }
    }

    Storage storage_;
    const Ops* ops_ = nullptr;
};

// One unit of work for a queue, a timer or the thread pool.
using Task = UniqueFunction<void()>;

}  // namespace quenda
