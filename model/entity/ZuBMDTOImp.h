#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

class ObservableObject;
class ZuBMDTOGroupMember;
class ZuBMDTOMember;
class ZuBMDTOPerson;
class ZuBMDTOTeam;
class ZuBMDTOTopic;
class ZuBMDTOTopicMember;
struct DetailPersonParam;
struct ObjectResult;
struct ZuBMDAOCharacter;
struct ZuBMDAOMember;
struct ZuBMDAOTeam;
struct ZuBMOnlineStatus;

// The contact model's converter: store rows to records and back, presence records, member
// records and query parameters, and protocol results mapped onto records through key maps.
class ZuBMDTOImp {
  public:
    using PersonPtr = std::shared_ptr<ZuBMDTOPerson>;
    // Source property name to target property name.
    using KeyMap = std::map<std::string, std::string>;

    virtual ~ZuBMDTOImp() = default;

    // --- rows to records ------------------------------------------------------------------
    virtual PersonPtr createWithCharacter(const ZuBMDAOCharacter& character) = 0;
    virtual std::shared_ptr<ZuBMDTOTopic> createTopicWithCharacter(
        const ZuBMDAOCharacter& character) = 0;
    virtual std::vector<std::shared_ptr<ZuBMDTOTeam>> createTeamsWithCharacters(
        const std::vector<ZuBMDAOTeam>& teams) = 0;
    virtual std::shared_ptr<ZuBMDTOGroupMember> createGroupMember(const ZuBMDAOMember& member) = 0;
    virtual std::shared_ptr<ZuBMDTOTopicMember> createTopicMember(const ZuBMDAOMember& member) = 0;

    // --- records to rows (no record gives no row) --------------------------------------------
    virtual std::optional<ZuBMDAOCharacter> createCharacterWithContact(const PersonPtr& person) = 0;
    virtual std::optional<ZuBMDAOCharacter> createCharacterWithTopic(
        const std::shared_ptr<ZuBMDTOTopic>& topic) = 0;
    virtual std::optional<ZuBMDAOTeam> createDaoTeamWithTeam(
        const std::shared_ptr<ZuBMDTOTeam>& team) = 0;
    virtual std::optional<ZuBMDAOMember> createDaoGroupMember(
        const std::shared_ptr<ZuBMDTOGroupMember>& member) = 0;
    // A member of the block list: its sort key is its `index`.
    virtual std::optional<ZuBMDAOMember> createDaoMember(
        const std::shared_ptr<ZuBMDTOGroupMember>& member) = 0;
    virtual std::optional<ZuBMDAOMember> createDaoTopicMember(
        const std::shared_ptr<ZuBMDTOTopicMember>& member) = 0;

    // --- other records (no person gives nothing) ------------------------------------------------
    virtual std::shared_ptr<ZuBMDTOMember> createMemberWithPerson(const PersonPtr& person) = 0;
    virtual std::shared_ptr<ZuBMOnlineStatus> createOnlineStatusWithPerson(
        const PersonPtr& person) = 0;
    virtual std::shared_ptr<ZuBMDTOGroupMember> createDTOBlockMember(int64_t personId) = 0;
    virtual std::shared_ptr<ZuBMDTOGroupMember> createDTOGroupMember(int64_t memberId,
                                                                     int64_t groupId) = 0;
    virtual std::shared_ptr<ZuBMDTOTopicMember> createDTOTopicMember(int64_t memberId,
                                                                     int64_t topicId) = 0;
    virtual std::shared_ptr<DetailPersonParam> createDetailParam(const PersonPtr& person) = 0;
    virtual std::vector<std::shared_ptr<DetailPersonParam>> createDetailParams(
        const std::vector<PersonPtr>& persons) = 0;
    // For each id in order: the first person of the list with that id, else a new person
    // carrying only the id.
    virtual std::vector<PersonPtr> findFlyweightPersons(const std::vector<int64_t>& ids,
                                                        const std::vector<PersonPtr>& persons) = 0;

    // --- protocol results ----------------------------------------------------------------------
    // A new object of the named record class with the source's values of `keys` (all the
    // source class's own properties when empty) set under their mapped names; no source gives
    // no result.
    virtual std::shared_ptr<ObjectResult> createObjectResult(const std::string& className,
                                                             const ObservableObject* other,
                                                             const std::vector<std::string>& keys,
                                                             const KeyMap& map) = 0;
    virtual const KeyMap& mapDetailGroup() = 0;
    virtual const KeyMap& mapBriefGroup() = 0;
    virtual const KeyMap& mapDetailPerson() = 0;
    virtual const KeyMap& mapBriefPerson() = 0;
    virtual const KeyMap& mapBriefTeam() = 0;
    virtual const KeyMap& mapDetailTopic() = 0;
    virtual const KeyMap& mapLatestTopic() = 0;
    virtual const KeyMap& mapInfoTopic() = 0;

    // The elements in pages of `size` (a size of 0 counts as 1), each page in order, the pages
    // listed last page first: callers take pages from the end.
    template <typename T>
    static std::vector<std::vector<T>> getPages(const std::vector<T>& elements, size_t size) {
        if (size == 0) {
            size = 1;
        }
        std::vector<std::vector<T>> pages;
        for (size_t i = 0; i < elements.size(); ++i) {
            if (i % size == 0) {
                pages.insert(pages.begin(), std::vector<T>());
            }
            pages.front().push_back(elements[i]);
        }
        return pages;
    }
};

}  // namespace quenda
