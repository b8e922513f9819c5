#include "app/chat/ChatClock.h"

#include <QTimer>
#include <algorithm>

namespace quenda::app {
namespace {

class QtTimer : public ChatClock::Timer {
  public:
    QtTimer(double seconds, QObject* guard, std::function<void()> work) : timer_(new QTimer()) {
        timer_->setSingleShot(true);
        QObject::connect(timer_, &QTimer::timeout, guard, std::move(work));
        timer_->start(static_cast<int>(seconds * 1000.0));
    }
    ~QtTimer() override { delete timer_; }
    void cancel() override { timer_->stop(); }

  private:
    QTimer* timer_;
};

class SystemClock : public ChatClock {
  public:
    Date now() const override { return Date::now(); }
    std::unique_ptr<Timer> after(double seconds, QObject* guard,
                                 std::function<void()> work) override {
        return std::make_unique<QtTimer>(seconds, guard, std::move(work));
    }
};

}  // namespace

std::shared_ptr<ChatClock> ChatClock::system() {
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

class ManualChatClock::Handle : public ChatClock::Timer {
  public:
    explicit Handle(std::weak_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override { cancel(); }
    void cancel() override {
        if (auto e = entry_.lock())
            e->cancelled = true;
    }

  private:
    std::weak_ptr<Entry> entry_;
};

std::unique_ptr<ChatClock::Timer> ManualChatClock::after(double seconds, QObject* guard,
                                                         std::function<void()> work) {
    auto entry = std::make_shared<Entry>(
        Entry{now_.timeIntervalSince1970 + seconds, guard, std::move(work)});
    entries_.push_back(entry);
    return std::make_unique<Handle>(entry);
}

void ManualChatClock::advance(double seconds) {
    const double end = now_.timeIntervalSince1970 + seconds;
    for (;;) {
        std::erase_if(entries_, [](const auto& e) { return e->cancelled || e->guard.isNull(); });
        auto next = std::min_element(entries_.begin(), entries_.end(),
                                     [](const auto& a, const auto& b) { return a->due < b->due; });
        if (next == entries_.end() || (*next)->due > end)
            break;
        auto entry = *next;
        entries_.erase(next);
        now_.timeIntervalSince1970 = entry->due;
        entry->cancelled = true;
        entry->work();
    }
    now_.timeIntervalSince1970 = end;
}

size_t ManualChatClock::pending() const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) {
        return !e->cancelled && !e->guard.isNull();
    }));
}

}  // namespace quenda::app
