#include "model/store/KRDatabaseUpdater.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "runtime/log/LogHelper.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "runtime/files/ZuBMFileContext.h"
#include "model/store/DBCipherKeyManager.h"
#include "model/store/DamagedStoreSalvage.h"
#include "model/store/KRDatabaseUpgradeHelper.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/MessageSearchIndex.h"
#include "model/store/PorchAccess.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/StoreText.h"
#include "model/store/UserConfigFile.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/PrivateFiles.h"

namespace quenda {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDatabaseVersionKey = "database_ver";
constexpr const char* kPolicy23TimeKey = "policy_23_time";
// Set once the user was told that the store is not protected by a keyring.
constexpr const char* kUnprotectedToldKey = "unprotected_store_told";
constexpr const char* kUpdaterErrorDomain = kDatabaseUpdaterErrorDomain;

bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A table or column name from the file itself, quoted as an SQL identifier.
std::string quoteIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

bool columnExists(SqliteDatabase& db, const std::string& table, const std::string& column) {
    // (The table-valued form of the pragma is newer than the SQLite under this cipher.)
    auto rs = db.executeQuery("PRAGMA table_info(" + quoteIdentifier(table) + ")");
    if (!rs)
        return false;
    bool found = false;
    while (!found && rs->next())
        found = rs->stringForColumn("name") == column;
    rs->close();
    return found;
}

// "alter table <table> add <column> <declaration>", counted as done when the column is already
// there (the initial schema of a new file already has the newest columns).
bool addColumn(SqliteDatabase& db, const std::string& table, const std::string& column,
               const std::string& declaration) {
    if (columnExists(db, table, column))
        return true;
    return db.executeUpdate("alter table " + table + " add " + column + " " + declaration);
}

// Moves the previous generation's rows of one table page by page. `query` reads a page below
// an id (0: from the newest), `insert` writes one row into the new file, `idOf` gives a row's id.
template <typename Query, typename Insert, typename IdOf>
Result<void> migrateTable(SqliteDatabase& oldDb, SqliteDatabase& newDb, const char* table,
                          int64_t eachCount, Query query, Insert insert, IdOf idOf) {
    auto fail = [&](ErrorPtr e) -> Result<void> {
        QUENDA_LOG(3, "moving the old %s rows failed: %s", table, StoreText::errorText(e).c_str());
        return e;
    };
    // A page size of 0 would read empty pages that count as full, for ever.
    if (eachCount <= 0)
        return fail(makeError(kUpdaterErrorDomain, 7, "the page size must be above 0"));
    if (!oldDb.tableExists(table))
        return ok();
    int64_t from = 0;
    while (true) {
        auto page = query(oldDb, from, eachCount);
        if (!page)
            return fail(page.error());
        const auto& rows = *page;
        if (rows.empty())
            break;
        if (!newDb.beginExclusiveTransaction())
            return fail(newDb.lastError());
        for (const auto& row : rows) {
            auto written = insert(row, newDb);
            if (!written) {
                newDb.rollback();
                return fail(written.error());
            }
        }
        if (!newDb.commit()) {
            ErrorPtr commitError = newDb.lastError();
            newDb.rollback();
            return fail(commitError);
        }
        const int64_t last = idOf(rows.back());
        // Rows come newest first by id: an id of 1 or less leaves nothing below it.
        if (static_cast<int64_t>(rows.size()) < eachCount || last <= 1)
            break;
        from = last;
    }
    return ok();
}

// How a passphrase fits the file. A wrong key fails at the file's first page ("not a
// database"); the right key of a damaged file reads that page and meets a corrupt code further
// on: such a key is the file's own, and the damage is for the check to find. Anything else
// (a busy or unreadable file) judges nothing.
enum class KeyFit { Opens, Damaged, Wrong, Unjudged };

constexpr int kSqliteNotADatabase = 26;

// A connection of a session that is ending may still hold the file a moment.
constexpr std::chrono::seconds kKeyProbeBusyTimeout{10};
// The longest the rows of a damaged file are copied at a sign-in.
constexpr std::chrono::seconds kSalvageBound{30};

KeyFit keyFit(const std::string& path, const std::string& key) {
    SqliteDatabase db(path);
    db.setCipherKeyValue(key);
    db.setBusyTimeout(kKeyProbeBusyTimeout);
    KeyFit fit = KeyFit::Opens;
    if (!db.open()) {
        fit = KeyFit::Unjudged;
    } else if (!db.goodConnection()) {
        const int code = db.lastErrorCode() & 0xff;
        fit = code == kSqliteCorrupt        ? KeyFit::Damaged
              : code == kSqliteNotADatabase ? KeyFit::Wrong
                                            : KeyFit::Unjudged;
    }
    db.close();
    return fit;
}

// The key is the file's own (it may still be damaged past its first page).
bool keyFits(KeyFit fit) {
    return fit == KeyFit::Opens || fit == KeyFit::Damaged;
}

bool opensWithKey(const std::string& path, const std::string& key) {
    return keyFits(keyFit(path, key));
}

// Re-keys the file from one passphrase to another (a store key of the form written here) and
// checks that it opens with the new one. The write-ahead log is folded into the file first, so
// that every page is written anew under the new key in one transaction.
Result<void> rekeyFile(const std::string& path, const std::string& from, const std::string& to) {
    if (!StoreKeyring::hasKeyForm(to))
        return makeError(kUpdaterErrorDomain, 10, "the new key has the wrong form");
    {
        SqliteDatabase db(path);
        db.setCipherKeyValue(from);
        db.setBusyTimeout(kKeyProbeBusyTimeout);
        const auto failed = [&db](const char* what) -> ErrorPtr {
            ErrorPtr e = db.lastError();
            return e ? e : makeError(kUpdaterErrorDomain, 12, what);
        };
        if (!db.open() || !db.goodConnection())
            return failed("the database does not open with its old key");
        if (auto rs = db.executeQuery("PRAGMA journal_mode = DELETE")) {
            (void)rs->next();
            rs->close();
        }
        if (!db.executeUpdate("PRAGMA rekey = '" + to + "'"))
            return failed("the re-key failed");
        db.close();
    }
    if (keyFit(path, to) != KeyFit::Opens)
        return makeError(kUpdaterErrorDomain, 11, "the re-keyed database does not open");
    return ok();
}

// Whether a trigger is one the application makes: a chat table's, or the search index's of a
// table it indexes, with the very text the application gives it.
bool applicationTrigger(SqliteDatabase& db, const std::string& table, const std::string& sql) {
    if (ZuBMDbPorch::isMessageTableName(table) &&
        MessageDAO::chatTableStatements(table).back() == sql)
        return true;
    const auto number =
        db.firstInt64("select ID from MSG_SEARCH_TABLES where NAME = ?", {sqlText(table)});
    return number && messageSearchTriggerStatement(table, *number) == sql;
}

// Drops from the file every trigger the application does not make, and every view (it makes
// none).
void dropForeignTriggersAndViews(const std::string& path, const std::string& key) {
    SqliteDatabase db(path);
    db.setCipherKeyValue(key);
    db.setBusyTimeout(kKeyProbeBusyTimeout);
    if (!db.open() || !db.goodConnection()) {
        QUENDA_LOG(3, "database key: the re-keyed database does not open: %s",
                   db.lastErrorMessage().c_str());
        return;
    }
    struct Entry {
        std::string type, name, table, sql;
    };
    std::vector<Entry> entries;
    if (auto rs = db.executeQuery("select type, name, tbl_name, sql from sqlite_master where "
                                  "type in ('trigger', 'view')")) {
        while (rs->next())
            entries.push_back({rs->stringForColumn("type").value_or(""),
                               rs->stringForColumn("name").value_or(""),
                               rs->stringForColumn("tbl_name").value_or(""),
                               rs->stringForColumn("sql").value_or("")});
        rs->close();
    }
    for (const auto& entry : entries) {
        const bool view = entry.type == "view";
        if (!view && applicationTrigger(db, entry.table, entry.sql))
            continue;
        const bool dropped = db.executeUpdate(
            std::string(view ? "DROP VIEW IF EXISTS " : "DROP TRIGGER IF EXISTS ") +
            quoteIdentifier(entry.name));
        QUENDA_LOG(dropped ? 2 : 3, "database key: the %s %s the application does not make %s",
                   entry.type.c_str(), quoteIdentifier(entry.name).c_str(),
                   dropped ? "was dropped" : "could not be dropped");
    }
    db.close();
}

}  // namespace

