/*
 * Represents the signed-in user as a person whose relation is Myself, and loads it from two kinds
 * of key-value results. Both loads translate result keys to property names and set them by key.
 * They differ in what a missing value does: the query result mostly leaves the property alone,
 * while a listed contact change clears it. Setting the nickname also recomputes the display name
 * and notifies observers.
 */
#include "model/entity/ZuBMUser.h"

#include "model/entity/EntityProperty.h"
#include "model/entity/ZuBMEditableUser.h"

namespace quenda {

ZuBMUser::ZuBMUser(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMPerson(std::move(bizFacadeImp)) {
    setType(ZuBMCharacterType::User);
    setRelation(ZuBMRelation::Myself);
}

// Expands one row of the field list into a getter and a setter over the member named after the
// getter plus an underscore. The property table below is built from the same list, so a new row
// gets its accessors and its key together.
#define QUENDA_USER_DEFINE(kind, getter, setter)   \
    UserField##kind ZuBMUser::getter() const {     \
        return read(getter##_);                    \
    }                                              \
    void ZuBMUser::setter(UserField##kind value) { \
        write(getter##_, std::move(value));        \
    }
QUENDA_USER_FIELDS(QUENDA_USER_DEFINE)
#undef QUENDA_USER_DEFINE

const PropertyTable& ZuBMUser::classPropertyTable() {
    using C = ZuBMUser;
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMPerson::classPropertyTable());
#define QUENDA_USER_PROPERTY(kind, getter, setter) \
    addEntityProperty(t, #getter, &C::getter, &C::setter);
        QUENDA_USER_FIELDS(QUENDA_USER_PROPERTY)
#undef QUENDA_USER_PROPERTY
        addEntityProperty(t, "isOnLine", &C::isOnLine);
        return t;
    }();
    return table;
}

const PropertyTable& ZuBMUser::propertyTable() const {
    return classPropertyTable();
}

std::shared_ptr<ZuBMEditableUser> ZuBMUser::editableUser() const {
    // lock() gives null when no shared_ptr owns this user, where shared_from_this() would throw;
    // the change set is then built with a null user. The const is cast away because this method is
    // const but hands on a mutable user.
    auto self = std::const_pointer_cast<ZuBMUser>(
        std::static_pointer_cast<const ZuBMUser>(weak_from_this().lock()));
    return std::make_shared<ZuBMEditableUser>(bizFacadeImp(), self);
}

bool ZuBMUser::isOnLine() const {
    const int32_t status = statusType();
    // Both ends count: status 1 and 4 are online, 0 and 5 are not.
    return status >= 1 && status <= 4;
}

void ZuBMUser::setNickName(std::optional<std::string> name) {
    ZuBMPerson::setNickName(std::move(name));
    // Must follow the store above, because it reads the nickname back.
    setFriendDisplayName();
}

void ZuBMUser::setFriendDisplayName() {
    // Keeps reading the old name, setting the new one and notifying together across threads. The
    // mutex is recursive, so code called from here on the same thread may enter again.
    std::lock_guard<std::recursive_mutex> lock(userLock_);
    const std::optional<std::string> nick = nickName();
    // An empty nickname counts as none: nickname "" with user name "kim" shows "kim".
    const std::optional<std::string> name = nick && !nick->empty() ? nick : userName();
    // Read before setDisplayName, or observers would get the new name as the old one.
    const std::optional<std::string> old = ZuBMBaseCharacter::displayName();
    setDisplayName(name);
    didChangeValue("displayName", old ? std::any(*old) : std::any(),
                   name ? std::any(*name) : std::any());
}

void ZuBMUser::updateWithIMSUserQueryResult(const Dictionary& result) {
    auto value = [&result](const char* key) -> const std::any* {
        const auto found = result.find(key);
        // A key that holds an empty std::any is treated like an absent key.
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
        // A result without "sex" therefore sets gender to 0, and one without "korvaid" clears
        // userName.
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
    // The organisation: a result that leaves it out (a look at the record beside the
    // organisation's own query, which owns it) keeps what the user holds.
    whenPresent("authed", "authed");
    whenPresent("corp_id", "corp_id");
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
    // Only listed names that also appear in kFields are copied; a value whose name is not listed
    // is ignored.
    for (const std::string& name : changedProperties) {
        for (const auto& [field, property] : kFields) {
            if (name == field) {
                const auto value = values.find(name);
                // A listed name without a value passes an empty std::any: "phone" listed but
                // absent from values resets telphone.
                setValueForKey(property, value != values.end() ? value->second : std::any());
                break;
            }
        }
    }
}

}  // namespace quenda
