// A program that installs the crash handlers and then overflows the stack of one thread, as
// its arguments say: crash_child <report folder> <thread|global-queue|serial-queue|main>.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/shell/CrashReporter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Thread.h"

namespace {

volatile unsigned long g_limit = ~0ul;

// Recurses until the stack ends (the limit is never reached).
[[gnu::noinline]] unsigned long deeper(unsigned long depth) {
    volatile char frame[512];
    std::memset(const_cast<char*>(frame), static_cast<int>(depth), sizeof frame);
    if (depth >= g_limit)
        return frame[0];
    return deeper(depth + 1) + frame[depth % sizeof frame];
}

void overflow() {
    deeper(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    quenda::app::MaczuExceptionHandler::setCurrentUserName("alice");
    quenda::app::MaczuExceptionHandler::installCrashHandlers(argv[1]);
    const std::string road = argv[2];
    if (road == "main") {
        overflow();
    } else if (road == "thread") {
        quenda::startThread(overflow).join();
    } else if (road == "global-queue") {
        quenda::DispatchQueue::global()->async(overflow);
    } else if (road == "serial-queue") {
        quenda::DispatchQueue::create("crash-child")->async(overflow);
    } else {
        return 2;
    }
    std::this_thread::sleep_for(std::chrono::seconds(20));
    return 0;
}