KRDatabaseUpdater::KRDatabaseUpdater(int64_t userId, const DatabaseUpgradeScript& script)
    : KRDatabaseUpdater(userId, OpenOptions{}, script) {}

KRDatabaseUpdater::KRDatabaseUpdater(int64_t userId, OpenOptions options,
                                     const DatabaseUpgradeScript& script)
    : userId_(userId), upgradeScript_(script), options_(options) {
    // The store key's keyring calls (read, write, read back) end together within one limit.
    Keychain::Deadline keyringCalls(Keychain::timeout());
    createKorvaZuDatabaseIfNotExits();
}

KRDatabaseUpdater::~KRDatabaseUpdater() {
    if (newDatabasePool_)
        newDatabasePool_->destroy();
    if (oldDatabasePool_)
        oldDatabasePool_->destroy();
}

bool KRDatabaseUpdater::createKorvaZuDatabaseIfNotExits() {
    if (userId_ < 1)
        return false;
    const auto folder = ZuBMAppFileManager(userId_).createUserDirectoryIfNotExitsWithPath("/db");
    if (!folder) {
        openError_ = folder.error();
        QUENDA_LOG(3, "no database folder for the user: %s",
                   StoreText::errorText(openError_).c_str());
        return false;
    }
    databasePath_ = *folder + "/KorvaZuDatabaseV5.sqlite";
    bool result = createKorvaZuDatebaseFile(databasePath_);
    if (!newDatabasePool_ && openError_)
        return false;  // no key opens it now: the file is not at fault, it stays as it is
    // The key the file opened with, for the rows still to be read should it fail the check.
    const std::optional<std::string> keyInUse =
        newDatabasePool_ ? newDatabasePool_->cipherKeyValue() : std::nullopt;

    QUENDA_LOG(1, "before 检查数据库完整性");
    const bool checked = checkKorvaZuDatabase();
    QUENDA_LOG(1, "after 检查数据库完整性:(%d)", checked ? 1 : 0);

    checkNewVersionAndBackUpDbInFolder(*folder);

    if (checked) {
        (void)createDatabaseTablesWithError();
    } else if (!sqlCipherAvailable()) {
        // Without the cipher nothing can be opened: the file is not at fault, keep it.
        openError_ =
            makeError(kUpdaterErrorDomain, 2, "the database cipher library is not available");
        QUENDA_LOG(3, "the database cannot be opened: the cipher library is not available");
    } else if (setDamagedFileAside(databasePath_, keyInUse)) {
        // The check's own reads of the damaged file marked it; it is set aside already.
        std::error_code ec;
        fs::remove(fs::path(databasePath_).parent_path() / ".dbError", ec);
        result = createKorvaZuDatebaseFile(databasePath_);
        (void)createDatabaseTablesWithError();
    } else {
        openError_ = makeError(kUpdaterErrorDomain, 3,
                               "the database cannot be opened and cannot be moved aside");
        QUENDA_LOG(3, "the damaged database could not be moved aside; it stays in use");
    }
    if (damagedBackup_ && newDatabasePool_)
        salvageDamagedFile();
    return result;
}

