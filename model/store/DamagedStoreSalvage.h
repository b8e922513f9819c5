#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quenda {

class SqliteDatabase;

// What a salvage copied: tables whose rows were all read, tables of which some rows could not be
// read (a damaged page), the rows written into the new file, the damaged file's tables that
// the application does not make (left out), and whether the time ran out before the end.
struct SalvageOutcome {
    bool attached = false;
    int64_t wholeTables = 0;
    int64_t damagedTables = 0;
    int64_t rows = 0;
    std::vector<std::string> leftOut;
    bool timedOut = false;
};

// Copies into the open database `into` every row that can still be read from the damaged file
// at `damagedPath` (keyed with `passphrase`), table by table. The SQLite under SQLCipher has no
// recovery API, so each table is read in row-id order: the rows read before a page that does
// not read are copied, the next row id that reads is searched for, and the rows of that page
// alone are lost.
//
// Nothing the damaged file says is run: of its catalogue only the names of its tables are
// taken (a row whose text begins with CREATE TABLE and that has a root page), and only the
// application's own tables are copied, column by column (the columns both files have): those
// `into` already has (the initial schema), a chat's table and its replacements named in
// ZUTableMap, made with the application's own statements, and ZuLogFileV2. The search index's
// tables are left out (the index is made again from the chat tables), and so is every other
// table, logged by name. A row whose key is already in the new file is not written again.
// After `bound` the statement running is interrupted and the salvage ends with what it copied.
// `into` is a plain connection of its own, never a pool's: the damaged file's read errors must
// not mark the new file as damaged.
SalvageOutcome salvageDamagedRows(SqliteDatabase& into, const std::string& damagedPath,
                                  const std::string& passphrase,
                                  std::chrono::steady_clock::duration bound);

}  // namespace quenda
