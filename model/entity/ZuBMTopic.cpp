#include "model/entity/ZuBMTopic.h"

#include "model/entity/EntityProperty.h"

namespace quenda {

ZuBMTopic::ZuBMTopic(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setType(ZuBMCharacterType::Topic);
}

const PropertyTable& ZuBMTopic::classPropertyTable() {
    using C = ZuBMTopic;
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMBaseCharacter::classPropertyTable());
        addEntityProperty(t, "topicName", &C::topicName, &C::setTopicName);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMTopic::propertyTable() const {
    return classPropertyTable();
}

std::optional<std::string> ZuBMTopic::topicName() const {
    return read(topicName_);
}
void ZuBMTopic::setTopicName(std::optional<std::string> name) {
    write(topicName_, std::move(name));
}

}  // namespace quenda
