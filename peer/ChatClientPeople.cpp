/*
 * Turns a client's requests and the events pushed to it into plain text lines, handed to the
 * caller's SayLine. The request functions go through one of the client's modules, except
 * sendRequest, which builds the packet itself; each passes a completion that says its line when
 * the answer comes. Where a module is looked up by name and not found, the -1 line is said at once
 * and nothing is sent. Pushed events take another path: an observer says its lines first and then
 * gives the event to the message service. The completions hold copies of what they print, not
 * references to the caller's arguments.
 */
#include "peer/ChatClientPeople.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSGroupNotices.h"
#include "model/protocol/ZUIMSPacket.h"
#include "model/protocol/ZUIMSUserModule.h"

namespace quenda::peer {

namespace {

// Keeps free text from splitting a said line in two. Each break character becomes a space of its
// own, so "a\r\nb" comes out as "a", two spaces and "b", and the length stays the same.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// What a notice line tells besides the notice's name: of a join request its group, applicant
// and request number; of a join answer its group, applicant, manager, auto and agree.
std::string noticeDetails(const ZUIMSEvent& event) {
    // The space goes in front of each value, so the result can be appended straight after the
    // notice's name: gid 5, applicant 7 and request number 9 give " 5 7 9".
    const auto id = [](int64_t value) { return " " + std::to_string(value); };
    // The payload's stored type picks the branch, not the event's name. The pointer form of
    // any_cast gives null on another type instead of throwing, and the second test catches a
    // stored shared_ptr that is itself null.
    if (const auto* asked = std::any_cast<std::shared_ptr<ZuIMSGroupJoinNotifyObject>>(&event.data());
        asked != nullptr && *asked)
        return id((*asked)->gid) + id((*asked)->applicant) + id((*asked)->reqSeqID);
    if (const auto* answered =
            std::any_cast<std::shared_ptr<ZuIMSGroupJoinAckNotifyObject>>(&event.data());
        answered != nullptr && *answered)
        return id((*answered)->gid) + id((*answered)->applicant) + id((*answered)->manager) +
               id((*answered)->autoJoin ? 1 : 0) + id((*answered)->agree ? 1 : 0);
    return "";
}

// Holds the message service weakly, so an observer that is still registered does not keep the
// service alive. Once the service is gone, lines are still said and only the forwarding stops.
class FriendRequestWatcher : public ZUIMSObserver {
  public:
    FriendRequestWatcher(std::weak_ptr<ZuBMMessageService> service, SayLine say)
        : service_(std::move(service)), say_(std::move(say)) {}
    void onServerEvent(const ZUIMSEventPtr& event) override {
        if (event->module() == "friend" && event->function() == "add_notify") {
            // An add_notify whose payload is missing or of another type says no line but is still
            // forwarded below.
            const auto* notice = std::any_cast<std::shared_ptr<ZuIMSAddNotifyResult>>(&event->data());
            if (notice != nullptr && *notice)
                say_("friendrequest " + std::to_string((*notice)->imid) + " " +
                     oneLine((*notice)->requestNote.value_or("")));
        }
        if (event->module() == "group" || event->module() == "topic")
            say_("notice " + event->module() + " " + event->function() + noticeDetails(*event));
        // The locked pointer keeps the service alive until handleServerEvent returns. This runs
        // for every event, whether or not a line was said, and after the line, so the line comes
        // before anything the service does with the event.
        if (auto service = service_.lock())
            service->handleServerEvent(*event);
    }

