/*
 * Answers what messages ask of their surroundings for one user: the time comes from the protocol
 * client, or from the local clock without one, and the message service is held weakly and may come
 * back null.
 */
#include "model/messaging/HeadlessMessageServices.h"

#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSClient.h"

namespace quenda {

HeadlessMessageServices::HeadlessMessageServices(UserId userId, std::shared_ptr<ZUIMSClient> client)
    : userId_(userId), client_(std::move(client)) {}

void HeadlessMessageServices::setMessageService(
    const std::shared_ptr<ZuBMMessageService>& service) {
    std::lock_guard lock(mutex_);
    service_ = service;
}

Date HeadlessMessageServices::serverTime() {
    return client_ ? client_->getTime() : Date::now();
}

std::shared_ptr<IChatMessageService> HeadlessMessageServices::messageService() {
    std::lock_guard lock(mutex_);
    return service_.lock();
}

}  // namespace quenda
