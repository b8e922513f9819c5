#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/ZuBMObject.h"
#include "model/runtime/PropertyTable.h"

// The response records of the friend, contact, group and topic modules that the entity creator
// maps onto its records. Reading a name that a record does not declare gives nothing.
namespace quenda {

// One friend entry of the friend list.
class ZuIMSFriendListResult : public ZuBMObject {
  public:
    int64_t imid = 0;
    int64_t team = 0;
    bool validated = false;
    std::optional<std::string> monicker;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

// A person's details as the contact query answers them; `changedProperties` names the fields
// that changed.
class ZuIMSContactResult : public ZuBMObject {
  public:
    std::optional<std::vector<std::string>> changedProperties;
    int64_t imid = 0;
    std::optional<std::string> korvaid;
    int64_t timestamp = 0;
    int32_t status = 0;
    std::optional<std::string> personal_comment;
    std::optional<std::string> nickname;
    std::optional<std::string> head;
    bool has_camera = false;
    int64_t friendly_level = 0;
    std::optional<std::string> name;
    std::optional<std::string> homepage;
    std::optional<std::string> birthday;
    int32_t platform = 0;
    int32_t info_open_level = 0;
    std::optional<std::string> personal_desc;
    std::optional<std::string> email;
    bool email_fixed = false;
    int32_t sex = 0;
    std::optional<std::string> music;
    uint32_t cli_type = 0;
    std::optional<std::string> cli_ver;
    int32_t psp_status = 0;
    std::optional<std::string> vitality;
    uint32_t friend_relation = 0;
    std::optional<std::string> show_name;
    uint32_t show_name_type = 0;
    uint32_t korvaer_info = 0;
    std::optional<std::string> phone;
    std::optional<std::string> req_phone;
    std::optional<std::string> wealth;
    int32_t friendee_relation = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

// One friend team of the team list.
class ZuIMSTeamListResult : public ZuBMObject {
  public:
    int64_t tid = 0;
    std::optional<std::string> name;
    int32_t online = 0;
    int32_t total = 0;
    int64_t parent_team_id = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

// One group of the user's group list.
class ZuIMSGroupListResult : public ZuBMObject {
  public:
    int64_t timestamp = 0;
    int64_t gid = 0;
    int64_t inner_group = 0;
    int64_t owner = 0;
    std::optional<std::string> name;
    std::optional<std::string> remark;
    int64_t corpID = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

// A group's details.
class ZuIMSGroupGetResult : public ZuBMObject {
  public:
    int64_t timestamp = 0;
    int64_t gid = 0;
    int64_t inner_group = 0;
    int64_t corpID = 0;
    std::optional<std::string> name;
    int64_t owner = 0;
    std::optional<std::string> head;
    std::optional<std::string> bulletin;
    std::optional<std::string> desc;
    int32_t friendly_level = 0;
    bool ban = false;
    std::optional<std::string> tag;
    int32_t class1 = 0;
    int32_t class2 = 0;
    bool web_visible = false;
    std::optional<std::vector<int64_t>> managersUID;
    int32_t scheme = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

// One topic of a batch query; its time stamp field carries the name `timestmap`.
class ZuIMSTopicBatchGetResponse : public ZuBMObject {
  public:
    int64_t timestmap = 0;
    int64_t topicID = 0;
    std::optional<std::string> topicName;
    int64_t ownerUID = 0;
    std::optional<std::string> head;
    bool is_auto_name = false;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

// One topic of the latest-topics query.
class ZuIMSTopicGetLatestTopicsResponse : public ZuBMObject {
  public:
    int64_t lastActiveTime = 0;
    int64_t topicID = 0;
    int64_t ownerId = 0;
    std::optional<std::string> name;
    std::optional<std::string> head;
    bool is_auto_name = false;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
