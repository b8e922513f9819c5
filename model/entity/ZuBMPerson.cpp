/*
 * Decides what a person is called, how they relate to the current user and whether they may be
 * chatted with, and converts them to and from a stored row. Plain fields live in the object, while
 * the friend team, directory name, group card and friend type are asked of the services object,
 * which may be gone and is checked before each use. A property table maps string keys to the
 * accessors; contact results and the dictionary form reach the fields through those keys, so a key
 * has to be spelled alike in the table, the field map and the key list.
 */
#include "model/entity/ZuBMPerson.h"

#include <nlohmann/json.hpp>

#include "model/entity/EntityJson.h"
#include "model/entity/EntityProperty.h"
#include "model/entity/ZuBMUser.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

// True for missing text and for text made up only of ASCII white space; an empty string finds no
// other character either and so counts as blank.
bool blank(const std::optional<std::string>& text) {
    if (!text) {
        return true;
    }
    return text->find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// Looser than blank: a name of only spaces is not empty and would be used. The remark and the
// group card are tested with blank, the other names with this.
bool empty(const std::optional<std::string>& text) {
    return !text || text->empty();
}

}  // namespace

ZuBMPerson::ZuBMPerson(std::weak_ptr<IEntityServices> bizFacadeImp)
    : ZuBMBaseCharacter(std::move(bizFacadeImp)) {
    setCharacterClass(CharacterClass::Person);
    setType(ZuBMCharacterType::Person);
}

const PropertyTable& ZuBMPerson::classPropertyTable() {
    using C = ZuBMPerson;
    // Built once, on first use, with the base class's table as parent. The entry for teamId pairs
    // a live getter with a setter that does nothing, so writing that key leaves the team as it is.
    // setNickName is virtual, and calling it through its member pointer still reaches an override.
    static const PropertyTable table = [] {
        PropertyTable t(&ZuBMBaseCharacter::classPropertyTable());
        addEntityProperty(t, "isBlock", &C::isBlock, &C::setIsBlock);
        addEntityProperty(t, "statusType", &C::statusType, &C::setStatusType);
        addEntityProperty(t, "clientType", &C::clientType, &C::setClientType);
        addEntityProperty(t, "hasCamera", &C::hasCamera, &C::setHasCamera);
        addEntityProperty(t, "music", &C::music, &C::setMusic);
        addEntityProperty(t, "psp_status", &C::psp_status, &C::setPsp_status);
        addEntityProperty(t, "vitality", &C::vitality, &C::setVitality);
        addEntityProperty(t, "wealth", &C::wealth, &C::setWealth);
        addEntityProperty(t, "teamId", &C::teamId, &C::setTeamId);
        addEntityProperty(t, "nickName", &C::nickName, &C::setNickName);
        addEntityProperty(t, "personalComment", &C::personalComment, &C::setPersonalComment);
        addEntityProperty(t, "gender", &C::gender, &C::setGender);
        addEntityProperty(t, "birthday", &C::birthday, &C::setBirthday);
        addEntityProperty(t, "telphone", &C::telphone, &C::setTelphone);
        addEntityProperty(t, "email", &C::email, &C::setEmail);

        return t;
    }();
    return table;
}

const PropertyTable& ZuBMPerson::propertyTable() const {
    return classPropertyTable();
}

