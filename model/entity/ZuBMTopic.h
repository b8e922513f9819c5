#pragma once

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

struct ZuBMDAOCharacter;

// A topic (type 5): a multi-person chat made by its members: its name, owner, head and when it
// was last active.
class ZuBMTopic : public ZuBMBaseCharacter {
  public:
    explicit ZuBMTopic(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    std::optional<std::string> topicName() const;
    void setTopicName(std::optional<std::string> name);
    int64_t owner() const;
    void setOwner(int64_t owner);
    bool isAutoName() const;
    void setIsAutoName(bool isAutoName);
    int64_t lastActiveTime() const;
    void setLastActiveTime(int64_t time);
    // A placeholder for a topic the server does not know is not existing.
    bool isExisting() const;
    void setIsExisting(bool existing);
    // 2 for one of the user's topics (the topic manager knows), else 0; assigning it has no
    // effect.
    int32_t relation() const override;
    void setRelation(int32_t) override {}
    int32_t scheme() const;
    void setScheme(int32_t scheme);

    // The character-table row: name, owner, scheme (when not negative), automatic-name and
    // existence flags in `data`; no row timestamp for the largest id.
    ZuBMDAOCharacter toDAOCharacter() const;
    // Loads the topic from a row; a missing key reads as 0, NO or nothing.
    void updateWithDAOCharacter(const ZuBMDAOCharacter& record);

  private:
    std::optional<std::string> topicName_;
    int64_t owner_ = 0;
    bool isAutoName_ = false;
    int64_t lastActiveTime_ = 0;
    bool isExisting_ = true;
    int32_t scheme_ = 0;
};

}  // namespace quenda
