#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/store/DatabaseUpgradeScript.h"
#include "platform/foundation/Result.h"

namespace quenda {

class KRZuDatabasePool;
class SqliteDatabase;

inline constexpr const char* kDatabaseUpdaterErrorDomain = "com.quenda.core.databaseupdater";
// The openError() code of a database that opens with no key at hand because no keyring answers
// (it is locked, or asks for its password and nobody gives it): unlocking it may help. The file
// is left as it is.
inline constexpr int64_t kDatabaseKeyUnavailableCode = 9;
// The openError() code of a database whose key is gone: the keyring answers but gives no key
// with which the file's first page reads (no item for the store, a wrong item, or a file
// damaged in its first page). No unlocking helps; the file is left as it is unless the
// updater was told to set it aside (OpenOptions).
inline constexpr int64_t kDatabaseKeyGoneCode = 13;
// The openError() code of a database that could not be read to judge any key (busy, or an
// input/output error). The file is left as it is.
inline constexpr int64_t kDatabaseUnreadableCode = 14;

// Creates, checks, rebuilds and upgrades the signed-in user's encrypted database and owns its
// pool. All file work runs in the constructor, synchronously, on the signing-in thread:
//   <user folder>/db/KorvaZuDatabaseV5.sqlite   the database (write-ahead log, keyed)
//   <user folder>/db/.dbError                    marker: rebuild at the next sign-in
//   <user folder>/db/.storeid                    the store's id: names its key in the keyring
//   <user folder>/db/KorvaZuDatabaseBackUp<yyyyMMddHHmmssSSS>.sqlite   files moved aside
//   <user folder>/user_config.plist              "database_ver", "policy_23_time"
// The file is keyed with the store's own key in the Secret Service (see StoreKeyring); a file
// still keyed with the derived key is re-keyed here once that key is written and read back.
class KRDatabaseUpdater {
  public:
    struct OpenOptions {
        // A store whose key is gone is moved aside (kept on disk, never read again) and a new
        // one is made, which fills from the server as after a new installation.
        bool setAsideStoreWithoutKey = false;
    };

    explicit KRDatabaseUpdater(
        int64_t userId, const DatabaseUpgradeScript& script = DatabaseUpgradeScript::bundled());
    KRDatabaseUpdater(int64_t userId, OpenOptions options,
                      const DatabaseUpgradeScript& script = DatabaseUpgradeScript::bundled());
    ~KRDatabaseUpdater();
    KRDatabaseUpdater(const KRDatabaseUpdater&) = delete;
    KRDatabaseUpdater& operator=(const KRDatabaseUpdater&) = delete;

    int64_t userId() const { return userId_; }
    // The user database's pool; nothing for a user id below 1 or a file that cannot be made.
    std::shared_ptr<KRZuDatabasePool> databasePool() const { return newDatabasePool_; }
    // Why the database is not usable when the opening procedure gave up (nothing otherwise).
    ErrorPtr openError() const { return openError_; }

    // Whether an upgrade must run.
    bool checkNeedUpdate();
    // Runs the steps above the stored version; each finished step is recorded as the stored
    // version, so a failed step stops the upgrade (false, its error) and runs again, with the
    // steps after it, at the next sign-in.
    Result<void> upgradeDatabaseWithObserver(const void* observer = nullptr);

    // The opening procedure; true only when it made a new database file.
    bool createKorvaZuDatabaseIfNotExits();
    bool createKorvaZuDatebaseFile(const std::string& path);
    bool checkKorvaZuDatabase();
    bool renameDatabaseInFolder(const std::string& path);
    void checkNewVersionAndBackUpDbInFolder(const std::string& folder);
    Result<void> createDatabaseTablesWithError();
    Result<void> doUpgradeDatabaseWithCurrentVer(const std::string& currentVersion);
    // One upgrade step by its version ("3.5"); an error for a version without a step.
    Result<void> runUpgradeStep(const std::string& version);

    Result<void> upgradeToVersion20WithError();
    Result<void> upgradeToVersion21WithError();
    Result<void> upgradeToVersion22WithError();
    Result<void> upgradeToVersion23WithError();
    Result<void> upgradeToVersion24WithError();
    Result<void> upgradeToVersion35WithError();
    Result<void> upgradeToVersion36WithError();
    // Column additions of versions that have no step (never run by the upgrade).
    static bool updateTableValueForVer25(SqliteDatabase& db);
    static bool updateTableValueForVer31(SqliteDatabase& db);

    // user_config.plist: a text value (numbers are given as their decimal text).
    std::optional<std::string> getUserConfigForKey(const std::string& key) const;
    void updateUserConfig(const std::string& value, const std::string& key);
    std::string getUserConfigsPath() const;
    static bool tableExists(const std::string& table, SqliteDatabase& db);

