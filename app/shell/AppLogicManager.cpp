#include "app/shell/AppLogicManager.h"

#include "app/shell/SessionEvents.h"
#include "model/runtime/LogHelper.h"

namespace quenda::app {

AppLogicManager::AppLogicManager(NotificationCenter& center) : center_(center) {
    center_.addObserver(this, SessionEvents::kOnLogin, nullptr,
                        [this](const NotificationCenter::Notification&) { onLoginEventHandler(); });
    center_.addObserver(this, SessionEvents::kOnStatusChange, nullptr,
                        [this](const NotificationCenter::Notification& n) {
                            onStatusChangeEventHandler(&n.userInfo);
                        });
}

AppLogicManager::~AppLogicManager() {
    center_.removeObserver(this);
}

void AppLogicManager::onLoginEventHandler() {
    loadDataForCurrentUser();
}

void AppLogicManager::onStatusChangeEventHandler(const Dictionary* data) {
    if (data == nullptr || data->empty()) {
        return;
    }
    const int64_t next = SessionEvents::number(*data, "newStatus").value_or(0);
    const int64_t previous = SessionEvents::number(*data, "previousStatus").value_or(0);
    LogHelper::logWithLevelAndFormat(1, "登录状态变化: from %lld to %lld",
                                     static_cast<long long>(previous),
                                     static_cast<long long>(next));
    if (previous == SessionEvents::kStatusOffline && next != SessionEvents::kStatusOffline) {
        loadDataForCurrentUser();
    }
}

void AppLogicManager::loadDataForCurrentUser() {
    ++loads_;
}

}  // namespace quenda::app
