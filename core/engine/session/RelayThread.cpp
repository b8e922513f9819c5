#include "core/engine/session/RelayThread.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "runtime/log/LogHelper.h"
#include "platform/foundation/Thread.h"

namespace quenda::engine {

namespace asio = boost::asio;

struct RelayThread::Impl {
    explicit Impl(std::chrono::milliseconds unit) : second(unit) {}

    std::chrono::milliseconds second;
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
        asio::make_work_guard(io)};
    std::mutex mutex;
    std::unique_ptr<std::thread> thread;
    std::future<void> done;
    std::atomic<std::thread::id> id{};
    std::atomic<bool> stopped{false};
};

namespace {

// A timer lives as long as its pending wait; the handle only reaches it weakly, so a handle
// that outlives the queue cancels nothing and touches nothing.
struct TimerState {
    explicit TimerState(asio::io_context& io) : timer(io) {}
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
};

class TimerHandle : public RelayTimer {
  public:
    TimerHandle(std::weak_ptr<TimerState> state, std::weak_ptr<RelayThread::Impl> relay)
        : state_(std::move(state)), relay_(std::move(relay)) {}
    ~TimerHandle() override { cancel(); }
    void cancel() override {
        auto state = state_.lock();
        if (!state) {
            return;
        }
        state->cancelled = true;
        // The timer object itself is touched on the relay thread only.
        if (auto relay = relay_.lock(); relay && !relay->stopped) {
            asio::post(relay->io, [state] { state->timer.cancel(); });
        }
    }

  private:
    std::weak_ptr<TimerState> state_;
    std::weak_ptr<RelayThread::Impl> relay_;
};

}  // namespace

RelayThread::RelayThread(std::chrono::milliseconds second)
    : impl_(std::make_shared<Impl>(second)) {}

RelayThread::~RelayThread() {
    stop();
    // Releasing the keep-busy token and shutting the queue down destroys the handlers that never
    // ran (the impl may outlive us only through a detached thread).
    impl_->work.reset();
}

void RelayThread::start() {
    Impl& d = *impl_;
    std::lock_guard lock(d.mutex);
    if (d.thread || d.stopped) {
        return;
    }
    std::promise<void> finished;
    d.done = finished.get_future();
    auto keep = impl_;
    d.thread = std::make_unique<std::thread>(startThread([keep, finished = std::move(finished)]() mutable {
        keep->id = std::this_thread::get_id();
        PrintLog("RelayThread running\r\n");
        keep->io.run();
        finished.set_value();
    }));
}

void RelayThread::stop(std::chrono::milliseconds joinTimeout) {
    Impl& d = *impl_;
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard lock(d.mutex);
        d.stopped = true;
        d.io.stop();
        thread = std::move(d.thread);
    }
    if (!thread) {
        return;
    }
    if (thread->get_id() == std::this_thread::get_id()) {
        thread->detach();  // stopped from one of its own handlers: it ends after this one
    } else if (d.done.wait_for(joinTimeout) != std::future_status::ready) {
        PrintLog("RelayThread join: timeout\r\n");
        thread->detach();
    } else {
        thread->join();
    }
    PrintLog("RelayThread terminated\r\n");
}

void RelayThread::post(std::function<void()> handler) {
    asio::post(impl_->io, std::move(handler));
}

std::unique_ptr<RelayTimer> RelayThread::startTimer(int32_t seconds,
                                                    std::function<void()> handler) {
    auto state = std::make_shared<TimerState>(impl_->io);
    std::weak_ptr<TimerState> weak = state;
    const auto wait = (seconds < 0 ? 0 : seconds) * impl_->second;
    // Armed on the relay thread, like every other use of the timer object.
    asio::post(impl_->io, [state, wait, handler = std::move(handler)]() mutable {
        if (state->cancelled) {
            return;
        }
        state->timer.expires_after(wait);
        state->timer.async_wait(
            [state, handler = std::move(handler)](const boost::system::error_code& ec) {
                if (!ec && !state->cancelled) {
                    handler();
                }
            });
    });
    return std::make_unique<TimerHandle>(std::move(weak), impl_);
}

bool RelayThread::isCurrent() const {
    return impl_->id.load() == std::this_thread::get_id();
}

}  // namespace quenda::engine
