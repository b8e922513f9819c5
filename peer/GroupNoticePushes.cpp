/*
 * Builds group and topic notices and sends each to one member. The public functions put their ids
 * and names into headers or an XML body and end in push, which adds the method, draws the peer's
 * next push sequence number and hands the packet to deliverSocialNotice. No group or topic is
 * changed here, so a caller who wants the peer's directory to agree with a notice has to change it
 * separately. The one thing kept between calls is the time of the last join answer in SocialState,
 * which freshSeconds moves forward.
 */
#include "peer/GroupNoticePushes.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "peer/PeerFamily.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::string id(int64_t value) {
    return std::to_string(value);
}

void push(WirePeer& peer, int64_t to, const std::string& method, Headers headers,
          const std::string& body, const std::string& family = "group") {
    // The method goes in front of the caller's headers, so callers leave it out of theirs.
    headers.insert(headers.begin(), {"method", method});
    // Each call draws its own number, so the same news pushed to three members uses three.
    const std::string notice =
        textPacket(family + " 1.0 N " + std::to_string(peer.nextPushSequence()), headers, body);
    deliverSocialNotice(peer, to, notice);
}

// `<method gid=".." <lead>=".."><child imid=".."/>...</method>`
std::string listBody(const std::string& method, int64_t groupId, const std::string& lead,
                     int64_t leadId, const std::string& child, const std::vector<int64_t>& ids) {
    // No blank is written before the attributes, so xmlAttribute has to bring it. The method
    // doubles as the root element's name, and empty ids give a root without children.
    std::string body = "<" + method + xmlAttribute("gid", id(groupId)) + xmlAttribute(lead, id(leadId)) + ">";
    for (int64_t each : ids)
        body += "<" + child + xmlAttribute("imid", id(each)) + "/>";
    return body + "</" + method + ">";
}

// Now, in seconds, and later than every time this peer handed out before: the client keeps one
// join answer per group and time. A second answer within the same second waits for the next
// one, as a server's clock would have moved on; a time in the future would outrank the client's
// own later lines in the group chat. Kept per peer, so one peer's times never reach the next.
int64_t freshSeconds(WirePeer& peer) {
    for (;;) {
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        // Comparing and storing belong in one callback; split up, two callers could take the same
        // second.
        const bool taken = peer.withFamily<SocialState>([now](SocialState& s) {
            if (now <= s.lastJoinAnswerSeconds)
                return false;
            s.lastJoinAnswerSeconds = now;
            return true;
        });
        if (taken)
            return now;
        // With the last time at 100 and the clock at 100, this sleeps until 101 and the next round
        // takes 101. If the clock was set back, the rounds go on until it has passed the stored
        // time.
        std::this_thread::sleep_until(
            std::chrono::system_clock::time_point(std::chrono::seconds(now + 1)));
    }
}

// `<member imid=".." lid=".." name=".."/>` for each.
std::string topicMembers(const std::vector<TopicNoticeMember>& members) {
    std::string out;
    // The lid repeats the uid, as a TopicNoticeMember carries no separate one.
    for (const auto& m : members)
        out += "<member" + xmlAttribute("imid", id(m.uid)) + xmlAttribute("lid", id(m.uid)) +
               xmlAttribute("name", m.name) + "/>";
    return out;
}

// Gives only the attributes shared by the added and removed notices; the caller opens and closes
// the element, whose name differs between the two.
std::string topicLead(int64_t topicId, const TopicNoticeMember& manager,
                      const std::string& topicName) {
    return xmlAttribute("topic_id", id(topicId)) + xmlAttribute("manager", id(manager.uid)) +
           xmlAttribute("manager_lid", id(manager.uid)) +
           xmlAttribute("manager_name", manager.name) + xmlAttribute("topic_name", topicName);
}

}  // namespace

// Sends the body unchanged, so any XML escaping is up to the caller.
void pushFamilyNotice(WirePeer& peer, int64_t to, const std::string& family, const std::string& method,
                      const Headers& headers, const std::string& body) {
    push(peer, to, method, headers, body, family);
}

void pushMemberQuit(WirePeer& peer, int64_t to, int64_t groupId, int64_t member) {
    push(peer, to, "quit_notify", {{"gid", id(groupId)}, {"imid", id(member)}}, "");
}

void pushMembersAdded(WirePeer& peer, int64_t to, int64_t groupId, int64_t manager,
                      const std::vector<int64_t>& members) {
    push(peer, to, "add_member_notify", {{"type", "0"}, {"quiet", "0"}},
         listBody("add_member_notify", groupId, "manager", manager, "member", members));
}

void pushMembersRemoved(WirePeer& peer, int64_t to, int64_t groupId, int64_t manager,
                        const std::vector<int64_t>& members) {
    push(peer, to, "delete_member_notify", {},
         listBody("delete_member_notify", groupId, "manager", manager, "member", members));
}

// The same body shape as for members, but led by the owner and with manager as the child's name.
void pushManagersAdded(WirePeer& peer, int64_t to, int64_t groupId, int64_t owner,
                       const std::vector<int64_t>& managers) {
    push(peer, to, "add_manager_notify", {},
         listBody("add_manager_notify", groupId, "owner", owner, "manager", managers));
}

