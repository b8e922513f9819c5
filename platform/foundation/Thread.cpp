/*
 * Registers an anonymous mapping with sigaltstack as the calling thread's signal stack. The
 * destructor acts on whichever thread runs it, so the object must end on the thread that made it,
 * before that thread does.
 */
#include "platform/foundation/Thread.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace quenda {
namespace {

// Room for the crash handler: it formats a report and walks the stack.
constexpr size_t kMinimumSize = 64 * 1024;

size_t stackSize() {
    size_t size = kMinimumSize;
#ifdef _SC_SIGSTKSZ
    const long system = ::sysconf(_SC_SIGSTKSZ);
    // sysconf answers -1 when it has no value; the 64 KiB minimum then stands.
    if (system > 0)
        size = std::max(size, static_cast<size_t>(system));
#endif
    return size;
}

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
    // memory_ stays null here, so the destructor leaves a stack set up by someone else alone.
    if (onThisThread())
        return;
    const size_t size = stackSize();
    void* memory =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, size);
        return;
    }
    memory_ = memory;
    size_ = size;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (memory_ == nullptr)
        return;
    // Disabled before unmapping, or a signal could still be delivered onto unmapped memory.
    stack_t stack{};
    stack.ss_flags = SS_DISABLE;
    ::sigaltstack(&stack, nullptr);
    ::munmap(memory_, size_);
}

bool AlternateSignalStack::onThisThread() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

}  // namespace quenda