bool KRDatabaseUpdater::createKorvaZuDatebaseFile(const std::string& path) {
    sizesBeforeOpen_ = measureFile(path);
    const std::string marker = (fs::path(path).parent_path() / ".dbError").string();
    if (exists(marker)) {
        QUENDA_LOG(1, "数据库损坏.dbError存在，重建数据库");
        // The rows still readable are copied from the damaged file, which needs its key: while
        // the keyring cannot give it, the file stays as it is, and so does the marker. A file
        // whose key is gone is left to the opening below, which says so.
        std::optional<std::string> damagedKey;
        switch (damagedFileKey(path, damagedKey)) {
            case DamagedKey::Locked:
                openError_ = makeError(kUpdaterErrorDomain, kDatabaseKeyUnavailableCode,
                                       "the keyring must be unlocked to open the local history");
                QUENDA_LOG(3, "the damaged database waits for its key in the keyring");
                return false;
            case DamagedKey::AtHand: {
                std::error_code ec;
                fs::remove(marker, ec);
                setDamagedFileAside(path, damagedKey);
                sizesBeforeOpen_ = measureFile(path);
                break;
            }
            case DamagedKey::Gone:
                break;
        }
    }
    bool created = false;
    if (exists(path)) {
        newDatabasePool_ = KRZuDatabasePool::poolWithDBPath(path);
    } else {
        PrivateFiles::ensureFile(path);
        if (exists(path)) {
            newDatabasePool_ = KRZuDatabasePool::poolWithDBPath(path);
            created = true;
        }
    }
    if (!newDatabasePool_)
        return created;
    auto key = databaseKeyForFile(path);
    if (!key && keyGone_ && options_.setAsideStoreWithoutKey) {
        // The user chose a new local history: the old file is kept on disk beside it, and the
        // new one fills from the server as after a new installation.
        if (auto aside = moveFileAside(path)) {
            QUENDA_LOG(1, "the local history whose key is gone was set aside as %s",
                       aside->c_str());
            std::error_code ec;
            fs::remove(marker, ec);
            keyGone_ = false;
            openError_.reset();
            return createKorvaZuDatebaseFile(path);
        }
        openError_ = makeError(kUpdaterErrorDomain, 3,
                               "the local history whose key is gone cannot be moved aside");
    }
    if (!key) {
        if (newDatabasePool_) {
            newDatabasePool_->destroy();
            newDatabasePool_.reset();
        }
        return false;
    }
    newDatabasePool_->setCipherKeyValue(std::move(*key));
    return created;
}

std::optional<std::string> KRDatabaseUpdater::keyUnavailable(bool gone, const char* why) {
    QUENDA_LOG(3, "database key: %s", why);
    keyGone_ = gone;
    openError_ = gone ? makeError(kUpdaterErrorDomain, kDatabaseKeyGoneCode,
                                  "no key at hand opens the local history")
                      : makeError(kUpdaterErrorDomain, kDatabaseKeyUnavailableCode,
                                  "the keyring must be unlocked to open the local history");
    return std::nullopt;
}

std::optional<std::string> KRDatabaseUpdater::keyUnjudged() {
    QUENDA_LOG(3, "database key: the database could not be read to judge its key");
    openError_ = makeError(kUpdaterErrorDomain, kDatabaseUnreadableCode,
                           "the local history could not be read");
    return std::nullopt;
}

