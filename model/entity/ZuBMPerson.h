#pragma once

#include <functional>

#include "model/entity/ZuBMBaseCharacter.h"
#include "platform/foundation/Completion.h"

namespace quenda {

struct ZuBMDAOCharacter;

// A person (type 3): display-name, relation and chat-permission rules and the row form of the
// character table.
class ZuBMPerson : public ZuBMBaseCharacter {
  public:
    using ChatPermissionCallback = Completion<std::optional<bool>>;

    explicit ZuBMPerson(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    bool isBlock() const;
    void setIsBlock(bool block);
    int32_t statusType() const;
    void setStatusType(int32_t status);
    int32_t clientType() const;
    void setClientType(int32_t type);
    bool hasCamera() const;
    void setHasCamera(bool camera);
    std::optional<std::string> music() const;
    void setMusic(std::optional<std::string> music);
    std::optional<std::string> vitality() const;
    void setVitality(std::optional<std::string> vitality);
    std::optional<std::string> wealth() const;
    void setWealth(std::optional<std::string> wealth);
    bool psp_status() const;
    void setPsp_status(bool status);
    std::optional<std::string> nickName() const;
    virtual void setNickName(std::optional<std::string> name);
    std::optional<std::string> personalComment() const;
    void setPersonalComment(std::optional<std::string> comment);
    int32_t gender() const;
    void setGender(int32_t gender);
    std::optional<std::string> birthday() const;
    void setBirthday(std::optional<std::string> birthday);
    std::optional<std::string> telphone() const;
    void setTelphone(std::optional<std::string> telphone);
    std::optional<std::string> email() const;
    void setEmail(std::optional<std::string> email);
    // The person's friend team, asked of the person manager on every read; -1 for a person who
    // is not a friend. Assigning it has no effect.
    int64_t teamId() const;
    void setTeamId(int64_t) {}

    // Remark, staff name (own or from the staff directory, then kept), nickname, user name,
    // else the decimal uid.
    std::optional<std::string> displayName() const override;
    // As displayName, with the member's group card name right after the remark.
    std::string groupDisplayName(int64_t groupId) const;
    // As displayName without the remark.
    std::optional<std::string> publicDisplayName() const override;
    void deleCommenName();

    // Applies the changed fields of a contact result (`values` holds the result's fields by
    // name); true when a field other than "psp_status" was applied.
    bool updatePersoWithContactResult(const std::vector<std::string>& changedProperties,
                                      const Dictionary& values);
    void getFriendType(IEntityServices::NumberCallback completion);
    void canAnyChat(ChatPermissionCallback completion);
    // The local relation code of a raw relation of the protocol; assigns nothing.
    int32_t setRelationByRawFriendRelation(int32_t raw) const;

    std::vector<std::string> dictionaryKeys() const override;
    ZuBMDAOCharacter toDAOCharacter() const;
    void updateWithDAOCharacter(const ZuBMDAOCharacter& record);

  protected:
    void portraitDownloaded(int64_t uid) override;

  private:
    std::string nameAfterRemark(bool withStaffDirectory) const;

    bool isBlock_ = false;
    int32_t statusType_ = 0;
    int32_t clientType_ = 0;
    bool hasCamera_ = false;
    std::optional<std::string> music_;
    std::optional<std::string> vitality_;
    std::optional<std::string> wealth_;
    bool psp_status_ = false;
    std::optional<std::string> nickName_;
    std::optional<std::string> personalComment_;
    int32_t gender_ = 0;
    std::optional<std::string> birthday_;
    std::optional<std::string> telphone_;
    std::optional<std::string> email_;
};

}  // namespace quenda
