#pragma once

#include <cstdint>
#include <string>

namespace quenda {

class SqliteDatabase;

// What a salvage copied: tables whose rows were all read, tables of which some rows could not be
// read (a damaged page), and the rows written into the new file.
struct SalvageOutcome {
    bool attached = false;
    int64_t wholeTables = 0;
    int64_t damagedTables = 0;
    int64_t rows = 0;
};

// Copies into the open database `into` every row that can still be read from the damaged file
// at `damagedPath` (keyed with `passphrase`), table by table. The SQLite under SQLCipher has no
// recovery API, so each table is read in row-id order and a page that does not read is stepped
// over: the next row id that reads is searched for, and the rows of that page alone are lost.
// A table the new file lacks (a chat's table) is made as the damaged file made it, with its
// indexes, and its triggers once the rows are in. The search index's tables are left out (the
// index is made again from the chat tables), and so are SQLite's own. A row whose key is already
// in the new file is not written again. `into` is a plain connection of its own, never a pool's:
// the damaged file's read errors must not mark the new file as damaged.
SalvageOutcome salvageDamagedRows(SqliteDatabase& into, const std::string& damagedPath,
                                  const std::string& passphrase);

}  // namespace quenda
