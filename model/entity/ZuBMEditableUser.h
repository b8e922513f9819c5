#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "model/entity/IEntityServices.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class DispatchQueue;

// A change set for the signed-in user's own profile: each setter that changes a value records
// it; save() applies the recorded changes to the signed-in user object (it sends nothing).
class ZuBMEditableUser {
  public:
    // `owner` is the user the changes go to when the services know no signed-in user (a user
    // object made outside a session's services).
    explicit ZuBMEditableUser(std::weak_ptr<IEntityServices> bizFacadeImp = {},
                              std::weak_ptr<ZuBMUser> owner = {});

    const std::string& nickName() const { return nickName_; }
    void setNickName(std::string value);
    const std::string& portraitImage() const { return portraitImage_; }
    void setPortraitImage(std::string value);
    const std::string& personalComment() const { return personalComment_; }
    void setPersonalComment(std::string value);
    int32_t statusType() const { return statusType_; }
    void setStatusType(int32_t value);
    int32_t gender() const { return gender_; }
    void setGender(int32_t value);
    const std::string& birthday() const { return birthday_; }
    void setBirthday(std::string value);
    const std::string& telphone() const { return telphone_; }
    void setTelphone(std::string value);
    const std::string& email() const { return email_; }
    void setEmail(std::string value);

    // A copy of the recorded changes (key to value).
    Dictionary changes() const;
    // On the queue "editable_user_queue": assigns every recorded change to the same key of the
    // signed-in user. The change set stays as it is.
    void save();
    // As save(); `done` then runs on that queue once every change is written (also when there
    // is no signed-in user to write to), so a reader it wakes sees the new values.
    void save(std::function<void()> done);
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  private:
    void setText(std::string& field, std::string value, const char* key);
    void setNumber(int32_t& field, int32_t value, const char* key);

    std::weak_ptr<IEntityServices> bizFacadeImp_;
    std::weak_ptr<ZuBMUser> owner_;
    std::shared_ptr<DispatchQueue> queue_;
    // Shared with pending saves, which may outlive this object.
    struct ChangeSet {
        std::mutex mutex;
        Dictionary changes;
    };
    std::shared_ptr<ChangeSet> changeSet_ = std::make_shared<ChangeSet>();
    std::string nickName_;
    std::string portraitImage_;
    std::string personalComment_;
    int32_t statusType_ = 0;
    int32_t gender_ = -1;
    std::string birthday_;
    std::string telphone_;
    std::string email_;
};

}  // namespace quenda
