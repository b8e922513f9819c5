#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "runtime/base/Date.h"

namespace quenda::app {

// The time and the one-shot timers of the chat window and chat view (the read report interval,
// the hint bar, the mail throttle): the system's in the program, one that tests move by hand.
class ChatClock {
  public:
    // A pending one-shot; dropping or cancelling it stops it.
    class Timer {
      public:
        virtual ~Timer() = default;
        virtual void cancel() = 0;
    };

    virtual ~ChatClock() = default;
    virtual Date now() const = 0;
    // Runs `work` on the GUI thread once `seconds` have passed, while `guard` lives.
    virtual std::unique_ptr<Timer> after(double seconds, QObject* guard,
                                         std::function<void()> work) = 0;

    // The system clock with Qt timers.
    static std::shared_ptr<ChatClock> system();
};

// A clock that moves only when told (tests).
class ManualChatClock : public ChatClock {
  public:
    Date now() const override { return now_; }
    std::unique_ptr<Timer> after(double seconds, QObject* guard,
                                 std::function<void()> work) override;
    // Moves the time on and runs the timers that fall due, in order.
    void advance(double seconds);
    size_t pending() const;

  private:
    struct Entry {
        double due;
        QPointer<QObject> guard;
        std::function<void()> work;
        bool cancelled = false;
    };
    class Handle;
    Date now_{1700000000.0};
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace quenda::app
