#include "model/store/DBCipherKeyManager.h"

#include <openssl/rand.h>

#include <mutex>

#include "platform/foundation/Keychain.h"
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

Result<std::optional<std::string>> StoreKeyring::read(int64_t userId) {
    return Keychain::password(kStoreKeyService, std::to_string(userId));
}

Result<void> StoreKeyring::write(int64_t userId, const std::string& key) {
    return Keychain::setPassword(kStoreKeyService, std::to_string(userId), key);
}

std::optional<std::string> StoreKeyring::newKey() {
    constexpr int kKeyBytes = 32;
    unsigned char bytes[kKeyBytes];
    if (RAND_bytes(bytes, kKeyBytes) != 1)
        return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    key.reserve(2 * kKeyBytes);
    for (unsigned char b : bytes) {
        key += kDigits[b >> 4];
        key += kDigits[b & 0x0f];
    }
    return key;
}

DBCipherKeyManager::DBCipherKeyManager(std::shared_ptr<DBCipherKeyServiceAgent> agent)
    : serviceAgent_(std::move(agent)) {}

std::optional<std::string> DBCipherKeyManager::getDBCipherKey() const {
    return serviceAgent_ ? serviceAgent_->getDBCipherKeyService() : std::nullopt;
}

}  // namespace quenda
