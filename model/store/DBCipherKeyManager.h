#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Result.h"

namespace quenda {

// The fixed part of every user database's key. It is a setting (the session core may set it
// from its configuration) whose default is the value every installation uses; changing it makes
// existing databases unreadable.
inline constexpr const char* kDefaultDatabaseKeySuffix = "quendalocalstorekey";

namespace StoreSettings {
std::string databaseKeySuffix();
void setDatabaseKeySuffix(std::string suffix);
}  // namespace StoreSettings

// The key of a user database made where no keyring answers (and of every database made before
// each account had a key of its own): the lower-case hex MD5 of the decimal user id followed by
// the suffix (32 characters), used as the cipher's passphrase. Computed anew, never stored or
// logged. Anyone who knows the user id can compute it: a database keyed with it is re-keyed
// with the account's own key as soon as a keyring answers.
std::string databaseCipherKeyForUser(int64_t userId);
std::string databaseCipherKeyForUser(int64_t userId, std::string_view suffix);

// Each store's own database key: 32 random bytes as 64 lower-case hex digits, kept in the Secret
// Service as an item of its own (service kStoreKeyService, account "<decimal user id>/<store
// id>"), apart from the saved passwords, so forgetting a password or a saved account leaves it
// alone. The store id (16 random bytes as 32 hex digits, not a secret) is in the file
// kStoreIdFileName beside the store, made when the store's key is first written: two stores of
// one account (two homes, two machines sharing a keyring) never share or replace each other's
// key, and a store folder moved elsewhere still finds its key. A store whose id file is gone
// cannot find its key. Nothing here removes a key: it would go only with the store. Never logged.
inline constexpr const char* kStoreKeyService = "org.quenda.localstore";
inline constexpr const char* kStoreIdFileName = ".storeid";
namespace StoreKeyring {
// The keyring account of the store in `storeFolder` (the folder of its file); nothing when the
// folder has no store id yet.
std::optional<std::string> account(int64_t userId, const std::string& storeFolder);
// Whether `key` has the form of the keys written here: 64 lower-case hex digits.
bool hasKeyForm(std::string_view key);
// The store's key; nothing when it has none (or no store id) and when its item holds anything
// but a key of that form (an empty or a cut secret is no key: the store is keyed as where the
// item is missing, and a new key replaces the item); then `wrongForm`, when given, gets what
// the item holds. An error when no keyring answers or it is locked.
Result<std::optional<std::string>> read(int64_t userId, const std::string& storeFolder,
                                        std::optional<std::string>* wrongForm = nullptr);
// Keeps the store's key, giving the folder its store id first when it has none.
Result<void> write(int64_t userId, const std::string& storeFolder, const std::string& key);
// A new key from the system's cryptographic random source (nothing when it fails).
std::optional<std::string> newKey();
}  // namespace StoreKeyring

// What the key manager asks of the session core: the key that the server reports for the user.
class DBCipherKeyServiceAgent {
  public:
    virtual ~DBCipherKeyServiceAgent() = default;
    virtual std::optional<std::string> getDBCipherKeyService() = 0;
};

// Fetches the server's key for the user. Connections are never keyed from it: the key in force
// is always the derived one above.
class DBCipherKeyManager {
  public:
    explicit DBCipherKeyManager(std::shared_ptr<DBCipherKeyServiceAgent> agent);
    std::optional<std::string> getDBCipherKey() const;
    const std::shared_ptr<DBCipherKeyServiceAgent>& serviceAgent() const { return serviceAgent_; }

  private:
    std::shared_ptr<DBCipherKeyServiceAgent> serviceAgent_;
};

}  // namespace quenda
