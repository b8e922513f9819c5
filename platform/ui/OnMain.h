#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/foundation/Completion.h"
#include "platform/foundation/MainQueue.h"

namespace quenda::ui {

namespace detail {

// Runs the work only while its guard lives: a QObject by its QPointer, a shared object by its
// weak_ptr, which is held for the length of the run.
template <class T, class Work>
void runWhileAlive(const QPointer<T>& guard, Work& work) {
    if (!guard.isNull())
        work();
}
template <class T, class Work>
void runWhileAlive(const std::weak_ptr<T>& guard, Work& work) {
    if (auto held = guard.lock())
        work();
}

template <class Guard, class F>
void postWhileAlive(Guard guard, F&& work) {
    // Shared so that move-only work (a Completion) fits the copyable queue entry.
    auto slot = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
    MainQueue::post([guard = std::move(guard), slot] { runWhileAlive(guard, *slot); });
}

template <class Guard, class F>
void runOrPostWhileAlive(Guard guard, F&& work) {
    if (MainQueue::isMainThread()) {
        runWhileAlive(guard, work);
        return;
    }
    postWhileAlive(std::move(guard), std::forward<F>(work));
}

}  // namespace detail

// The one road into the GUI thread: `work` is posted to the main queue (drained by the Qt event
// loop) and runs there only if `guard` still lives when its turn comes; once the guard is gone
// it is dropped unrun. It always posts, even from the GUI thread, so a caller never re-enters
// itself.
//
// The guard is a QObject (a window, a controller) or, for an object that is not one, a weak_ptr
// to it or to a token it owns. It must be alive when onMain is called. Work that starts on
// another thread takes a QPointer made on the GUI thread (the overload below) or a completion
// made by `guarded`.
template <class T, class F>
void onMain(QPointer<T> guard, F&& work) {
    detail::postWhileAlive(std::move(guard), std::forward<F>(work));
}

template <class F>
void onMain(QObject* guard, F&& work) {
    onMain(QPointer<QObject>(guard), std::forward<F>(work));
}

template <class T, class F>
void onMain(std::weak_ptr<T> guard, F&& work) {
    detail::postWhileAlive(std::move(guard), std::forward<F>(work));
}

// The same road for a caller that wants the work done before it returns when it already runs on
// the GUI thread (a table reload its caller reads back at once, a window operation a handler of
// the GUI thread asks for): there the work runs at once while the guard lives, from any other
// thread it is posted like onMain.
template <class T, class F>
void onMainNow(QPointer<T> guard, F&& work) {
    detail::runOrPostWhileAlive(std::move(guard), std::forward<F>(work));
}

template <class F>
void onMainNow(QObject* guard, F&& work) {
    onMainNow(QPointer<QObject>(guard), std::forward<F>(work));
}

template <class T, class F>
void onMainNow(std::weak_ptr<T> guard, F&& work) {
    detail::runOrPostWhileAlive(std::move(guard), std::forward<F>(work));
}

// Turns a window's handler into a core completion that may be called on any thread: the call
// hops to the GUI thread and reaches `handler` only while `guard` lives. A completion that
// arrives after the window closed runs nothing; one that the core drops reports its "lost"
// error the same way. Make it on the GUI thread, while the guard lives.
template <class R, class F>
Completion<R> guarded(QObject* guard, F&& handler) {
    QPointer<QObject> weak(guard);
    auto target = std::make_shared<std::decay_t<F>>(std::forward<F>(handler));
    if constexpr (std::is_void_v<R>) {
        return Completion<R>([weak, target](ErrorPtr error) {
            onMain(weak, [target, error = std::move(error)] { (*target)(error); });
        });
    } else {
        return Completion<R>([weak, target](R result, ErrorPtr error) {
            onMain(weak, [target, result = std::move(result), error = std::move(error)] {
                (*target)(result, error);
            });
        });
    }
}

}  // namespace quenda::ui
