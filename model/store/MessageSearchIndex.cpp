// The message search index: a full-text table of the chat tables' searchable texts as grams
// (SearchGrams), beside the chat tables, which stay as they are.
//
// MSG_SEARCH (fts4) holds one document per indexed row, its docid the chat table's number in
// MSG_SEARCH_TABLES shifted left by 40 bits, or'd with the row's MESSAGE_ID. MSG_SEARCH_TABLES
// keeps, per chat table, the last MESSAGE_ID indexed: rows above it (new ones: MESSAGE_ID only
// grows) are indexed before each search, so storing a message costs nothing more. A later change
// of an indexed row's text, or its deletion, is carried into the index by the table's triggers.
// The status, deletion and recall columns are not indexed at all: the chat table's own filters
// decide on the candidates the index finds, together with the same LIKE as the plain search, so
// both answer the very same rows.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/log/LogHelper.h"
#include "model/store/MessageDAO.h"
#include "model/store/PorchAccess.h"
#include "model/store/SearchGrams.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {
namespace {

constexpr int kIdBits = 40;
constexpr int64_t kLargestRowId = (int64_t{1} << kIdBits) - 1;

// The chat table's number in the index (made at its first search) and how far it is indexed.
// `current` is false when the table was made again since (its triggers went with the old one,
// and its ids start again from 1): its entry then starts again.
struct IndexedTable {
    int64_t number = 0;
    int64_t upTo = 0;
    bool current = true;
};

bool makeIndexTables(SqliteDatabase& db) {
    return db.executeUpdate("CREATE TABLE IF NOT EXISTS MSG_SEARCH_TABLES (ID integer primary key, "
                            "NAME text NOT NULL UNIQUE, UPTO integer NOT NULL default 0)") &&
           db.executeUpdate("CREATE VIRTUAL TABLE IF NOT EXISTS MSG_SEARCH USING fts4(G)") &&
           db.executeUpdate(
               "CREATE VIRTUAL TABLE IF NOT EXISTS MSG_SEARCH_TERMS USING fts4aux(MSG_SEARCH)");
}

std::optional<IndexedTable> indexedTable(SqliteDatabase& db, const std::string& table) {
    auto rs = db.executeQuery(
        "select ID, UPTO, (select count(*) from sqlite_master where type = 'trigger' and name = ?) "
        "as KEPT from MSG_SEARCH_TABLES where NAME = ?",
        {SqlValue{table + "_search_u"}, SqlValue{table}});
    if (rs && rs->next())
        return IndexedTable{rs->longLongIntForColumn("ID"), rs->longLongIntForColumn("UPTO"),
                            rs->longLongIntForColumn("KEPT") > 0};
    return std::nullopt;
}

// Registers a chat table with the index: its number and the triggers that carry later changes of
// its indexed rows' texts (and their deletion) into the index. `table` is a checked table name.
std::optional<IndexedTable> registerTable(SqliteDatabase& db, const std::string& table,
                                         std::optional<IndexedTable> before) {
    int64_t number = 0;
    if (before) {
        // The table was made again: what the index held of the old one goes.
        number = before->number;
        if (!db.executeUpdate("delete from MSG_SEARCH where docid between ? and ?",
                              {SqlValue{number << kIdBits},
                               SqlValue{(number << kIdBits) | kLargestRowId}}) ||
            !db.executeUpdate("update MSG_SEARCH_TABLES set UPTO = 0 where ID = ?",
                              {SqlValue{number}}))
            return std::nullopt;
    } else {
        if (!db.executeUpdate("insert into MSG_SEARCH_TABLES (NAME, UPTO) values (?, 0)",
                              {SqlValue{table}}))
            return std::nullopt;
        number = db.lastInsertRowId();
    }
    const std::string id = "((" + std::to_string(number) + " << 40) | OLD.MESSAGE_ID)";
    const std::string indexed = "OLD.MESSAGE_ID <= (select UPTO from MSG_SEARCH_TABLES where ID = " +
                                std::to_string(number) + ")";
    const bool made =
        db.executeUpdate("DROP TRIGGER IF EXISTS " + table + "_search_u") &&
        db.executeUpdate("DROP TRIGGER IF EXISTS " + table + "_search_d") &&
        db.executeUpdate("CREATE TRIGGER " + table + "_search_u AFTER UPDATE OF " +
                         "MSGTEXT ON " + table + " FOR EACH ROW WHEN " + indexed +
                         " BEGIN DELETE FROM MSG_SEARCH WHERE docid = " + id +
                         "; INSERT INTO MSG_SEARCH (docid, G) SELECT " + id +
                         ", quenda_grams(NEW.MSGTEXT) WHERE NEW.MSGTEXT IS NOT NULL; END") &&
        db.executeUpdate("CREATE TRIGGER " + table + "_search_d AFTER DELETE ON " +
                         table + " FOR EACH ROW WHEN " + indexed +
                         " BEGIN DELETE FROM MSG_SEARCH WHERE docid = " + id + "; END");
    if (!made)
        return std::nullopt;
    return IndexedTable{number, 0};
}

// What a search reads of the store's catalogue in one go: the tables, the index's triggers, each
// table's largest id ever given (autoincrement keeps it), and the index's entries.
struct Catalogue {
    std::set<std::string> tables;
    std::set<std::string> triggers;
    std::map<std::string, int64_t> largestIds;
    std::map<std::string, IndexedTable> indexed;

