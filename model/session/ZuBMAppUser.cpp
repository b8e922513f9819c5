/*
 * Saves the login account across runs: its plain fields in AppUser.plist, its five secrets in the
 * keychain and a copy of its head image in a folder. ZuBMAppUserSerial loads them when first used,
 * and ZuBMAppUserManager forwards to it. Adding an account replaces the whole list, while removing
 * one strips its secrets and image but keeps its entry. writeMutex_ covers whole write operations,
 * and mutex_ guards the list and the paths for short moments. The account objects are shared with
 * callers, not copied.
 */
#include "model/session/ZuBMAppUser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "runtime/files/FileManagerTool.h"
#include "runtime/log/LogHelper.h"
#include "runtime/files/PropertyList.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "platform/foundation/Keychain.h"

namespace quenda {

namespace {

// The size test comes first because std::equal would otherwise read past the end of b. The casts
// are needed since std::tolower is undefined for negative char values.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The five keychain fields in the order they are written and deleted.
struct SecretField {
    // Added to the base service name; the password has no suffix and uses the base name itself.
    const char* suffix;
    // A member pointer, so one loop can read, write or clear all five secrets.
    std::string ZuBMAppUser::*field;
};
constexpr SecretField kWriteOrder[] = {{"", &ZuBMAppUser::passWord},
                                       {".token", &ZuBMAppUser::token},
                                       {".krsid", &ZuBMAppUser::krsid},
                                       {".ptoken", &ZuBMAppUser::ptoken},
                                       {".stoken", &ZuBMAppUser::stoken}};
// The order matters because readUsers stops an account at its first failed read, and the fields
// after that one stay empty.
constexpr SecretField kReadOrder[] = {{"", &ZuBMAppUser::passWord},
                                      {".token", &ZuBMAppUser::token},
                                      {".krsid", &ZuBMAppUser::krsid},
                                      {".stoken", &ZuBMAppUser::stoken},
                                      {".ptoken", &ZuBMAppUser::ptoken}};

std::string service(const SecretField& field) {
    return std::string(ZuBMAppUserSerial::kKeychainService) + field.suffix;
}

// Accepts numbers and booleans as well as text: 3 becomes "3" and true becomes "1". Other kinds,
// such as a fraction or a list, become empty.
std::string textOf(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<int64_t>());
    if (value.is_boolean())
        return value.get<bool>() ? "1" : "0";
    return {};
}

// Text that is empty, not a number or out of range counts as 0, so a damaged entry still loads.
int64_t appUserIntegerOf(const std::string& text) {
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// Unset text fields are stored empty (never as "(null)").
nlohmann::json dictFormUser(const ZuBMAppUser& user) {
    // Secrets are left out here; they go only to the keychain. Numbers are written as text, which
    // userFormDict turns back.
    return {{"userId", std::to_string(user.userId)},
            {"loginName", user.loginName},
            {"headPath", user.headPath},
            {"loginStatus", std::to_string(user.loginStatus)},
            {"autoLogin", user.autoLogin ? "1" : "0"},
            {"lidType", std::to_string(user.lidType)},
            {"countryCode", std::to_string(user.countryCode)}};
}

// Tolerates missing keys: they give an empty text, 0 or false instead of rejecting the entry.
ZuBMAppUserPtr userFormDict(const nlohmann::json& dict) {
    auto user = std::make_shared<ZuBMAppUser>();
    auto text = [&](const char* key) {
        const auto found = dict.find(key);
        return found == dict.end() ? std::string() : textOf(*found);
    };
    user->userId = appUserIntegerOf(text("userId"));
    user->loginName = text("loginName");
    user->headPath = text("headPath");
    // Files written by earlier versions hold "(null)" for an unset text.
    if (user->headPath == "(null)")
        user->headPath.clear();
    if (user->loginName == "(null)")
        user->loginName.clear();
    user->loginStatus = static_cast<int32_t>(appUserIntegerOf(text("loginStatus")));
    user->autoLogin = appUserIntegerOf(text("autoLogin")) != 0;
    user->lidType = static_cast<int32_t>(appUserIntegerOf(text("lidType")));
    user->countryCode = appUserIntegerOf(text("countryCode"));
    return user;
}

// Named by user id with the source's extension: id 42 and "/tmp/a.png" give "42.png" in the
// folder.
std::string headDestination(const std::string& folder, int64_t userId, const std::string& from) {
    return (std::filesystem::path(folder) /
            (std::to_string(userId) + std::filesystem::path(from).extension().string()))
        .string();
}

// The error_code overloads keep file system errors from throwing. A missing file is passed over
// silently; a failed removal is only logged.
void deleteHeadFile(const std::string& path) {
    std::error_code error;
    if (!path.empty() && std::filesystem::exists(path, error) &&
        !std::filesystem::remove(path, error)) {
        LogHelper::logWithLevelAndFormat(3, "error : delete file %s ", path.c_str());
    }
}

}  // namespace

// Also the account key for the keychain, so a change of lidType, countryCode or loginName points
// to different keychain entries. With lidType 3, country code 86 and name "555" it is "86-555".
std::string ZuBMAppUser::accountName() const {
    if (lidType == 3) {
        return std::to_string(countryCode) + "-" + loginName;
    }
    return loginName;
}

ZuBMAppUserSerial& ZuBMAppUserSerial::shared() {
    // Construction reads the file and the keychain, so the first call does this work on the
    // calling thread.
    static ZuBMAppUserSerial* serial = new ZuBMAppUserSerial();  // lives as long as the process
    return *serial;
}

ZuBMAppUserSerial::ZuBMAppUserSerial() {
    setUp();
}

void ZuBMAppUserSerial::setUp() {
    ZuBMAppFileManager files(0);
    const auto app = files.createShareDirectoryIfNotExitsWithPath("/App");
    const auto head = files.createShareDirectoryIfNotExitsWithPath("/App/loginHead");
    {
        std::lock_guard lock(mutex_);
        // If the directory could not be made, the plist goes straight into the document path.
        plistPath_ =
            (std::filesystem::path(app.valueOr(files.getZuDocPath())) / "AppUser.plist").string();
        headFolder_ = head.valueOr(std::string());
        // Cleared here because readUsers returns early when the file is missing or empty, and
        // accounts from the previous load would otherwise remain.
        users_.clear();
    }
    // Called after the lock is released, as readUsers takes mutex_ itself for the path and for the
    // finished list.
    readUsers();
}

void ZuBMAppUserSerial::reload() {
    setUp();
}

std::string ZuBMAppUserSerial::plistPath() const {
    std::lock_guard lock(mutex_);
    return plistPath_;
}

std::string ZuBMAppUserSerial::headFolder() const {
    std::lock_guard lock(mutex_);
    return headFolder_;
}

void ZuBMAppUserSerial::readUsers() {
    const auto value = PropertyList::readFile(plistPath());
    if (!value || !value->is_array() || value->empty()) {
        return;
    }
    // Built aside and published at the end, so other threads never see accounts whose secrets are
    // still being read and mutex_ is not held during keychain access.
    std::vector<ZuBMAppUserPtr> users;
    for (const auto& dict : *value) {
        if (dict.is_object())
            users.push_back(userFormDict(dict));
    }
    for (const auto& user : users) {
        const std::string account = user->accountName();
        for (const auto& field : kReadOrder) {
            auto secret = Keychain::password(service(field), account);
            if (!secret.ok()) {
                LogHelper::logWithLevelAndFormat(2, "saved account: keychain read failed: %s",
                                                 secret.error()->description.c_str());
                // Ends only this account's reads; the next account is still tried. A successful
                // read that finds nothing just leaves the field empty.
                break;
            }
            (*user).*field.field = secret->value_or("");
        }
    }
    std::lock_guard lock(mutex_);
    users_ = std::move(users);
}

Result<void> ZuBMAppUserSerial::writeUsers(const std::vector<ZuBMAppUserPtr>& users) {
    // addAppUser, removeUser and updateUserHeadImage already hold this mutex when they get here,
    // so it has to allow locking again by the same thread.
    std::lock_guard write(writeMutex_);
    const std::string folder = headFolder();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& user : users) {
        if (!user->headPath.empty()) {
            const std::string destination = headDestination(folder, user->userId, user->headPath);
            if (FileManagerTool::copyFile(user->headPath, destination)) {
                // Set before the entry is built, so the plist names the copy. If copying fails,
                // the old path is kept and written.
                user->headPath = destination;
            }
        }
        list.push_back(dictFormUser(*user));
    }
    if (!PropertyList::writeFile(plistPath(), list)) {
        // Only logged; the returned result reports the keychain alone, and the secrets are still
        // written.
        LogHelper::logWithLevel(2, "saved account: AppUser.plist could not be written");
    }
    ErrorPtr failure;
    for (const auto& user : users) {
        const std::string account = user->accountName();
        for (const auto& field : kWriteOrder) {
            const std::string& secret = (*user).*field.field;
            // An empty secret deletes its entry, so an older value of the same account cannot come
            // back on the next load.
            auto written = secret.empty() ? Keychain::deletePassword(service(field), account)
                                          : Keychain::setPassword(service(field), account, secret);
            if (!written.ok()) {
                // The rest of this account's secrets are skipped, but later accounts are still
                // written. If several accounts fail, the last error is returned.
                failure = written.error();
                break;
            }
        }
    }
    LogHelper::logWithLevelAndFormat(1, "saved accounts written: %zu account(s)%s", users.size(),
                                     failure ? ", keychain failed" : "");
    if (failure) {
        LogHelper::logWithLevelAndFormat(2, "saved account: %s", failure->description.c_str());
        return failure;
    }
    return ok();
}

