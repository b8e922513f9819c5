// The message search index: a full-text table of the chat tables' searchable texts as grams
// (SearchGrams), beside the chat tables, which stay as they are.
//
// MSG_SEARCH is a contentless fts4 table: it keeps only the index, one document per indexed row,
// its docid the chat table's number in MSG_SEARCH_TABLES shifted left by 40 bits, or'd with the
// row's MESSAGE_ID. MSG_SEARCH_TABLES keeps, per chat table, the last MESSAGE_ID indexed; rows
// above it (new ones: MESSAGE_ID only grows) are indexed later, in short slices off the message
// road, so storing a message costs nothing more, and a search reads those rows itself.
//
// The library cannot delete from a contentless table, so a row deleted, or recalled, stays in the
// index, and a row whose text changes (a trigger indexes its new text) is found by its old grams
// too: the index only finds candidates, and the chat table's own filters and the same LIKE as the
// plain search decide on them, so both answer the very same rows. A chat table made again gets a
// new number, so what the index held of the old one is never asked for.
//
// MSG_SEARCH_RUNS counts, for each short run (see SearchGrams::shortRunsOf), the indexed texts
// that hold it, and under the empty run the texts indexed: a search knows from it, before it
// reads any list of the index, whether its text may be in most messages, and then reads the
// tables through instead.
#include "model/store/MessageSearchIndex.h"

#include <time.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/store/MessageDAO.h"
#include "model/store/PorchAccess.h"
#include "model/store/SearchGrams.h"
#include "model/store/ZuBMDbPorch.h"
#include "runtime/log/LogHelper.h"

namespace quenda {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdBits = 40;
constexpr int64_t kLargestRowId = (int64_t{1} << kIdBits) - 1;
constexpr const char* kChatTablePrefix = "ZUMessage_";
// Rows read from a chat table at a time while indexing.
constexpr int64_t kRowsPerRead = 128;
// The index's parts merged at once, and the most parts of one size before a merge comes first.
constexpr int kPartsPerMerge = 4;
constexpr int64_t kPagesPerMergeStep = 8;
// Parts are merged up to this level (a level's parts are about kPartsPerMerge times larger than
// the one's below). A merge step writes each run's whole list at once, however many pages it
// asks for: the list of a run in most texts, over the largest parts of a large store, took tens
// of milliseconds with the write lock held. The parts of this level stay as they are: a search
// reads a few more of them instead.
constexpr int kLevelsMerged = 3;

// The processor time the calling thread has used.
std::chrono::microseconds threadCpuTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::nanoseconds(now.tv_nsec));
}

std::string triggerOf(const std::string& table) {
    return table + "_search_t";
}

