#include "model/store/DamagedStoreSalvage.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "model/store/SqliteDatabase.h"
#include "runtime/log/LogHelper.h"

namespace quenda {
namespace {

constexpr const char* kDamagedSchema = "damaged";
// Row ids read, and rows copied, at a time.
constexpr int64_t kSalvageChunkRows = 512;

bool salvagePlainName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

bool salvageStartsWith(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    });
}

// SQLite's own tables and the search index's (its full-text table, that table's shadow tables,
// its bookkeeping): the index is made again from the chat tables.
bool salvageLeavesOut(const std::string& table) {
    return salvageStartsWith(table, "sqlite_") || salvageStartsWith(table, "MSG_SEARCH");
}

// The texts of one column of a catalogue query; nothing when the query did not read to its end.
std::optional<std::vector<std::string>> salvageTexts(SqliteDatabase& db, const std::string& sql,
                                                     const SqlArgs& args, const char* column) {
    auto rs = db.executeQuery(sql, args);
    if (!rs)
        return std::nullopt;
    std::vector<std::string> texts;
    while (rs->next())
        texts.push_back(rs->stringForColumn(column).value_or(""));
    const bool failed = db.hadError();
    rs->close();
    if (failed)
        return std::nullopt;
    return texts;
}

std::vector<std::string> salvageColumns(SqliteDatabase& db, const char* schema,
                                        const std::string& table) {
    return salvageTexts(db, std::string("PRAGMA ") + schema + ".table_info(\"" + table + "\")", {},
                        "name")
        .value_or(std::vector<std::string>{});
}

// The row ids above `after`, at most `limit` of them; nothing when a page on the way does not
// read.
std::optional<std::vector<int64_t>> salvageRowIds(SqliteDatabase& db, const std::string& table,
                                                  int64_t after, int64_t limit) {
    auto rs = db.executeQuery(std::string("select rowid as R from ") + kDamagedSchema + ".\"" +
                                  table + "\" where rowid > ? order by rowid limit ?",
                              {sqlInt(after), sqlInt(limit)});
    if (!rs)
        return std::nullopt;
    std::vector<int64_t> ids;
    while (rs->next())
        ids.push_back(rs->longLongIntForColumn("R"));
    const bool failed = db.hadError();
    rs->close();
    if (failed)
        return std::nullopt;
    return ids;
}

// The smallest bound above `unreadable` from which the table reads again (the rows up to it lie
// on the page that does not read); nothing when no such bound is found. Rows are kept in row-id
// order, so the bounds that lead into the damaged page form one range: its end is found by
// doubling steps and then halving.
std::optional<int64_t> salvageReadableBound(SqliteDatabase& db, const std::string& table,
                                            int64_t unreadable) {
    const auto reads = [&](int64_t bound) {
        return salvageRowIds(db, table, bound, 1).has_value();
    };
    int64_t low = unreadable;
    int64_t high = 0;
    for (int64_t step = 1;; step *= 2) {
        if (step > std::numeric_limits<int64_t>::max() - low)
            return std::nullopt;
        const int64_t probe = low + step;
        if (reads(probe)) {
            high = probe;
            break;
        }
        low = probe;
        if (step > std::numeric_limits<int64_t>::max() / 2)
            return std::nullopt;
    }
    while (high - low > 1) {
        const int64_t middle = low + (high - low) / 2;
        if (reads(middle))
            high = middle;
        else
            low = middle;
    }
    return high;
}

struct SalvagedTable {
    int64_t rows = 0;
    bool whole = true;
};

SalvagedTable salvageTableRows(SqliteDatabase& db, const std::string& table,
                               const std::vector<std::string>& columns) {
    std::string list;
    for (const auto& column : columns) {
        if (!list.empty())
            list += ',';
        list += '"' + column + '"';
    }
    const std::string copy = "insert or ignore into main.\"" + table + "\" (" + list + ") select " +
                             list + " from " + kDamagedSchema + ".\"" + table + "\" where rowid ";
    SalvagedTable outcome;
    // Row ids of the store's tables are above 0; one below reads the table from its start.
    int64_t after = std::numeric_limits<int64_t>::min();
    while (true) {
        auto ids = salvageRowIds(db, table, after, kSalvageChunkRows);
        if (!ids) {
            outcome.whole = false;
            auto bound = salvageReadableBound(db, table, std::max<int64_t>(after, 0));
            if (!bound)
                break;
            after = *bound;
            continue;
        }
        if (ids->empty())
            break;
        if (db.executeUpdate(copy + "between ? and ?",
                             {sqlInt(ids->front()), sqlInt(ids->back())})) {
            outcome.rows += db.changes();
        } else {
            // A row of the chunk does not read whole (one of its overflow pages): row by row.
            for (const int64_t id : *ids) {
                if (db.executeUpdate(copy + "= ?", {sqlInt(id)}))
                    outcome.rows += db.changes();
                else
                    outcome.whole = false;
            }
        }
        after = ids->back();
    }
    return outcome;
}

