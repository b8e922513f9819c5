#pragma once

// The wiring of the signed-in session's subsystems, one function a subsystem: each fills the
// links of its managers from what the session's consoles made. linkSubsystems (SubsystemLinks.cpp)
// calls them in order once the consoles exist.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/store/BaseDataProvider.h"

namespace quenda {

class BizFacadeImp;
class IEntityServices;
class ZuBMMessage;
class ZuBMMessageService;
class ZuServerManager;

namespace assembly {

// What every subsystem's wiring takes from the session.
struct SessionWiring {
    std::shared_ptr<BizFacadeImp> facade;
    std::shared_ptr<ZuServerManager> server;
    std::weak_ptr<ZuServerManager> weakServer;
    // The signed-in user's store.
    BaseDataProvider::PorchSource porch;
    // The signed-in user's uid (0 when nobody is signed in).
    std::function<int64_t()> currentUserId;
    // Signs a web request's address for the "zusign" header.
    std::function<std::string(const std::string&)> signURL;
    // What the persons, groups, topics, conversations and service accounts of this session ask
    // of the managers around them; kept by the user's context, held weakly by everyone else.
    std::weak_ptr<IEntityServices> entities;
};

// The message service of the server manager, or null.
std::shared_ptr<ZuBMMessageService> messageServiceOf(const std::weak_ptr<ZuServerManager>& weak);
// Hands the messages of notices (groups, topics, persons' system messages) to the message
// service as received from "other", while there is one.
std::function<void(const std::shared_ptr<ZuBMMessage>&)> otherMessageSink(
    std::weak_ptr<ZuServerManager> weak);

// The conversation list: pins through the user manager, the online devices, the recent contacts.
void wireConversations(const SessionWiring& wiring);
// Persons: the user's store, the message service, the verification of a friend request.
void wirePersons(const SessionWiring& wiring);
// The staff directory: the user's store, the members of topics and groups, signed addresses.
void wireStaff(const SessionWiring& wiring);
// Chat pictures and voice: the image-server workers and the media manager's store.
void wireMedia(const SessionWiring& wiring);
// Groups: the user's store, persons, staff, the message service, signed corporate requests.
void wireGroups(const SessionWiring& wiring);
// Topics: as groups, with the contact model's topic operations and the message service's hooks.
void wireTopics(const SessionWiring& wiring);
// Service accounts: the user's store, the passport, the message service, the organisation's
// information after the second login.
void wirePublicAccounts(const SessionWiring& wiring);

}  // namespace assembly
}  // namespace quenda
