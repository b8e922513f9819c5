#include "model/entity/ZuBMTopic.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/EntityProperty.h"
#include "model/entity/IEntityServices.h"
#include "model/store/ZuBMDAOCharacter.h"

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
        addEntityProperty(t, "scheme", &C::scheme, &C::setScheme);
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
int32_t ZuBMTopic::relation() const {
    const std::shared_ptr<IEntityServices> facade = services();
    return facade && facade->isMyTopic(uid()) ? ZuBMRelation::ValidatedFriend : ZuBMRelation::None;
}

int32_t ZuBMTopic::scheme() const {
    return read(scheme_);
}
void ZuBMTopic::setScheme(int32_t scheme) {
    write(scheme_, scheme);
}

ZuBMDAOCharacter ZuBMTopic::toDAOCharacter() const {
    ZuBMDAOCharacter record;
    record.characterId = uid();
    record.characterType = static_cast<int32_t>(ZuBMCharacterType::Topic);
    record.orderValue = orderValue();
    record.characterRelation = relation();
    if (record.characterId != std::numeric_limits<int64_t>::max())
        record.timeStamp = timeStamp();
    nlohmann::json data = nlohmann::json::object();
    if (const auto name = topicName())
        data["name"] = *name;
    data["owner"] = owner();
    if (const int32_t code = scheme(); code >= 0)
        data["scheme"] = code;
    data["autoname"] = isAutoName() ? 1 : 0;
    data["existing"] = isExisting() ? 1 : 0;
    record.data = std::move(data);
    return record;
}

void ZuBMTopic::updateWithDAOCharacter(const ZuBMDAOCharacter& record) {
    static const nlohmann::json kNoData = nlohmann::json::object();
    const nlohmann::json& data = record.data && record.data->is_object() ? *record.data : kNoData;
    auto number = [&](const char* key) -> int64_t {
        auto found = data.find(key);
        if (found == data.end())
            return 0;
        if (found->is_boolean())
            return found->get<bool>() ? 1 : 0;
        return found->is_number() ? found->get<int64_t>() : 0;
    };
    setUid(record.characterId);
    setTimeStamp(record.timeStamp);
    auto name = data.find("name");
    setTopicName(name != data.end() && name->is_string() ? std::optional(name->get<std::string>())
                                                         : std::nullopt);
    setOrderValue(record.orderValue);
    setOwner(number("owner"));
    setScheme(static_cast<int32_t>(number("scheme")));
    setIsExisting(number("existing") != 0);
    setIsAutoName(number("autoname") != 0);
}

}  // namespace quenda
