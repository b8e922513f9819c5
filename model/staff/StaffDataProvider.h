#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/caches/DictionaryCache.h"
#include "model/staff/ZuBMStaff.h"
#include "model/store/BaseDataProvider.h"

namespace quenda {

class ZuBMTeam;

// The team that collects placeholder records of people who are not colleagues.
inline constexpr int64_t kFakeStaffTeamId = -100000;
inline constexpr const char* kFakeStaffTeamName = "非同事";

// What the provider reaches outside itself; each member may be empty (neutral default).
struct StaffDataProviderLinks {
    BaseDataProvider::PorchSource porch;
    // The person of an id (the person manager's getInnerPersonById; may ask the server).
    std::function<std::shared_ptr<ZuBMPerson>(int64_t)> personById;
    // The signed-in user's organisation.
    std::function<int64_t()> currentCorpId;
};

// The staff records of the user's organisation: teams by department (members keyed by person
// id) and the records of not-friends by person id, with their rows in ZuStaff. Both caches
// synchronise themselves; a team's member list is guarded by the team. No queue, no events.
class StaffDataProvider : public BaseDataProvider {
  public:
    explicit StaffDataProvider(StaffDataProviderLinks links = {});

    // Files the record under the team of its department (made on first use; a team first made
    // for a placeholder becomes the fake team under the same key and keeps that name).
    void cacheStaff(const StaffPtr& staff);
    void removeStaff(const StaffPtr& staff);
    void removeStaffWithId(int64_t personId);
    StaffPtr getCacheById(int64_t personId) const;
    std::shared_ptr<ZuBMTeam> getCacheTeamId(int64_t teamId) const;
    std::vector<std::shared_ptr<ZuBMTeam>> allTeamList() const;
    // Empties the teams; the not-friend records stay.
    void reset();

    void cacheNotFriendStaff(const StaffPtr& staff);
    StaffPtr getNotFriendStaffFromCache(int64_t personId) const;
    std::vector<StaffPtr> allNotFriendStaffs() const;

    static StaffPtr createFakeStaff(std::shared_ptr<ZuBMPerson> person);
    static bool isFakeStaffTeam(const std::shared_ptr<ZuBMTeam>& team);

    // Every member of every team except the fake team, in one write.
    void saveToDB();
    void saveNotFriendStaffToDB();
    // Adds the stored records of the user's organisation to both caches (rows of other
    // organisations and rows without a person id are skipped).
    void loadFromDB();
    void deleteStaffFromDb(int64_t personId);

  private:
    static int64_t departmentKey(const StaffPtr& staff);
    void writeStaffs(const std::vector<StaffPtr>& staffs);

    StaffDataProviderLinks links_;
    DictionaryCache<ZuBMTeam> staffTeamCache_;
    DictionaryCache<ZuBMStaff> notFriendstaffCache_;
};

}  // namespace quenda
