#pragma once

// What the files that implement ZUIMSClient share: ZUIMSClient.cpp (set-up, sign-in),
// ZUIMSClientPackets.cpp (sending and dispatch) and ZUIMSClientClock.cpp (clock, device name,
// connection report). Include it from nowhere else.

#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "model/protocol/ZUIMSClient.h"

namespace quenda {

namespace zuims_client_detail {

std::mutex& moduleFactoriesMutex();
// The registered module factories; read or change them only under moduleFactoriesMutex().
std::map<std::string, ZUIMSClient::ModuleFactory>& moduleFactoriesLocked();

inline std::string text(const char* value) {
    return value != nullptr ? value : "";
}

}  // namespace zuims_client_detail

template <class F>
bool ZUIMSClient::withSession(F&& use) const {
    std::shared_lock lock(sessionMutex_, std::try_to_lock);
    if (!lock.owns_lock() || connect_ == nullptr || isShutdown()) {
        return false;
    }
    use(*connect_);
    return true;
}

}  // namespace quenda
