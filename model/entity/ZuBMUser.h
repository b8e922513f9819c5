#pragma once

#include "model/entity/ZuBMPerson.h"

namespace quenda {

class ZuBMEditableUser;

using UserFieldText = std::optional<std::string>;
using UserFieldBool = bool;
using UserFieldInt = int64_t;

// The signed-in user's own fields, written once: X(kind, property and getter, setter), in the
// order of the user's property table. Each has a getter, a setter, a member `<getter>_` and a
// property of the getter's name.
#define QUENDA_USER_FIELDS(X)                            \
    X(Text, password, setPassword)                       \
    X(Text, passportName, setPassportName)               \
    X(Text, ombraZuScToken, setOmbraZuScToken)           \
    X(Text, passportKrsid, setPassportKrsid)             \
    X(Text, passportToken, setPassportToken)             \
    X(Text, passportPToken, setPassportPToken)           \
    X(Bool, isKorvaer, setIsKorvaer)                     \
    X(Bool, authed, setAuthed)                           \
    X(Text, logo, setLogo)                               \
    X(Int, corp_id, setCorp_id)                          \
    X(Text, staffNextQtid, setStaffNextQtid)             \
    X(Text, deviceMd5, setDeviceMd5)                     \
    X(Text, corpShortName, setCorpShortName)             \
    X(Text, ombraTicket, setOmbraTicket)                 \
    X(Text, queryStrObj, setQueryStrObj)                 \
    X(Text, zuScToken, setZuScToken)                     \
    X(Text, passportDisplayname, setPassportDisplayname) \
    X(Text, passportUname, setPassportUname)             \
    X(Text, passportUid, setPassportUid)

// The signed-in user (type 2, relation 3): a person with the session and passport tokens, the
// organisation fields, the device digest and the online rule. One per sign-in.
class ZuBMUser : public ZuBMPerson {
  public:
    explicit ZuBMUser(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    // One getter and setter per stored field (the list below).
#define QUENDA_USER_DECLARE(kind, getter, setter) \
    UserField##kind getter() const;               \
    void setter(UserField##kind value);
    QUENDA_USER_FIELDS(QUENDA_USER_DECLARE)
#undef QUENDA_USER_DECLARE

    // A new change set for the user's profile on every read.
    std::shared_ptr<ZuBMEditableUser> editableUser() const;
    // Statuses 1 to 4 are online.
    bool isOnLine() const;

    // Sets the nickname, then the stored display name.
    void setNickName(std::optional<std::string> name) override;
    // Stores the nickname (when not empty) or the user name as the stored display name and
    // tells the observers of "displayName".
    void setFriendDisplayName();

    // Copies the fields of a user-query result (its fields by name).
    void updateWithIMSUserQueryResult(const Dictionary& result);
    // Applies the changed fields of a contact result (its fields by name).
    void updateWithContactResult(const std::vector<std::string>& changedProperties,
                                 const Dictionary& values);

  private:
    std::recursive_mutex userLock_;
#define QUENDA_USER_MEMBER(kind, getter, setter) UserField##kind getter##_{};
    QUENDA_USER_FIELDS(QUENDA_USER_MEMBER)
#undef QUENDA_USER_MEMBER
};

}  // namespace quenda
