/*
 * Keeps a team's ids, name, member map and member id list behind one mutex and describes them in a
 * property table for access by key. Each accessor takes the lock for a single read or write and
 * returns a copy, so callers never hold a reference into the guarded fields. The member map and
 * the id list are set separately: changing one leaves the other as it was. Only the id and the
 * name travel to and from the stored row.
 */
#include "model/entity/ZuBMTeam.h"

#include "model/entity/EntityProperty.h"
#include "model/store/TeamDAO.h"

namespace quenda {

const PropertyTable& ZuBMTeam::classPropertyTable() {
    using C = ZuBMTeam;
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMObject::classPropertyTable());
        addEntityProperty(t, "teamId", &C::teamId, &C::setTeamId);
        addEntityProperty(t, "parentTeamId", &C::parentTeamId, &C::setParentTeamId);
        addEntityProperty(t, "teamName", &C::teamName, &C::setTeamName);
        addEntityProperty(t, "memberList", &C::memberList, &C::setMemberList);
        addEntityProperty(t, "memberIdList", &C::memberIdList, &C::setMemberIdList);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMTeam::propertyTable() const {
    return classPropertyTable();
}

int64_t ZuBMTeam::teamId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return teamId_;
}
void ZuBMTeam::setTeamId(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    teamId_ = id;
}
int64_t ZuBMTeam::parentTeamId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return parentTeamId_;
}
void ZuBMTeam::setParentTeamId(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    parentTeamId_ = id;
}
std::optional<std::string> ZuBMTeam::teamName() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return teamName_;
}
void ZuBMTeam::setTeamName(std::optional<std::string> name) {
    std::lock_guard<std::mutex> lock(mutex_);
    teamName_ = std::move(name);
}
ZuBMTeam::MemberList ZuBMTeam::memberList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memberList_;
}
void ZuBMTeam::setMemberList(MemberList members) {
    std::lock_guard<std::mutex> lock(mutex_);
    memberList_ = std::move(members);
}
std::shared_ptr<ZuBMObject> ZuBMTeam::memberById(int64_t id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Uses find because operator[] would insert an entry for an unknown id. A null result can also
    // mean that a null member was stored under this id.
    const auto it = memberList_.find(id);
    return it != memberList_.end() ? it->second : nullptr;
}
void ZuBMTeam::setMember(int64_t id, std::shared_ptr<ZuBMObject> member) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Creates the entry when the id is new; a null member is stored as well and counts in
    // memberCount().
    memberList_[id] = std::move(member);
}
bool ZuBMTeam::removeMember(int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return memberList_.erase(id) > 0;
}
size_t ZuBMTeam::memberCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memberList_.size();
}
std::vector<int64_t> ZuBMTeam::memberIdList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return memberIdList_;
}
void ZuBMTeam::setMemberIdList(std::vector<int64_t> ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    memberIdList_ = std::move(ids);
}

ZuBMDAOTeam ZuBMTeam::toDAOTeam() const {
    ZuBMDAOTeam record;
    // One lock covers both fields, so id and name belong together. The mutex is not recursive:
    // calling teamId() or teamName() here would lock it twice.
    std::lock_guard<std::mutex> lock(mutex_);
    record.teamId = teamId_;
    record.teamName = teamName_;
    return record;
}

void ZuBMTeam::updateDAOTeam(const ZuBMDAOTeam& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    teamId_ = record.teamId;
    teamName_ = record.teamName;
}

}  // namespace quenda
