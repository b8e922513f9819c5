#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;
struct ZuBMDAOStaff;

// The staff category of the porch (ZuStaff). It never looks inside the records and logs nothing.
class StaffDAO {
  public:
    explicit StaffDAO(ZuBMDbPorch& porch) : porch_(porch) {}

    // One transaction; true for an empty list; false when a row failed (the others stay
    // written), with the first error.
    Result<void> updateStaffs(const std::vector<ZuBMDAOStaff>& staffs);
    Result<void> updateStaff(const ZuBMDAOStaff& staff);
    Result<void> deleteStaff(int64_t staffId);
    // Every row; a detail that is not JSON gives a record without it and with the parser's
    // error in its `detailError`.
    Result<std::vector<ZuBMDAOStaff>> getStaffs();

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