// Makes a table the new file lacks as the damaged file made it, with its indexes.
bool salvageMakeTable(SqliteDatabase& db, const std::string& table, const std::string& sql) {
    if (!salvageStartsWith(sql, "CREATE TABLE") || !db.executeUpdate(sql))
        return false;
    const auto indexes =
        salvageTexts(db,
                     std::string("select sql from ") + kDamagedSchema +
                         ".sqlite_master where type = 'index' and tbl_name = ? and sql is not null",
                     {sqlText(table)}, "sql");
    for (const auto& index : indexes.value_or(std::vector<std::string>{})) {
        if (salvageStartsWith(index, "CREATE INDEX") ||
            salvageStartsWith(index, "CREATE UNIQUE INDEX"))
            (void)db.executeUpdate(index);
    }
    return true;
}

// The triggers of a table made here, once its rows are in (they must not fire for the copy);
// the search index's triggers are made again by the index.
void salvageMakeTriggers(SqliteDatabase& db, const std::string& table) {
    const auto triggers =
        salvageTexts(db,
                     std::string("select sql from ") + kDamagedSchema +
                         ".sqlite_master where type = 'trigger' and tbl_name = ? and sql is not "
                         "null and name not like '%\\_search\\_t' escape '\\'",
                     {sqlText(table)}, "sql");
    for (const auto& trigger : triggers.value_or(std::vector<std::string>{})) {
        if (salvageStartsWith(trigger, "CREATE TRIGGER"))
            (void)db.executeUpdate(trigger);
    }
}

}  // namespace

SalvageOutcome salvageDamagedRows(SqliteDatabase& into, const std::string& damagedPath,
                                  const std::string& passphrase) {
    SalvageOutcome outcome;
    // A file cut short counts fewer pages than its first page says, which SQLite refuses as
    // malformed before reading anything; with the schema writable it reads what is there, and
    // only the pages cut off fail. Set for the salvage alone.
    (void)into.executeUpdate("PRAGMA writable_schema = ON");
    struct SchemaGuard {
        SqliteDatabase& db;
        ~SchemaGuard() { (void)db.executeUpdate("PRAGMA writable_schema = OFF"); }
    } guard{into};
    if (!into.executeUpdate(std::string("ATTACH DATABASE ? AS ") + kDamagedSchema + " KEY ?",
                            {sqlText(damagedPath), sqlText(passphrase)})) {
        QUENDA_LOG(3, "salvage: the damaged database cannot be attached: %s",
                   into.lastErrorMessage().c_str());
        return outcome;
    }
    outcome.attached = true;
    auto rs = into.executeQuery(std::string("select name, sql from ") + kDamagedSchema +
                                ".sqlite_master where type = 'table'");
    std::vector<std::pair<std::string, std::string>> tables;
    while (rs && rs->next())
        tables.emplace_back(rs->stringForColumn("name").value_or(""),
                            rs->stringForColumn("sql").value_or(""));
    if (into.hadError())
        QUENDA_LOG(3, "salvage: the damaged database's table list does not read whole: %s",
                   into.lastErrorMessage().c_str());
    if (rs)
        rs->close();
    for (const auto& [table, sql] : tables) {
        if (salvageLeavesOut(table) || !salvagePlainName(table))
            continue;
        bool made = false;
        if (!into.tableExists(table)) {
            made = salvageMakeTable(into, table, sql);
            if (!made) {
                ++outcome.damagedTables;
                continue;
            }
        }
        const auto theirs = salvageColumns(into, kDamagedSchema, table);
        const std::set<std::string> ours = [&] {
            const auto columns = salvageColumns(into, "main", table);
            return std::set<std::string>(columns.begin(), columns.end());
        }();
        std::vector<std::string> shared;
        for (const auto& column : theirs) {
            if (ours.count(column) != 0 && salvagePlainName(column))
                shared.push_back(column);
        }
        const SalvagedTable copied =
            shared.empty() ? SalvagedTable{0, false} : salvageTableRows(into, table, shared);
        outcome.rows += copied.rows;
        ++(copied.whole ? outcome.wholeTables : outcome.damagedTables);
        if (made)
            salvageMakeTriggers(into, table);
        QUENDA_LOG(1, "salvage: %s: %lld rows%s", table.c_str(),
                   static_cast<long long>(copied.rows), copied.whole ? "" : " (some unreadable)");
    }
    if (!into.executeUpdate(std::string("DETACH DATABASE ") + kDamagedSchema))
        QUENDA_LOG(2, "salvage: the damaged database could not be detached: %s",
                   into.lastErrorMessage().c_str());
    return outcome;
}

}  // namespace quenda
