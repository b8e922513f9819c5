#pragma once

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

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

  private:
    std::optional<std::string> topicName_;
    int64_t owner_ = 0;
    bool isAutoName_ = false;
    int64_t lastActiveTime_ = 0;
    bool isExisting_ = true;
};

}  // namespace quenda