void pushManagersRemoved(WirePeer& peer, int64_t to, int64_t groupId, int64_t owner,
                         const std::vector<int64_t>& managers) {
    push(peer, to, "delete_manager_notify", {},
         listBody("delete_manager_notify", groupId, "owner", owner, "manager", managers));
}

// This call can block until the next second, because freshSeconds runs while the body is built.
// push draws the sequence number only after that wait.
void pushJoinAnswer(WirePeer& peer, int64_t to, int64_t groupId, int64_t applicant,
                    int64_t manager, bool agree) {
    push(peer, to, "join_ack_notify", {},
         "<join_ack_notify" + xmlAttribute("gid", id(groupId)) +
             xmlAttribute("time", id(freshSeconds(peer))) + xmlAttribute("manager", id(manager)) +
             xmlAttribute("auto", "0") + xmlAttribute("agree", agree ? "1" : "0") +
             xmlAttribute("applicant", id(applicant)) + "/>");
}

// Uses the same method as a manager's answer and is told apart by auto 1 and manager 0. It also
// draws on freshSeconds, so its time never equals that of a pushJoinAnswer on the same peer.
void pushJoinedByThemselves(WirePeer& peer, int64_t to, int64_t groupId, int64_t applicant) {
    push(peer, to, "join_ack_notify", {},
         "<join_ack_notify" + xmlAttribute("gid", id(groupId)) +
             xmlAttribute("time", id(freshSeconds(peer))) + xmlAttribute("manager", "0") +
             xmlAttribute("auto", "1") + xmlAttribute("agree", "1") +
             xmlAttribute("applicant", id(applicant)) + "/>");
}

void pushTransferAnswer(WirePeer& peer, int64_t to, int64_t groupId, int64_t acceptor, bool agree) {
    push(peer, to, "transfer_ack_notify", {},
         "<transfer_ack_notify" + xmlAttribute("gid", id(groupId)) +
             xmlAttribute("acceptor", id(acceptor)) + xmlAttribute("agree", agree ? "1" : "0") +
             "/>");
}

void pushOwnerChanged(WirePeer& peer, int64_t to, int64_t groupId, int64_t newOwner) {
    push(peer, to, "transfer_success_notify", {{"gid", id(groupId)}, {"new_owner", id(newOwner)}},
         "");
}

void pushDisbanded(WirePeer& peer, int64_t to, int64_t groupId, const std::string& name) {
    push(peer, to, "disband_notify", {},
         "<disband_notify" + xmlAttribute("gid", id(groupId)) + xmlAttribute("name", name) + "/>");
}

// The members are written as given, so an owner who should be listed among them has to be in the
// vector too.
void pushTopicCreated(WirePeer& peer, int64_t to, int64_t topicId, const TopicNoticeMember& owner,
                      const std::string& topicName, const std::vector<TopicNoticeMember>& members) {
    push(peer, to, "create_notify", {},
         "<topic" + xmlAttribute("topic_id", id(topicId)) + xmlAttribute("owner_uid", id(owner.uid)) +
             xmlAttribute("owner_lid", id(owner.uid)) + xmlAttribute("owner_name", owner.name) +
             xmlAttribute("name", topicName) + ">" + topicMembers(members) + "</topic>",
         "topic");
}

void pushTopicRenamed(WirePeer& peer, int64_t to, int64_t topicId, const TopicNoticeMember& setter,
                      const std::string& name) {
    push(peer, to, "set_info_notify", {},
         "<topic" + xmlAttribute("set_uid", id(setter.uid)) + xmlAttribute("set_lid", id(setter.uid)) +
             xmlAttribute("set_name", setter.name) + xmlAttribute("topic_id", id(topicId)) +
             xmlAttribute("name", name) + "/>",
         "topic");
}

// All values travel in the headers, so the names do not pass through xmlAttribute here.
void pushTopicQuit(WirePeer& peer, int64_t to, int64_t topicId, const TopicNoticeMember& member,
                   const std::string& topicName) {
    push(peer, to, "quit_notify",
         {{"uid", id(member.uid)}, {"lid", id(member.uid)}, {"nickname", member.name},
          {"topic_name", topicName}, {"topic_id", id(topicId)}},
         "", "topic");
}

// The root element is topic although the method is add_member_notify, whereas the removal uses its
// method's name as root.
void pushTopicMembersAdded(WirePeer& peer, int64_t to, int64_t topicId,
                           const TopicNoticeMember& manager, const std::string& topicName,
                           const std::vector<TopicNoticeMember>& members) {
    push(peer, to, "add_member_notify", {},
         "<topic" + topicLead(topicId, manager, topicName) + ">" + topicMembers(members) + "</topic>",
         "topic");
}

void pushTopicMembersRemoved(WirePeer& peer, int64_t to, int64_t topicId,
                             const TopicNoticeMember& manager, const std::string& topicName,
                             const std::vector<TopicNoticeMember>& members) {
    push(peer, to, "delete_member_notify", {},
         "<delete_member_notify" + topicLead(topicId, manager, topicName) + ">" +
             topicMembers(members) + "</delete_member_notify>",
         "topic");
}

}  // namespace quenda::peer
