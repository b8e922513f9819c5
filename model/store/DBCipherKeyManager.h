#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quenda {

// The fixed part of every user database's key. It is a setting (the session core may set it
// from its configuration) whose default is the value every installation uses; changing it makes
// existing databases unreadable.
inline constexpr const char* kDefaultDatabaseKeySuffix = "quendalocalstorekey";

namespace StoreSettings {
std::string databaseKeySuffix();
void setDatabaseKeySuffix(std::string suffix);
}  // namespace StoreSettings

// The key of a user database: the lower-case hex MD5 of the decimal user id followed by the
// suffix (32 characters), used as the cipher's passphrase. Computed anew, never stored or logged.
std::string databaseCipherKeyForUser(int64_t userId);
std::string databaseCipherKeyForUser(int64_t userId, std::string_view suffix);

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
