#pragma once

#include <any>
#include <functional>
#include <string_view>
#include <vector>

#include "model/entity/ZuBMBaseCharacter.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class ZuBMDTOTopic;
class ZuBMEditableTopic;
class ZuBMPerson;
struct ZuBMDAOCharacter;
struct ZuBMTopicMember;

// A topic (type 5): a multi-person chat made by its members: its name, owner, head and when it
// was last active.
class ZuBMTopic : public ZuBMBaseCharacter {
  public:
    explicit ZuBMTopic(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    std::optional<std::string> topicName() const;
    // Also makes a name of at least one character the display name; an empty or no name leaves
    // the display name as it was.
    void setTopicName(std::optional<std::string> name);
    int64_t matesTimestamp() const;
    void setMatesTimestamp(int64_t stamp);
    int32_t total() const;
    void setTotal(int32_t total);
    // Nothing in the system assigns these two.
    std::shared_ptr<ZuBMPerson> founder() const;
    void setFounder(std::shared_ptr<ZuBMPerson> founder);
    int64_t teamId() const;
    void setTeamId(int64_t teamId);
    int64_t owner() const;
    void setOwner(int64_t owner);
    bool isAutoName() const;
    void setIsAutoName(bool isAutoName);
    int64_t lastActiveTime() const;
    void setLastActiveTime(int64_t time);
    // A placeholder for a topic the server does not know is not existing.
    bool isExisting() const;
    void setIsExisting(bool existing);
    // 2 for one of the user's topics (the topic manager knows), else 0; assigning it has no
    // effect.
    int32_t relation() const override;
    void setRelation(int32_t) override {}
    int32_t scheme() const;
    void setScheme(int32_t scheme);

    // The character-table row: name, owner, scheme (when not negative), automatic-name and
    // existence flags in `data`; no row timestamp for the largest id.
    ZuBMDAOCharacter toDAOCharacter() const;
    // Loads the topic from a row; a missing key reads as 0, NO or nothing.
    void updateWithDAOCharacter(const ZuBMDAOCharacter& record);

    // A topic record: its stamps and order, then the mapped fields (absent texts change
    // nothing). No record changes nothing.
    void updateWithDTOTopic(const ZuBMDTOTopic* record);
    // Record keys to new values: "lastActiveTime", then every key the property map knows, set
    // on its model key; other keys are ignored.
    void updateWithDTOTopicChanges(const Dictionary& changes);
    // The model keys of changed record keys, in order ("tid" is "uid"; unknown keys dropped).
    static std::vector<std::string> getTopicChangedProperties(
        const std::vector<std::string>& recordKeys);
    // The record or result key -> model key map of the bulk updates.
    static const std::vector<std::pair<std::string, std::string>>& propertyMap();
    // The named property of another object: nothing when there is no object or it has no
    // property of that name.
    using ZuBMBaseCharacter::valueForKey;
    static std::any valueForKey(std::string_view key, const ObservableObject* object);
    // Copies every field of `other` into this topic (the display name last but one, so it
    // survives an empty name); copying a topic into itself does nothing.
    ZuBMTopic& fieldCopyFrom(const ZuBMTopic& other);

    // Member operations, carried out by the contact model of the signed-in user; the callback
    // gets what the contact model reports (or "lost" when the answer can no longer come). An
    // empty callback asks for no answer.
    using Done = Completion<void>;
    void addMembers(const std::vector<int64_t>& memberIds, Done result);
    void deleteMembers(const std::vector<int64_t>& memberIds, Done result);
    void quitMassWithResult(Done result);
    // A topic has no administrators: the callback gets nothing at once.
    void adminListWithPageNum(int32_t pageNum, int32_t pageSize,
                              Completion<std::optional<std::vector<int64_t>>> result) const;
    // 1 for the owner, else 0.
    static int32_t getMemberRole(const ZuBMTopicMember& member);
    // A change set for renaming this topic.
    std::shared_ptr<ZuBMEditableTopic> editableTopic();

  private:
    std::optional<std::string> topicName_;
    int64_t owner_ = 0;
    bool isAutoName_ = false;
    int64_t lastActiveTime_ = 0;
    bool isExisting_ = true;
    int32_t scheme_ = 0;
    int64_t matesTimestamp_ = 0;
    int32_t total_ = 0;
    std::shared_ptr<ZuBMPerson> founder_;
    int64_t teamId_ = 0;
};

}  // namespace quenda
