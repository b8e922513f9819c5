#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/kernel/SessionEvents.h"
#include "platform/ui/OnMain.h"

namespace quenda::app {

// The session's typed events a window hears. Each handler runs on the GUI thread, and only
// while the window lives: an event published from a core thread just before the window closes
// is dropped unrun. The listening ends with this object (a member of the window) or `stop`.
// Made and used on the GUI thread.
class SessionListener {
  public:
    explicit SessionListener(QObject* window, SessionEventHub& hub = SessionEventHub::shared())
        : window_(window), hub_(hub) {}
    SessionListener(const SessionListener&) = delete;
    SessionListener& operator=(const SessionListener&) = delete;

    template <class Event, class Handler>
    void on(Handler handler) {
        QPointer<QObject> guard = window_;
        tokens_.push_back(hub_.listen<Event>(
            [guard, handler = std::move(handler)](const Event& event) {
                ui::onMain(guard, [handler, event] { handler(event); });
            }));
    }

    void stop() { tokens_.clear(); }

  private:
    QPointer<QObject> window_;
    SessionEventHub& hub_;
    std::vector<std::shared_ptr<void>> tokens_;
};

}  // namespace quenda::app
