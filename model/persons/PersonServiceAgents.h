#pragma once

// The synchronous agents of the friend, contact and user namespaces: each operation sends one
// request and blocks its thread until the protocol client completed it (at the latest after the
// client's reply time-out), then checks the reply and raises one of the agent exceptions of
// BaseZuBMServiceAgent. Never call them on the client's delivery threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSFriendModule.h"
#include "model/session/BaseZuBMServiceAgent.h"

namespace quenda {

class IEntityServices;
class ZUIMSContactModule;
class ZUIMSUserModule;
class ZuBMBaseCharacter;
class ZuBMPerson;
class ZuBMSysMessage;
namespace wire {
class ZuIMSContactResult;
}

// Where an agent finds the signed-in user's protocol client; looked up on every call.
using ClientSource = std::function<std::shared_ptr<ZUIMSClient>()>;

// The agents' base: the client source in place of the facade link.
class PersonAgentBase : public BaseZuBMServiceAgent {
  public:
    explicit PersonAgentBase(ClientSource clientSource);
    std::shared_ptr<ZUIMSClient> client() const;

  protected:
    // The synchronous call: nothing (and nothing sent) without a module; otherwise the reply
    // after processResponse (which raises "ZUIMSPacketIOException" for a transport error).
    template <class R, class Module>
    std::shared_ptr<R> call(
        Module* module, const std::function<void(Module&, Completion<std::shared_ptr<R>>)>& send) {
        if (module == nullptr) {
            return nullptr;
        }
        auto [reply, error] = waitForReply<R>(
            [&](Completion<std::shared_ptr<R>> done) { send(*module, std::move(done)); });
        processResponse(reply, error);
        return reply;
    }

  private:
    ClientSource clientSource_;
};

// The friend namespace.
class FriendServiceAgent : public PersonAgentBase {
  public:
    using PersonAgentBase::PersonAgentBase;
    using Ack = Completion<std::shared_ptr<ZUIMSResponseObject>>;

    // nullptr while no client exists.
    ZUIMSFriendModule* module() const;

    std::optional<std::vector<wire::ZuIMSTeamListResult>> queryTeamList();
    // Every page of the team's members in page order; a failed page ends the walk silently.
    std::vector<wire::ZuIMSFriendListResult> queryTeamDetailByTeamId(int64_t teamId);
    std::shared_ptr<ZuIMSFriendFindResponse> searchPersonByKeyword(const std::string& keyword,
                                                                   uint32_t searchType);
    // 0 sent, 1 failed, 2 to 6 the server's refusals (see the .cpp).
    int32_t invitePersonAsFriend(int64_t personId, const std::string& requestNote,
                                 const ZUIMSSecurityResult* securityResult, int64_t teamId);
    void replyFriendInvitation(const ZuBMSysMessage& message, bool agree,
                               const std::string& reason);
    void replyFriendInvitationImid(int64_t applicant, bool agree, const std::string& reason);

    // Asynchronous pass-throughs: `result` gets the module's (reply, error); without a client
    // nothing is sent and `result` hears so at once, so no caller waits for ever.
    void friendDeleteWithParam(const ZuIMSFriendDelRequestObject& param, Ack result);
    void friendBlockWithParam(const std::vector<ZuIMSFriendBlockRequest>& param, Ack result);
    void setfriendMonickerWithParam(const std::vector<ZuIMSFriendSetRequest>& param, Ack result);

    // The outcome code of a friend-request reply code.
    static int32_t inviteOutcome(int32_t ackCode);

  private:
    void sendAddAck(const ZuIMSFriendAddAckObject& object);
    // Sends through the module, or tells `result` at once that nothing could be sent.
    void passThroughCall(const char* what, int line, Ack result,
                         const std::function<void(ZUIMSFriendModule&, Ack)>& send);
};

// The contact namespace: person details in one query.
class PersonServiceAgent : public PersonAgentBase {
  public:
    PersonServiceAgent(ClientSource clientSource, std::weak_ptr<IEntityServices> services);

    ZUIMSContactModule* module() const;

    // One person per item of the reply, in reply order; an empty list without ids (nothing
    // sent) or without a client. The per-id stamps are not sent.
    std::vector<std::shared_ptr<ZuBMPerson>> batchQueryPersonDetail(
        const std::vector<int64_t>& ids, const std::optional<std::vector<std::string>>& queryFields,
        const std::optional<std::vector<int64_t>>& timestamps);
    std::shared_ptr<ZuBMPerson> personWithZuIMSContactResult(
        const wire::ZuIMSContactResult& result) const;

  private:
    std::weak_ptr<IEntityServices> services_;
};

// The user namespace: conversation pins.
class UserServiceAgent : public PersonAgentBase {
  public:
    using PersonAgentBase::PersonAgentBase;
    using Ack = Completion<std::shared_ptr<ZUIMSResponseObject>>;
    ZUIMSUserModule* module() const;

    // Asynchronous; the completion gets the module's (reply, error) unchanged. Without a client
    // nothing is sent and the completion hears so at once.
    void setConversionStick(const ZuBMBaseCharacter& character, bool isStick, Ack result);
};

}  // namespace quenda
