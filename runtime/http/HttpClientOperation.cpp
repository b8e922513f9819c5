/*
 * Keeps the outcome of one HTTP request and announces its start and end. One mutex guards the
 * response, body, error and start time, each set and read on its own, so a reader may see one
 * already set and another not yet. The operation must be owned by a shared_ptr before either post
 * method is called, since shared_from_this throws otherwise.
 */
#include "runtime/http/HttpClientOperation.h"

#include "platform/foundation/NotificationCenter.h"

namespace quenda {

URLResponsePtr HttpClientOperation::response() const {
    std::lock_guard lock(mutex_);
    return response_;
}

void HttpClientOperation::setResponse(URLResponsePtr response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
}

// Copies the whole body. nullopt means none was set, which differs from an empty body.
std::optional<Bytes> HttpClientOperation::responseData() const {
    std::lock_guard lock(mutex_);
    return responseData_;
}

void HttpClientOperation::setResponseData(std::optional<Bytes> data) {
    std::lock_guard lock(mutex_);
    responseData_ = std::move(data);
}

ErrorPtr HttpClientOperation::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void HttpClientOperation::setError(ErrorPtr error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

std::optional<double> HttpClientOperation::attachedStartTime() const {
    std::lock_guard lock(mutex_);
    return startTime_;
}

void HttpClientOperation::attachStartTime(double seconds) {
    std::lock_guard lock(mutex_);
    startTime_ = seconds;
}

void HttpClientOperation::postDidStart() {
    auto self = shared_from_this();
    // mutex_ is not held here, so an observer can call the getters and attachStartTime during the
    // post without a deadlock.
    NotificationCenter::defaultCenter().post(kDidStartNotification, this,
                                             Dictionary{{kOperationKey, self}});
}

void HttpClientOperation::postDidFinish() {
    auto self = shared_from_this();
    NotificationCenter::defaultCenter().post(kDidFinishNotification, this,
                                             Dictionary{{kOperationKey, self}});
}

}  // namespace quenda
