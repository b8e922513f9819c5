#pragma once

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

// A public account (type 8). Only what the entities need of it so far: its display name and
// whether it is still on the user's list of public accounts (the public-account manager clears
// the flag when the user deletes the account).
class ZuBMPublicAccount : public ZuBMBaseCharacter {
  public:
    explicit ZuBMPublicAccount(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    bool isExisting() const;
    void setIsExisting(bool existing);

  protected:
    // The public-account manager announces the new avatar.
    void httpPortraitDownloaded(int64_t uid) override;

  private:
    std::optional<std::string> name_;
    bool isExisting_ = true;
};

}  // namespace quenda