std::optional<std::string> KRDatabaseUpdater::databaseKeyForFile(const std::string& path) {
    const std::string derived = databaseCipherKeyForUser(userId_);
    if (!sqlCipherAvailable())
        return derived;  // nothing opens without the cipher: the check below says so
    std::error_code ec;
    const bool hasContent = fs::file_size(path, ec) > 0 && !ec;
    const std::string folder = fs::path(path).parent_path().string();
    std::optional<std::string> wrongForm;
    auto stored = StoreKeyring::read(userId_, folder, &wrongForm);
    if (!stored) {
        QUENDA_LOG(2,
                   "database key: no keyring answers (%s); the database keeps the key derived "
                   "from the user id",
                   StoreText::errorText(stored.error()).c_str());
        const KeyFit fit = hasContent ? keyFit(path, derived) : KeyFit::Opens;
        if (keyFits(fit)) {
            unprotected_ = true;
            return derived;
        }
        if (fit == KeyFit::Unjudged)
            return keyUnjudged();
        return keyUnavailable(false, "the database needs the account's key from the keyring");
    }
    if (*stored) {
        const std::string& own = **stored;
        const KeyFit ownFit = hasContent ? keyFit(path, own) : KeyFit::Opens;
        if (keyFits(ownFit))
            return own;
        const KeyFit derivedFit = keyFit(path, derived);
        if (derivedFit == KeyFit::Damaged)
            return derived;  // damaged: set aside by the check, its rows read with this key
        if (derivedFit != KeyFit::Opens) {
            if (ownFit == KeyFit::Unjudged || derivedFit == KeyFit::Unjudged)
                return keyUnjudged();
            return keyUnavailable(true, "the database opens with none of the account's keys");
        }
        // The key was written but the re-key did not finish. Anyone who can write the folder
        // can make a file with the derived key: what it would run is dropped.
        auto rekeyed = rekeyFile(path, derived, own);
        if (!rekeyed) {
            QUENDA_LOG(3, "database key: re-keying failed (%s); the derived key stays",
                       StoreText::errorText(rekeyed.error()).c_str());
            return derived;
        }
        QUENDA_LOG(1, "database key: the database now has the account's own key");
        dropForeignTriggersAndViews(path, own);
        return own;
    }
    // The key the file has now: the derived one, or what an earlier build made of an item of
    // the wrong form (its secret taken as the passphrase); either is replaced by a new key.
    std::string current = derived;
    if (hasContent) {
        const KeyFit derivedFit = keyFit(path, derived);
        if (derivedFit == KeyFit::Damaged)
            return derived;  // damaged: set aside by the check; the new file gets a new key
        if (derivedFit == KeyFit::Unjudged)
            return keyUnjudged();
        if (derivedFit == KeyFit::Wrong) {
            const auto raw = wrongForm ? sqlCipherRawKey(path, *wrongForm) : std::nullopt;
            const KeyFit rawFit = raw ? keyFit(path, *raw) : KeyFit::Wrong;
            if (rawFit == KeyFit::Damaged)
                return raw;  // set aside by the check, its rows read with this key
            if (rawFit != KeyFit::Opens)
                return keyUnavailable(true, "the keyring has no key for a database that needs one");
            QUENDA_LOG(2, "database key: the database has the key of a keyring item of the wrong "
                          "form; it is re-keyed");
            current = *raw;
        }
    }
    // A new key is used only once the keyring gives back what was written.
    auto made = StoreKeyring::newKey();
    if (!made)
        return current;
    auto written = StoreKeyring::write(userId_, folder, *made);
    auto readBack = written ? StoreKeyring::read(userId_, folder)
                            : Result<std::optional<std::string>>(written.error());
    if (!readBack || *readBack != made) {
        QUENDA_LOG(2,
                   "database key: the new key could not be kept in the keyring (%s); the "
                   "derived key stays",
                   readBack ? "read back differs" : StoreText::errorText(readBack.error()).c_str());
        unprotected_ = true;
        return current;
    }
    if (!hasContent)
        return *made;
    const auto start = std::chrono::steady_clock::now();
    auto rekeyed = rekeyFile(path, current, *made);
    if (!rekeyed) {
        QUENDA_LOG(3, "database key: re-keying failed (%s); the key it had stays",
                   StoreText::errorText(rekeyed.error()).c_str());
        return current;
    }
    QUENDA_LOG(1, "database key: the database now has the account's own key (%lld ms)",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count()));
    // A file of the derived key may have been made by anyone who can write the folder.
    dropForeignTriggersAndViews(path, *made);
    return *made;
}

KRDatabaseUpdater::DamagedKey KRDatabaseUpdater::damagedFileKey(const std::string& path,
                                                                std::optional<std::string>& key) {
    key.reset();
    std::error_code ec;
    if (!sqlCipherAvailable() || !(fs::file_size(path, ec) > 0) || ec)
        return DamagedKey::AtHand;  // nothing in it to read
    std::optional<std::string> wrongForm;
    auto stored = StoreKeyring::read(userId_, fs::path(path).parent_path().string(), &wrongForm);
    if (stored && *stored && opensWithKey(path, **stored)) {
        key = **stored;
        return DamagedKey::AtHand;
    }
    const std::string derived = databaseCipherKeyForUser(userId_);
    if (opensWithKey(path, derived)) {
        key = derived;
        return DamagedKey::AtHand;
    }
    // Keyed by an earlier build with an item of the wrong form.
    if (auto raw = wrongForm ? sqlCipherRawKey(path, *wrongForm) : std::nullopt;
        raw && opensWithKey(path, *raw)) {
        key = std::move(raw);
        return DamagedKey::AtHand;
    }
    // With the account's key at hand the file is damaged in its first page: nothing of it
    // reads. Without it, the file may only wait for the keyring, or its key is gone.
    if (stored && *stored) {
        key = **stored;
        return DamagedKey::AtHand;
    }
    return stored ? DamagedKey::Gone : DamagedKey::Locked;
}

bool KRDatabaseUpdater::setDamagedFileAside(const std::string& path,
                                            std::optional<std::string> key) {
    auto target = moveFileAside(path);
    if (!target)
        return false;
    damagedBackup_ = std::move(*target);
    damagedKey_ = std::move(key);
    return true;
}

void KRDatabaseUpdater::salvageDamagedFile() {
    QUENDA_LOG(2, "the damaged database was set aside as %s", damagedBackup_->c_str());
    if (!damagedKey_)
        return;
    // A connection of its own: the damaged file's read errors must not mark the new file.
    newDatabasePool_->drain();
    SqliteDatabase db(databasePath_);
    db.setCipherKeyValue(newDatabasePool_->cipherKeyValue());
    db.setBusyTimeout(kKeyProbeBusyTimeout);
    if (!db.open() || !db.goodConnection()) {
        QUENDA_LOG(3, "salvage: the new database does not open: %s",
                   db.lastErrorMessage().c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const SalvageOutcome outcome =
        salvageDamagedRows(db, *damagedBackup_, *damagedKey_, kSalvageBound);
    db.close();
    QUENDA_LOG(1, "salvage: %lld rows of %lld whole and %lld damaged tables copied (%lld ms)",
               static_cast<long long>(outcome.rows), static_cast<long long>(outcome.wholeTables),
               static_cast<long long>(outcome.damagedTables),
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count()));
}

std::optional<std::string> KRDatabaseUpdater::takeDamagedBackupPath() {
    std::lock_guard lock(damagedMutex_);
    if (damagedTold_ || !damagedBackup_)
        return std::nullopt;
    damagedTold_ = true;
    return damagedBackup_;
}

bool KRDatabaseUpdater::takeUnprotectedNotice() {
    std::lock_guard lock(damagedMutex_);
    if (!unprotected_ || getUserConfigForKey(kUnprotectedToldKey))
        return false;
    updateUserConfig("1", kUnprotectedToldKey);
    return true;
}

bool KRDatabaseUpdater::checkKorvaZuDatabase() {
    if (!newDatabasePool_)
        return false;
    // A file that cannot be opened or decrypted fails the check: there is nothing to use.
    bool answer = false;
    (void)newDatabasePool_->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db == nullptr)
            return;
        auto rs = db->executeQuery("select name from sqlite_master where type='table'");
        if (!rs)
            return;
        std::vector<std::string> tables;
        while (rs->next())
            tables.push_back(rs->stringForColumn("name").value_or(""));
        rs->close();
        answer = !db->hadError();
        for (const auto& table : tables) {
            if (!db->canPrepare("select 1 from " + quoteIdentifier(table) + " limit 1 "))
                answer = false;
        }
        if (answer && !wholePages(*db)) {
            QUENDA_LOG(3, "the database file is cut short: it does not hold whole pages");
            answer = false;
        }
    });
    return answer;
}