// A name from the catalogue as an SQL identifier.
std::string quotedName(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

bool isChatTable(const std::string& name) {
    return name.rfind(kChatTablePrefix, 0) == 0;
}

// The index's tables. An index of the earlier form (its texts' grams kept beside the index, its
// triggers deleting from it) goes first, triggers and all.
bool makeIndexTables(SqliteDatabase& db) {
    auto form = db.executeQuery("select sql from sqlite_master where name = 'MSG_SEARCH'");
    std::optional<std::string> sql;
    if (form && form->next())
        sql = form->stringForColumn("sql");
    if (form)
        form->close();
    if (sql && sql->find("content=") == std::string::npos) {
        std::vector<std::string> triggers;
        auto rs = db.executeQuery(
            "select name from sqlite_master where type = 'trigger' and (name like "
            "'%\\_search\\_u' escape '\\' or name like '%\\_search\\_d' escape '\\')");
        while (rs && rs->next())
            triggers.push_back(rs->stringForColumn("name").value_or(""));
        if (rs)
            rs->close();
        for (const auto& trigger : triggers) {
            if (!db.executeUpdate("DROP TRIGGER IF EXISTS " + quotedName(trigger)))
                return false;
        }
        if (!db.executeUpdate("DROP TABLE IF EXISTS MSG_SEARCH_TERMS") ||
            !db.executeUpdate("DROP TABLE IF EXISTS MSG_SEARCH") ||
            !db.executeUpdate("DROP TABLE IF EXISTS MSG_SEARCH_TABLES"))
            return false;
        QUENDA_LOG(1, "search index: the index of the earlier form was dropped");
    }
    return db.executeUpdate(
               "CREATE TABLE IF NOT EXISTS MSG_SEARCH_TABLES (ID integer primary key "
               "autoincrement, NAME text NOT NULL UNIQUE, UPTO integer NOT NULL "
               "default 0)") &&
           db.executeUpdate(
               "CREATE VIRTUAL TABLE IF NOT EXISTS MSG_SEARCH USING fts4(G, "
               "content=\"\", matchinfo=fts3)") &&
           db.executeUpdate(
               "CREATE TABLE IF NOT EXISTS MSG_SEARCH_RUNS (R text primary key, N "
               "integer NOT NULL) WITHOUT ROWID");
}

// A chat table's entry in the index.
struct IndexedTable {
    int64_t number = 0;
    int64_t upTo = 0;
};

// What the index and a search read of the store's catalogue in one go: the tables, the index's
// triggers, each table's largest id ever given (autoincrement keeps it), and the index's entries.
struct Catalogue {
    std::vector<std::string> tables;
    std::set<std::string> tableSet;
    std::set<std::string> triggers;
    std::map<std::string, int64_t> largestIds;
    std::map<std::string, IndexedTable> entries;
    bool indexMade = false;
    std::string searchForm;     // how MSG_SEARCH was made
    bool indexCurrent = false;  // the index's tables are there, in their present form

    // `form`: also how MSG_SEARCH was made (the catching up needs it, a search does not).
    bool read(SqliteDatabase& db, bool form) {
        auto master = db.executeQuery(
            // Only MSG_SEARCH's statement: the sort does not carry every table's and index's.
            std::string("select type, name") +
            (form ? ", case when name = 'MSG_SEARCH' then sql end as sql" : "") +
            " from sqlite_master where type = 'table' or (type = 'trigger' and name like "
            "'%\\_search\\_t' escape '\\') order by name");
        if (!master)
            return false;
        while (master->next()) {
            std::string name = master->stringForColumn("name").value_or("");
            if (form && name == "MSG_SEARCH")
                searchForm = master->stringForColumn("sql").value_or("");
            if (master->stringForColumn("type") != std::optional<std::string>("table")) {
                triggers.insert(std::move(name));
                continue;
            }
            indexMade = indexMade || name == "MSG_SEARCH_RUNS";
            if (isChatTable(name))
                tables.push_back(name);
            tableSet.insert(std::move(name));
        }
        master->close();
        if (auto sequence = db.executeQuery("select name, seq from sqlite_sequence")) {
            while (sequence->next())
                largestIds[sequence->stringForColumn("name").value_or("")] =
                    sequence->longLongIntForColumn("seq");
            sequence->close();
        }
        indexCurrent = indexMade && tableSet.count("MSG_SEARCH_TABLES") &&
                       searchForm.find("content=") != std::string::npos;
        if (!indexMade || !tableSet.count("MSG_SEARCH_TABLES"))
            return true;
        auto rows = db.executeQuery("select NAME, ID, UPTO from MSG_SEARCH_TABLES");
        if (!rows)
            return false;
        while (rows->next())
            entries[rows->stringForColumn("NAME").value_or("")] =
                IndexedTable{rows->longLongIntForColumn("ID"), rows->longLongIntForColumn("UPTO")};
        rows->close();
        return true;
    }

    int64_t largestId(const std::string& table) const {
        auto largest = largestIds.find(table);
        return largest == largestIds.end() ? 0 : largest->second;
    }

    // The table's entry when the index holds its rows up to a mark, and its trigger carries
    // later text changes; nothing when it is not indexed, or was made again since (its trigger
    // went with the old one).
    std::optional<IndexedTable> indexed(const std::string& table) const {
        auto entry = entries.find(table);
        if (entry == entries.end() || !triggers.count(triggerOf(table)))
            return std::nullopt;
        return entry->second;
    }

    bool behind(const std::string& table) const {
        auto entry = indexed(table);
        return !entry || entry->upTo < largestId(table);
    }
};

// Gives the chat table a new number in the index and the trigger that carries later changes of
// its indexed rows' texts into the index. `table` is a name from the catalogue.
std::optional<IndexedTable> registerTable(SqliteDatabase& db, const std::string& table) {
    if (!db.executeUpdate("delete from MSG_SEARCH_TABLES where NAME = ?", {SqlValue{table}}) ||
        !db.executeUpdate("insert into MSG_SEARCH_TABLES (NAME, UPTO) values (?, 0)",
                          {SqlValue{table}}))
        return std::nullopt;
    const int64_t number = db.lastInsertRowId();
    if (number <= 0 || number >= (int64_t{1} << (62 - kIdBits)))
        return std::nullopt;
    const bool made = db.executeUpdate("DROP TRIGGER IF EXISTS " + quotedName(triggerOf(table))) &&
                      db.executeUpdate(messageSearchTriggerStatement(table, number));
    if (!made)
        return std::nullopt;
    return IndexedTable{number, 0};
}

// The most parts of the index at one size, of the sizes merged.
int64_t mostPartsAtOneSize(SqliteDatabase& db) {
    return db
        .firstInt64(
            "select max(c) from (select count(*) as c from MSG_SEARCH_segdir where "
            "level < ? group by level)",
            {SqlValue{int64_t{kLevelsMerged}}})
        .value_or(0);
}

// Whether the level a merge step takes (the lowest with kPartsPerMerge parts or more) is one of
// those merged. No row when no level has that many: none is due.
bool mergeDueBelowTop(SqliteDatabase& db) {
    const auto level = db.firstInt64(
        "select level from MSG_SEARCH_segdir group by level having count(*) >= ? order by "
        "level limit 1",
        {SqlValue{int64_t{kPartsPerMerge}}});
    return level && *level < kLevelsMerged;
}

// Merges parts of the index for about `work`; true when it merged anything.
bool mergeParts(SqliteDatabase& db, Clock::time_point until) {
    bool merged = false;
    const std::string step =
        "INSERT INTO MSG_SEARCH (MSG_SEARCH) VALUES ('merge=" + std::to_string(kPagesPerMergeStep) +
        "," + std::to_string(kPartsPerMerge) + "')";
    Clock::duration longestStep{0};
    do {
        const auto started = Clock::now();
        if (!mergeDueBelowTop(db))
            break;
        const int64_t before = db.firstInt64("select total_changes()").value_or(0);
        if (!db.executeUpdate(step))
            return merged;
        // A step that found nothing to merge changes fewer than two rows.
        if (db.firstInt64("select total_changes()").value_or(0) - before < 2)
            break;
        merged = true;
        longestStep = std::max(longestStep, Clock::now() - started);
        // No step is begun that would not end in time, as long as it takes like the longest.
    } while (Clock::now() + longestStep < until);
    return merged;
}

// Adds the texts counted to the counts of their short runs: two statements for many runs each,
// not two a run (a slice counts a few hundred runs).
bool countRuns(SqliteDatabase& db, const std::map<std::string, int64_t>& runs) {
    constexpr size_t kRunsPerStatement = 100;
    auto from = runs.begin();
    while (from != runs.end()) {
        std::string add = "INSERT OR IGNORE INTO MSG_SEARCH_RUNS (R, N) VALUES ";
        std::string counted = "WITH C (RUN, COUNTED) AS (VALUES ";
        SqlArgs runArgs;
        SqlArgs countArgs;
        auto run = from;
        for (size_t n = 0; n < kRunsPerStatement && run != runs.end(); ++n, ++run) {
            add += n == 0 ? "(?, 0)" : ",(?, 0)";
            counted += n == 0 ? "(?, ?)" : ",(?, ?)";
            runArgs.emplace_back(run->first);
            countArgs.emplace_back(run->first);
            countArgs.emplace_back(run->second);
        }
        counted +=
            ") UPDATE MSG_SEARCH_RUNS SET N = N + (SELECT COUNTED FROM C WHERE RUN = R) WHERE R "
            "IN (SELECT RUN FROM C)";
        if (!db.executeUpdate(add, runArgs) || !db.executeUpdate(counted, countArgs))
            return false;
        from = run;
    }
    return true;
}

// Indexes rows of the table above its mark until `until`, counting their short runs into
// `runs`; answers the rows indexed, or nothing on a failure. The first `atLeast` rows are indexed
// whatever the time.
std::optional<int64_t> indexRows(SqliteDatabase& db, const std::string& table, IndexedTable entry,
                                 int64_t largest, Clock::time_point until, int64_t atLeast,
                                 std::map<std::string, int64_t>& runs) {
    int64_t rows = 0;
    int64_t upTo = entry.upTo;
    bool done = false;
    // One read at least, however short the time: each slice moves on.
    do {
        std::vector<std::pair<int64_t, std::optional<std::string>>> batch;
        auto rs = db.executeQuery("select MESSAGE_ID, MSGTEXT from " + quotedName(table) +
                                      " where MESSAGE_ID > ? order by MESSAGE_ID limit ?",
                                  {SqlValue{upTo}, SqlValue{kRowsPerRead}});
        if (!rs)
            return std::nullopt;
        while (rs->next())
            batch.emplace_back(rs->longLongIntForColumn("MESSAGE_ID"),
                               rs->stringForColumn("MSGTEXT"));
        rs->close();
        if (db.hadError())
            return std::nullopt;
        done = static_cast<int64_t>(batch.size()) < kRowsPerRead;
        // The time is looked at after every row: a read's rows may take longer than what is
        // left of it.
        for (size_t i = 0; i < batch.size(); ++i) {
            const auto& [id, text] = batch[i];
            if (i > 0 && rows >= atLeast && Clock::now() >= until) {
                done = false;
                break;
            }
            if (id > kLargestRowId)
                return std::nullopt;
            if (text) {
                if (!db.executeUpdate("INSERT INTO MSG_SEARCH (docid, G) VALUES (?, ?)",
                                      {SqlValue{(entry.number << kIdBits) | id},
                                       SqlValue{SearchGrams::gramsOf(*text)}}))
                    return std::nullopt;
                for (auto& run : SearchGrams::shortRunsOf(*text))
                    ++runs[std::move(run)];
                ++runs[""];
                ++rows;
            }
            upTo = id;
        }
    } while (!done && Clock::now() < until);
    // The whole table read: its mark goes to the largest id it ever gave.
    if (done)
        upTo = std::max(upTo, largest);
    if (!db.executeUpdate("update MSG_SEARCH_TABLES set UPTO = ? where ID = ?",
                          {SqlValue{upTo}, SqlValue{entry.number}}))
        return std::nullopt;
    return rows;
}

}  // namespace

