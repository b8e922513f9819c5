/*
 * Relays each IEntityServices call to another services object that can be put in place after
 * construction. A call first turns the weak reference into a shared pointer under the mutex, then
 * runs the target with the mutex free. With no live target the call falls back to what the
 * interface itself would answer, such as an empty optional, false, or a callback run by the
 * interface's default. The target is looked up anew on each call, so a subclass can be used before
 * setBase and picks up the services once they are set.
 */
#pragma once

#include <memory>
#include <mutex>

#include "model/entity/IEntityServices.h"

namespace quenda {

// Entity services that hand every call to the session's services (set later, held weakly);
// a manager derives from it and answers the few calls that are its own. Without a base every
// call has the neutral answer of IEntityServices.
class ForwardingEntityServices : public IEntityServices {
  public:
    // Replaces any earlier target; a call already under way keeps the one it locked. The target
    // must not be this object or lead back to it: isMyGroup, for one, would then call itself
    // without end.
    void setBase(std::weak_ptr<IEntityServices> base) {
        std::lock_guard lock(mutex_);
        base_ = std::move(base);
    }
    // The returned pointer keeps the target alive until the forwarded call is over, even if its
    // owner lets go meanwhile. Because the lock ends here, a target may call back into this
    // object, setBase included, without blocking on the non-recursive mutex.
    std::shared_ptr<IEntityServices> base() const {
        std::lock_guard lock(mutex_);
        return base_.lock();
    }

    std::optional<std::string> getStaffForDisplayById(int64_t uid) override {
        auto b = base();
        return b ? b->getStaffForDisplayById(uid) : std::nullopt;
    }
    std::optional<std::string> getCachedUserGroupCardInfoById(int64_t groupId, int64_t memberId,
                                                              const std::string& field) override {
        auto b = base();
        return b ? b->getCachedUserGroupCardInfoById(groupId, memberId, field) : std::nullopt;
    }
    bool isMyGroup(int64_t groupId) override {
        auto b = base();
        return b && b->isMyGroup(groupId);
    }
    std::optional<std::string> getCachedUserGroupInfoById(int64_t groupId,
                                                          const std::string& field) override {
        auto b = base();
        return b ? b->getCachedUserGroupInfoById(groupId, field) : std::nullopt;
    }
    void updateCachedUserGroupInfoById(int64_t groupId, const std::string& field,
                                       const std::string& value) override {
        if (auto b = base())
            b->updateCachedUserGroupInfoById(groupId, field, value);
    }
    bool isMyTopic(int64_t topicId) override {
        auto b = base();
        return b && b->isMyTopic(topicId);
    }
    // -1 is also the answer for a person who is not a friend, so the caller sees no difference
    // between that and an absent target.
    int64_t getPersonTeamId(int64_t uid) override {
        auto b = base();
        return b ? b->getPersonTeamId(uid) : -1;
    }
    void notifyPersonPortraitUpdate(int64_t uid) override {
        if (auto b = base())
            b->notifyPersonPortraitUpdate(uid);
    }
    void notifyPublicAccountPortraitUpdate(int64_t uid) override {
        if (auto b = base())
            b->notifyPublicAccountPortraitUpdate(uid);
    }
    std::optional<std::string> getHeadResourcePath(const std::string& headPic) override {
        auto b = base();
        return b ? b->getHeadResourcePath(headPic) : std::nullopt;
    }
    std::optional<std::string> getHttpResource(const std::string& name) override {
        auto b = base();
        return b ? b->getHttpResource(name) : std::nullopt;
    }
    // Without a target the callback is not invoked here; it is destroyed with the parameter, just
    // as in the interface's empty default.
    void downloadHeadResource(const std::string& headPic, PathCallback callback) override {
        if (auto b = base())
            b->downloadHeadResource(headPic, std::move(callback));
    }
    void downloadHeadResourceWithHttp(const std::string& url, PathCallback callback) override {
        if (auto b = base())
            b->downloadHeadResourceWithHttp(url, std::move(callback));
    }
    void getFriendType(int64_t uid, NumberCallback callback) override {
        auto b = base();
        // The qualified name selects the interface's own body; a plain call would dispatch back to
        // this override and recurse. Only one branch of the conditional runs, so the callback is
        // moved from once.
        b ? b->getFriendType(uid, std::move(callback))
          : IEntityServices::getFriendType(uid, std::move(callback));
    }
    void getMessageById(int64_t messageId, int64_t toId, ZUBMChatType chatType,
                        MessageCallback callback) override {
        auto b = base();
        b ? b->getMessageById(messageId, toId, chatType, std::move(callback))
          : IEntityServices::getMessageById(messageId, toId, chatType, std::move(callback));
    }
    std::optional<std::string> getConfigValueByCharId(int64_t charId, int32_t type,
                                                      const std::string& key) override {
        auto b = base();
        return b ? b->getConfigValueByCharId(charId, type, key) : std::nullopt;
    }
    // True means that a target was there and reported the value as stored; an absent target gives
    // false.
    bool updateConfigByCharId(int64_t charId, int32_t type, const std::string& key,
                              const std::optional<std::string>& value) override {
        auto b = base();
        return b && b->updateConfigByCharId(charId, type, key, value);
    }
    // With no target the interface's default hands the noContactModel error to the callback, so
    // the caller still learns that the topic was not changed. The three topic operations below
    // work the same way.
    void modifyTopic(const ZuBMTopicInfo& topic, DoneCallback callback) override {
        auto b = base();
        b ? b->modifyTopic(topic, std::move(callback))
          : IEntityServices::modifyTopic(topic, std::move(callback));
    }
    void addTopicMembers(const std::vector<int64_t>& memberIds, int64_t topicId,
                         DoneCallback callback) override {
        auto b = base();
        b ? b->addTopicMembers(memberIds, topicId, std::move(callback))
          : IEntityServices::addTopicMembers(memberIds, topicId, std::move(callback));
    }
    void deleteTopicMembers(const std::vector<int64_t>& memberIds, int64_t topicId,
                            DoneCallback callback) override {
        auto b = base();
        b ? b->deleteTopicMembers(memberIds, topicId, std::move(callback))
          : IEntityServices::deleteTopicMembers(memberIds, topicId, std::move(callback));
    }
    void quitTopic(int64_t topicId, DoneCallback callback) override {
        auto b = base();
        b ? b->quitTopic(topicId, std::move(callback))
          : IEntityServices::quitTopic(topicId, std::move(callback));
    }
    std::shared_ptr<ZuBMUser> currentUser() override {
        auto b = base();
        return b ? b->currentUser() : nullptr;
    }

  private:
    // Guards base_ only; mutable because base() is const and still has to lock.
    mutable std::mutex mutex_;
    std::weak_ptr<IEntityServices> base_;
};

}  // namespace quenda
