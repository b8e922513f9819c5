#include "model/store/StaffDAO.h"

#include "model/store/PorchAccess.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

bool StaffDAO::updateStaffs(const std::vector<ZuBMDAOStaff>& staffs, ErrorPtr* error) {
    return PorchAccess::write(porch_, true, error, [&](SqliteDatabase& db) {
        ErrorPtr first;
        for (const auto& staff : staffs) {
            ErrorPtr failure;
            PorchAccess::runUpdate(
                db, "insert or replace into ZuStaff (id,detail) values (?,?)",
                {sqlInt(staff.uid), sqlText(ZuBMDbPorch::jsonStringFromObject(
                                        staff.detail ? &*staff.detail : nullptr))},
                nullptr, &failure);
            if (failure && !first)
                first = failure;
        }
        if (error)
            *error = first;
        return !first;
    });
}

bool StaffDAO::updateStaff(const ZuBMDAOStaff& staff, ErrorPtr* error) {
    return updateStaffs({staff}, error);
}

bool StaffDAO::deleteStaff(int64_t staffId) {
    return PorchAccess::write(porch_, true, nullptr, [&](SqliteDatabase& db) {
        return db.executeUpdate("delete from ZuStaff where id = ?", {sqlInt(staffId)});
    });
}

std::vector<ZuBMDAOStaff> StaffDAO::getStaffs(ErrorPtr* error) {
    ErrorPtr parseError;
    ErrorPtr readError;
    auto rows = PorchAccess::readRows(porch_, "select id, detail from ZuStaff", {}, &readError,
                                      [&parseError](const SqliteResultSet& rs) {
                                          ZuBMDAOStaff staff;
                                          staff.uid = rs.longLongIntForColumn("id");
                                          ErrorPtr e;
                                          staff.detail = ZuBMDbPorch::objectFromJsonString(
                                              rs.stringForColumn("detail"), &e);
                                          if (e)
                                              parseError = e;
                                          return staff;
                                      });
    // A failed call of the connection (or no connection) wins over a parser error.
    if (error && (readError || parseError))
        *error = readError ? readError : parseError;
    return rows;
}

}  // namespace quenda