bool ZuBMPerson::isBlock() const {
    return read(isBlock_);
}
void ZuBMPerson::setIsBlock(bool block) {
    write(isBlock_, block);
}
int32_t ZuBMPerson::statusType() const {
    return read(statusType_);
}
void ZuBMPerson::setStatusType(int32_t status) {
    // The presence is watched (the login manager raises its status event from it): observers
    // hear every change, outside the field's lock.
    const int32_t previous = read(statusType_);
    write(statusType_, status);
    // Setting the same status again is silent, and the two values are boxed only when somebody
    // observes the key.
    if (previous != status && hasPropertyObservers("statusType")) {
        // The values travel as int64_t although the field is int32_t, so an observer has to cast
        // the std::any to int64_t; a cast to int32_t would fail.
        didChangeValue("statusType", std::any(int64_t{previous}), std::any(int64_t{status}));
    }
}
int32_t ZuBMPerson::clientType() const {
    return read(clientType_);
}
void ZuBMPerson::setClientType(int32_t type) {
    write(clientType_, type);
}
bool ZuBMPerson::hasCamera() const {
    return read(hasCamera_);
}
void ZuBMPerson::setHasCamera(bool camera) {
    write(hasCamera_, camera);
}
std::optional<std::string> ZuBMPerson::music() const {
    return read(music_);
}
void ZuBMPerson::setMusic(std::optional<std::string> music) {
    write(music_, std::move(music));
}
std::optional<std::string> ZuBMPerson::vitality() const {
    return read(vitality_);
}
void ZuBMPerson::setVitality(std::optional<std::string> vitality) {
    write(vitality_, std::move(vitality));
}
std::optional<std::string> ZuBMPerson::wealth() const {
    return read(wealth_);
}
void ZuBMPerson::setWealth(std::optional<std::string> wealth) {
    write(wealth_, std::move(wealth));
}
bool ZuBMPerson::psp_status() const {
    return read(psp_status_);
}
void ZuBMPerson::setPsp_status(bool status) {
    write(psp_status_, status);
}
std::optional<std::string> ZuBMPerson::nickName() const {
    return read(nickName_);
}
void ZuBMPerson::setNickName(std::optional<std::string> name) {
    write(nickName_, std::move(name));
}
std::optional<std::string> ZuBMPerson::personalComment() const {
    return read(personalComment_);
}
void ZuBMPerson::setPersonalComment(std::optional<std::string> comment) {
    write(personalComment_, std::move(comment));
}
int32_t ZuBMPerson::gender() const {
    return read(gender_);
}
void ZuBMPerson::setGender(int32_t gender) {
    write(gender_, gender);
}
std::optional<std::string> ZuBMPerson::birthday() const {
    return read(birthday_);
}
void ZuBMPerson::setBirthday(std::optional<std::string> birthday) {
    write(birthday_, std::move(birthday));
}
std::optional<std::string> ZuBMPerson::telphone() const {
    return read(telphone_);
}
void ZuBMPerson::setTelphone(std::optional<std::string> telphone) {
    write(telphone_, std::move(telphone));
}
std::optional<std::string> ZuBMPerson::email() const {
    return read(email_);
}
void ZuBMPerson::setEmail(std::optional<std::string> email) {
    write(email_, std::move(email));
}

int64_t ZuBMPerson::teamId() const {
    const std::shared_ptr<IEntityServices> facade = services();
    // The result is also -1 when the services are gone, so -1 alone does not prove that the person
    // is no friend.
    return facade ? facade->getPersonTeamId(uid()) : -1;
}

// Tries each source in turn and takes the first that is not empty, ending with the uid, so the
// result is never empty. For uid 42 with no staff name, directory entry or nickname and the user
// name "ann" it gives "ann"; without the user name it gives "42".
std::string ZuBMPerson::nameAfterRemark(bool withStaffDirectory) const {
    if (const std::optional<std::string> staff = staffName(); !empty(staff)) {
        return *staff;
    }
    if (withStaffDirectory) {
        if (const std::shared_ptr<IEntityServices> facade = services()) {
            const std::optional<std::string> directory = facade->getStaffForDisplayById(uid());
            if (!empty(directory)) {
                // The directory's name is kept, so later reads need not ask again. Characters
                // are shared mutable objects; const here only means "a reading operation".
                const_cast<ZuBMPerson*>(this)->setStaffName(directory);
                return *directory;
            }
        }
    }
    if (const std::optional<std::string> nick = nickName(); !empty(nick)) {
        return *nick;
    }
    if (const std::optional<std::string> user = userName(); !empty(user)) {
        return *user;
    }
    return std::to_string(uid());
}

// A remark of only spaces is passed over, but one with other characters is returned as it stands,
// with its outer spaces.
std::optional<std::string> ZuBMPerson::displayName() const {
    if (const std::optional<std::string> remark = commentName(); !blank(remark)) {
        return remark;
    }
    return nameAfterRemark(true);
}

std::string ZuBMPerson::groupDisplayName(int64_t groupId) const {
    if (const std::optional<std::string> remark = commentName(); !blank(remark)) {
        return *remark;
    }
    // The card comes from the services' cache for this group and person. With no services, or a
    // blank card, the name is the same as displayName gives.
    if (const std::shared_ptr<IEntityServices> facade = services()) {
        const std::optional<std::string> card =
            facade->getCachedUserGroupCardInfoById(groupId, uid(), "name");
        if (!blank(card)) {
            return *card;
        }
    }
    return nameAfterRemark(true);
}

std::optional<std::string> ZuBMPerson::publicDisplayName() const {
    return nameAfterRemark(true);
}

void ZuBMPerson::deleCommenName() {
    setCommentName(std::nullopt);
}

