// A program that installs the crash handlers and then overflows the stack of one thread, as
// its arguments say: crash_child <report folder> <thread|global-queue|serial-queue|main>; or
// that logs for user 77 into a data folder and then writes through a null pointer:
// crash_child <report folder> log <data folder>.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/shell/CrashReporter.h"
#include "runtime/log/LogHelper.h"
#include "runtime/log/RollingFileLogger.h"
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
    if (argc < 3)
        return 2;
    quenda::app::MaczuExceptionHandler::setCurrentUserName("alice");
    quenda::app::MaczuExceptionHandler::installCrashHandlers(argv[1]);
    const std::string road = argv[2];
    if (road == "log" && argc == 4) {
        // Signed in as user 77, with no timed write due: the records wait in memory.
        quenda::RollingFileLogger& log = quenda::LogHelper::fileLogger();
        log.setDocumentsDirectory(argv[3]);
        log.setLogMaxInterval(1e9);
        log.setUserIdProvider([] { return int64_t{77}; });
        log.prepareLogFileToWrite();
        for (int i = 0; i < 3; ++i)
            quenda::LogHelper::synclogWithLevel(2, "record " + std::to_string(i) + " before the crash");
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (argc != 3) {
        return 2;
    } else if (road == "main") {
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
