#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace quenda {

// One saved account: its public fields go to "AppUser.plist" in the shared "App" folder, its
// password and session tokens to the desktop keychain.
struct ZuBMAppUser {
    int64_t userId = 0;
    std::string loginName;
    int64_t countryCode = 0;
    int32_t lidType = 0;  // 3: phone number
    std::string passWord;
    std::string headPath;
    int32_t loginStatus = 0;
    bool autoLogin = false;
    bool isKorvaer = false;  // not stored
    std::string token;       // read and written back; never set by the library
    std::string krsid;
    std::string ptoken;
    std::string stoken;

    // The keychain account: "<country code>-<login name>" for a phone number, else the name.
    std::string accountName() const;
};

using ZuBMAppUserPtr = std::shared_ptr<ZuBMAppUser>;

// The storage of the saved list (at most one account: saving replaces the list). Read once from
// the file and the keychain at first use; every change is written through at once.
class ZuBMAppUserSerial {
  public:
    // The keychain service of the password; the tokens use it with ".token", ".krsid",
    // ".stoken" and ".ptoken" appended.
    static constexpr const char* kKeychainService = "org.quenda.Quenda";

    static ZuBMAppUserSerial& shared();

    // Saves the account as the one saved account. A keychain that cannot be reached fails the
    // call with its error once the file is written.
    Result<void> addAppUser(const ZuBMAppUserPtr& user);
    // Clears the saved password: the account stays in the file, its head image copy and its
    // five keychain items go.
    Result<void> removeUser(const std::string& loginName);
    void updateUserHeadImage(const ZuBMAppUserPtr& user);
    ZuBMAppUserPtr userFor(const std::string& loginName) const;
    ZuBMAppUserPtr userForId(int64_t userId) const;
    std::optional<std::string> usernameFor(int64_t userId) const;
    std::vector<ZuBMAppUserPtr> allUser() const;

    std::string plistPath() const;
    std::string headFolder() const;

    // Reads the folders, the file and the keychain again, as a new process would.
    void reload();

  private:
    ZuBMAppUserSerial();
    void setUp();
    void readUsers();
    Result<void> writeUsers(const std::vector<ZuBMAppUserPtr>& users);
    Result<void> doAddAppUser(const ZuBMAppUserPtr& user);

    mutable std::mutex mutex_;         // guards the list and the paths
    std::recursive_mutex writeMutex_;  // orders writers of the file and the keychain
    std::string plistPath_;
    std::string headFolder_;
    std::vector<ZuBMAppUserPtr> users_;
};

// The shared entry the rest of the library calls.
class ZuBMAppUserManager {
  public:
    static ZuBMAppUserManager& sharedManager();

    Result<void> setAppUser(const ZuBMAppUserPtr& user);
    Result<void> clearPassword(const ZuBMAppUserPtr& user);
    Result<void> clearAppUserByUserId(int64_t userId);
    ZuBMAppUserPtr getLastAppUser() const;
    ZuBMAppUserPtr getAppUserByUsername(const std::string& loginName) const;
    void updateUserHeadImage(const ZuBMAppUserPtr& user);
    bool isMySelf(int64_t userId) const;
    std::string getDeviceId() const { return {}; }
    std::vector<ZuBMAppUserPtr> getAppUserList() const;
};

}  // namespace quenda