    bool read(SqliteDatabase& db) {
        auto master = db.executeQuery(
            "select type, name from sqlite_master where type = 'table' or (type = 'trigger' "
            "and name like '%\\_search\\_u' escape '\\')");
        if (!master)
            return false;
        while (master->next())
            (master->stringForColumn("type") == std::optional<std::string>("table") ? tables
                                                                                    : triggers)
                .insert(master->stringForColumn("name").value_or(""));
        if (auto sequence = db.executeQuery("select name, seq from sqlite_sequence")) {
            while (sequence->next())
                largestIds[sequence->stringForColumn("name").value_or("")] =
                    sequence->longLongIntForColumn("seq");
        }
        auto entries = db.executeQuery("select NAME, ID, UPTO from MSG_SEARCH_TABLES");
        if (!entries)
            return false;
        while (entries->next())
            indexed[entries->stringForColumn("NAME").value_or("")] =
                IndexedTable{entries->longLongIntForColumn("ID"),
                             entries->longLongIntForColumn("UPTO")};
        return true;
    }

    int64_t largestId(const std::string& table) const {
        auto largest = largestIds.find(table);
        return largest == largestIds.end() ? 0 : largest->second;
    }

    // The table's number when the index holds all its rows; nothing when rows wait, or the
    // table was made again since it was indexed (its triggers went with the old one).
    std::optional<int64_t> upToDate(const std::string& table) const {
        auto entry = indexed.find(table);
        if (entry == indexed.end() || !triggers.count(table + "_search_u"))
            return std::nullopt;
        if (entry->second.upTo < largestId(table))
            return std::nullopt;
        return entry->second.number;
    }
};

// Indexes the rows above the table's mark (the caller holds the store's write lock); answers the
// table's number, or nothing when the index cannot take the table (the search then reads the
// table itself).
std::optional<int64_t> catchUp(SqliteDatabase& db, const std::string& table) {
    auto indexed = indexedTable(db, table);
    const int64_t newest = db.firstInt64("select max(MESSAGE_ID) from " + table).value_or(0);
    if (newest > kLargestRowId)
        return std::nullopt;
    if (indexed && indexed->current && indexed->upTo >= newest)
        return indexed->number;
    const bool own = !db.inTransaction();
    if (own && !db.beginDeferredTransaction())
        return std::nullopt;
    bool done = true;
    if (!indexed || !indexed->current) {
        indexed = registerTable(db, table, indexed);
        done = indexed.has_value();
    }
    if (done) {
        const std::string number = std::to_string(indexed->number);
        done = db.executeUpdate("INSERT INTO MSG_SEARCH (docid, G) SELECT ((" + number +
                                    " << 40) | MESSAGE_ID), quenda_grams(MSGTEXT) FROM " + table +
                                    " WHERE MESSAGE_ID > ? AND MESSAGE_ID <= ? AND MSGTEXT IS NOT "
                                    "NULL",
                                {SqlValue{indexed->upTo}, SqlValue{newest}}) &&
               db.executeUpdate("update MSG_SEARCH_TABLES set UPTO = ? where ID = ?",
                                {SqlValue{newest}, SqlValue{indexed->number}});
    }
    if (own) {
        if (done)
            done = db.commit();
        else
            db.rollback();
    }
    if (!done) {
        QUENDA_LOG(1, "search index: %s not indexed: %s", table.c_str(),
                   db.lastErrorMessage().c_str());
        return std::nullopt;
    }
    return indexed->number;
}

}  // namespace