std::string messageSearchTriggerStatement(const std::string& table, int64_t number) {
    const std::string n = std::to_string(number);
    return "CREATE TRIGGER " + quotedName(triggerOf(table)) + " AFTER UPDATE OF MSGTEXT ON " +
           quotedName(table) +
           " FOR EACH ROW WHEN NEW.MSGTEXT IS NOT NULL AND NEW.MSGTEXT IS NOT OLD.MSGTEXT AND "
           "NEW.MESSAGE_ID <= (select UPTO from MSG_SEARCH_TABLES where ID = " +
           n + ") BEGIN INSERT INTO MSG_SEARCH (docid, G) VALUES (((" + n +
           " << 40) | NEW.MESSAGE_ID), quenda_grams(NEW.MSGTEXT)); END";
}

Result<MessageSearchIndex::Slice> MessageSearchIndex::catchUpSlice(std::chrono::microseconds work) {
    Slice slice;
    // The store's catalogue read in before the write lock is taken: a connection that has not
    // read it since it changed (the store's other connections add chat tables) reads it all
    // again, some milliseconds for a store of many chats.
    (void)PorchAccess::read(porch_, [](SqliteDatabase& db) -> Result<void> {
        (void)db.firstInt64("select count(*) from sqlite_master where type = 'table'");
        return ok();
    });
    QUENDA_TRY(PorchAccess::write(porch_, false, [&](SqliteDatabase& db) -> Result<void> {
        const auto start = Clock::now();
        const auto startCpu = threadCpuTime();
        const auto until = start + work;
        // The log is folded into the file after the lock is let go (below), not by the commit.
        const int64_t autoCheckpoint = db.firstInt64("PRAGMA wal_autocheckpoint").value_or(1000);
        (void)db.firstInt64("PRAGMA wal_autocheckpoint = 0");
        // The pages a slice frees held parts of the index merged into others that hold the same
        // (the index never lets go of a text it took), or the index's own counts and marks:
        // nothing to wipe, and wiping them wrote each page freed again at the commit. The
        // connection wipes what the store's other writes free, as before.
        const int64_t secureDelete = db.firstInt64("PRAGMA secure_delete").value_or(1);
        (void)db.firstInt64("PRAGMA secure_delete = 0");
        bool done = db.beginDeferredTransaction();
        Catalogue catalogue;
        std::map<std::string, int64_t> runs;  // the short runs of the rows indexed, counted
        done = done && catalogue.read(db, true);
        if (done && !catalogue.indexCurrent) {
            // Making the index's tables is a slice of its own.
            done = makeIndexTables(db);
            slice.more = true;
        } else if (done) {
            auto next = catalogue.tables.begin();
            const auto behind = [&] {
                next = std::find_if(next, catalogue.tables.end(),
                                    [&](const std::string& t) { return catalogue.behind(t); });
                return next != catalogue.tables.end();
            };
            if (!behind() || mostPartsAtOneSize(db) >= 2 * kPartsPerMerge) {
                slice.merged = true;
                slice.more = mergeParts(db, until) || behind();
            } else {
                // Table after table while the time lasts.
                do {
                    auto entry = catalogue.indexed(*next);
                    if (!entry)
                        entry = registerTable(db, *next);
                    std::optional<int64_t> rows;
                    if (entry)
                        // A slice indexes a read's rows at least, however short its time: one
                        // after a slow commit still moves on as far as one before it.
                        rows = indexRows(db, *next, *entry, catalogue.largestId(*next), until,
                                         std::max<int64_t>(0, kRowsPerRead - slice.rows), runs);
                    if (!rows) {
                        QUENDA_LOG(2, "search index: %s not indexed: %s", next->c_str(),
                                   db.lastErrorMessage().c_str());
                        done = false;
                        break;
                    }
                    slice.rows += *rows;
                    slice.more = true;
                    ++next;
                } while (Clock::now() < until && behind());
            }
        }
        // What is done after the time is up: the runs counted, and the commit.
        const auto committing = Clock::now();
        const auto committingCpu = threadCpuTime();
        done = done && countRuns(db, runs);
        if (done)
            done = db.commit();
        slice.commit =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - committing);
        slice.commitCpu = threadCpuTime() - committingCpu;
        const ErrorPtr error = done ? nullptr : db.lastError();
        if (!done)
            db.rollback();
        (void)db.firstInt64("PRAGMA secure_delete = " + std::to_string(secureDelete));
        (void)db.firstInt64("PRAGMA wal_autocheckpoint = " + std::to_string(autoCheckpoint));
        slice.held = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        slice.cpu = threadCpuTime() - startCpu;
        if (error)
            return error;
        return ok();
    }));
    // Without the write lock: writers go on while the log is copied into the file.
    (void)PorchAccess::read(porch_, [](SqliteDatabase& db) -> Result<void> {
        (void)db.firstInt64("PRAGMA wal_checkpoint(PASSIVE)");
        return ok();
    });
    return slice;
}

