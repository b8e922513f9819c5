/*
 * Holds a followed account's fields behind generated accessors and converts them to and from a
 * character row. Identity, order, type, relation and time go into the row's columns, and the
 * account's own fields into a JSON object whose keys toDAOCharacter writes and
 * updateWithDAOCharacter reads, so a key must change in both together. Menu entries and profile
 * settings are not part of the row; loading one leaves them untouched.
 */
#include "model/entity/ZuBMPublicAccount.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "model/entity/EntityJson.h"

#include "model/entity/EntityProperty.h"
#include "model/store/ZuBMDAOCharacter.h"

namespace quenda {

namespace {

// Set by the constructor and again after a row is loaded, so a relation stored in a row does not
// take effect.
constexpr int32_t kPublicAccountRelation = 2;

}  // namespace

ZuBMPublicAccount::ZuBMPublicAccount(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setCharacterClass(CharacterClass::PublicAccount);
    setType(ZuBMCharacterType::PublicAccount);
    setRelation(kPublicAccountRelation);
}

const PropertyTable& ZuBMPublicAccount::classPropertyTable() {
    using C = ZuBMPublicAccount;
    static const PropertyTable table = [] {
        // Only the name and the followed flag are added to the inherited keys; the account's other
        // fields are reached through their accessors.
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

// Defines one getter and setter pair over the inherited read and write. Type has to match the
// header's declaration exactly, and a type with a bare comma in it would be split into two macro
// arguments.
#define QUENDA_PUBLIC_FIELD(Type, getter, setter, member) \
    Type ZuBMPublicAccount::getter() const {              \
        return read(member);                              \
    }                                                     \
    void ZuBMPublicAccount::setter(Type value) {          \
        write(member, std::move(value));                  \
    }

QUENDA_PUBLIC_FIELD(std::optional<std::string>, name, setName, name_)
QUENDA_PUBLIC_FIELD(bool, isExisting, setIsExisting, isExisting_)
QUENDA_PUBLIC_FIELD(int32_t, scheme, setScheme, scheme_)
QUENDA_PUBLIC_FIELD(int32_t, statusType, setStatusType, statusType_)
QUENDA_PUBLIC_FIELD(int64_t, corpId, setCorpId, corpId_)
QUENDA_PUBLIC_FIELD(int64_t, agentId, setAgentId, agentId_)
QUENDA_PUBLIC_FIELD(int64_t, pubId, setPubId, pubId_)
QUENDA_PUBLIC_FIELD(std::optional<std::string>, desc, setDesc, desc_)
QUENDA_PUBLIC_FIELD(std::optional<std::string>, verifyInfo, setVerifyInfo, verifyInfo_)
QUENDA_PUBLIC_FIELD(int64_t, funcValue, setFuncValue, funcValue_)
QUENDA_PUBLIC_FIELD(std::optional<ZuBMProfileItems>, dynamicSettings, setDynamicSettings,
                    dynamicSettings_)
QUENDA_PUBLIC_FIELD(std::optional<ZuBMMenuItems>, dynamicMenuItems, setDynamicMenuItems,
                    dynamicMenuItems_)
QUENDA_PUBLIC_FIELD(std::optional<std::string>, panelUrl, setPanelUrl, panelUrl_)
QUENDA_PUBLIC_FIELD(int64_t, panelWidth, setPanelWidth, panelWidth_)
#undef QUENDA_PUBLIC_FIELD

std::optional<std::string> ZuBMPublicAccount::displayName() const {
    // Read once, so the text tested is the text returned even if the name is set in between.
    auto text = name();
    if (text && !text->empty()) {
        return text;
    }
    return std::to_string(uid());
}

ZuBMDAOCharacter ZuBMPublicAccount::toDAOCharacter() const {
    ZuBMDAOCharacter record;
    record.characterId = uid();
    record.orderValue = orderValue();
    record.characterRelation = relation();
    record.characterType = static_cast<int32_t>(ZuBMCharacterType::PublicAccount);
    if (record.characterId != std::numeric_limits<int64_t>::max()) {
        record.timeStamp = timeStamp();
    }
    nlohmann::json ordered = nlohmann::json::object();
    // A missing text leaves its key out of the object, while an empty text is written as an empty
    // string, so the row keeps the two apart.
    auto putText = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            ordered[key] = *value;
    };
    ordered["corp_id"] = corpId();
    ordered["agent_id"] = agentId();
    putText("name", name());
    putText("description", desc());
    ordered["func"] = funcValue();
    putText("verify_info", verifyInfo());
    ordered["relation"] = static_cast<uint32_t>(relation());
    ordered["scheme"] = scheme();
    // Stored as an unsigned 32-bit number, so a status of -1 is written as 4294967295; loading
    // casts the number to int32_t again.
    ordered["status_type"] = static_cast<uint32_t>(statusType());
    ordered["followed"] = isExisting();
    putText("head_path", headPic());
    putText("head_url", pic_url());
    putText("panel_url", panelUrl());
    ordered["panel_width"] = panelWidth();
    record.data = std::move(ordered);
    return record;
}

// Without a record the account keeps all its values.
void ZuBMPublicAccount::updateWithDAOCharacter(const std::optional<ZuBMDAOCharacter>& record) {
    if (!record) {
        return;
    }
    setUid(record->characterId);
    setPubId(record->characterId);
    setOrderValue(record->orderValue);
    setTimeStamp(record->timeStamp);
    // Stands in when the row has no data or the data is not an object, so the readers below can
    // count on an object. The assignments still run then and replace the old values. It is static
    // so that the reference stays valid without copying the row's data.
    static const nlohmann::json kNoData = nlohmann::json::object();
    const nlohmann::json& data =
        record->data && record->data->is_object() ? *record->data : kNoData;
    setCorpId(rowInt64At(data, "corp_id"));
    setAgentId(rowInt64At(data, "agent_id"));
    setName(rowTextAt(data, "name"));
    setDesc(rowTextAt(data, "description"));
    setFuncValue(rowInt64At(data, "func"));
    setVerifyInfo(rowTextAt(data, "verify_info"));
    setScheme(static_cast<int32_t>(rowInt64At(data, "scheme")));
    setStatusType(static_cast<int32_t>(rowInt64At(data, "status_type")));
    // Written as a boolean but read as a number; anything other than 0 means followed.
    setIsExisting(rowInt64At(data, "followed") != 0);
    setHeadPic(rowTextAt(data, "head_path"));
    setPic_url(rowTextAt(data, "head_url"));
    setPanelUrl(rowTextAt(data, "panel_url"));
    setPanelWidth(rowInt64At(data, "panel_width"));
    setType(ZuBMCharacterType::PublicAccount);
    setRelation(kPublicAccountRelation);
}

void ZuBMPublicAccount::httpPortraitDownloaded(int64_t uid) {
    if (const std::shared_ptr<IEntityServices> facade = services()) {
        facade->notifyPublicAccountPortraitUpdate(uid);
    }
}

}  // namespace quenda
