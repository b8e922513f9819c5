/*
 * Stores staff records as an id and a JSON text column, and reads them back. Writes run inside
 * PorchAccess::write and reads go through PorchAccess::readRows, while ZuBMDbPorch converts
 * between JSON and column text in both directions. Updating a single record is a batch of one, so
 * it follows the same path as a list.
 */
#include "model/store/StaffDAO.h"

#include <nlohmann/json.hpp>

#include "model/store/ZuBMDAOStaff.h"

#include "model/store/PorchAccess.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

Result<void> StaffDAO::updateStaffs(const std::vector<ZuBMDAOStaff>& staffs) {
    return PorchAccess::write(porch_, true, [&](SqliteDatabase& db) -> Result<void> {
        ErrorPtr first;
        for (const auto& staff : staffs) {
            auto done = PorchAccess::runUpdate(
                db, "insert or replace into ZuStaff (id,detail) values (?,?)",
                {sqlInt(staff.uid),
                 sqlText(ZuBMDbPorch::jsonColumnText(staff.detail ? &*staff.detail : nullptr))});
            // The loop goes on after a failure so that later records are still tried. If rows 2
            // and 3 of 4 fail, the caller gets the error of row 2.
            if (!done && !first)
                first = done.error();
        }
        if (first)
            return first;
        return ok();
    });
}

Result<void> StaffDAO::updateStaff(const ZuBMDAOStaff& staff) {
    return updateStaffs({staff});
}

Result<void> StaffDAO::deleteStaff(int64_t staffId) {
    return PorchAccess::write(porch_, true, [&](SqliteDatabase& db) {
        return PorchAccess::runUpdate(db, "delete from ZuStaff where id = ?", {sqlInt(staffId)});
    });
}

Result<std::vector<ZuBMDAOStaff>> StaffDAO::getStaffs() {
    return PorchAccess::readRows(
        porch_, "select id, detail from ZuStaff", {}, [](const SqliteResultSet& rs) {
            ZuBMDAOStaff staff;
            staff.uid = rs.longLongIntForColumn("id");
            auto detail = ZuBMDbPorch::objectFromJsonString(rs.stringForColumn("detail"));
            // Text that does not parse still yields a record with its uid, so one bad row does not
            // fail the whole read.
            if (detail.ok())
                staff.detail = std::move(*detail);
            else
                staff.detailError = detail.error();
            return staff;
        });
}

}  // namespace quenda