// --- the search ------------------------------------------------------------------------------

Result<std::vector<std::vector<MessageDAO::TextHit>>> MessageDAO::searchMessageTextsIndexed(
    const std::vector<std::pair<ZUBMChatType, int64_t>>& chats, const std::string& searchText,
    int64_t startId, int64_t endId) {
    std::vector<std::vector<TextHit>> hits(chats.size());
    QUENDA_TRY(searchMessageTextsIndexed(
        chats, searchText, startId, endId,
        [&](size_t i, std::vector<TextHit> found) { hits[i] = std::move(found); }));
    return hits;
}

Result<void> MessageDAO::searchMessageTextsIndexed(
    const std::vector<std::pair<ZUBMChatType, int64_t>>& chats, const std::string& searchText,
    int64_t startId, int64_t endId,
    const std::function<void(size_t chat, std::vector<TextHit> hits)>& each) {
    // What is read of each chat: its table, and how far the index holds it.
    struct Plan {
        std::string table;
        std::optional<IndexedTable> indexed;
        int64_t largest = 0;
    };
    std::vector<Plan> plans(chats.size());
    std::map<int64_t, std::vector<int64_t>> candidates;  // by table number: MESSAGE_IDs
    const std::optional<std::string> query = SearchGrams::matchQuery(searchText);
    bool readThrough = false;  // every table read through, the index left aside
    // The catalogue and the index's candidates in one read, so that the marks and the index agree.
    QUENDA_TRY(PorchAccess::withDatabase(porch_, true, [&](SqliteDatabase& db) -> Result<void> {
        // A run that may be in most texts: reading the tables through costs less than the
        // index's lists. The fewest texts holding one of its short runs bounds how many hold it.
        // Known first, from a few counts, before the catalogue or any list of the index is read.
        // (No count: the store has no index yet.)
        const std::optional<int64_t> counted =
            query ? db.firstInt64("select N from MSG_SEARCH_RUNS where R = ''") : std::nullopt;
        if (counted) {
            const int64_t texts = *counted;
            int64_t most = texts;
            for (const auto& run : SearchGrams::shortRunsWithin(searchText)) {
                most = std::min(most, db.firstInt64("select N from MSG_SEARCH_RUNS where R = ?",
                                                    {SqlValue{run}})
                                          .value_or(0));
            }
            if (db.hadError())
                return db.lastError();
            if (texts > 0 && most * 2 > texts) {
                readThrough = true;
                return ok();
            }
        }
        Catalogue catalogue;
        if (!catalogue.read(db, false))
            return db.lastError();
        bool anyIndexed = false;
        for (size_t i = 0; i < chats.size(); ++i) {
            auto name = checkedTableName(chats[i].second, chats[i].first);
            if (!name || !catalogue.tableSet.count(*name))
                continue;
            plans[i].table = *name;
            plans[i].largest = catalogue.largestId(*name);
            if (query && catalogue.indexMade) {
                plans[i].indexed = catalogue.indexed(*name);
                anyIndexed = anyIndexed || (plans[i].indexed && plans[i].indexed->upTo > 0);
            }
        }
        if (!anyIndexed)
            return ok();
        auto rs =
            db.executeQuery("select docid from MSG_SEARCH where G match ?", {SqlValue{*query}});
        if (!rs)
            return db.lastError();
        while (rs->next()) {
            const int64_t docid = rs->longLongIntForColumn("docid");
            candidates[docid >> kIdBits].push_back(docid & kLargestRowId);
        }
        rs->close();
        if (db.hadError())
            return db.lastError();
        return ok();
    }));
    if (readThrough) {
        for (size_t i = 0; i < chats.size(); ++i) {
            std::vector<TextHit> found;
            if (auto name = checkedTableName(chats[i].second, chats[i].first)) {
                auto rows = searchTextRows(*name, searchText, startId, endId, "");
                if (rows.ok()) {
                    found = std::move(*rows);
                } else {
                    // A chat without a table has nothing to find.
                    QUENDA_TRY_ASSIGN(
                        const bool exists,
                        PorchAccess::read(porch_, [&](SqliteDatabase& db) -> Result<bool> {
                            return db.tableExists(*name);
                        }));
                    if (exists)
                        return rows.error();
                }
            }
            each(i, std::move(found));
        }
        return ok();
    }
    for (size_t i = 0; i < chats.size(); ++i) {
        const Plan& plan = plans[i];
        std::vector<TextHit> found;
        if (plan.table.empty()) {
            each(i, std::move(found));
            continue;
        }
        std::string rows;  // empty: the whole table
        if (plan.indexed) {
            std::vector<std::string> parts;
            auto ids = candidates.find(plan.indexed->number);
            size_t count = 0;
            std::string list;
            if (ids != candidates.end()) {
                for (int64_t id : ids->second) {
                    if (id > plan.indexed->upTo)
                        continue;
                    if (!list.empty())
                        list += ',';
                    list += std::to_string(id);
                    ++count;
                }
            }
            if (!list.empty())
                parts.push_back("MESSAGE_ID in (" + list + ")");
            // Rows stored since the index caught up with the table are read as they are.
            if (plan.largest > plan.indexed->upTo)
                parts.push_back("MESSAGE_ID > " + std::to_string(plan.indexed->upTo));
            if (parts.empty()) {
                each(i, std::move(found));
                continue;
            }
            // Candidates in most of the table: reading the table through its rows costs less
            // than finding each of them.
            if (count * 2 <= static_cast<size_t>(plan.largest))
                rows = parts.size() == 1 ? parts[0] : "(" + parts[0] + " or " + parts[1] + ")";
        }
        QUENDA_TRY_ASSIGN(found, searchTextRows(plan.table, searchText, startId, endId, rows));
        each(i, std::move(found));
    }
    return ok();
}

}  // namespace quenda