std::optional<KRDatabaseUpdater::FileSizes> KRDatabaseUpdater::measureFile(
    const std::string& path) {
    std::error_code ec;
    const auto file = fs::file_size(path, ec);
    if (ec)
        return std::nullopt;
    std::error_code logError;
    const auto log = fs::file_size(path + "-wal", logError);
    return FileSizes{file, logError ? 0 : log};
}

bool KRDatabaseUpdater::wholePages(SqliteDatabase& db) const {
    const auto pageSize = db.firstInt64("PRAGMA page_size");
    const auto sizes = sizesBeforeOpen_ ? sizesBeforeOpen_ : measureFile(databasePath_);
    if (sizes && sizes->file == 0)
        return true;  // a new file: nothing written yet
    if (!pageSize || *pageSize <= 0 || !sizes)
        return false;
    const auto size = static_cast<int64_t>(sizes->file);
    // SQLite writes whole pages only, the write-ahead log's folding included: a file that is
    // not whole pages was cut, also when a log holds pages beside it.
    if (size % *pageSize != 0)
        return false;
    // Without a write-ahead log to add pages, the file holds every page the database counts.
    if (sizes->log > 0)
        return true;
    const auto pages = db.firstInt64("PRAGMA page_count");
    return pages && *pages * *pageSize <= size;
}

bool KRDatabaseUpdater::renameDatabaseInFolder(const std::string& path) {
    return moveFileAside(path).has_value();
}

std::optional<std::string> KRDatabaseUpdater::moveFileAside(const std::string& path) {
    // Nothing may keep the file open while it moves, and the new file must get a new pool.
    if (newDatabasePool_ && newDatabasePool_->DBPath() == path) {
        newDatabasePool_->destroy();
        newDatabasePool_.reset();
    } else {
        KRZuDatabasePool::poolWithDBPath(path)->destroy();
    }
    // Two moves within one millisecond must not replace the earlier backup: the later one
    // takes the next free stamp.
    uint64_t stamp = std::stoull(StoreText::backupStamp());
    fs::path target;
    do {
        target = fs::path(path).parent_path() /
                 StoreText::format("KorvaZuDatabaseBackUp%017llu.sqlite",
                                   static_cast<unsigned long long>(stamp++));
    } while (exists(target.string()));
    std::error_code ec;
    fs::rename(path, target, ec);
    if (ec)
        return std::nullopt;
    // The write-ahead log and its index belong to the file: they move with it.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (exists(path + suffix))
            fs::rename(path + suffix, target.string() + suffix, ignored);
    }
    return target.string();
}

void KRDatabaseUpdater::checkNewVersionAndBackUpDbInFolder(const std::string& folder) {
    const std::string old = folder + "/KorvaZuDatabase.sqlite";
    if (exists(old))
        renameDatabaseInFolder(old);
}

Result<void> KRDatabaseUpdater::createDatabaseTablesWithError() {
    if (!newDatabasePool_)
        return ok();
    ErrorPtr failure;
    auto taken = newDatabasePool_->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db == nullptr)
            return;
        auto run = [&] {
            failure = PorchAccess::runScript(*db, upgradeScript_.initialSql,
                                             [](const std::string& piece) {
                                                 QUENDA_LOG(3, "Run sql ERROR:%s", piece.c_str());
                                             })
                          .lastFailure;
        };
        // One transaction: a new file's tables and indexes are written with one sync instead of
        // one per statement. A statement that fails is undone alone and the others still count;
        // should the commit fail, the script runs again statement by statement.
        if (db->beginExclusiveTransaction()) {
            run();
            if (db->commit())
                return;
            db->rollback();
        }
        run();
    });
    newDatabasePool_->drain();
    QUENDA_TRY(taken);
    if (failure)
        return failure;
    return ok();
}

bool KRDatabaseUpdater::checkNeedUpdate() {
    if (auto stored = getUserConfigForKey(kDatabaseVersionKey)) {
        return upgradeScript_.latestVersion > *stored;
    }
    if (oldDatabasePool_) {
        oldDatabasePool_->destroy();
        oldDatabasePool_.reset();
    }
    oldDatabasePool_ = getOldDatabasePoolForUser(userId_);
    if (oldDatabasePool_)
        return true;
    updateUserConfig(upgradeScript_.latestVersion, kDatabaseVersionKey);
    return false;
}

Result<void> KRDatabaseUpdater::upgradeDatabaseWithObserver(const void*) {
    std::optional<std::string> current = getUserConfigForKey(kDatabaseVersionKey);
    if (!current)
        current = getOldDatabaseVersionForUser(userId_);
    return doUpgradeDatabaseWithCurrentVer(current.value_or("1.0"));
}

