/*
 * Turns plain arguments into protocol requests on the server manager's current client. Each
 * function first resolves what it sends through and returns false if that is missing; a null
 * server counts as no connection. The completion is a reference that is moved from just at the
 * send, so after false the caller still holds it and can report the failure itself.
 */
#include "model/session/SessionRequests.h"

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

bool askSecurityCheck(const ZuServerManager* server, const SecurityCheckRequest& request,
                      Completion<std::shared_ptr<ZUIMSSecurityResult>>& done) {
    auto client = server ? server->zuIMSServer() : nullptr;
    if (!client)
        return false;
    ZUIMSSecurityObject object(request.type);
    object.friendUID = request.friendUid;
    object.uid2 = request.uid2;
    client->securityModule().securityVerifyWithParam(object, std::move(done));
    return true;
}

bool queryContactState(const ZuServerManager* server, ZUIMSConQueryObject& query,
                       Completion<std::shared_ptr<ZuIMSContactResponse>>& done) {
    auto client = server ? server->zuIMSServer() : nullptr;
    // The module is looked up by name and its type checked, so an absent or differently typed
    // module ends in false just as a missing client does.
    auto* module =
        client ? dynamic_cast<ZUIMSContactModule*>(client->moduleForNamespace("contact")) : nullptr;
    if (module == nullptr)
        return false;
    module->contactQureyWithParam(query, std::move(done));
    return true;
}

bool setUserAttributes(const ZuServerManager* server,
                       const std::map<std::string, std::string>& attributes,
                       Completion<std::shared_ptr<ZUIMSResponseObject>>& done) {
    auto client = server ? server->zuIMSServer() : nullptr;
    if (!client)
        return false;
    ZuIMSUserSetRequest request;
    // An empty map still sends a request, one without items.
    for (const auto& [name, value] : attributes)
        request.addDictItem(name, value);
    client->userModule().userSetWithParam(request, std::move(done));
    return true;
}

}  // namespace quenda
