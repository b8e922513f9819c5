#pragma once

#include <map>
#include <set>
#include <string>

#include "tests/model/entity/FakeEntityServices.h"

namespace quenda {

// The group manager's per-user group list (membership and cached fields), and a count of the
// group-card lookups.
class GroupServices : public FakeEntityServices {
  public:
    std::set<int64_t> myGroups;
    std::map<std::pair<int64_t, std::string>, std::string> groupInfo;
    int cardAsks = 0;

    bool isMyGroup(int64_t groupId) override { return myGroups.count(groupId) != 0; }
    std::optional<std::string> getCachedUserGroupInfoById(int64_t groupId,
                                                          const std::string& field) override {
        const auto found = groupInfo.find({groupId, field});
        return found != groupInfo.end() ? std::optional(found->second) : std::nullopt;
    }
    void updateCachedUserGroupInfoById(int64_t groupId, const std::string& field,
                                       const std::string& value) override {
        // Only a group with an entry is updated.
        if (myGroups.count(groupId) != 0) {
            groupInfo[{groupId, field}] = value;
        }
    }
    std::optional<std::string> getCachedUserGroupCardInfoById(int64_t groupId, int64_t memberId,
                                                              const std::string& field) override {
        ++cardAsks;
        return FakeEntityServices::getCachedUserGroupCardInfoById(groupId, memberId, field);
    }
};

}  // namespace quenda
