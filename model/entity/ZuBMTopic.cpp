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
        addEntityProperty(t, "owner", &C::owner, &C::setOwner);
        addEntityProperty(t, "isAutoName", &C::isAutoName, &C::setIsAutoName);
        addEntityProperty(t, "lastActiveTime", &C::lastActiveTime, &C::setLastActiveTime);
        addEntityProperty(t, "isExisting", &C::isExisting, &C::setIsExisting);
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

int64_t ZuBMTopic::owner() const {
    return read(owner_);
}
void ZuBMTopic::setOwner(int64_t owner) {
    write(owner_, owner);
}
bool ZuBMTopic::isAutoName() const {
    return read(isAutoName_);
}
void ZuBMTopic::setIsAutoName(bool isAutoName) {
    write(isAutoName_, isAutoName);
}
int64_t ZuBMTopic::lastActiveTime() const {
    return read(lastActiveTime_);
}
void ZuBMTopic::setLastActiveTime(int64_t time) {
    write(lastActiveTime_, time);
}
bool ZuBMTopic::isExisting() const {
    return read(isExisting_);
}
void ZuBMTopic::setIsExisting(bool existing) {
    write(isExisting_, existing);
}

}  // namespace quenda
