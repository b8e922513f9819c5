#pragma once

// Requests of the signed-in session that no manager makes for its callers: the server's security
// check before a sensitive operation, the online state of contacts and the user's own
// attributes. The server's reply types of these requests come with this header. Each takes its
// completion only when it sends, and then returns true; the completion runs on the connection's
// thread. With no connection to the server it returns false and leaves the completion to the
// caller.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "model/protocol/ZUIMSContactModule.h"
#include "model/session/ServerReplies.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class ZuServerManager;

// One security check: its kind (2 a friend request, 11 a message to a stranger, ...) and the
// person it is about, as the friend of a friend operation or as the peer of a chat.
struct SecurityCheckRequest {
    int32_t type = 0;
    int64_t friendUid = 0;
    int64_t uid2 = 0;
};

// The check's answer: the code when the server needs no picture, else the picture's address.
bool askSecurityCheck(const ZuServerManager* server, const SecurityCheckRequest& request,
                      Completion<std::shared_ptr<ZUIMSSecurityResult>>& done);

// The online state of the contacts the query names.
bool queryContactState(const ZuServerManager* server, ZUIMSConQueryObject& query,
                       Completion<std::shared_ptr<ZuIMSContactResponse>>& done);

// Sets attributes of the signed-in user; the completion gets the server's acknowledgement code,
// or the error with no code.
bool setUserAttributes(const ZuServerManager* server,
                       const std::map<std::string, std::string>& attributes,
                       Completion<std::shared_ptr<ZUIMSResponseObject>>& done);

}  // namespace quenda