  private:
    std::weak_ptr<ZuBMMessageService> service_;
    SayLine say_;
};

}  // namespace

std::shared_ptr<ZUIMSObserver> friendRequestWatcher(std::weak_ptr<ZuBMMessageService> service,
                                                    SayLine say) {
    return std::make_shared<FriendRequestWatcher>(std::move(service), std::move(say));
}

namespace {

// Says "<what> <id> <code>" with the answer code of a request about `id`, -1 without one.
template <class Reply = ZUIMSResponseObject>
Completion<std::shared_ptr<Reply>> sayAnswer(const std::string& what, int64_t id, SayLine say) {
    // An error wins over a reply: the code is -1 even if both are given. Reply can be any answer
    // type with an ackCode; callers whose request has its own response type name it explicitly.
    return Completion<std::shared_ptr<Reply>>(
        [what, id, say](std::shared_ptr<Reply> reply, ErrorPtr error) {
            const int64_t code = !error && reply ? reply->ackCode : -1;
            say(what + " " + std::to_string(id) + " " + std::to_string(code));
        });
}

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void askAsFriend(ZUIMSClient& client, int64_t uid, const std::string& note, SayLine say) {
    auto module = std::dynamic_pointer_cast<ZUIMSFriendModule>(client.moduleNamed("friend"));
    // The cast gives null for a null pointer as well as for a module of another type, so one test
    // covers both. `say` is still usable in this branch because it is moved only into the
    // completion further down.
    if (!module) {
        say("asked " + std::to_string(uid) + " -1");
        return;
    }
    ZuIMSFriendAddRequest request;
    request.time = nowSeconds();
    request.imid = uid;
    request.requestNote = note;
    request.team = "0";
    module->friendAddWithParam(request, sayAnswer("asked", uid, std::move(say)));
}

void agreeAsFriend(ZUIMSClient& client, int64_t uid, SayLine say) {
    auto module = std::dynamic_pointer_cast<ZUIMSFriendModule>(client.moduleNamed("friend"));
    if (!module) {
        say("agreed " + std::to_string(uid) + " -1");
        return;
    }
    ZuIMSFriendAddAckObject answer;
    answer.agree = true;
    answer.time = nowSeconds();
    answer.imid = uid;
    module->friendAddAckWithParam(answer, sayAnswer("agreed", uid, std::move(say)));
}

void createGroup(ZUIMSClient& client, const std::string& name, const std::vector<int64_t>& members,
                 SayLine say) {
    auto module = std::dynamic_pointer_cast<ZUIMSGroupModule>(client.moduleNamed("group"));
    if (!module) {
        // Keeps the three fields of the normal line, with 0 standing for the gid that was never
        // given.
        say("newgroup 0 -1 -1");
        return;
    }
    ZUIMSGroupCreateRequest request;
    request.name = name;
    request.friendly_level = 2;
    // The completion needs the module again for the second request. A weak pointer lets it ask
    // whether the module still exists without keeping it alive while the answer is pending.
    std::weak_ptr<ZUIMSGroupModule> weak = module;
    module->groupCreate(
        request, ZUIMSGroupModule::Result<ZUIMSGroupCreateResponse>(
                     [weak, members, say](std::shared_ptr<ZUIMSGroupCreateResponse> created,
                                          ErrorPtr error) {
                         const int64_t code = !error && created ? created->ackCode : -1;
                         const int64_t gid = created ? created->gid : 0;
                         // The first two fields are fixed here and carried into the second
                         // completion, so both requests end in a single line: gid 7, created with
                         // 200 and members added with 200, says "newgroup 7 200 200".
                         const std::string made = "newgroup " + std::to_string(gid) + " " +
                                                  std::to_string(code) + " ";
                         auto again = weak.lock();
                         // The add code is also 0 when the creation failed or the module went away
                         // in between, since no add request is sent then. A refused creation with
                         // code 403 and gid 0 says "newgroup 0 403 0".
                         if (code != 200 || members.empty() || !again) {
                             say(made + "0");
                             return;
                         }
                         ZUIMSGroupAddMembersRequest add;
                         add.gid = gid;
                         for (const int64_t member : members)
                             add.arMembers.push_back(std::to_string(member));
                         again->groupAddMembers(
                             add, ZUIMSGroupModule::Result<ZUIMSGroupAddMembersResponse>(
                                      [made, say](std::shared_ptr<ZUIMSGroupAddMembersResponse> r,
                                                  ErrorPtr e) {
                                          say(made + std::to_string(!e && r ? r->ackCode : -1));
                                      }));
                     }));
}

void addGroupMembers(ZUIMSClient& client, int64_t gid, const std::vector<int64_t>& members,
                     SayLine say) {
    auto module = std::dynamic_pointer_cast<ZUIMSGroupModule>(client.moduleNamed("group"));
    if (!module) {
        say("addmember " + std::to_string(gid) + " -1");
        return;
    }
    ZUIMSGroupAddMembersRequest add;
    add.gid = gid;
    // The request carries member ids as decimal text. Unlike createGroup, an empty list is sent
    // all the same.
    for (const int64_t member : members)
        add.arMembers.push_back(std::to_string(member));
    module->groupAddMembers(
        add, sayAnswer<ZUIMSGroupAddMembersResponse>("addmember", gid, std::move(say)));
}

void leaveGroup(ZUIMSClient& client, int64_t gid, SayLine say) {
    auto module = std::dynamic_pointer_cast<ZUIMSGroupModule>(client.moduleNamed("group"));
    if (!module) {
        say("leavegroup " + std::to_string(gid) + " -1");
        return;
    }
    ZuIMSGroupQuitRequest leave;
    leave.gid = gid;
    module->groupQuitWithParam(leave, sayAnswer("leavegroup", gid, std::move(say)));
}

void saveNickname(ZUIMSClient& client, const std::string& nickname, SayLine say) {
    ZuIMSUserSetRequest request;
    request.setNickname(nickname);
    // userModule() hands out the module directly, so there is no lookup by name that could fail
    // and no early -1 line.
    client.userModule().userSetWithParam(
        request, ZUIMSUserModule::AckResult(
                     [say](std::shared_ptr<ZUIMSResponseObject> reply, ErrorPtr error) {
                         const int64_t code = !error && reply ? reply->ackCode : -1;
                         say("nickname " + std::to_string(code));
                     }));
}

void queryPerson(ZUIMSClient& client, int64_t uid, SayLine say) {
    auto module = std::dynamic_pointer_cast<ZUIMSContactModule>(client.moduleNamed("contact"));
    if (!module) {
        say("person-failed " + std::to_string(uid) + " -1");
        return;
    }
    ZUIMSConQueryObject param;
    param.uids = std::vector<int64_t>{uid};
    param.timestamps = std::vector<int64_t>{0};
    module->contactQureyWithParam(
        param, Completion<std::shared_ptr<ZuIMSContactResponse>>(
                   [uid, say](std::shared_ptr<ZuIMSContactResponse> reply, ErrorPtr error) {
                       // The order matters: each test makes the next one valid, so front() is
                       // reached only on a list that exists and is not empty.
                       if (error || !reply || reply->ackCode != 200 || !reply->data ||
                           reply->data->empty() || !reply->data->front()) {
                           // Takes the error's code first, then the reply's, then -1. A reply that
                           // succeeded but holds no person therefore says "person-failed <uid>
                           // 200".
                           const int64_t code = error ? error->code : reply ? reply->ackCode : -1;
                           say("person-failed " + std::to_string(uid) + " " + std::to_string(code));
                           return;
                       }
                       // A record without a nickname still counts as found; the line then ends in
                       // the space after the uid.
                       say("person " + std::to_string(uid) + " " +
                           oneLine(reply->data->front()->nickname.value_or("")));
                   }));
}

void sendRequest(ZUIMSClient& client, const std::string& family, uint32_t version,
                 const std::string& method,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string& body, SayLine say) {
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->addCmdLine(family, client.getNextSeq(), false, version);
    packet->addHeader("method", method);
    for (const auto& [name, value] : headers)
        packet->addHeader(name, value);
    // An empty body adds no text content to the packet at all.
    if (!body.empty())
        packet->addTextContent(body);
    const std::string what = "answer " + family + " " + method + " ";
    client.sendPacket(packet, Completion<ZUIMSPacketPtr>([what, say](ZUIMSPacketPtr reply,
                                                                     ErrorPtr error) {
        // A reply that comes together with an error is dropped, and the line ends at -1 with no
        // body field.
        if (!reply || error) {
            say(what + "-1");
            return;
        }
        // The body on one line: bytes outside printable ASCII as \xHH.
        std::string content;
        for (const uint8_t byte : reply->getContent()) {
            // The backslash is escaped too, as \x5c, so that a backslash in the output always
            // starts an escape and the bytes can be recovered. A line feed becomes \x0a, and the
            // UTF-8 bytes c3 a9 become \xc3\xa9.
            if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
                content += static_cast<char>(byte);
            } else {
                // An escape takes four characters and the closing null, which fits in the eight
                // bytes.
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                content += escaped;
            }
        }
        say(what + std::to_string(reply->getResponseCode()) + " " + content);
    }));
}

}  // namespace quenda::peer
