/*
 * Supplies database keys from two sources. One is computed from the user id and a process-wide
 * suffix guarded by a mutex; the other is random, held in the keyring under an account name built
 * from the user id and an id file in the store's folder. Looking up a key never creates that id
 * file; only writing a key does. The manager class at the end just forwards to its agent.
 */
#include "model/store/DBCipherKeyManager.h"

#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/foundation/Keychain.h"
#include "platform/foundation/PrivateFiles.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"

namespace quenda {

namespace {
// A function-local static is built on first use, so the setting also works when called during the
// start-up of other statics.
std::mutex& suffixLock() {
    static std::mutex lock;
    return lock;
}
// Hands out a reference to the shared string, so callers must hold suffixLock() for as long as
// they use it.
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
    // An empty suffix restores the default, so the stored suffix is never empty.
    suffixValue() = suffix.empty() ? std::string(kDefaultDatabaseKeySuffix) : std::move(suffix);
}

std::string databaseCipherKeyForUser(int64_t userId) {
    return databaseCipherKeyForUser(userId, StoreSettings::databaseKeySuffix());
}

std::string databaseCipherKeyForUser(int64_t userId, std::string_view suffix) {
    // User 42 with suffix "abc" hashes the text "42abc". When no digest is produced the result is
    // an empty string, which callers must not take for a key.
    return StringHelper::md5(std::to_string(userId) + std::string(suffix)).value_or("");
}

namespace {

constexpr const char* kStoreKeyringErrorDomain = "com.quenda.core.storekeyring";

std::optional<std::string> randomHex(int bytes) {
    std::string raw(static_cast<size_t>(bytes), '\0');
    // RAND_bytes returns 1 on success; otherwise the buffer cannot be used as random data, so no
    // text is made from it.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes) != 1)
        return std::nullopt;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * raw.size());
    for (const char c : raw) {
        // char may be signed, and a negative value would index outside kDigits. Byte 0xaf gives 10
        // and 15, hence "af".
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0f];
    }
    return hex;
}

constexpr int kStoreIdBytes = 16;
constexpr int kStoreKeyBytes = 32;

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::string storeIdPath(const std::string& storeFolder) {
    return (std::filesystem::path(storeFolder) / kStoreIdFileName).string();
}

// The folder's store id; nothing when the file is missing or holds anything but an id.
std::optional<std::string> storeIdIn(const std::string& storeFolder) {
    std::ifstream in(storeIdPath(storeFolder), std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string id;
    std::getline(in, id);
    // Only the first line counts, without its newline: exactly 32 lower-case hex digits. A shorter
    // line or a trailing carriage return makes the id invalid.
    const bool valid = id.size() == 2 * kStoreIdBytes && std::all_of(id.begin(), id.end(), isLowerHex);
    return valid ? std::optional<std::string>(id) : std::nullopt;
}

std::string accountOf(int64_t userId, const std::string& storeId) {
    return std::to_string(userId) + "/" + storeId;
}

}  // namespace

std::optional<std::string> StoreKeyring::account(int64_t userId, const std::string& storeFolder) {
    const auto id = storeIdIn(storeFolder);
    return id ? std::optional<std::string>(accountOf(userId, *id)) : std::nullopt;
}

bool StoreKeyring::hasKeyForm(std::string_view key) {
    return key.size() == 2 * kStoreKeyBytes && std::all_of(key.begin(), key.end(), isLowerHex);
}

Result<std::optional<std::string>> StoreKeyring::read(int64_t userId,
                                                      const std::string& storeFolder,
                                                      std::optional<std::string>* wrongForm) {
    const auto name = account(userId, storeFolder);
    // With no store id there is no account name to ask for, so the keyring is not contacted and
    // the result is empty, not an error.
    if (!name)
        return std::optional<std::string>();
    QUENDA_TRY_ASSIGN(auto stored, Keychain::password(kStoreKeyService, *name));
    if (stored && !hasKeyForm(*stored)) {
        // Only the length is logged, never the content, and it is taken before the text is moved
        // out below.
        QUENDA_LOG(3, "store key: the keyring item holds no key of the form written here (%zu "
                      "characters); taken as no key",
                   stored->size());
        if (wrongForm != nullptr)
            *wrongForm = std::move(stored);
        return std::optional<std::string>();
    }
    return stored;
}

Result<void> StoreKeyring::write(int64_t userId, const std::string& storeFolder,
                                 const std::string& key) {
    // A missing or invalid id file gets a fresh id, and a key saved under an earlier id is then no
    // longer found from this folder.
    auto id = storeIdIn(storeFolder);
    if (!id) {
        id = randomHex(kStoreIdBytes);
        if (!id)
            return makeError(kStoreKeyringErrorDomain, 1, "no random store id");
        // The id file is written before the key, so no key is saved under an id the folder does
        // not hold. If the keyring then fails, the id stays and the next attempt uses it again.
        if (!PrivateFiles::writeFile(storeIdPath(storeFolder), *id + "\n"))
            return makeError(kStoreKeyringErrorDomain, 2, "the store id file cannot be written");
    }
    return Keychain::setPassword(kStoreKeyService, accountOf(userId, *id), key);
}

std::optional<std::string> StoreKeyring::newKey() {
    return randomHex(kStoreKeyBytes);
}

DBCipherKeyManager::DBCipherKeyManager(std::shared_ptr<DBCipherKeyServiceAgent> agent)
    : serviceAgent_(std::move(agent)) {}

std::optional<std::string> DBCipherKeyManager::getDBCipherKey() const {
    // Without an agent there is no key, the same answer as from an agent that has none.
    return serviceAgent_ ? serviceAgent_->getDBCipherKeyService() : std::nullopt;
}

}  // namespace quenda
