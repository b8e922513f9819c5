#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quenda::peer {

class WirePeer;

// The group family's notices as the server pushes them to one member (`to`), for the tests of
// the notify box and the chat tips. A notice for a member who is not connected waits until the
// member next speaks to the social families.

// `member` left the group (its id and the group's travel in the header).
void pushMemberQuit(WirePeer& peer, int64_t to, int64_t groupId, int64_t member);
// `manager` added or removed `members`.
void pushMembersAdded(WirePeer& peer, int64_t to, int64_t groupId, int64_t manager,
                      const std::vector<int64_t>& members);
void pushMembersRemoved(WirePeer& peer, int64_t to, int64_t groupId, int64_t manager,
                        const std::vector<int64_t>& members);
// The owner made `managers` managers, or took the role from them.
void pushManagersAdded(WirePeer& peer, int64_t to, int64_t groupId, int64_t owner,
                       const std::vector<int64_t>& managers);
void pushManagersRemoved(WirePeer& peer, int64_t to, int64_t groupId, int64_t owner,
                         const std::vector<int64_t>& managers);
// A manager answered `applicant`'s join request.
void pushJoinAnswer(WirePeer& peer, int64_t to, int64_t groupId, int64_t applicant,
                    int64_t manager, bool agree);
// `applicant` joined the group, which lets anyone in, without a manager's answer.
void pushJoinedByThemselves(WirePeer& peer, int64_t to, int64_t groupId, int64_t applicant);
// `acceptor` answered the owner's ownership offer.
void pushTransferAnswer(WirePeer& peer, int64_t to, int64_t groupId, int64_t acceptor, bool agree);
// The group's owner is now `newOwner`.
void pushOwnerChanged(WirePeer& peer, int64_t to, int64_t groupId, int64_t newOwner);
// The group, named `name`, was disbanded.
void pushDisbanded(WirePeer& peer, int64_t to, int64_t groupId, const std::string& name);

// A notice of `family` with `method`, its headers and body, to `to` (or waiting for it).
void pushFamilyNotice(WirePeer& peer, int64_t to, const std::string& family, const std::string& method,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      const std::string& body);

// The topic family's notices, as another member's doing reaches `to`. A member is its id and
// its name.
struct TopicNoticeMember {
    int64_t uid = 0;
    std::string name;
};
// `owner` created the discussion group with the members.
void pushTopicCreated(WirePeer& peer, int64_t to, int64_t topicId, const TopicNoticeMember& owner,
                      const std::string& topicName, const std::vector<TopicNoticeMember>& members);
// `setter` renamed it.
void pushTopicRenamed(WirePeer& peer, int64_t to, int64_t topicId, const TopicNoticeMember& setter,
                      const std::string& name);
// `member` left it.
void pushTopicQuit(WirePeer& peer, int64_t to, int64_t topicId, const TopicNoticeMember& member,
                   const std::string& topicName);
// `manager` invited or removed the members.
void pushTopicMembersAdded(WirePeer& peer, int64_t to, int64_t topicId,
                           const TopicNoticeMember& manager, const std::string& topicName,
                           const std::vector<TopicNoticeMember>& members);
void pushTopicMembersRemoved(WirePeer& peer, int64_t to, int64_t topicId,
                             const TopicNoticeMember& manager, const std::string& topicName,
                             const std::vector<TopicNoticeMember>& members);

}  // namespace quenda::peer
