#pragma once

// What the headless client tells about people: the friend requests it receives, and a person's
// record as the server answers it at the time asked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quenda {
class ZUIMSClient;
class ZUIMSObserver;
class ZuBMMessageService;
}  // namespace quenda

namespace quenda::peer {

using SayLine = std::function<void(const std::string&)>;

// An observer for the client that hands every server event on to the message service, says
// "friendrequest <from> <note>" for each friend request the server pushes and
// "notice <family> <method> ..." for each group and discussion-group notice (a join request
// with its gid, applicant and req_seq_id; a join answer with its gid, applicant, manager, auto
// and agree).
std::shared_ptr<ZUIMSObserver> friendRequestWatcher(std::weak_ptr<ZuBMMessageService> service,
                                                    SayLine say);

// Asks the person to be a friend, with the note, in the default team; says
// "asked <uid> <code>" with the server's answer code (-1 without one).
void askAsFriend(ZUIMSClient& client, int64_t uid, const std::string& note, SayLine say);
// Agrees to the person's friend request; says "agreed <uid> <code>" as above.
void agreeAsFriend(ZUIMSClient& client, int64_t uid, SayLine say);

// Creates a group named `name` and adds the members, as the create-group window does; says
// "newgroup <gid> <create code> <add code>" (add code 0 when no member was asked for, -1 when
// a request got no answer).
void createGroup(ZUIMSClient& client, const std::string& name, const std::vector<int64_t>& members,
                 SayLine say);

// Adds the members to the group; says "addmember <gid> <code>" (-1 without an answer).
void addGroupMembers(ZUIMSClient& client, int64_t gid, const std::vector<int64_t>& members,
                     SayLine say);

// Leaves the group; says "leavegroup <gid> <code>" with the server's answer code (-1 without
// an answer).
void leaveGroup(ZUIMSClient& client, int64_t gid, SayLine say);

// Saves the user's own nickname; says "nickname <code>" with the server's answer code.
void saveNickname(ZUIMSClient& client, const std::string& nickname, SayLine say);

// Sends a request as written: the family and its version (as the modules pass it: 1 is "1.0",
// 0x10003 "3.1"), the method, the headers and the body; says
// "answer <family> <method> <code> <body>" (the body on one line, bytes outside printable ASCII
// as \xHH; code -1 without an answer).
void sendRequest(ZUIMSClient& client, const std::string& family, uint32_t version,
                 const std::string& method,
                 const std::vector<std::pair<std::string, std::string>>& headers,
                 const std::string& body, SayLine say);

// Asks the server for the person (no stamp, so the whole record comes back); says
// "person <uid> <nickname>" or "person-failed <uid> <code>".
void queryPerson(ZUIMSClient& client, int64_t uid, SayLine say);

}  // namespace quenda::peer
