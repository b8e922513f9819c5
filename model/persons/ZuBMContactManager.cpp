/*
 * Answers how a person relates to the user with one asynchronous contact query for a single field,
 * translated into a friend type. Without a contact module the callback runs at once, on the
 * caller's thread.
 */
#include "model/persons/ZuBMContactManager.h"

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSContactModule.h"

namespace quenda {

ZuBMContactManager::ZuBMContactManager(ClientSource client)
    : ZuBMBaseManager("ZuBMContactManager"), client_(std::move(client)) {}

ZuBMContactManager::~ZuBMContactManager() = default;

int32_t ZuBMContactManager::friendeeRelation2QType(int32_t relation) {
    switch (relation) {
        case 2:
            return 2;
        case 3:
            return 1;
        default:
            return 0;
    }
}

void ZuBMContactManager::getFriendType(UserId id, FriendTypeCallback callback) {
    const int64_t uid = id.value();
    auto client = client_ ? client_() : nullptr;
    // A raw pointer that relies on the local `client` staying in scope until the query is handed
    // over.
    auto* module =
        client ? dynamic_cast<ZUIMSContactModule*>(client->moduleForNamespace("contact")) : nullptr;
    if (!module) {
        callback(std::nullopt, makeError(kLibraryErrorDomain, -1, "No connection to the server."));
        return;
    }
    ZUIMSConQueryObject query;
    query.uids = std::vector<int64_t>{uid};
    query.queryFields = std::vector<std::string>{"friendee_relation"};
    // The completion captures the callback but not `this`, and the translation is static, so a
    // reply may arrive after the manager is gone.
    module->contactQureyWithParam(
        query, Completion<std::shared_ptr<ZuIMSContactResponse>>(
                   [callback = std::move(callback)](std::shared_ptr<ZuIMSContactResponse> reply,
                                                    ErrorPtr error) mutable {
                       if (error) {
                           callback(std::nullopt, error);
                           return;
                       }
                       // The order matters: each test guards the next, and front() is reached only
                       // on a list known to hold something.
                       if (!reply || reply->ackCode != 200 || !reply->data ||
                           reply->data->empty() || !reply->data->front()) {
                           callback(std::nullopt, nullptr);
                           return;
                       }
                       callback(friendeeRelation2QType(reply->data->front()->friendee_relation),
                                nullptr);
                   }));
}

}  // namespace quenda
