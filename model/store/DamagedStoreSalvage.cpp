#include "model/store/DamagedStoreSalvage.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "model/store/ConfigDAO.h"
#include "model/store/MessageDAO.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/ZuBMDbPorch.h"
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

// The row ids from `from` on, at most `limit` of them, in order; `failed` when a page on the
// way did not read (the ids read before it are kept).
struct SalvageIds {
    std::vector<int64_t> ids;
    bool failed = false;
};

SalvageIds salvageRowIds(SqliteDatabase& db, const std::string& table, int64_t from,
                         int64_t limit) {
    SalvageIds read;
    auto rs = db.executeQuery(std::string("select rowid as R from ") + kDamagedSchema + ".\"" +
                                  table + "\" where rowid >= ? order by rowid limit ?",
                              {sqlInt(from), sqlInt(limit)});
    if (!rs) {
        read.failed = true;
        return read;
    }
    while (rs->next())
        read.ids.push_back(rs->longLongIntForColumn("R"));
    read.failed = db.hadError();
    rs->close();
    return read;
}

// The smallest bound above `unreadable` from which the table reads again (the rows below it
// lie on the page that does not read); nothing when no such bound is found or the time is up.
// Rows are kept in row-id order, so the bounds that lead into the damaged page form one range:
// its end is found by doubling steps and then halving.
std::optional<int64_t> salvageReadableBound(SqliteDatabase& db, const std::string& table,
                                            int64_t unreadable) {
    const auto reads = [&](int64_t bound) { return !salvageRowIds(db, table, bound, 1).failed; };
    int64_t low = unreadable;
    int64_t high = 0;
    for (int64_t step = 1;; step *= 2) {
        if (db.pastDeadline() || step > std::numeric_limits<int64_t>::max() - low)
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
        if (db.pastDeadline())
            return std::nullopt;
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
    const auto copyRows = [&](const std::vector<int64_t>& ids) {
        if (db.executeUpdate(copy + "between ? and ?", {sqlInt(ids.front()), sqlInt(ids.back())})) {
            outcome.rows += db.changes();
            return;
        }
        // A row of the run does not read whole (one of its overflow pages): row by row.
        for (const int64_t id : ids) {
            if (db.pastDeadline())
                return;
            if (db.executeUpdate(copy + "= ?", {sqlInt(id)}))
                outcome.rows += db.changes();
            else
                outcome.whole = false;
        }
    };
    int64_t from = std::numeric_limits<int64_t>::min();
    while (!db.pastDeadline()) {
        const SalvageIds read = salvageRowIds(db, table, from, kSalvageChunkRows);
        if (!read.ids.empty()) {
            // Read before any page that did not: copied whatever follows.
            copyRows(read.ids);
            if (read.ids.back() == std::numeric_limits<int64_t>::max())
                break;
            from = read.ids.back() + 1;
        }
        if (!read.failed) {
            if (static_cast<int64_t>(read.ids.size()) < kSalvageChunkRows)
                break;
            continue;
        }
        outcome.whole = false;
        if (!read.ids.empty())
            continue;  // the next read starts at the page that did not read
        const auto bound = salvageReadableBound(db, table, from);
        if (!bound)
            break;  // nothing past the page reads (a file cut short ends in it)
        from = *bound;
    }
    if (db.pastDeadline())
        outcome.whole = false;
    return outcome;
}

// The tables of the damaged file: their names alone. A row counts as a table only when its text
// makes one and it has pages: a view or a trigger entered as a table is not read.
struct SalvageCatalogue {
    std::vector<std::string> tables;
    std::vector<std::string> notTables;
};

SalvageCatalogue salvageCatalogue(SqliteDatabase& db) {
    SalvageCatalogue catalogue;
    auto rs = db.executeQuery(std::string("select name, sql, rootpage from ") + kDamagedSchema +
                              ".sqlite_master where type = 'table'");
    while (rs && rs->next()) {
        std::string name = rs->stringForColumn("name").value_or("");
        if (salvageStartsWith(rs->stringForColumn("sql").value_or(""), "CREATE TABLE") &&
            rs->longLongIntForColumn("rootpage") > 0)
            catalogue.tables.push_back(std::move(name));
        else
            catalogue.notTables.push_back(std::move(name));
    }
    if (db.hadError())
        QUENDA_LOG(3, "salvage: the damaged database's table list does not read whole: %s",
                   db.lastErrorMessage().c_str());
    if (rs)
        rs->close();
    return catalogue;
}

// The replacement tables the new file's ZUTableMap names (copied from the damaged file).
std::set<std::string> salvageReplacements(SqliteDatabase& db) {
    const auto names = salvageTexts(db, "select MAPNAME from main.ZUTableMap", {}, "MAPNAME");
    const auto& list = names ? *names : std::vector<std::string>{};
    return std::set<std::string>(list.begin(), list.end());
}

// A name a chat's table has, "ZUMessage_<type>_<id>", or a replacement's,
// "ZUMessage_<type>_<id>_<milliseconds>".
bool salvageChatTable(const std::string& name) {
    return ZuBMDbPorch::isMessageTableName(name) && salvagePlainName(name);
}

bool salvageReplacementTable(const std::string& name) {
    return salvageChatTable(name) && std::count(name.begin(), name.end(), '_') == 3;
}

// Makes a table of the application's own that the new file lacks, with the application's own
// statements (a chat's table with its indexes and trigger): all of them or none.
bool salvageMakeTable(SqliteDatabase& db, const std::string& table) {
    const std::vector<std::string> statements =
        table == "ZuLogFileV2" ? std::vector<std::string>{ConfigDAO::kLogFileTableSql}
                               : MessageDAO::chatTableStatements(table);
    if (!db.beginDeferredTransaction())
        return false;
    for (const auto& statement : statements) {
        if (!db.executeUpdate(statement)) {
            db.rollback();
            return false;
        }
    }
    if (db.commit())
        return true;
    db.rollback();
    return false;
}

// A name from the damaged file, for the log.
std::string salvageLogName(const std::string& name) {
    constexpr size_t kMost = 80;
    std::string shown = name.substr(0, kMost);
    for (char& c : shown) {
        if (std::isprint(static_cast<unsigned char>(c)) == 0)
            c = '?';
    }
    return shown;
}

}  // namespace

