#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/events/ResourceHost.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class BizFacadeImp;
class ZUIMSClient;
class ZUIMSResponseObject;
class ZUIMSSecurityObject;
class ZUIMSSecurityResult;

// Base of the synchronous service agents: asks the server through the protocol client, blocks
// the calling thread until the reply, the failure or the client's reply time-out, and turns the
// outcome into the reply or one of three exceptions (Exception, with the error under
// "RAW_ERROR"):
//   "ZUIMSPacketIOException"   the client reported an error (not connected, time-out, shut down)
//   "AccessDeniedException"    the reply's error has code 401
//   "ServerOperationException" the reply carries any other error
// Never call an agent on the client's data queue or time-out queue, which deliver the replies.
class BaseZuBMServiceAgent : public ResourceHost {
  public:
    static constexpr const char* kPacketIOException = "ZUIMSPacketIOException";
    static constexpr const char* kAccessDeniedException = "AccessDeniedException";
    static constexpr const char* kServerOperationException = "ServerOperationException";

    explicit BaseZuBMServiceAgent(const std::shared_ptr<BizFacadeImp>& bizFacadeImp);
    // With a protocol client at hand instead of the facade.
    explicit BaseZuBMServiceAgent(std::weak_ptr<ZUIMSClient> client);
    ~BaseZuBMServiceAgent() override;

    // The facade's server manager's protocol client; nothing once the facade is gone.
    std::shared_ptr<ZUIMSClient> zuServer() const;

    // Raises "ZUIMSPacketIOException" for an error; otherwise gives a reply whose ack code is
    // not 200, 210 or 220 and that has no error yet the error
    // ("Failed to query server, response code: <code>", code).
    static void processResponse(const std::shared_ptr<ZUIMSResponseObject>& reply,
                                const ErrorPtr& error);
    // Raises for a reply error (401: access denied; other: server operation); returns otherwise.
    static void verifyResponse(const std::shared_ptr<ZUIMSResponseObject>& reply,
                               const Dictionary& userInfo);

    // Sends the security verify request and waits; nothing without a protocol client.
    std::shared_ptr<ZUIMSSecurityResult> verifySecurityObject(ZUIMSSecurityObject& object);

  protected:
    // The security verify exchange of both agents; the reply goes into the user information of
    // a raised exception when asked.
    std::shared_ptr<ZUIMSSecurityResult> askSecurityVerify(ZUIMSSecurityObject& object,
                                                           bool resultInUserInfo);

    // Sends through `send` and blocks until its completion ran; (reply, error).
    template <class R>
    std::pair<std::shared_ptr<R>, ErrorPtr> waitForReply(
        const std::function<void(Completion<std::shared_ptr<R>>)>& send) {
        struct Slot {
            std::mutex mutex;
            std::condition_variable condition;
            bool done = false;
            std::shared_ptr<R> reply;
            ErrorPtr error;
        };
        auto slot = std::make_shared<Slot>();
        send(Completion<std::shared_ptr<R>>([slot](std::shared_ptr<R> reply, ErrorPtr error) {
            std::lock_guard lock(slot->mutex);
            slot->reply = std::move(reply);
            slot->error = std::move(error);
            slot->done = true;
            slot->condition.notify_all();
        }));
        std::unique_lock lock(slot->mutex);
        slot->condition.wait(lock, [&] { return slot->done; });
        return {slot->reply, slot->error};
    }

  private:
    std::weak_ptr<BizFacadeImp> bizFacadeImp_;
    std::weak_ptr<ZUIMSClient> client_;
    bool direct_ = false;
};

// Asks the server for verification-code data.
class SecuritySeviceAgent : public BaseZuBMServiceAgent {
  public:
    using BaseZuBMServiceAgent::BaseZuBMServiceAgent;
    std::shared_ptr<ZUIMSSecurityResult> getVerifyCode(ZUIMSSecurityObject& object);
};

// Asks the server for the signed-in user's database key material. The material passes straight
// to the caller; it is never logged or stored here.
class DBCipherKeyServiceAgent : public BaseZuBMServiceAgent {
  public:
    using BaseZuBMServiceAgent::BaseZuBMServiceAgent;
    // The reply's "key", or nothing for a transport error or a code other than 200.
    std::optional<std::string> getDBCipherKeyService();
};

}  // namespace quenda
