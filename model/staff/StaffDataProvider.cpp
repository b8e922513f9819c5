/*
 * Keeps staff records in memory, grouped into one team per department, and moves them to and from
 * the store. The department id of a record decides the key of its team, so filing and removing a
 * record both start from departmentKey. Records of not-friends live in a second cache keyed by
 * person id, and both caches are saved through writeStaffs. Placeholders gather in a team marked
 * with kFakeStaffTeamId, which is left out when the teams are saved.
 */
#include "model/staff/StaffDataProvider.h"

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/staff/StaffJson.h"
#include "model/store/StaffDAO.h"
#include "model/store/ZuBMDAOStaff.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {
// A department's team is made once: looking it up and making it share one lock (taken after
// the team cache's own lock, never before).
std::mutex& memberListMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

StaffDataProvider::StaffDataProvider(StaffDataProviderLinks links)
    : BaseDataProvider(links.porch), links_(std::move(links)) {}

// A record without a department id gets key 0, so such records share one team.
int64_t StaffDataProvider::departmentKey(const StaffPtr& staff) {
    const auto id = staff->staffDepartmentId();
    return id ? staffjson::asInt64(nlohmann::json(*id)) : 0;
}

void StaffDataProvider::cacheStaff(const StaffPtr& staff) {
    if (!staff) {
        return;
    }
    const int64_t key = departmentKey(staff);
    // Held to the end of the method, so two threads filing the first records of one department
    // cannot each make a team and lose the other's member.
    std::lock_guard lock(memberListMutex());
    auto team = staffTeamCache_.getDataById(key);
    if (!team) {
        team = std::make_shared<ZuBMTeam>();
        team->setTeamId(key);
        team->setTeamName(staff->staffDepartmentName());
        // Only the team's own id and name change here; the cache key stays the department key.
        // getCacheTeamId looks up by that key, while isFakeStaffTeam and saveToDB test the team's
        // own id.
        if (!staff->isValidStaff()) {
            team->setTeamId(kFakeStaffTeamId);
            team->setTeamName(std::string(kFakeStaffTeamName));
        }
        staffTeamCache_.cacheData(team, key);
    }
    team->setMember(staff->uid(), staff);
}

void StaffDataProvider::removeStaff(const StaffPtr& staff) {
    if (!staff) {
        return;
    }
    // Looks only in the team of the department the record names now, so pass the record as it was
    // filed. removeStaffWithId needs no department because it goes through the teams one by one.
    if (auto team = staffTeamCache_.getDataById(departmentKey(staff))) {
        team->removeMember(staff->uid());
    }
}

void StaffDataProvider::removeStaffWithId(int64_t personId) {
    for (const auto& team : staffTeamCache_.getValueList()) {
        team->removeMember(personId);
    }
}

StaffPtr StaffDataProvider::getCacheById(int64_t personId) const {
    for (const auto& team : staffTeamCache_.getValueList()) {
        // The first team that has the id ends the search; if its member is not a ZuBMStaff, the
        // cast makes the result null.
        if (auto member = team->memberById(personId)) {
            return std::dynamic_pointer_cast<ZuBMStaff>(member);
        }
    }
    return nullptr;
}

std::shared_ptr<ZuBMTeam> StaffDataProvider::getCacheTeamId(int64_t teamId) const {
    return staffTeamCache_.getDataById(teamId);
}

std::vector<std::shared_ptr<ZuBMTeam>> StaffDataProvider::allTeamList() const {
    return staffTeamCache_.getValueList();
}

void StaffDataProvider::reset() {
    staffTeamCache_.resetCache();
}

void StaffDataProvider::cacheNotFriendStaff(const StaffPtr& staff) {
    if (staff) {
        notFriendstaffCache_.cacheData(staff, staff->uid());
    }
}

StaffPtr StaffDataProvider::getNotFriendStaffFromCache(int64_t personId) const {
    return notFriendstaffCache_.getDataById(personId);
}

std::vector<StaffPtr> StaffDataProvider::allNotFriendStaffs() const {
    return notFriendstaffCache_.getValueList();
}

StaffPtr StaffDataProvider::createFakeStaff(std::shared_ptr<ZuBMPerson> person) {
    auto staff = ZuBMStaff::initWithPerson(std::move(person));
    // Stored as the text "-100000", the id leads departmentKey to one common key, so placeholders
    // made here are filed together.
    staff->setStaffDepartmentId(std::to_string(kFakeStaffTeamId));
    staff->setStaffDepartmentName(std::string(kFakeStaffTeamName));
    return staff;
}

bool StaffDataProvider::isFakeStaffTeam(const std::shared_ptr<ZuBMTeam>& team) {
    return team && team->teamId() == kFakeStaffTeamId && team->teamName() == kFakeStaffTeamName;
}

// Entries must not be null, which the callers ensure by filtering before they cache or collect.
// Without a store the call does nothing, and the result of the update is dropped, so callers
// cannot tell whether the rows were written.
void StaffDataProvider::writeStaffs(const std::vector<StaffPtr>& staffs) {
    const auto porch = dbPorch();
    if (!porch) {
        return;
    }
    std::vector<ZuBMDAOStaff> rows;
    rows.reserve(staffs.size());
    for (const auto& staff : staffs) {
        rows.push_back(staff->toDaoStaff());
    }
    (void)StaffDAO(*porch).updateStaffs(rows);
}

void StaffDataProvider::saveToDB() {
    std::vector<StaffPtr> staffs;
    for (const auto& team : staffTeamCache_.getValueList()) {
        // Placeholders carry no directory data, and saving them would put them among the real rows
        // that loadFromDB reads back.
        if (team->teamId() == kFakeStaffTeamId) {
            continue;
        }
        for (const auto& [id, member] : team->memberList()) {
            if (auto staff = std::dynamic_pointer_cast<ZuBMStaff>(member)) {
                staffs.push_back(std::move(staff));
            }
        }
    }
    writeStaffs(staffs);
}

void StaffDataProvider::saveNotFriendStaffToDB() {
    writeStaffs(allNotFriendStaffs());
}

void StaffDataProvider::loadFromDB() {
    const auto porch = dbPorch();
    if (!porch) {
        return;
    }
    auto rows = StaffDAO(*porch).getStaffs();
    if (!rows) {
        return;
    }
    // Without the link the id is 0, so only records whose corpId is 0 pass the test below.
    const int64_t corpId = links_.currentCorpId ? links_.currentCorpId() : 0;
    for (const auto& row : *rows) {
        if (row.uid == 0) {
            continue;
        }
        auto person = links_.personById ? links_.personById(row.uid) : nullptr;
        auto staff = ZuBMStaff::initPerson(person, row.detail ? &*row.detail : nullptr);
        if (!person) {
            // Without a person the record cannot be keyed; it stays in the store for later.
            continue;
        }
        if (staff->corpId() == corpId) {
            // Both caches share this one object, so a change made through either is seen in the
            // other. Nothing is cleared first: the rows add to what is already cached.
            cacheStaff(staff);
            cacheNotFriendStaff(staff);
        }
    }
}

// Removes the row only; a caller that also wants the cached record gone has to call removeStaff or
// removeStaffWithId.
void StaffDataProvider::deleteStaffFromDb(int64_t personId) {
    if (const auto porch = dbPorch()) {
        (void)StaffDAO(*porch).deleteStaff(personId);
    }
}

}  // namespace quenda