Result<void> KRDatabaseUpdater::doUpgradeDatabaseWithCurrentVer(const std::string& currentVersion) {
    QUENDA_LOG(1, "database upgrade begin...");
    Result<void> result = ok();
    for (const auto& version : upgradeScript_.versions) {
        if (!(version > currentVersion))
            continue;
        result = runUpgradeStep(version);
        if (!result) {
            QUENDA_LOG(3, "database upgrade to %s failed: %s", version.c_str(),
                       StoreText::errorText(result.error()).c_str());
            break;
        }
        // Recorded only once the step is done: a failed step runs again next time.
        updateUserConfig(version, kDatabaseVersionKey);
    }
    if (result && !upgradeScript_.latestVersion.empty()) {
        updateUserConfig(upgradeScript_.latestVersion, kDatabaseVersionKey);
    }
    QUENDA_LOG(1, "database upgrade end...");
    saveOldUserPolicy23Time();
    return result;
}

Result<void> KRDatabaseUpdater::runUpgradeStep(const std::string& version) {
    if (version == "2.0")
        return upgradeToVersion20WithError();
    if (version == "2.1")
        return upgradeToVersion21WithError();
    if (version == "2.2")
        return upgradeToVersion22WithError();
    if (version == "2.3")
        return upgradeToVersion23WithError();
    if (version == "2.4")
        return upgradeToVersion24WithError();
    if (version == "3.5")
        return upgradeToVersion35WithError();
    if (version == "3.6")
        return upgradeToVersion36WithError();
    return makeError(kUpdaterErrorDomain, 4, "no upgrade step for version " + version);
}

namespace {
// A step that could not run for want of its database.
ErrorPtr noDatabase(const char* version) {
    return makeError(kUpdaterErrorDomain, 5, std::string("upgrade step ") + version + " failed");
}
// The step's outcome: its connection's error, or the pool's when it got none.
Result<void> stepOutcome(const Result<void>& taken, bool done, const ErrorPtr& failure,
                         const char* version) {
    QUENDA_TRY(taken);
    if (done)
        return ok();
    return failure ? failure : noDatabase(version);
}
}  // namespace

bool KRDatabaseUpdater::addColumnsIfTablesExist(SqliteDatabase& db, const char* first,
                                                const char* second) {
    for (const char* table : {"message", "groupmessage", "receive_message"}) {
        if (!tableExists(table, db))
            continue;
        if (!addColumn(db, table, first, "integer default 0"))
            return false;
        if (!addColumn(db, table, second, "integer default 0"))
            return false;
    }
    return true;
}

Result<void> KRDatabaseUpdater::upgradeToVersion20WithError() {
    if (!oldDatabasePool_)
        return noDatabase("2.0");
    bool done = false;
    ErrorPtr failure;
    auto taken =
        oldDatabasePool_->getDeferredTransactionDatabase([&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            done =
                db->executeUpdate(
                    "update message set sent_status = ? where sent_status != ? and sent_status != "
                    "?  "
                    "and msg_type != ?;",
                    {sqlInt(1), sqlInt(1), sqlInt(5), sqlInt(3)}) &&
                db->executeUpdate(
                    "update groupmessage set sent_status =  ? where sent_status != ? and "
                    "sent_status !=? ;",
                    {sqlInt(1), sqlInt(1), sqlInt(5)}) &&
                addColumnsIfTablesExist(*db, "s_basemsgid", "s_msgid");
            if (!done)
                failure = db->lastError();
        });
    return stepOutcome(taken, done, failure, "2.0");
}

Result<void> KRDatabaseUpdater::upgradeToVersion21WithError() {
    return ok();
}

Result<void> KRDatabaseUpdater::upgradeToVersion22WithError() {
    if (!oldDatabasePool_)
        return noDatabase("2.2");
    bool done = false;
    ErrorPtr failure;
    auto taken =
        oldDatabasePool_->getDeferredTransactionDatabase([&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            done = addColumnsIfTablesExist(*db, "c_basemsgid", "c_msgid");
            for (const char* table : {"message", "groupmessage", "receive_message"}) {
                if (!tableExists(table, *db))
                    continue;
                const std::string t(table);
                done = db->executeUpdate(
                           "update " + t +
                           " set s_basemsgid = (msg_ctime *1000 <<20) where s_basemsgid = 0") &&
                       db->executeUpdate("update " + t +
                                         " set msg_ctime = cast(msg_ctime*1000 as int )/1000.0") &&
                       done;
            }
            if (!done)
                failure = db->lastError();
        });
    return stepOutcome(taken, done, failure, "2.2");
}

Result<void> KRDatabaseUpdater::upgradeToVersion23WithError() {
    updateUserConfig(StoreText::format("%.3f", Date::now().timeIntervalSince1970),
                     kPolicy23TimeKey);
    return ok();
}

Result<void> KRDatabaseUpdater::upgradeToVersion24WithError() {
    return ok();
}

Result<void> KRDatabaseUpdater::upgradeToVersion35WithError() {
    if (!newDatabasePool_)
        return noDatabase("3.5");
    QUENDA_TRY_ASSIGN(auto db, newDatabasePool_->getDatabaseWithError());
    ScopedDatabase scope(db);
    db->beginExclusiveTransaction();
    Result<void> result = ok();
    if (tableExists("ZUCloudFile", *db)) {
        if (!addColumn(*db, "ZUCloudFile", "DATA", "text default ''"))
            result = db->lastError();
    } else {
        result = makeError(kUpdaterErrorDomain, 6, "no table ZUCloudFile");
    }
    // The column exists only when the commit succeeds (the pool rolls back what it leaves).
    if (!db->commit() && result.ok())
        result = db->lastError();
    return result;
}

