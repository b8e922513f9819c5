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

// The one road into the GUI thread: `work` is posted to the main queue (drained by the Qt event
// loop) and runs there only if `guard` still lives when its turn comes; once the guard is gone
// it is dropped unrun. It always posts, even from the GUI thread, so a caller never re-enters
// itself.
//
// The guard must be alive when onMain is called. Work that starts on another thread takes a
// QPointer made on the GUI thread (the overload below) or a completion made by `guarded`.
template <class F>
void onMain(QPointer<QObject> guard, F&& work) {
    // Shared so that move-only work (a Completion) fits the copyable queue entry.
    auto slot = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
    MainQueue::post([guard = std::move(guard), slot] {
        if (!guard.isNull())
            (*slot)();
    });
}

template <class F>
void onMain(QObject* guard, F&& work) {
    onMain(QPointer<QObject>(guard), std::forward<F>(work));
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