Result<void> ZuBMAppUserSerial::doAddAppUser(const ZuBMAppUserPtr& user) {
    // The new list holds this account alone; others are dropped from memory and from the plist.
    // Memory changes first, so readers see the account even if saving fails.
    std::vector<ZuBMAppUserPtr> users{user};
    {
        std::lock_guard lock(mutex_);
        users_ = users;
    }
    return writeUsers(users);
}

Result<void> ZuBMAppUserSerial::addAppUser(const ZuBMAppUserPtr& user) {
    if (!user || user->loginName.empty() || user->userId <= 0) {
        LogHelper::logWithLevel(2, "warning : app user name is nil");
        return makeError("ZuBMAppUser", -1, "an account needs a login name and a user id");
    }
    std::lock_guard write(writeMutex_);
    // For an id already saved, the list is emptied in memory and on disk before the account is
    // added. Writing an empty list touches no keychain entry.
    if (userForId(user->userId)) {
        {
            std::lock_guard lock(mutex_);
            users_.clear();
        }
        (void)writeUsers({});
    }
    return doAddAppUser(user);
}

Result<void> ZuBMAppUserSerial::removeUser(const std::string& loginName) {
    if (loginName.empty()) {
        LogHelper::logWithLevel(2, "warning : user name is nil");
        return ok();
    }
    std::lock_guard write(writeMutex_);
    auto user = userFor(loginName);
    if (!user) {
        LogHelper::logWithLevelAndFormat(2, "要移除的用户不存在: %s", loginName.c_str());
        // Nothing to remove counts as success, for an empty name as well as for an unknown one.
        return ok();
    }
    // Written once more as it stands, then stripped of its head image copy and its secrets in
    // the keychain; the file keeps the account's name, status and flags.
    (void)doAddAppUser(user);
    // The write above pointed headPath at the copy in the head folder if copying worked, so the
    // copy is what gets deleted.
    deleteHeadFile(user->headPath);
    const std::string account = user->accountName();
    ErrorPtr failure;
    for (const auto& field : kWriteOrder) {
        // Unlike writeUsers, this goes on after a failure, so as many secrets as possible are
        // removed; the first error is the one returned.
        auto removed = Keychain::deletePassword(service(field), account);
        if (!removed.ok() && !failure)
            failure = removed.error();
    }
    // The account this process holds loses them too: a later sign-in of the same process must
    // not use what the keychain no longer keeps.
    {
        std::lock_guard lock(mutex_);
        // Done even when the keychain reported an error. The account itself stays in users_, so
        // getLastAppUser still returns it, without secrets.
        for (const auto& field : kWriteOrder)
            ((*user).*(field.field)).clear();
    }
    if (failure)
        return failure;
    return ok();
}

