#pragma once

// The staff directory's mail records for the test peer: "/gecs/employee/get" answers every asked
// member as staff with the address "u<uid>@corp.example", except the members named as not staff
// (data_code 403, no address).
#include <cstdint>
#include <set>

namespace quenda::peer {

class StaffHttpPeer;

void installStaffMailRecords(StaffHttpPeer& staff, std::set<int64_t> notStaff = {});

}  // namespace quenda::peer
