#pragma once

#include <functional>
#include <memory>
#include <source_location>
#include <string>

#include "platform/foundation/UniqueFunction.h"

namespace quenda {

// A labelled queue of work. A serial queue runs one item at a time in submission order; a
// concurrent queue runs its items on the shared thread pool in parallel. The main queue is the
// host's FIFO (see MainQueue). "Am I on this queue" compares queue identity, never label text:
// two queues created with the same label are different queues.
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
  public:
    enum class Kind { Serial, Concurrent, Main };

    static std::shared_ptr<DispatchQueue> create(std::string label, Kind kind = Kind::Serial);
    // The process-wide concurrent queue of default priority.
    static const std::shared_ptr<DispatchQueue>& global();
    // The queue drained by the host's main loop.
    static const std::shared_ptr<DispatchQueue>& main();
    // The queue whose work runs on this thread now, or nullptr on a thread of no queue.
    static DispatchQueue* current();

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    // The label this queue was created with. Its storage belongs to this queue alone, so
    // `&a.label() == &b.label()` holds exactly when a and b are one queue.
    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    bool isCurrent() const { return current() == this; }

    // Submits work and returns at once; the queue owns it (it may hold move-only state) until it
    // has run. `from` says who posted it (for diagnostics).
    void async(Task work,
               std::source_location from = std::source_location::current());
    // Submits work and waits until it has run. Must not be called from this serial queue itself.
    void sync(const std::function<void()>& work);
    // A serial queue with nothing running or waiting runs `work` at once on the calling thread,
    // as its next item (current() is this queue meanwhile; work submitted meanwhile waits
    // behind it), and answers true. Otherwise, and on other kinds of queue or from this queue
    // itself, it answers false and leaves `work` unrun.
    bool runHereIfIdle(Task& work, std::source_location from = std::source_location::current());

    struct Impl;

  private:
    DispatchQueue(std::string label, Kind kind);
    friend struct Impl;
    std::string label_;
    Kind kind_;
    std::unique_ptr<Impl> impl_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// Where work that throws past its queue ends up: queues never let an exception kill a worker.
// The default writes one line to standard error. `where` is "file:line" of the post.
using UncaughtExceptionHook = std::function<void(std::exception_ptr, const std::string& where)>;
void setUncaughtExceptionHook(UncaughtExceptionHook hook);
void reportUncaughtException(std::exception_ptr error, const std::string& where);

}  // namespace quenda
