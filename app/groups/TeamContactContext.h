#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quenda {
class ZuBMPerson;
class ZuBMTeam;
}  // namespace quenda

namespace quenda::app {

// One section of the contact picker: a friend team, a staff team or a search-result team, its
// people in display order and the selection status of each (0 unselected, 1 selected,
// -1 disabled), by the same index.
struct TeamContactContext {
    std::shared_ptr<ZuBMTeam> team;
    bool isExpended = false;
    bool forbidExpended = false;
    // Rows add the person's staff department to the name.
    bool bShowDepartmentName = false;
    std::vector<std::shared_ptr<ZuBMPerson>> members;
    std::vector<int64_t> memeberStatus;
    // Staff departments by person uid (staff sections only).
    std::map<int64_t, QString> departments;

    void ResetAllMemberStatus(int64_t status) {
        memeberStatus.assign(members.size(), status);
    }
    void SetMemberSTatus(int64_t status, size_t index) {
        if (index < memeberStatus.size())
            memeberStatus[index] = status;
    }
    // 0 becomes 1 and 1 becomes 0; any other value stays.
    void InverseMemberStatus(size_t index) {
        if (index >= memeberStatus.size())
            return;
        int64_t& status = memeberStatus[index];
        if (status == 0)
            status = 1;
        else if (status == 1)
            status = 0;
    }
    int64_t statusAt(size_t index) const {
        return index < memeberStatus.size() ? memeberStatus[index] : 0;
    }
};

using TeamContactContextPtr = std::shared_ptr<TeamContactContext>;

}  // namespace quenda::app
