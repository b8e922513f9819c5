#pragma once

#include "model/entity/ZuBMPerson.h"

namespace quenda {

class ZuBMEditableUser;

// The signed-in user (type 2, relation 3): a person with the session and passport tokens, the
// organisation fields, the device digest and the online rule. One per sign-in.
class ZuBMUser : public ZuBMPerson {
  public:
    explicit ZuBMUser(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

#define QUENDA_USER_TEXT(getter, setter)       \
    std::optional<std::string> getter() const; \
    void setter(std::optional<std::string> value);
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
    bool isKorvaer() const;
    void setIsKorvaer(bool value);
    bool authed() const;
    void setAuthed(bool value);
    int64_t corp_id() const;
    void setCorp_id(int64_t id);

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
    std::optional<std::string> password_, passportName_, ombraZuScToken_, passportKrsid_,
        passportToken_, passportPToken_, logo_, staffNextQtid_, deviceMd5_, corpShortName_,
        ombraTicket_, queryStrObj_, zuScToken_, passportDisplayname_, passportUname_, passportUid_;
    bool isKorvaer_ = false;
    bool authed_ = false;
    int64_t corp_id_ = 0;
};

}  // namespace quenda