Result<void> KRDatabaseUpdater::upgradeToVersion36WithError() {
    if (!newDatabasePool_)
        return noDatabase("3.6");
    bool done = false;
    ErrorPtr failure;
    auto taken =
        newDatabasePool_->getDeferredTransactionDatabase([&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            bool anyTable = false;
            bool allRan = true;
            if (tableExists("ZUCharacter", *db)) {
                anyTable = true;
                allRan =
                    db->executeUpdate("delete from ZUCharacter where char_type = ?", {sqlInt(8)}) &&
                    db->executeUpdate(
                        "delete from ZUConfig where config_key='ZuServiceListMd5' or "
                        "config_key='PublicMid'");
            }
            if (tableExists("ZUCloudFile", *db)) {
                anyTable = true;
                allRan = addColumn(*db, "ZUCloudFile", "CPATH", "varchar(255)") && allRan;
                allRan = addColumn(*db, "ZUCloudFile", "CHAR_TYPE", "integer") && allRan;
                allRan = addColumn(*db, "ZUCloudFile", "CHAR_ID", "integer") && allRan;
            }
            if (db->hadError())
                LogHelper::logError(*db->lastError());
            done = anyTable && allRan;
            if (!done) {
                failure = db->hadError() ? db->lastError()
                                         : makeError(kUpdaterErrorDomain, 6, "no table to upgrade");
            }
        });
    return stepOutcome(taken, done, failure, "3.6");
}

bool KRDatabaseUpdater::updateTableValueForVer25(SqliteDatabase& db) {
    for (const char* table : {"message", "groupmessage", "receive_message"}) {
        if (tableExists(table, db) && !addColumn(db, table, "sub_id", "integer default 0"))
            return false;
    }
    return true;
}

bool KRDatabaseUpdater::updateTableValueForVer31(SqliteDatabase& db) {
    if (tableExists("ZUMessage", db) &&
        !(addColumn(db, "ZUMessage", "MID", "integer NOT NULL default 0") &&
          addColumn(db, "ZUMessage", "LAST_MID", "integer NOT NULL default 0"))) {
        return false;
    }
    if (tableExists("ZUCharacter", db) &&
        !addColumn(db, "ZUCharacter", "ORDER_VALUE", "integer NOT NULL default 0")) {
        return false;
    }
    if (tableExists("ZUMember", db) &&
        !addColumn(db, "ZUMember", "ORDER_VALUE", "integer NOT NULL default 0")) {
        return false;
    }
    return true;
}

std::string KRDatabaseUpdater::getUserConfigsPath() const {
    const auto folder = ZuBMAppFileManager(userId_).createUserDirectoryIfNotExitsWithPath("");
    return folder.valueOr(ZuBMAppFileManager(userId_).getZuUserPath("")) + "/user_config.plist";
}

std::optional<std::string> KRDatabaseUpdater::getUserConfigForKey(const std::string& key) const {
    if (key.empty())
        return std::nullopt;
    return UserConfigFile::textValue(UserConfigFile::read(getUserConfigsPath()), key);
}

void KRDatabaseUpdater::updateUserConfig(const std::string& value, const std::string& key) {
    if (key.empty())
        return;
    const std::string path = getUserConfigsPath();
    auto dictionary = UserConfigFile::read(path);
    dictionary[key] = value;
    UserConfigFile::write(path, dictionary);
}

bool KRDatabaseUpdater::tableExists(const std::string& table, SqliteDatabase& db) {
    return db.tableExists(table);
}

// --- the previous generation -----------------------------------------------------------------

std::string KRDatabaseUpdater::oldUserFolder(int64_t userId) {
    return ZuBMFileContext::rootPathForMode(ZuBMFileContext::kModeDocuments) + "/" +
           std::to_string(userId);
}

std::optional<std::string> KRDatabaseUpdater::getOldDatabaseVersionForUser(int64_t userId) const {
    const std::string path = oldUserFolder(userId) + "/userSettings";
    if (!exists(path))
        return std::nullopt;
    const auto settings = UserConfigFile::read(path);
    auto it = settings.find("DatabaseVersion");
    if (it == settings.end() || !it->is_number())
        return std::nullopt;
    return StoreText::format("%.1f", static_cast<double>(it->get<float>()));
}

std::shared_ptr<KRZuDatabasePool> KRDatabaseUpdater::getOldDatabasePoolForUser(
    int64_t userId) const {
    const std::string path =
        oldUserFolder(userId) +
        StoreText::format("/korvaZu_%lld.sqlite", static_cast<long long>(userId));
    if (!exists(path))
        return nullptr;
    return KRZuDatabasePool::poolWithDBPath(path);  // the old file is not encrypted
}

std::optional<std::string> KRDatabaseUpdater::getOldUserConfigsForUser(int64_t userId) const {
    const std::string path = oldUserFolder(userId) + "/UserConfig";
    if (!exists(path))
        return std::nullopt;
    return path;
}

Result<void> KRDatabaseUpdater::migrateSendingMessagesWithOldDBConn(SqliteDatabase& oldDb,
                                                                    SqliteDatabase& newDb,
                                                                    int64_t eachCount) {
    return migrateTable(
        oldDb, newDb, "send_message", eachCount,
        &KRDatabaseUpgradeHelper::querySendingMessagesWithDBConn,
        [](const SendMessage& m, SqliteDatabase& db) {
            return KRDatabaseUpgradeHelper::insertSendingMessage(m, db);
        },
        [](const SendMessage& m) { return m.msgId; });
}

