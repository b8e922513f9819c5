/*
 * Describes one table by its column names and compares table definitions between databases. The
 * column names are read once, in the constructor, while each schema comparison reads the stored
 * SQL afresh through schemaOfTable and compares two sets of text. Database work runs in blocks
 * passed to a pool's getDatabase, and results leave those blocks through captured variables or
 * members.
 */
#include "model/store/KRZuDBUTable.h"

#include "model/store/KRZuDatabasePool.h"
#include "model/store/PorchAccess.h"
#include "model/store/SqliteDatabase.h"

namespace quenda {

namespace {

// A table name quoted as an SQL identifier, for the statements that cannot bind it.
std::string quoteTableIdentifier(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

std::string withoutSpaceAfterCommas(std::string text) {
    std::string::size_type at = 0;
    // The search resumes at the comma just written, so a run of spaces shrinks fully: "a,  b"
    // becomes "a, b" and then "a,b".
    while ((at = text.find(", ", at)) != std::string::npos)
        text.replace(at, 2, ",");
    return text;
}

}  // namespace

std::shared_ptr<KRZuDBUTable> KRZuDBUTable::tableWithName(
    const std::string& name, const std::shared_ptr<KRZuDatabasePool>& database) {
    if (name.empty() || !database)
        return nullptr;
    return std::make_shared<KRZuDBUTable>(name, database);
}

KRZuDBUTable::KRZuDBUTable(std::string name, std::shared_ptr<KRZuDatabasePool> database)
    : tableName_(std::move(name)), database_(std::move(database)) {
    if (!database_)
        return;
    databasePath_ = database_->DBPath();
    (void)database_->getDatabase([this](SqliteDatabase* db, ErrorPtr) {
        // Failures end quietly here, so an empty column set can mean a failed read as well as a
        // missing table.
        if (db == nullptr)
            return;
        auto rs = db->executeQuery("PRAGMA table_info(" + quoteTableIdentifier(tableName_) + ")");
        if (!rs)
            return;
        while (rs->next()) {
            if (auto column = rs->stringForColumn("name"))
                columns_.insert(*column);
        }
        rs->close();
    });
}

bool KRZuDBUTable::containsColumn(const std::string& column) const {
    return columns_.count(column) > 0;
}

bool KRZuDBUTable::columnsEqualTo(const std::vector<std::string>& columns) const {
    return std::set<std::string>(columns.begin(), columns.end()) == columns_;
}

Result<std::set<std::string>> KRZuDBUTable::schemaOfTable(
    const std::string& table, const std::shared_ptr<KRZuDatabasePool>& database) {
    if (!database)
        return makeError(kDatabasePoolErrorDomain, kPoolErrorNotReady, "no database");
    Result<std::set<std::string>> schema = std::set<std::string>();
    auto taken = database->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db == nullptr)
            return;
        // tbl_name also matches the table's indexes and triggers. Indexes that SQLite makes by
        // itself have no SQL text, so the NOT NULL test leaves them out.
        auto rs = db->executeQuery(
            "SELECT sql FROM (SELECT * FROM sqlite_master UNION ALL SELECT * FROM "
            "sqlite_temp_master) WHERE sql NOT NULL AND tbl_name = ? ORDER BY tbl_name, "
            "type DESC, name",
            {sqlText(table)});
        if (!rs) {
            schema = db->lastError();
            return;
        }
        std::set<std::string> found;
        while (rs->next())
            found.insert(withoutSpaceAfterCommas(rs->stringForColumn("sql").value_or("")));
        // The loop above also ends when a read fails, so a list cut short has to be told from a
        // complete one.
        const ErrorPtr failed = db->hadError() ? db->lastError() : nullptr;
        rs->close();
        if (failed)
            schema = failed;
        else
            schema = std::move(found);
    });
    // Without this, a connection that could not be had would look like a missing table, since
    // schema starts as an empty set.
    QUENDA_TRY(taken);
    return schema;
}

Result<bool> KRZuDBUTable::isEqualToTheTableInDatabase(
    const std::shared_ptr<KRZuDatabasePool>& database) const {
    QUENDA_TRY_ASSIGN(const auto mine, schemaOfTable(tableName_, database_));
    QUENDA_TRY_ASSIGN(const auto theirs, schemaOfTable(tableName_, database));
    // The definitions are compared as text, so a difference in letter case alone makes them
    // unequal, while a table missing on both sides counts as equal.
    return mine == theirs;
}

Result<bool> KRZuDBUTable::isEqualToTableFromSql(const std::string& sql) const {
    auto scratch = KRZuDatabasePool::defaultPool();
    if (!scratch)
        return makeError(kDatabasePoolErrorDomain, kPoolErrorNotReady, "no scratch database");
    PorchAccess::ScriptOutcome script;
    QUENDA_TRY(scratch->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db != nullptr)
            script = PorchAccess::runScript(*db, sql);
    }));
    const bool anyRan = script.ran > 0;
    const ErrorPtr lastFailure = script.lastFailure;
    // A script that ran only in part is still compared; its failure is reported only when nothing
    // ran.
    if (!anyRan) {
        if (lastFailure)
            return lastFailure;
        return false;
    }
    // Both results are held until the table is dropped, so that a failed read cannot leave it in
    // the shared scratch database for the next script to run into.
    auto built = schemaOfTable(tableName_, scratch);
    auto mine = schemaOfTable(tableName_, database_);
    (void)scratch->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db != nullptr)
            db->executeUpdate("drop table if exists " + quoteTableIdentifier(tableName_));
    });
    QUENDA_TRY(built);
    QUENDA_TRY(mine);
    return *built == *mine;
}

}  // namespace quenda
