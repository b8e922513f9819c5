#include "model/entity/ZuBMPublicAccount.h"

#include "model/entity/EntityProperty.h"

namespace quenda {

ZuBMPublicAccount::ZuBMPublicAccount(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setType(ZuBMCharacterType::PublicAccount);
}

const PropertyTable& ZuBMPublicAccount::classPropertyTable() {
    using C = ZuBMPublicAccount;
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMBaseCharacter::classPropertyTable());
        addEntityProperty(t, "name", &C::name, &C::setName);
        addEntityProperty(t, "isExisting", &C::isExisting, &C::setIsExisting);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMPublicAccount::propertyTable() const {
    return classPropertyTable();
}

std::optional<std::string> ZuBMPublicAccount::name() const {
    return read(name_);
}
void ZuBMPublicAccount::setName(std::optional<std::string> name) {
    write(name_, std::move(name));
}
bool ZuBMPublicAccount::isExisting() const {
    return read(isExisting_);
}
void ZuBMPublicAccount::setIsExisting(bool existing) {
    write(isExisting_, existing);
}

void ZuBMPublicAccount::httpPortraitDownloaded(int64_t uid) {
    if (const std::shared_ptr<IEntityServices> facade = services()) {
        facade->notifyPublicAccountPortraitUpdate(uid);
    }
}

}  // namespace quenda
