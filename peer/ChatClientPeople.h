#pragma once

// What the headless client tells about people: the friend requests it receives, and a person's
// record as the server answers it at the time asked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quenda {
class ZUIMSClient;
class ZUIMSObserver;
class ZuBMMessageService;
}  // namespace quenda

namespace quenda::peer {

using SayLine = std::function<void(const std::string&)>;

// An observer for the client that hands every server event on to the message service and says
// "friendrequest <from> <note>" for each friend request the server pushes.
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

// Asks the server for the person (no stamp, so the whole record comes back); says
// "person <uid> <nickname>" or "person-failed <uid> <code>".
void queryPerson(ZUIMSClient& client, int64_t uid, SayLine say);

}  // namespace quenda::peer
