#include "model/entity/ZuBMUser.h"

#include "model/entity/EntityProperty.h"
#include "model/entity/ZuBMEditableUser.h"

namespace quenda {

ZuBMUser::ZuBMUser(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMPerson(std::move(bizFacadeImp)) {
    setType(ZuBMCharacterType::User);
    setRelation(ZuBMRelation::Myself);
}

#define QUENDA_USER_TEXT(getter, setter)                      \
    std::optional<std::string> ZuBMUser::getter() const {     \
        return read(getter##_);                               \
    }                                                         \
    void ZuBMUser::setter(std::optional<std::string> value) { \
        write(getter##_, std::move(value));                   \
    }
QUENDA_USER_TEXT(password, setPassword)
QUENDA_USER_TEXT(passportName, setPassportName)
QUENDA_USER_TEXT(ombraZuScToken, setOmbraZuScToken)
QUENDA_USER_TEXT(passportKrsid, setPassportKrsid)
QUENDA_USER_TEXT(passportToken, setPassportToken)
QUENDA_USER_TEXT(passportPToken, setPassportPToken)
QUENDA_USER_TEXT(logo, setLogo)
QUENDA_USER_TEXT(staffNextQtid, setStaffNextQtid)
QUENDA_USER_TEXT(deviceMd5, setDeviceMd5)
QUENDA_USER_TEXT(corpShortName, setCorpShortName)
QUENDA_USER_TEXT(ombraTicket, setOmbraTicket)
QUENDA_USER_TEXT(queryStrObj, setQueryStrObj)
QUENDA_USER_TEXT(zuScToken, setZuScToken)
QUENDA_USER_TEXT(passportDisplayname, setPassportDisplayname)
QUENDA_USER_TEXT(passportUname, setPassportUname)
QUENDA_USER_TEXT(passportUid, setPassportUid)
#undef QUENDA_USER_TEXT

bool ZuBMUser::isKorvaer() const {
    return read(isKorvaer_);
}
void ZuBMUser::setIsKorvaer(bool value) {
    write(isKorvaer_, value);
}
bool ZuBMUser::authed() const {
    return read(authed_);
}
void ZuBMUser::setAuthed(bool value) {
    write(authed_, value);
}
int64_t ZuBMUser::corp_id() const {
    return read(corp_id_);
}
void ZuBMUser::setCorp_id(int64_t id) {
    write(corp_id_, id);
}

const PropertyTable& ZuBMUser::classPropertyTable() {
    using C = ZuBMUser;
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMPerson::classPropertyTable());
        addEntityProperty(t, "password", &C::password, &C::setPassword);
        addEntityProperty(t, "passportName", &C::passportName, &C::setPassportName);
        addEntityProperty(t, "ombraZuScToken", &C::ombraZuScToken, &C::setOmbraZuScToken);
        addEntityProperty(t, "passportKrsid", &C::passportKrsid, &C::setPassportKrsid);
        addEntityProperty(t, "passportToken", &C::passportToken, &C::setPassportToken);
        addEntityProperty(t, "passportPToken", &C::passportPToken, &C::setPassportPToken);
        addEntityProperty(t, "isKorvaer", &C::isKorvaer, &C::setIsKorvaer);
        addEntityProperty(t, "authed", &C::authed, &C::setAuthed);
        addEntityProperty(t, "logo", &C::logo, &C::setLogo);
        addEntityProperty(t, "corp_id", &C::corp_id, &C::setCorp_id);
        addEntityProperty(t, "staffNextQtid", &C::staffNextQtid, &C::setStaffNextQtid);
        addEntityProperty(t, "deviceMd5", &C::deviceMd5, &C::setDeviceMd5);
        addEntityProperty(t, "corpShortName", &C::corpShortName, &C::setCorpShortName);
        addEntityProperty(t, "ombraTicket", &C::ombraTicket, &C::setOmbraTicket);
        addEntityProperty(t, "queryStrObj", &C::queryStrObj, &C::setQueryStrObj);
        addEntityProperty(t, "zuScToken", &C::zuScToken, &C::setZuScToken);
        addEntityProperty(t, "passportDisplayname", &C::passportDisplayname,
                          &C::setPassportDisplayname);
        addEntityProperty(t, "passportUname", &C::passportUname, &C::setPassportUname);
        addEntityProperty(t, "passportUid", &C::passportUid, &C::setPassportUid);
        addEntityProperty(t, "isOnLine", &C::isOnLine);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMUser::propertyTable() const {
    return classPropertyTable();
}

std::shared_ptr<ZuBMEditableUser> ZuBMUser::editableUser() const {
    return std::make_shared<ZuBMEditableUser>(bizFacadeImp());
}

bool ZuBMUser::isOnLine() const {
    const int32_t status = statusType();
    return status >= 1 && status <= 4;
}

void ZuBMUser::setNickName(std::optional<std::string> name) {
    ZuBMPerson::setNickName(std::move(name));
    setFriendDisplayName();
}

void ZuBMUser::setFriendDisplayName() {
    std::lock_guard<std::recursive_mutex> lock(userLock_);
    const std::optional<std::string> nick = nickName();
    const std::optional<std::string> name = nick && !nick->empty() ? nick : userName();
    const std::optional<std::string> old = ZuBMBaseCharacter::displayName();
    setDisplayName(name);
    didChangeValue("displayName", old ? std::any(*old) : std::any(),
                   name ? std::any(*name) : std::any());
}

void ZuBMUser::updateWithIMSUserQueryResult(const Dictionary& result) {
    auto value = [&result](const char* key) -> const std::any* {
        const auto found = result.find(key);
        return found != result.end() && found->second.has_value() ? &found->second : nullptr;
    };
    // Fields copied only when the result has them.
    auto whenPresent = [&](const char* key, const char* property) {
        if (const std::any* v = value(key)) {
            setValueForKey(property, *v);
        }
    };
    // Fields always copied: an absent text clears, an absent number is 0.
    auto always = [&](const char* key, const char* property, bool number) {
        const std::any* v = value(key);
        setValueForKey(property, v ? *v : number ? std::any(int64_t{0}) : std::any());
    };
    whenPresent("personal_comment", "personalComment");
    whenPresent("nickname", "nickName");
    whenPresent("head", "headPic");
    whenPresent("email", "email");
    whenPresent("vitality", "vitality");
    whenPresent("birthday", "birthday");
    always("sex", "gender", true);
    always("korvaid", "userName", false);
    always("friendly_level", "friendlyLevel", true);
    whenPresent("phone", "telphone");
    whenPresent("staffNextQtid", "staffNextQtid");
    whenPresent("corpShortName", "corpShortName");
    whenPresent("logo", "logo");
    always("authed", "authed", true);
    always("corp_id", "corp_id", true);
}

void ZuBMUser::updateWithContactResult(const std::vector<std::string>& changedProperties,
                                       const Dictionary& values) {
    static const std::pair<const char*, const char*> kFields[] = {
        {"name", "nickName"},         {"personal_comment", "personalComment"},
        {"email", "email"},           {"friendly_level", "friendlyLevel"},
        {"head", "headPic"},          {"vitality", "vitality"},
        {"phone", "telphone"},        {"wealth", "wealth"},
        {"psp_status", "psp_status"}, {"platform", "platform"},
    };
    for (const std::string& name : changedProperties) {
        for (const auto& [field, property] : kFields) {
            if (name == field) {
                const auto value = values.find(name);
                setValueForKey(property, value != values.end() ? value->second : std::any());
                break;
            }
        }
    }
}

}  // namespace quenda
