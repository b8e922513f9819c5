#pragma once

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

// A topic (type 5): a multi-person chat made by its members. Only what the entities below the
// topic model need of it so far: its display name.
class ZuBMTopic : public ZuBMBaseCharacter {
  public:
    explicit ZuBMTopic(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    std::optional<std::string> topicName() const;
    void setTopicName(std::optional<std::string> name);

  private:
    std::optional<std::string> topicName_;
};

}  // namespace quenda