bool ZuBMPerson::updatePersoWithContactResult(const std::vector<std::string>& changedProperties,
                                              const Dictionary& values) {
    // Pairs a result's field name with the property key it is stored under. A changed name that is
    // not listed here is skipped and does not count as a change.
    static const std::pair<const char*, const char*> kFields[] = {
        {"status", "statusType"},    {"personal_comment", "personalComment"},
        {"nickname", "nickName"},    {"head", "headPic"},
        {"has_camera", "hasCamera"}, {"music", "music"},
        {"cli_type", "clientType"},  {"psp_status", "psp_status"},
        {"vitality", "vitality"},    {"wealth", "wealth"},
        {"platform", "platform"},
    };
    bool changed = false;
    for (const std::string& name : changedProperties) {
        for (const auto& [field, property] : kFields) {
            if (name != field) {
                continue;
            }
            const auto value = values.find(name);
            // A field named as changed but absent from the values is still written, with an empty
            // std::any, instead of being skipped.
            setValueForKey(property, value != values.end() ? value->second : std::any());
            // The psp_status field is applied but does not count: a result with only that field
            // returns false, while one that also names "nickname" returns true. Old and new values
            // are not compared, so true does not prove that a value differs.
            if (name != "psp_status") {
                changed = true;
            }
            break;
        }
    }
    return changed;
}

// With no services the completion runs at once on the caller's thread, with neither a number nor
// an error.
void ZuBMPerson::getFriendType(IEntityServices::NumberCallback completion) {
    if (const std::shared_ptr<IEntityServices> facade = services()) {
        facade->getFriendType(uid(), std::move(completion));
    } else if (completion) {
        completion(std::nullopt, nullptr);
    }
}

// A validated friend may chat without a query, and the answer is posted to the queue so that the
// completion does not run inside this call. For others the friend type decides: 1 gives true,
// another number or none gives false, and an error gives no answer along with that error. Having
// no services yields no number, hence false.
void ZuBMPerson::canAnyChat(ChatPermissionCallback completion) {
    if (relation() == ZuBMRelation::ValidatedFriend) {
        queue()->async(
            [completion = std::move(completion)]() mutable { completion(true, nullptr); });
        return;
    }
    getFriendType(
        [completion = std::move(completion)](std::optional<int64_t> type, ErrorPtr error) mutable {
            if (error) {
                completion(std::nullopt, error);
                return;
            }
            completion(type.has_value() && *type == 1, nullptr);
        });
}

// The current user's own uid gives Myself whatever the raw value is. Otherwise raw 1, 2 and 3
// become 0, 1 and 2, so raw 2 gives 1, and values outside that range, such as 0 or 4, give None.
int32_t ZuBMPerson::setRelationByRawFriendRelation(int32_t raw) const {
    if (const std::shared_ptr<IEntityServices> facade = services()) {
        if (const std::shared_ptr<ZuBMUser> user = facade->currentUser();
            user && user->uid() == uid()) {
            return ZuBMRelation::Myself;
        }
    }
    return raw >= 1 && raw <= 3 ? raw - 1 : ZuBMRelation::None;
}

// These names select what the dictionary form holds, and through it the row's data, so a field
// left out here is not saved. The base class's keys follow the person's own.
std::vector<std::string> ZuBMPerson::dictionaryKeys() const {
    std::vector<std::string> keys = {
        "isBlock",         "statusType", "clientType", "hasCamera", "music",
        "psp_status",      "vitality",   "wealth",     "teamId",    "nickName",
        "personalComment", "gender",     "birthday",   "telphone",  "email"};
    for (std::string& key : ZuBMBaseCharacter::dictionaryKeys()) {
        keys.push_back(std::move(key));
    }
    return keys;
}

ZuBMDAOCharacter ZuBMPerson::toDAOCharacter() const {
    ZuBMDAOCharacter record;
    record.characterId = uid();
    record.characterType = static_cast<int32_t>(ZuBMCharacterType::Person);
    record.characterRelation = relation();
    record.timeStamp = timeStamp();
    // Asked of the services at this moment, so the row records the team as it is when the row is
    // made, or -1.
    record.teamId = teamId();
    record.data = entityDictionaryToJson(dictionaryForm());
    return record;
}

// Loads a row into this object. The row's team is not read, since teamId is always asked live.
void ZuBMPerson::updateWithDAOCharacter(const ZuBMDAOCharacter& record) {
    setUid(record.characterId);
    setType(static_cast<ZuBMCharacterType>(record.characterType));
    setTimeStamp(record.timeStamp);
    setRelation(record.characterRelation);
    if (record.data) {
        // Applied after the columns, so a key that the data shares with a column ends with the
        // data's value. A row without data leaves the other fields as they were.
        setDictionaryForm(entityDictionaryFromJson(*record.data));
    }
    // Cleared after the data is applied, because the data could otherwise bring old names back.
    // The next name lookup then asks the staff directory again.
    setStaffName(std::nullopt);
    setDisplayName(std::nullopt);
}

void ZuBMPerson::portraitDownloaded(int64_t uid) {
    if (const std::shared_ptr<IEntityServices> facade = services()) {
        facade->notifyPersonPortraitUpdate(uid);
    }
}

}  // namespace quenda