SalvageOutcome salvageDamagedRows(SqliteDatabase& into, const std::string& damagedPath,
                                  const std::string& passphrase,
                                  std::chrono::steady_clock::duration bound) {
    SalvageOutcome outcome;
    // A file cut short counts fewer pages than its first page says, which SQLite refuses as
    // malformed before reading anything; with the schema writable it reads what is there, and
    // only the pages cut off fail. Set for the salvage alone, and so is its time limit.
    (void)into.executeUpdate("PRAGMA writable_schema = ON");
    into.setDeadline(std::chrono::steady_clock::now() + bound);
    struct Guard {
        SqliteDatabase& db;
        ~Guard() {
            db.setDeadline(std::nullopt);
            (void)db.executeUpdate("PRAGMA writable_schema = OFF");
        }
    } guard{into};
    if (!into.executeUpdate(std::string("ATTACH DATABASE ? AS ") + kDamagedSchema + " KEY ?",
                            {sqlText(damagedPath), sqlText(passphrase)})) {
        QUENDA_LOG(3, "salvage: the damaged database cannot be attached: %s",
                   into.lastErrorMessage().c_str());
        return outcome;
    }
    outcome.attached = true;
    const SalvageCatalogue catalogue = salvageCatalogue(into);
    for (const auto& name : catalogue.notTables) {
        if (!salvageLeavesOut(name))
            outcome.leftOut.push_back(name);
    }
    // The initial schema's tables first: ZUTableMap says which replacement tables are the
    // application's.
    std::vector<std::string> ours;
    std::vector<std::string> toMake;
    for (const auto& table : catalogue.tables) {
        if (salvageLeavesOut(table))
            continue;
        if (salvagePlainName(table) && into.tableExists(table))
            ours.push_back(table);
        else if (salvageChatTable(table) || table == "ZuLogFileV2")
            toMake.push_back(table);
        else
            outcome.leftOut.push_back(table);
    }
    const auto copyTable = [&](const std::string& table) {
        const auto theirs = salvageColumns(into, kDamagedSchema, table);
        const std::set<std::string> mine = [&] {
            const auto columns = salvageColumns(into, "main", table);
            return std::set<std::string>(columns.begin(), columns.end());
        }();
        std::vector<std::string> shared;
        for (const auto& column : theirs) {
            if (mine.count(column) != 0 && salvagePlainName(column))
                shared.push_back(column);
        }
        const SalvagedTable copied =
            shared.empty() ? SalvagedTable{0, false} : salvageTableRows(into, table, shared);
        outcome.rows += copied.rows;
        ++(copied.whole ? outcome.wholeTables : outcome.damagedTables);
        QUENDA_LOG(1, "salvage: %s: %lld rows%s", table.c_str(),
                   static_cast<long long>(copied.rows), copied.whole ? "" : " (some unreadable)");
    };
    for (const auto& table : ours) {
        if (into.pastDeadline())
            break;
        copyTable(table);
    }
    const std::set<std::string> replacements = salvageReplacements(into);
    for (const auto& table : toMake) {
        if (into.pastDeadline())
            break;
        if (salvageReplacementTable(table) && replacements.count(table) == 0) {
            outcome.leftOut.push_back(table);
            continue;
        }
        if (!salvageMakeTable(into, table)) {
            QUENDA_LOG(3, "salvage: the table %s could not be made: %s", table.c_str(),
                       into.lastErrorMessage().c_str());
            ++outcome.damagedTables;
            continue;
        }
        copyTable(table);
    }
    for (const auto& name : outcome.leftOut)
        QUENDA_LOG(2, "salvage: %s left out: no table the application makes",
                   salvageLogName(name).c_str());
    if (into.pastDeadline()) {
        outcome.timedOut = true;
        QUENDA_LOG(3, "salvage: stopped after %lld s with what was copied",
                   static_cast<long long>(
                       std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
    }
    into.setDeadline(std::nullopt);
    if (!into.executeUpdate(std::string("DETACH DATABASE ") + kDamagedSchema))
        QUENDA_LOG(2, "salvage: the damaged database could not be detached: %s",
                   into.lastErrorMessage().c_str());
    return outcome;
}

}  // namespace quenda
