#pragma once

#include <string>
#include <vector>

namespace quenda {

// The schema script of the user database: the whole schema of a new database (statements
// separated by ";", each safe to run again over a database that has its objects), the version
// that schema represents, and the upgrade steps in ascending version order.
struct DatabaseUpgradeScript {
    std::string initialSql;
    std::string latestVersion;
    std::vector<std::string> versions;  // each names the step "upgradeToVersion<digits>"

    // The script that ships with the library ("database-Upgrader").
    static const DatabaseUpgradeScript& bundled();
};

}  // namespace quenda