Result<std::vector<std::vector<MessageDAO::TextHit>>> MessageDAO::searchMessageTextsIndexed(
    const std::vector<std::pair<ZUBMChatType, int64_t>>& chats, const std::string& searchText,
    int64_t startId, int64_t endId) {
    std::vector<std::vector<TextHit>> hits(chats.size());
    // A run of one or two ASCII characters is in too many texts for the index to help.
    const bool shortLatin = searchText.size() <= 2 &&
                            std::all_of(searchText.begin(), searchText.end(),
                                        [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::optional<std::string> query =
        shortLatin ? std::nullopt : SearchGrams::matchQuery(searchText);
    // The tables, and their numbers in the index (none: read without it).
    std::vector<std::string> tables(chats.size());
    std::vector<std::optional<int64_t>> numbers(chats.size());
    std::vector<int64_t> rowCounts(chats.size(), 0);  // at most: the largest id given
    std::vector<size_t> behind;  // the chats whose tables have rows to index
    std::map<int64_t, std::vector<int64_t>> candidates;  // by table number: MESSAGE_IDs
    QUENDA_TRY(PorchAccess::write(porch_, false, [&](SqliteDatabase& db) -> Result<void> {
        if (!makeIndexTables(db))
            return db.lastError();
        return ok();
    }));
    QUENDA_TRY(PorchAccess::read(porch_, [&](SqliteDatabase& db) -> Result<void> {
        Catalogue catalogue;
        if (!catalogue.read(db))
            return db.lastError();
        for (size_t i = 0; i < chats.size(); ++i) {
            auto name = checkedTableName(chats[i].second, chats[i].first);
            if (!name || !catalogue.tables.count(*name))
                continue;
            tables[i] = *name;
            rowCounts[i] = catalogue.largestId(*name);
            if (query && !(numbers[i] = catalogue.upToDate(*name)))
                behind.push_back(i);
        }
        return ok();
    }));
    if (!behind.empty()) {
        QUENDA_TRY(PorchAccess::write(porch_, false, [&](SqliteDatabase& db) -> Result<void> {
            for (size_t i : behind)
                numbers[i] = catchUp(db, tables[i]);
            return ok();
        }));
    }
    if (query) {
        QUENDA_TRY(PorchAccess::read(porch_, [&](SqliteDatabase& db) -> Result<void> {
            // A run in most texts: each table read through is cheaper than the index's lists.
            if (const auto first = SearchGrams::firstGram(searchText)) {
                int64_t rows = 0;
                for (int64_t n : rowCounts)
                    rows += n;
                const int64_t documents =
                    db.firstInt64("select documents from MSG_SEARCH_TERMS where col = '*' and "
                                  "term = ?",
                                  {SqlValue{*first}})
                        .value_or(0);
                if (documents * 2 > rows) {
                    std::fill(numbers.begin(), numbers.end(), std::nullopt);
                    return ok();
                }
            }
            auto rs = db.executeQuery("select docid from MSG_SEARCH where G match ?",
                                      {SqlValue{*query}});
            if (!rs)
                return db.lastError();
            while (rs->next()) {
                const int64_t docid = rs->longLongIntForColumn("docid");
                candidates[docid >> kIdBits].push_back(docid & kLargestRowId);
            }
            return ok();
        }));
    }
    for (size_t i = 0; i < chats.size(); ++i) {
        if (tables[i].empty())
            continue;
        if (!numbers[i]) {
            QUENDA_TRY_ASSIGN(hits[i], searchTextRows(tables[i], searchText, startId, endId, ""));
            continue;
        }
        auto ids = candidates.find(*numbers[i]);
        if (ids == candidates.end())
            continue;
        // Candidates in most of the table: reading the table through its rows costs less than
        // finding each of them.
        if (ids->second.size() * 2 > static_cast<size_t>(rowCounts[i])) {
            QUENDA_TRY_ASSIGN(hits[i], searchTextRows(tables[i], searchText, startId, endId, ""));
            continue;
        }
        std::string list;
        for (int64_t id : ids->second) {
            if (!list.empty())
                list += ',';
            list += std::to_string(id);
        }
        QUENDA_TRY_ASSIGN(hits[i], searchTextRows(tables[i], searchText, startId, endId,
                                                  "MESSAGE_ID in (" + list + ")"));
    }
    return hits;
}

}  // namespace quenda
