/*
 * Records profile edits and later writes them to the live user object by key. The public setters
 * go through two helpers that drop a value equal to the current one. Saving runs on this object's
 * queue with a shared change set, so it also picks up edits recorded before it takes the lock.
 */
#include "model/entity/ZuBMEditableUser.h"

#include "model/entity/ZuBMUser.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

ZuBMEditableUser::ZuBMEditableUser(std::weak_ptr<IEntityServices> bizFacadeImp,
                                   std::weak_ptr<ZuBMUser> owner)
    : bizFacadeImp_(std::move(bizFacadeImp)),
      owner_(std::move(owner)),
      queue_(DispatchQueue::create("editable_user_queue")) {}

void ZuBMEditableUser::setText(std::string& field, std::string value, const char* key) {
    // The comparison is with the value held here, not the user's. On a new object gender starts at
    // -1, so setting 0 is recorded, while setting status 0 is not.
    if (field == value) {
        return;
    }
    field = std::move(value);
    std::lock_guard<std::mutex> lock(changeSet_->mutex);
    // Reads the field because `value` has already been moved from.
    changeSet_->changes[key] = field;
}

void ZuBMEditableUser::setNumber(int32_t& field, int32_t value, const char* key) {
    if (field == value) {
        return;
    }
    field = value;
    std::lock_guard<std::mutex> lock(changeSet_->mutex);
    changeSet_->changes[key] = static_cast<int64_t>(value);
}

void ZuBMEditableUser::setNickName(std::string value) {
    setText(nickName_, std::move(value), "nickName");
}
void ZuBMEditableUser::setPortraitImage(std::string value) {
    setText(portraitImage_, std::move(value), "headPic");
}
void ZuBMEditableUser::setPersonalComment(std::string value) {
    setText(personalComment_, std::move(value), "personalComment");
}
void ZuBMEditableUser::setStatusType(int32_t value) {
    setNumber(statusType_, value, "statusType");
}
void ZuBMEditableUser::setGender(int32_t value) {
    setNumber(gender_, value, "gender");
}
void ZuBMEditableUser::setBirthday(std::string value) {
    setText(birthday_, std::move(value), "birthday");
}
void ZuBMEditableUser::setTelphone(std::string value) {
    setText(telphone_, std::move(value), "telphone");
}
void ZuBMEditableUser::setEmail(std::string value) {
    setText(email_, std::move(value), "email");
}

Dictionary ZuBMEditableUser::changes() const {
    std::lock_guard<std::mutex> lock(changeSet_->mutex);
    return changeSet_->changes;
}

void ZuBMEditableUser::save() {
    save(nullptr);
}

void ZuBMEditableUser::save(std::function<void()> done) {
    // Captures copies of the pointers and not `this`, so a queued save can outlive this object.
    queue_->async(
        [changeSet = changeSet_, facade = bizFacadeImp_, owner = owner_, done = std::move(done)] {
            const std::shared_ptr<IEntityServices> services = facade.lock();
            std::shared_ptr<ZuBMUser> user = services ? services->currentUser() : nullptr;
            if (!user) {
                user = owner.lock();
            }
            if (user) {
                // The lock is held during the writes, so code they trigger must not call this
                // object's setters. It is released before `done` runs.
                std::lock_guard<std::mutex> lock(changeSet->mutex);
                for (const auto& [key, value] : changeSet->changes) {
                    user->setValueForKey(key, value);
                }
            }
            if (done) {
                done();
            }
        });
}

}  // namespace quenda