void ZuBMAppUserSerial::updateUserHeadImage(const ZuBMAppUserPtr& user) {
    if (!user)
        return;
    std::lock_guard write(writeMutex_);
    // The argument supplies the id; the image is copied from the saved account's own headPath.
    auto saved = userForId(user->userId);
    if (!saved) {
        (void)doAddAppUser(user);
        // An unknown user becomes the only saved account, and writeUsers has already copied the
        // image.
        return;
    }
    const std::string destination = headDestination(headFolder(), saved->userId, saved->headPath);
    // When both paths are equal, deleting the destination would destroy the image about to be
    // copied.
    if (destination != saved->headPath) {
        deleteHeadFile(destination);
    }
    if (FileManagerTool::copyFile(saved->headPath, destination)) {
        saved->headPath = destination;
    }
    // Rewrites only the plist; secrets in the keychain are not touched.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& each : allUser())
        list.push_back(dictFormUser(*each));
    (void)PropertyList::writeFile(plistPath(), list);
}

ZuBMAppUserPtr ZuBMAppUserSerial::userFor(const std::string& loginName) const {
    if (loginName.empty())
        return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& user : users_) {
        // Letter case is ignored and the first match wins. The caller gets the stored object
        // itself, so changes to it show everywhere but are not saved.
        if (equalsIgnoringCase(user->loginName, loginName))
            return user;
    }
    return nullptr;
}

