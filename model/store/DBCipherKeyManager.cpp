#include "model/store/DBCipherKeyManager.h"

#include <mutex>

#include "runtime/text/StringHelper.h"

namespace quenda {

namespace {
std::mutex& suffixLock() {
    static std::mutex lock;
    return lock;
}
std::string& suffixValue() {
    static std::string value = kDefaultDatabaseKeySuffix;
    return value;
}
}  // namespace

std::string StoreSettings::databaseKeySuffix() {
    std::lock_guard lock(suffixLock());
    return suffixValue();
}

void StoreSettings::setDatabaseKeySuffix(std::string suffix) {
    std::lock_guard lock(suffixLock());
    suffixValue() = suffix.empty() ? std::string(kDefaultDatabaseKeySuffix) : std::move(suffix);
}

std::string databaseCipherKeyForUser(int64_t userId) {
    return databaseCipherKeyForUser(userId, StoreSettings::databaseKeySuffix());
}

std::string databaseCipherKeyForUser(int64_t userId, std::string_view suffix) {
    return StringHelper::md5(std::to_string(userId) + std::string(suffix)).value_or("");
}

DBCipherKeyManager::DBCipherKeyManager(std::shared_ptr<DBCipherKeyServiceAgent> agent)
    : serviceAgent_(std::move(agent)) {}

std::optional<std::string> DBCipherKeyManager::getDBCipherKey() const {
    return serviceAgent_ ? serviceAgent_->getDBCipherKeyService() : std::nullopt;
}

}  // namespace quenda
