#pragma once

#include <memory>

#include "model/entity/IEntityServices.h"

namespace quenda {

class BizFacadeImp;
class ZuServerManager;

// The signed-in session's entity services: what persons, groups, topics, conversations and
// service accounts ask of the managers around them, routed to this session's person, staff,
// group, topic, public-account, media (the user's image cache), contact, configuration and
// message managers. Every manager is held weakly and looked up at each call, so an answer
// after sign-out is the neutral one of IEntityServices.
class SessionEntityServices : public IEntityServices {
  public:
    SessionEntityServices(const std::shared_ptr<BizFacadeImp>& facade,
                          std::weak_ptr<ZuServerManager> server);
    ~SessionEntityServices() override;

    // The one of this sign-in's per-user context, made at the first call.
    static std::shared_ptr<SessionEntityServices> of(const std::shared_ptr<BizFacadeImp>& facade,
                                                     const std::shared_ptr<ZuServerManager>& server);
    static constexpr const char* kContextName = "SessionEntityServices";

    std::optional<std::string> getStaffForDisplayById(int64_t uid) override;
    std::optional<std::string> getCachedUserGroupCardInfoById(int64_t groupId, int64_t memberId,
                                                              const std::string& field) override;
    bool isMyGroup(int64_t groupId) override;
    std::optional<std::string> getCachedUserGroupInfoById(int64_t groupId,
                                                          const std::string& field) override;
    void updateCachedUserGroupInfoById(int64_t groupId, const std::string& field,
                                       const std::string& value) override;
    bool isMyTopic(int64_t topicId) override;
    int64_t getPersonTeamId(int64_t uid) override;
    void notifyPersonPortraitUpdate(int64_t uid) override;
    void notifyPublicAccountPortraitUpdate(int64_t uid) override;
    std::optional<std::string> getHeadResourcePath(const std::string& headPic) override;
    std::optional<std::string> getHttpResource(const std::string& name) override;
    void downloadHeadResource(const std::string& headPic, PathCallback callback) override;
    void downloadHeadResourceWithHttp(const std::string& url, PathCallback callback) override;
    void getFriendType(int64_t uid, NumberCallback callback) override;
    void getMessageById(int64_t messageId, int64_t toId, ZUBMChatType chatType,
                        MessageCallback callback) override;
    std::optional<std::string> getConfigValueByCharId(int64_t charId, int32_t type,
                                                      const std::string& key) override;
    bool updateConfigByCharId(int64_t charId, int32_t type, const std::string& key,
                              const std::optional<std::string>& value) override;
    void modifyTopic(const ZuBMTopicInfo& topic, DoneCallback callback) override;
    void addTopicMembers(const std::vector<int64_t>& memberIds, int64_t topicId,
                         DoneCallback callback) override;
    void deleteTopicMembers(const std::vector<int64_t>& memberIds, int64_t topicId,
                            DoneCallback callback) override;
    void quitTopic(int64_t topicId, DoneCallback callback) override;
    std::shared_ptr<ZuBMUser> currentUser() override;

  private:
    struct Managers;
    std::unique_ptr<Managers> managers_;
};

}  // namespace quenda