    // The previous generation's layout under <documents root>/<user id>/.
    std::optional<std::string> getOldDatabaseVersionForUser(int64_t userId) const;
    std::shared_ptr<KRZuDatabasePool> getOldDatabasePoolForUser(int64_t userId) const;
    std::optional<std::string> getOldUserConfigsForUser(int64_t userId) const;
    void saveOldUserPolicy23Time();
    std::shared_ptr<KRZuDatabasePool> oldDatabasePool() const { return oldDatabasePool_; }
    // <documents root>/<user id>
    static std::string oldUserFolder(int64_t userId);

    // Copies the previous generation's messages of one table into ZUMessage, newest first, in
    // pages of `eachCount` rows, each page in one exclusive transaction. Succeeds when the
    // table is missing or every page was written; a page that fails is rolled back and ends the
    // move with its error. The old file is only read: nothing of it is ever removed.
    Result<void> migrateSendingMessagesWithOldDBConn(SqliteDatabase& oldDb, SqliteDatabase& newDb,
                                                     int64_t eachCount);
    Result<void> migrateReceivingMessagesWithOldDBConn(SqliteDatabase& oldDb, SqliteDatabase& newDb,
                                                       int64_t eachCount);
    Result<void> migrateDoubleMessagesWithOldDBConn(SqliteDatabase& oldDb, SqliteDatabase& newDb,
                                                    int64_t eachCount);
    Result<void> migrateGroupMessagesWithOldDBConn(SqliteDatabase& oldDb, SqliteDatabase& newDb,
                                                   int64_t eachCount);

    // Moves every item of one folder into another under the same name, stopping at the first
    // failure. An error when either folder is missing, they overlap, or a move failed; an
    // item already present in the target is never replaced (that move fails).
    static Result<void> moveOldResourcesAtPath(const std::string& from, const std::string& to);
    // <documents root>/<user id>/<folder>; nothing for a folder name that is empty or leaves
    // the user's old folder.
    std::optional<std::string> oldResourcePathWithFolder(const std::string& folder) const;
    // The shared "/images" and the user's "/voices" folders of the cache tree (made on demand).
    std::optional<std::string> newImagesPath() const;
    std::optional<std::string> newVoicesPath() const;

    const std::string& databasePath() const { return databasePath_; }

    // Where a damaged database was moved aside at this opening (its readable rows copied into
    // the new file): given once, for the one notice to the user; nothing afterwards or when no
    // database was damaged. Any thread.
    std::optional<std::string> takeDamagedBackupPath();
    // True once per account on this machine (kept in user_config.plist), at the first opening
    // whose store keeps the key derived from the user id because no keyring answered or none
    // kept its key: the one notice to the user. Any thread.
    bool takeUnprotectedNotice();

  private:
    // Moves the file (with its write-ahead log) to a backup in its folder; the backup's path.
    std::optional<std::string> moveFileAside(const std::string& path);
    // Sets the damaged file aside and keeps its path and key for the salvage and the notice.
    bool setDamagedFileAside(const std::string& path, std::optional<std::string> key);
    // The key of a damaged file that is to be set aside: the one it opens with, the account's
    // own when none does (nothing of it reads), nothing when it has no content (AtHand). Locked
    // when no keyring answers and Gone when it has no key for the file: the file stays.
    enum class DamagedKey { AtHand, Locked, Gone };
    DamagedKey damagedFileKey(const std::string& path, std::optional<std::string>& key);
    // The file opens with no key at hand: the error for the sign-in (gone, or locked).
    std::optional<std::string> keyUnavailable(bool gone, const char* why);
    std::optional<std::string> keyUnjudged();
    // Copies the damaged file's readable rows into the new file.
    void salvageDamagedFile();
    // The passphrase for the file at `path` (its own key also when the file is damaged past its
    // first page), after re-keying it when it still had the derived key; nothing, with the
    // reason in openError(), when the file opens with no key this account can have now.
    std::optional<std::string> databaseKeyForFile(const std::string& path);
    bool addColumnsIfTablesExist(SqliteDatabase& db, const char* first, const char* second);
    // Whether the file held a whole number of pages, and all the pages the database counts, as
    // measured before anything opened it.
    bool wholePages(SqliteDatabase& db) const;
    // The sizes of the file and of its write-ahead log, taken before anything opens the file:
    // closing the last connection of a file with a write-ahead log folds the log into it, which
    // can extend a file cut short to whole pages.
    struct FileSizes {
        uintmax_t file = 0;
        uintmax_t log = 0;
    };
    static std::optional<FileSizes> measureFile(const std::string& path);

    int64_t userId_;
    DatabaseUpgradeScript upgradeScript_;
    std::string databasePath_;
    std::shared_ptr<KRZuDatabasePool> newDatabasePool_;
    std::shared_ptr<KRZuDatabasePool> oldDatabasePool_;
    OpenOptions options_;
    ErrorPtr openError_;
    bool keyGone_ = false;
    bool unprotected_ = false;
    std::optional<std::string> damagedBackup_;
    std::optional<std::string> damagedKey_;
    std::optional<FileSizes> sizesBeforeOpen_;
    std::mutex damagedMutex_;
    bool damagedTold_ = false;
};

}  // namespace quenda
