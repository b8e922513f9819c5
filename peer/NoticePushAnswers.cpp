/*
 * Two notices are built here, each as one XML element with any extra headers, and handed to
 * pushFamilyNotice for the user `to`; the portrait one also updates the shared person record.
 */
#include "peer/NoticePushAnswers.h"

#include "peer/GroupNoticePushes.h"
#include "peer/PeerFamily.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {

void pushPortraitChanged(WirePeer& peer, int64_t to, int64_t uid, const std::string& head) {
    // Stored before the push, so the record already holds the new head when `to` hears of it.
    peer.withFamily<SocialState>([&](SocialState& s) {
        s.persons[uid]["head"] = head;
        return 0;
    });
    pushFamilyNotice(peer, to, "contact", "notify", {},
                     "<contact" + xmlAttribute("imid", std::to_string(uid)) +
                         xmlAttribute("head", head) + "/>");
}

void pushTopicDisbanded(WirePeer& peer, int64_t to, int64_t topicId, const std::string& name,
                        int64_t sBasemsgid) {
    pushFamilyNotice(peer, to, "topic", "disband_notify",
                     {{"s_basemsgid", std::to_string(sBasemsgid)}},
                     "<topic" + xmlAttribute("topic_id", std::to_string(topicId)) +
                         xmlAttribute("topic_name", name) + "/>");
}

}  // namespace quenda::peer
