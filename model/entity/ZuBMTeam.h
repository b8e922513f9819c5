#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/ZuBMObject.h"

namespace quenda {

struct ZuBMDAOTeam;

// A named list of members: a friend team of the user, a department of the staff directory or
// a team of public accounts. Properties may be read and written from any thread.
class ZuBMTeam : public ZuBMObject {
  public:
    using MemberList = std::map<int64_t, std::shared_ptr<ZuBMObject>>;

    ZuBMTeam() = default;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    int64_t teamId() const;
    void setTeamId(int64_t id);
    int64_t parentTeamId() const;
    void setParentTeamId(int64_t id);
    std::optional<std::string> teamName() const;
    void setTeamName(std::optional<std::string> name);
    // The member objects by member id (a copy of the whole map).
    MemberList memberList() const;
    void setMemberList(MemberList members);
    // One member by id, or null; without copying the map.
    std::shared_ptr<ZuBMObject> memberById(int64_t id) const;
    // Adds or replaces one member; removes one (false when it was not there).
    void setMember(int64_t id, std::shared_ptr<ZuBMObject> member);
    bool removeMember(int64_t id);
    size_t memberCount() const;
    std::vector<int64_t> memberIdList() const;
    void setMemberIdList(std::vector<int64_t> ids);

    // The team row: id and name only.
    ZuBMDAOTeam toDAOTeam() const;
    void updateDAOTeam(const ZuBMDAOTeam& record);

  private:
    mutable std::mutex mutex_;
    int64_t teamId_ = 0;
    int64_t parentTeamId_ = 0;
    std::optional<std::string> teamName_;
    MemberList memberList_;
    std::vector<int64_t> memberIdList_;
};

}  // namespace quenda
