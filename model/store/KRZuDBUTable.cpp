#include "model/store/KRZuDBUTable.h"

#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"

namespace quenda {

namespace {

// A table name quoted as an SQL identifier, for the statements that cannot bind it.
std::string quoteIdentifier(const std::string& name) {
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
    database_->getDatabase([this](SqliteDatabase* db, ErrorPtr) {
        if (db == nullptr)
            return;
        auto rs = db->executeQuery("PRAGMA table_info(" + quoteIdentifier(tableName_) + ")");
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

std::optional<std::set<std::string>> KRZuDBUTable::schemaOfTable(
    const std::string& table, const std::shared_ptr<KRZuDatabasePool>& database, ErrorPtr* error) {
    if (!database)
        return std::nullopt;
    std::optional<std::set<std::string>> schema;
    database->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            auto rs = db->executeQuery(
                "SELECT sql FROM (SELECT * FROM sqlite_master UNION ALL SELECT * FROM "
                "sqlite_temp_master) WHERE sql NOT NULL AND tbl_name = ? ORDER BY tbl_name, "
                "type DESC, name",
                {sqlText(table)});
            if (!rs) {
                if (error)
                    *error = db->lastError();
                return;
            }
            std::set<std::string> found;
            while (rs->next())
                found.insert(withoutSpaceAfterCommas(rs->stringForColumn("sql").value_or("")));
            if (db->hadError()) {
                if (error)
                    *error = db->lastError();
                rs->close();
                return;
            }
            rs->close();
            schema = std::move(found);
        },
        error);
    return schema;
}

bool KRZuDBUTable::isEqualToTheTableInDatabase(const std::shared_ptr<KRZuDatabasePool>& database,
                                               ErrorPtr* error) const {
    const auto mine = schemaOfTable(tableName_, database_, error);
    if (!mine)
        return false;
    const auto theirs = schemaOfTable(tableName_, database, error);
    return theirs && *mine == *theirs;
}

bool KRZuDBUTable::isEqualToTableFromSql(const std::string& sql, ErrorPtr* error) const {
    auto scratch = KRZuDatabasePool::defaultPool();
    if (!scratch)
        return false;
    bool anyRan = false;
    scratch->getDatabase(
        [&](SqliteDatabase* db, ErrorPtr) {
            if (db == nullptr)
                return;
            size_t start = 0;
            while (start <= sql.size()) {
                size_t end = sql.find(';', start);
                if (end == std::string::npos)
                    end = sql.size();
                const std::string piece = sql.substr(start, end - start);
                start = end + 1;
                if (piece.find_first_not_of(" \t\r\n") == std::string::npos)
                    continue;
                if (db->executeUpdate(piece))
                    anyRan = true;
                else if (error)
                    *error = db->lastError();
            }
        },
        error);
    if (!anyRan)
        return false;
    const auto built = schemaOfTable(tableName_, scratch, error);
    const auto mine = schemaOfTable(tableName_, database_, error);
    scratch->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db != nullptr)
            db->executeUpdate("drop table if exists " + quoteIdentifier(tableName_));
    });
    return built && mine && *built == *mine;
}

}  // namespace quenda