ZuBMAppUserPtr ZuBMAppUserSerial::userForId(int64_t userId) const {
    std::lock_guard lock(mutex_);
    for (const auto& user : users_) {
        if (user->userId == userId)
            return user;
    }
    return nullptr;
}

std::optional<std::string> ZuBMAppUserSerial::usernameFor(int64_t userId) const {
    auto user = userForId(userId);
    // No value means no such account, which differs from an account whose name is empty.
    return user ? std::optional<std::string>(user->loginName) : std::nullopt;
}

std::vector<ZuBMAppUserPtr> ZuBMAppUserSerial::allUser() const {
    std::lock_guard lock(mutex_);
    // Copies the list but not the accounts, so iterating needs no lock while the objects stay
    // shared.
    return users_;
}

ZuBMAppUserManager& ZuBMAppUserManager::sharedManager() {
    static ZuBMAppUserManager* manager = new ZuBMAppUserManager();
    return *manager;
}

Result<void> ZuBMAppUserManager::setAppUser(const ZuBMAppUserPtr& user) {
    return ZuBMAppUserSerial::shared().addAppUser(user);
}

Result<void> ZuBMAppUserManager::clearPassword(const ZuBMAppUserPtr& user) {
    auto& serial = ZuBMAppUserSerial::shared();
    // Goes from the id to the saved login name, so the name in the passed object is not used. If
    // no account matches, the name is empty and removeUser returns success without changes.
    return serial.removeUser(serial.usernameFor(user ? user->userId : 0).value_or(""));
}

Result<void> ZuBMAppUserManager::clearAppUserByUserId(int64_t userId) {
    auto& serial = ZuBMAppUserSerial::shared();
    return serial.removeUser(serial.usernameFor(userId).value_or(""));
}

ZuBMAppUserPtr ZuBMAppUserManager::getLastAppUser() const {
    const auto users = ZuBMAppUserSerial::shared().allUser();
    // Adding leaves a single account; only a file with several entries makes the choice of the
    // last one matter.
    return users.empty() ? nullptr : users.back();
}

ZuBMAppUserPtr ZuBMAppUserManager::getAppUserByUsername(const std::string& loginName) const {
    return ZuBMAppUserSerial::shared().userFor(loginName);
}

void ZuBMAppUserManager::updateUserHeadImage(const ZuBMAppUserPtr& user) {
    ZuBMAppUserSerial::shared().updateUserHeadImage(user);
}

bool ZuBMAppUserManager::isMySelf(int64_t userId) const {
    auto last = getLastAppUser();
    // Compares with the last saved account, not with a live session: with 42 saved, only 42 gives
    // true. Without a saved account the comparison is with 0.
    return userId == (last ? last->userId : 0);
}

std::vector<ZuBMAppUserPtr> ZuBMAppUserManager::getAppUserList() const {
    return ZuBMAppUserSerial::shared().allUser();
}

}  // namespace quenda
