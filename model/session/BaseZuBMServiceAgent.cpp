/*
 * Turns the protocol client's callback-style requests into blocking calls. An agent finds its
 * client, sends through waitForReply, then passes the outcome to processResponse, which raises
 * transport errors and gives refused replies an error, and to verifyResponse, which raises that
 * error. The order matters, because verifyResponse looks only at the reply's error and not at its
 * ack code. The key query handles its outcome itself and raises nothing for a failed reply.
 */
#include "model/session/BaseZuBMServiceAgent.h"

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/base/ExceptionHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

BaseZuBMServiceAgent::BaseZuBMServiceAgent(const std::shared_ptr<BizFacadeImp>& bizFacadeImp)
    : bizFacadeImp_(bizFacadeImp) {}

BaseZuBMServiceAgent::BaseZuBMServiceAgent(std::weak_ptr<ZUIMSClient> client)
    : client_(std::move(client)), direct_(true) {}

BaseZuBMServiceAgent::~BaseZuBMServiceAgent() = default;

std::shared_ptr<ZUIMSClient> BaseZuBMServiceAgent::zuServer() const {
    // The constructor used fixes the source: an agent built with a client never falls back to the
    // facade, even after that client has expired.
    if (direct_)
        return client_.lock();
    auto facade = bizFacadeImp_.lock();
    auto server = facade ? facade->zuServerManager() : nullptr;
    return server ? server->zuIMSServer() : nullptr;
}

void BaseZuBMServiceAgent::processResponse(const std::shared_ptr<ZUIMSResponseObject>& reply,
                                           const ErrorPtr& error) {
    if (error) {
        throw ExceptionHelper::exceptionWithError(error, kPacketIOException,
                                                  "Failed to receive ack packet.", Dictionary{});
    }
    // An ack code of 500 without an error becomes an error with code 500, which verifyResponse
    // raises as a server operation failure; a bare 401 ends up as access denied. An error already
    // in the reply is kept, and a null reply passes through.
    if (reply && reply->ackCode != 200 && reply->ackCode != 210 && reply->ackCode != 220 &&
        !reply->error) {
        reply->error =
            makeError("Failed to query server, response code: " + std::to_string(reply->ackCode),
                      reply->ackCode);
    }
}

void BaseZuBMServiceAgent::verifyResponse(const std::shared_ptr<ZUIMSResponseObject>& reply,
                                          const Dictionary& userInfo) {
    if (!reply || !reply->error)
        return;
    if (reply->error->code == 401) {
        throw ExceptionHelper::exceptionWithError(reply->error, kAccessDeniedException,
                                                  "Access denied to perform zu service operation.",
                                                  userInfo);
    }
    throw ExceptionHelper::exceptionWithError(reply->error, kServerOperationException,
                                              "Failed to perform zu service operation.", userInfo);
}

std::shared_ptr<ZUIMSSecurityResult> BaseZuBMServiceAgent::askSecurityVerify(
    ZUIMSSecurityObject& object, bool resultInUserInfo) {
    auto client = zuServer();
    if (!client)
        return nullptr;
    // Capturing by reference works because waitForReply does not return before the completion has
    // run, so client and object outlive the request.
    auto [reply, error] = waitForReply<ZUIMSSecurityResult>(
        [&](Completion<std::shared_ptr<ZUIMSSecurityResult>> done) {
            client->securityModule().securityVerifyWithParam(object, std::move(done));
        });
    processResponse(reply, error);
    Dictionary userInfo;
    // This is the address of the caller's object, so whoever catches the exception may follow it
    // only while that object still exists.
    userInfo["securityObject"] = &object;
    if (resultInUserInfo) {
        userInfo["result"] = reply;  // null when there is none
    }
    verifyResponse(reply, userInfo);
    return reply;
}

std::shared_ptr<ZUIMSSecurityResult> BaseZuBMServiceAgent::verifySecurityObject(
    ZUIMSSecurityObject& object) {
    return askSecurityVerify(object, false);
}

std::shared_ptr<ZUIMSSecurityResult> SecuritySeviceAgent::getVerifyCode(
    ZUIMSSecurityObject& object) {
    return askSecurityVerify(object, true);
}

std::optional<std::string> DBCipherKeyServiceAgent::getDBCipherKeyService() {
    auto client = zuServer();
    if (!client)
        return std::nullopt;  // nothing can be sent, so nothing is waited for
    auto [reply, error] = waitForReply<ZuIMSUserQueryResult>(
        [&](Completion<std::shared_ptr<ZuIMSUserQueryResult>> done) {
            client->userModule().userQueryWithFields({"korvaid", "key"}, std::move(done));
        });
    // Bypasses processResponse, so a failure comes back as nothing instead of an exception, and
    // 210 and 220, which pass there, count as failures here.
    if (error || !reply || reply->ackCode != 200)
        return std::nullopt;
    return reply->key;
}

}  // namespace quenda
