#pragma once

#include <functional>
#include <memory>

#include "model/entity/ZuBMDTOImp.h"

namespace quenda {

class ZuBMContext;
class ZuBMLocalImp;
class ZuBMObject;

// The contact model's converter (one per signed-in user). It keeps no data: the key maps and
// the person's stored key list are built once per process, also when first asked for from
// several threads, and shared by all instances. Conversions run on the caller's thread.
//
// Person rows of the character table carry the person's dictionary form, whose key names the
// character table fixes (those of the person character): a record field that the person
// character also has is stored under the character's name ("nickName" for `nickname`, "uid"
// for `imid`...), every other field under its own name. Reading a row takes either name.
class ZuBMDTOCreator : public ZuBMDTOImp {
  public:
    using Factory = std::function<std::shared_ptr<ZuBMObject>()>;

    ZuBMDTOCreator() = default;

    // Set by the contact manager; no conversion consults them.
    std::weak_ptr<ZuBMLocalImp> localImp;
    std::weak_ptr<ZuBMContext> context;

    PersonPtr createWithCharacter(const ZuBMDAOCharacter& character) override;
    std::shared_ptr<ZuBMDTOTopic> createTopicWithCharacter(
        const ZuBMDAOCharacter& character) override;
    std::vector<std::shared_ptr<ZuBMDTOTeam>> createTeamsWithCharacters(
        const std::vector<ZuBMDAOTeam>& teams) override;
    std::shared_ptr<ZuBMDTOGroupMember> createGroupMember(const ZuBMDAOMember& member) override;
    std::shared_ptr<ZuBMDTOTopicMember> createTopicMember(const ZuBMDAOMember& member) override;

    std::optional<ZuBMDAOCharacter> createCharacterWithContact(const PersonPtr& person) override;
    std::optional<ZuBMDAOCharacter> createCharacterWithTopic(
        const std::shared_ptr<ZuBMDTOTopic>& topic) override;
    std::optional<ZuBMDAOTeam> createDaoTeamWithTeam(
        const std::shared_ptr<ZuBMDTOTeam>& team) override;
    std::optional<ZuBMDAOMember> createDaoGroupMember(
        const std::shared_ptr<ZuBMDTOGroupMember>& member) override;
    std::optional<ZuBMDAOMember> createDaoMember(
        const std::shared_ptr<ZuBMDTOGroupMember>& member) override;
    std::optional<ZuBMDAOMember> createDaoTopicMember(
        const std::shared_ptr<ZuBMDTOTopicMember>& member) override;

    std::shared_ptr<ZuBMDTOMember> createMemberWithPerson(const PersonPtr& person) override;
    std::shared_ptr<ZuBMOnlineStatus> createOnlineStatusWithPerson(
        const PersonPtr& person) override;
    std::shared_ptr<ZuBMDTOGroupMember> createDTOBlockMember(int64_t personId) override;
    std::shared_ptr<ZuBMDTOGroupMember> createDTOGroupMember(int64_t memberId,
                                                             int64_t groupId) override;
    std::shared_ptr<ZuBMDTOTopicMember> createDTOTopicMember(int64_t memberId,
                                                             int64_t topicId) override;
    std::shared_ptr<DetailPersonParam> createDetailParam(const PersonPtr& person) override;
    std::vector<std::shared_ptr<DetailPersonParam>> createDetailParams(
        const std::vector<PersonPtr>& persons) override;
    std::vector<PersonPtr> findFlyweightPersons(const std::vector<int64_t>& ids,
                                                const std::vector<PersonPtr>& persons) override;

    // The record classes it can make by name are the contact model's (ZuBMDTOPerson,
    // ZuBMDTOMember, ZuBMDTOTeam, ZuBMDTOTopic, ZuBMDTOTopicMember, ZuBMDTOGroupMember,
    // ZuBMTopicInfo) and those added with registerObjectClass; any other name gives a result
    // with no object and an empty dictionary.
    std::shared_ptr<ObjectResult> createObjectResult(const std::string& className,
                                                     const ObservableObject* other,
                                                     const std::vector<std::string>& keys,
                                                     const KeyMap& map) override;
    static void registerObjectClass(const std::string& className, Factory factory);

    const KeyMap& mapDetailGroup() override;
    const KeyMap& mapBriefGroup() override;
    const KeyMap& mapDetailPerson() override;
    const KeyMap& mapBriefPerson() override;
    const KeyMap& mapBriefTeam() override;
    const KeyMap& mapDetailTopic() override;
    const KeyMap& mapLatestTopic() override;
    const KeyMap& mapInfoTopic() override;

    // The stored key of each person field whose name differs in the character table
    // (record field name to stored key).
    static const KeyMap& personStoredKeys();
};

}  // namespace quenda
