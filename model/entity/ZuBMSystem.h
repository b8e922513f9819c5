#pragma once

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

// The system character (type 1); the notify-box characters are system characters whose creator
// sets type 6 with uid 101 or type 7 with uid 102.
class ZuBMSystem : public ZuBMBaseCharacter {
  public:
    explicit ZuBMSystem(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    std::optional<std::string> version() const;
    void setVersion(std::optional<std::string> version);
    int64_t teamId() const { return 0; }

  private:
    std::optional<std::string> version_;
};

}  // namespace quenda
