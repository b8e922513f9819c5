/*
 * Builds the system character on top of the base character: the constructor fixes the type, and
 * the property table adds the version and a read-only teamId to the inherited entries.
 */
#include "model/entity/ZuBMSystem.h"

#include "model/entity/EntityProperty.h"

namespace quenda {

ZuBMSystem::ZuBMSystem(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setType(ZuBMCharacterType::System);
}

const PropertyTable& ZuBMSystem::classPropertyTable() {
    using C = ZuBMSystem;
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMBaseCharacter::classPropertyTable());
        addEntityProperty(t, "version", &C::version, &C::setVersion);
        // Has no setter because teamId() returns a constant 0 and there is no field to write.
        addEntityProperty(t, "teamId", &C::teamId);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMSystem::propertyTable() const {
    return classPropertyTable();
}

std::optional<std::string> ZuBMSystem::version() const {
    return read(version_);
}
void ZuBMSystem::setVersion(std::optional<std::string> version) {
    write(version_, std::move(version));
}

}  // namespace quenda
