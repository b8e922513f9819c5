/*
 * Creates the server manager together with its holder on first use and takes both down on request.
 * Creation and teardown take the same mutex, while a reader that finds the holder in place skips
 * it.
 */
#include "core/engine/session/IMNetManager.h"

#include <atomic>
#include <mutex>

#include "core/engine/DataCenter.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/session/ZuServerManager.h"

namespace quenda::engine {

namespace {
std::mutex holderMutex;
std::atomic<IMNetManager*> holder{nullptr};
std::atomic<int64_t> socketSecondMs{1000};
}  // namespace

IMNetManager::IMNetManager()
    : server_(new ZuServerManager(DataCenter::instance(), ZuCoreConfig::instance(),
                                  ZuSocketTiming{std::chrono::milliseconds(socketSecondMs)})) {
    RecordNewFunction(server_, sizeof(ZuServerManager), __FILE__, __LINE__);
}

IMNetManager::~IMNetManager() {
    DoDestoryZuServer();
}

IMNetManager& IMNetManager::instance() {
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished holder.
    IMNetManager* current = holder.load(std::memory_order_acquire);
    if (current == nullptr) {
        std::lock_guard lock(holderMutex);
        // Looks again under the mutex, as another thread may have created the holder meanwhile.
        current = holder.load(std::memory_order_relaxed);
        if (current == nullptr) {
            current = new IMNetManager();
            holder.store(current, std::memory_order_release);
        }
    }
    return *current;
}

void IMNetManager::DestoryZuServer() {
    std::lock_guard lock(holderMutex);
    // The pointer is cleared first and the mutex kept until the delete is done, so instance()
    // cannot create a new server manager before the old one is gone.
    IMNetManager* current = holder.exchange(nullptr);
    if (current == nullptr) {
        return;
    }
    if (current->server_ != nullptr) {
        current->server_->Destory();
    }
    delete current;
}

void IMNetManager::DoDestoryZuServer() {
    if (server_ != nullptr) {
        UnRecordMemory(server_);
        delete server_;
        server_ = nullptr;
    }
}

void IMNetManager::setSocketSecond(std::chrono::milliseconds second) {
    socketSecondMs = second.count();
}

std::chrono::milliseconds IMNetManager::socketSecond() {
    return std::chrono::milliseconds(socketSecondMs.load());
}

}  // namespace quenda::engine
