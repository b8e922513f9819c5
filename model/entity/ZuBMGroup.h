#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

struct ZuBMDAOCharacter;

// A chat group (type 4): owner, managers, bulletin and organisation fields. The user's remark
// for the group and the group's relation live with the group manager, not in the object.
class ZuBMGroup : public ZuBMBaseCharacter {
  public:
    explicit ZuBMGroup(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    int64_t owner() const;
    void setOwner(int64_t owner);
    std::optional<std::string> groupName() const;
    void setGroupName(std::optional<std::string> name);
    std::optional<std::string> bulletin() const;
    void setBulletin(std::optional<std::string> bulletin);
    std::optional<std::string> desc() const;
    void setDesc(std::optional<std::string> desc);
    // The server's scheme code; a negative code is not stored.
    int32_t scheme() const;
    void setScheme(int32_t scheme);
    int64_t inner_group() const;
    void setInner_group(int64_t id);
    int64_t corpID() const;
    void setCorpID(int64_t id);
    std::optional<std::vector<int64_t>> managersUID() const;
    void setManagersUID(std::optional<std::vector<int64_t>> managers);
    // Cleared by the group manager when the group could not be fetched from the server.
    bool isExisting() const;
    void setIsExisting(bool existing);
    int64_t teamId() const { return 0; }
    int64_t matesTimestamp() const { return 0; }

    // The remark is kept in the group manager's list of the user's groups; an absent remark
    // is not written there.
    std::optional<std::string> commentName() const override;
    void setCommentName(std::optional<std::string> name) override;
    // 2 for one of the user's groups, else 0; assigning it has no effect.
    int32_t relation() const override;
    void setRelation(int32_t) override {}
    // The remark when not empty, else the group name when there is one (even empty), else the
    // decimal id; assigning it has no effect.
    std::optional<std::string> displayName() const override;
    void setDisplayName(std::optional<std::string>) override {}

    // The owner or one of the managers.
    bool isManager(int64_t uid) const;

    // The character-table row: the group's own dictionary form in `data`. A group without an
    // organisation id takes its internal group's id as such (kept on the group as well).
    ZuBMDAOCharacter toDAOCharacter() const;
    // Loads the group from a row (its type stays 4); a missing number reads as 0, a missing
    // text or list clears the property, a missing remark leaves the remark alone. No row
    // changes nothing.
    void updateWithDAOCharacter(const ZuBMDAOCharacter& record);
    void updateWithDAOCharacter(const std::optional<ZuBMDAOCharacter>& record);

    // The object's value for a property it has; nothing otherwise.
    using ObservableObject::valueForKey;
    static std::any valueForKey(std::string_view key, const ObservableObject& object);

  private:
    int64_t owner_ = 0;
    std::optional<std::string> groupName_;
    std::optional<std::string> bulletin_;
    std::optional<std::string> desc_;
    int32_t scheme_ = 0;
    int64_t inner_group_ = 0;
    mutable int64_t corpID_ = 0;  // filled in from inner_group_ when a row is made
    std::optional<std::vector<int64_t>> managersUID_;
    bool isExisting_ = true;
};

}  // namespace quenda
