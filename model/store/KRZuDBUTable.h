#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

namespace quenda {

class KRZuDatabasePool;

// One table of a database file: its name, the file's path and the names of its columns, read
// when the description is made.
class KRZuDBUTable {
  public:
    // Nothing unless both a name and a database are given.
    static std::shared_ptr<KRZuDBUTable> tableWithName(
        const std::string& name, const std::shared_ptr<KRZuDatabasePool>& database);
    KRZuDBUTable(std::string name, std::shared_ptr<KRZuDatabasePool> database);

    const std::string& tableName() const { return tableName_; }
    const std::string& databasePath() const { return databasePath_; }

    bool containsColumn(const std::string& column) const;
    // The column set equals the list taken as a set.
    bool columnsEqualTo(const std::vector<std::string>& columns) const;
    const std::set<std::string>& allColumns() const { return columns_; }

    // The definitions of the table and of its indexes and triggers (", " written as ","), as
    // the file stores them; the error when they cannot be read.
    static Result<std::set<std::string>> schemaOfTable(
        const std::string& table, const std::shared_ptr<KRZuDatabasePool>& database);
    // Whether the table of the same name in the other database has the same definitions.
    Result<bool> isEqualToTheTableInDatabase(
        const std::shared_ptr<KRZuDatabasePool>& database) const;
    // Builds the table from a creation script (split at ";") in the scratch database, compares
    // its definitions with this table's and drops it again. When no statement ran: the error
    // of the last one, or false for a script without statements.
    Result<bool> isEqualToTableFromSql(const std::string& sql) const;

  private:
    std::string tableName_;
    std::string databasePath_;
    std::shared_ptr<KRZuDatabasePool> database_;
    std::set<std::string> columns_;
};

}  // namespace quenda
