#pragma once

// What the headless client tells about people: the friend requests it receives, and a person's
// record as the server answers it at the time asked.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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

// Asks the server for the person (no stamp, so the whole record comes back); says
// "person <uid> <nickname>" or "person-failed <uid> <code>".
void queryPerson(ZUIMSClient& client, int64_t uid, SayLine say);

}  // namespace quenda::peer
