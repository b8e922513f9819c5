/*
 * Holds one process-wide shared pointer to the store services and forwards calls to it. Installing
 * and fetching the pointer take the same mutex; the forwarding functions then work on their own
 * copy, after the mutex is released.
 */
#include <mutex>

#include "model/store/IStoreServices.h"

namespace quenda::StoreServices {

namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::shared_ptr<IStoreServices>& slot() {
    static std::shared_ptr<IStoreServices> services;
    return services;
}
}  // namespace

std::shared_ptr<IStoreServices> current() {
    std::lock_guard guard(lock());
    return slot();
}

void install(std::shared_ptr<IStoreServices> services) {
    std::lock_guard guard(lock());
    slot() = std::move(services);
}

int64_t currentUserId() {
    // The local copy keeps the object alive during the call even if install replaces it meanwhile.
    // With nothing installed the id is 0.
    auto services = current();
    return services ? services->currentUserId() : 0;
}

void sendStatisticData(const std::string& event, const std::string& detail) {
    if (auto services = current())
        services->sendStatisticData(event, detail);
}

}  // namespace quenda::StoreServices
