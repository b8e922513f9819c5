#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

// What the tip messages of the topic notices carry, as plain values: the topic manager copies
// them out of the protocol's notice objects. Absent texts are written as empty texts.

struct TopicNoticeMember {
    int64_t uid = 0;
    std::optional<std::string> lid, name;
    int32_t srcType = 0;
    int32_t srcId = 0;
    int32_t abi = 0;  // 0: a client too old to receive topic messages
};

// A topic was created with the user in it.
struct TopicCreateNotice {
    int64_t topicID = 0;
    int64_t s_basemsgid = 0;
    int64_t owner_uid = 0;
    std::optional<std::string> owner_lid, owner_name;
    std::vector<TopicNoticeMember> members;
};

// A member (`uid`) gave the topic a new name.
struct TopicInfoNotice {
    int64_t topicID = 0;
    int64_t s_basemsgid = 0;
    int64_t uid = 0;
    std::optional<std::string> lid, set_name, name;
    bool is_auto_name = false;
};

// A member (`uid`) left the topic.
struct TopicQuitNotice {
    int64_t topicID = 0;
    int64_t s_basemsgid = 0;
    int64_t uid = 0;
    std::optional<std::string> lid, nickname, topicName;
};

// Members were added to the topic or removed from it by `manager`.
struct TopicMembersNotice {
    int64_t topicID = 0;
    int64_t s_basemsgid = 0;
    int64_t manager = 0;
    std::optional<std::string> manager_lid, manager_name, topicName;
    std::vector<TopicNoticeMember> members;
};

// The topic was disbanded.
struct TopicDisbandNotice {
    int64_t topicID = 0;
    int64_t s_basemsgid = 0;
    std::optional<std::string> topicName;
};

// A limit of the topic was reached.
struct TopicLimitNotice {
    int64_t topicID = 0;
    int64_t s_basemsgid = 0;
    int32_t max = 0;
    int32_t collectCount = 0;
};

}  // namespace quenda