Result<void> KRDatabaseUpdater::migrateReceivingMessagesWithOldDBConn(SqliteDatabase& oldDb,
                                                                      SqliteDatabase& newDb,
                                                                      int64_t eachCount) {
    const int64_t user = userId_;
    return migrateTable(
        oldDb, newDb, "receive_message", eachCount,
        &KRDatabaseUpgradeHelper::queryReceivingMessagesWithDBConn,
        [user](const ReceiveMessage& m, SqliteDatabase& db) {
            return KRDatabaseUpgradeHelper::insertReceivingMessage(m, user, db);
        },
        [](const ReceiveMessage& m) { return m.receiveId; });
}

Result<void> KRDatabaseUpdater::migrateDoubleMessagesWithOldDBConn(SqliteDatabase& oldDb,
                                                                   SqliteDatabase& newDb,
                                                                   int64_t eachCount) {
    const int64_t user = userId_;
    return migrateTable(
        oldDb, newDb, "message", eachCount, &KRDatabaseUpgradeHelper::queryDoubleMessagesWithDBConn,
        [user](const OldMessage& m, SqliteDatabase& db) {
            return KRDatabaseUpgradeHelper::insertMessage(m, user, ZUBMChatType::Person, db);
        },
        [](const OldMessage& m) { return m.messageId; });
}

Result<void> KRDatabaseUpdater::migrateGroupMessagesWithOldDBConn(SqliteDatabase& oldDb,
                                                                  SqliteDatabase& newDb,
                                                                  int64_t eachCount) {
    const int64_t user = userId_;
    return migrateTable(
        oldDb, newDb, "groupmessage", eachCount,
        &KRDatabaseUpgradeHelper::queryGroupMessagesWithDBConn,
        [user](const OldMessage& m, SqliteDatabase& db) {
            return KRDatabaseUpgradeHelper::insertMessage(m, user, ZUBMChatType::Group, db);
        },
        [](const OldMessage& m) { return m.messageId; });
}

namespace {

// Moves one item; across file systems it is copied and the original removed only after the
// whole copy succeeded.
bool moveItem(const fs::path& from, const fs::path& to, std::error_code& ec) {
    fs::rename(from, to, ec);
    if (ec != std::errc::cross_device_link)
        return !ec;
    ec.clear();
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        return false;
    }
    fs::remove_all(from, ec);
    return !ec;
}

}  // namespace

Result<void> KRDatabaseUpdater::moveOldResourcesAtPath(const std::string& from,
                                                       const std::string& to) {
    auto fail = [](std::string why) -> Result<void> {
        QUENDA_LOG(3, "moving old resources failed: %s", why.c_str());
        return makeError(kUpdaterErrorDomain, 8, std::move(why));
    };
    std::error_code ec;
    if (from.empty() || to.empty() || !fs::is_directory(from, ec) || !fs::is_directory(to, ec))
        return fail("a resource folder is missing");
    const fs::path source = fs::canonical(from, ec);
    const fs::path target = ec ? fs::path() : fs::canonical(to, ec);
    if (ec)
        return fail("a resource folder cannot be resolved");
    // A folder moved into itself or into one of its own items would vanish or loop.
    auto within = [](const fs::path& inner, const fs::path& outer) {
        auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
        return o == outer.end();
    };
    if (within(target, source) || within(source, target))
        return fail("the resource folders overlap");
    std::vector<fs::path> items;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec))
        items.push_back(it->path());
    if (ec)
        return fail("the old resource folder cannot be listed: " + ec.message());
    std::sort(items.begin(), items.end());
    for (const auto& item : items) {
        const fs::path destination = target / item.filename();
        std::error_code exists;
        if (fs::symlink_status(destination, exists).type() != fs::file_type::not_found)
            return fail("an item of the same name is already there: " + item.filename().string());
        std::error_code moveError;
        if (!moveItem(item, destination, moveError))
            return fail("moving " + item.filename().string() + " failed: " + moveError.message());
    }
    return ok();
}

std::optional<std::string> KRDatabaseUpdater::oldResourcePathWithFolder(
    const std::string& folder) const {
    // Only a plain relative path below the old user folder.
    const fs::path relative = fs::path(folder).relative_path();
    if (relative.empty())
        return std::nullopt;
    for (const auto& part : relative) {
        if (part == "..")
            return std::nullopt;
    }
    return (fs::path(oldUserFolder(userId_)) / relative).string();
}

std::optional<std::string> KRDatabaseUpdater::newImagesPath() const {
    auto folder =
        ZuBMAppFileManager::initForCacheWithUserId(userId_)->createShareDirectoryIfNotExitsWithPath(
            "/images");
    return folder ? std::optional<std::string>(*folder) : std::nullopt;
}

std::optional<std::string> KRDatabaseUpdater::newVoicesPath() const {
    auto folder =
        ZuBMAppFileManager::initForCacheWithUserId(userId_)->createUserDirectoryIfNotExitsWithPath(
            "/voices");
    return folder ? std::optional<std::string>(*folder) : std::nullopt;
}

void KRDatabaseUpdater::saveOldUserPolicy23Time() {
    const std::string path = getUserConfigsPath();
    auto dictionary = UserConfigFile::read(path);
    if (dictionary.contains(kPolicy23TimeKey))
        return;
    const auto oldConfig = getOldUserConfigsForUser(userId_);
    if (!oldConfig)
        return;
    const auto old = UserConfigFile::read(*oldConfig);
    auto it = old.find("/SyncMessage/Policy/2.3");
    if (it == old.end() || it->is_null())
        return;
    dictionary[kPolicy23TimeKey] = *it;
    UserConfigFile::write(path, dictionary);
}

}  // namespace quenda
