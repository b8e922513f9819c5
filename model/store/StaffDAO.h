#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/Error.h"

namespace quenda {

class ZuBMDbPorch;

// One row of ZuStaff: a staff member's id and the record the directory received.
struct ZuBMDAOStaff {
    int64_t uid = 0;
    std::optional<nlohmann::json> detail;
};

// The staff category of the porch (ZuStaff). It never looks inside the records and logs nothing.
class StaffDAO {
  public:
    explicit StaffDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    // One transaction; true for an empty list; false when a row failed (the others stay
    // written), with the first error.
    bool updateStaffs(const std::vector<ZuBMDAOStaff>& staffs, ErrorPtr* error = nullptr);
    bool updateStaff(const ZuBMDAOStaff& staff, ErrorPtr* error = nullptr);
    bool deleteStaff(int64_t staffId);
    // Every row; a detail that is not JSON gives a record without it and leaves the parser's
    // error in `error`.
    std::vector<ZuBMDAOStaff> getStaffs(ErrorPtr* error = nullptr);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
