/*
 * Performs HTTP requests with a limit on the whole exchange and a way to cancel, and reports
 * status, body, parsed JSON and error in one Answer. sendSynchronously does the work on the
 * calling thread, and send runs it on the operation queue and returns the Handle at once. The
 * Handle links the sides: the running transfer leaves a cancel hook in it, which both cancel and
 * the time-out timer call. The handle's mutex guards the hook, so a cancel is noticed whether it
 * comes before or during the transfer.
 */
#include "model/staff/StaffHttpClient.h"

#include <any>

#include <nlohmann/json.hpp>

#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionControl.h"
#include "runtime/http/HttpBodyLimit.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/base/JsonReader.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/http/URLResponseWrapper.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

void StaffHttpClient::Handle::cancel() {
    std::function<void()> cancelTransfer;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        // Copied so that the hook runs outside the lock. Before the transfer starts or after it
        // ends there is no hook, and only the flag is set.
        cancelTransfer = cancelTransfer_;
    }
    if (cancelTransfer) {
        cancelTransfer();
    }
}

StaffHttpClient::StaffHttpClient(std::string name, int maxConcurrent)
    : queue_(OperationQueue::create(std::move(name), maxConcurrent)) {}

StaffHttpClient::~StaffHttpClient() = default;

namespace {
ErrorPtr cancelledError() {
    return makeError(URLRequestOperation::kTransportErrorDomain, StaffHttpClient::kCancelledCode,
                     "cancelled");
}
}  // namespace

StaffHttpClient::Answer StaffHttpClient::sendSynchronously(
    const std::string& method, const std::string& url,
    const std::map<std::string, std::string>& headers, const std::optional<std::string>& body,
    double timeoutSeconds, const HandlePtr& callerHandle) {
    Answer answer;
    // A time-out bounds the whole exchange, not only the connection and idle spells.
    HandlePtr handle = callerHandle;
    // Without a caller's handle the timer would have no hook to fire, so a private one is made.
    if (!handle && timeoutSeconds > 0) {
        handle = std::make_shared<Handle>();
    }
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    if (handle && handle->isCancelled()) {
        answer.error = cancelledError();
        return answer;
    }
    auto request = std::make_shared<URLRequest>(url);
    request->setHTTPMethod(method);
    for (const auto& [name, value] : headers) {
        (void)request->setValue(value, name);
    }
    if (body) {
        request->setHTTPBody(Bytes(body->begin(), body->end()));
    }
    if (timeoutSeconds > 0) {
        request->setTimeoutInterval(timeoutSeconds);
    }
    auto owner = std::make_shared<int>(0);
    auto cancelPort = EventPort::create(owner);
    auto control = ExecutionControl::create(cancelPort);
    if (handle) {
        std::lock_guard lock(handle->mutex_);
        // Checked again under the lock that cancel takes. Either the flag is already visible here,
        // or cancel comes later and finds the hook; no cancel can fall between the two.
        if (handle->isCancelled()) {
            answer.error = cancelledError();
            return answer;
        }
        // The caller may keep the handle long after the transfer. Weak pointers stop the hook from
        // keeping the port alive and turn a late call into a no-op.
        std::weak_ptr<EventPort> weakPort = cancelPort;
        std::weak_ptr<int> weakOwner = owner;
        handle->cancelTransfer_ = [weakPort, weakOwner] {
            auto port = weakPort.lock();
            auto who = weakOwner.lock();
            if (port && who) {
                EventPort::fireEvent(port, who, std::any{});
            }
        };
    }
    std::shared_ptr<DispatchTimer> timer;
    if (timeoutSeconds > 0) {
        std::weak_ptr<Handle> weakHandle = handle;
        timer = DispatchTimer::after(DispatchQueue::global(),
                                     std::chrono::duration_cast<DispatchTimer::Duration>(
                                         std::chrono::duration<double>(timeoutSeconds)),
                                     [weakHandle, timedOut] {
                                         if (auto h = weakHandle.lock()) {
                                             std::function<void()> cancelTransfer;
                                             {
                                                 std::lock_guard lock(h->mutex_);
                                                 // Marks the time-out without touching the handle's
                                                 // cancelled flag, so the code after the transfer can
                                                 // tell a time-out from a caller's cancel.
                                                 timedOut->store(true);
                                                 cancelTransfer = h->cancelTransfer_;
                                             }
                                             if (cancelTransfer) {
                                                 cancelTransfer();
                                             }
                                         }
                                     });
    }
    auto operation =
        URLRequestOperation::create(request, memoryParserWithLimit(HttpBodyLimit::kJson));
    URLResponseWrapperPtr wrapper;
    try {
        // Blocks until the transfer ends or the cancel port fires. An exception becomes a
        // transport error with code -1 and leaves wrapper null.
        wrapper = operation->sendRequest(control);
    } catch (const std::exception& e) {
        answer.error = makeError(URLRequestOperation::kTransportErrorDomain, -1, e.what());
    }
    if (timer) {
        timer->cancel();
    }
    if (handle) {
        std::lock_guard lock(handle->mutex_);
        // From here on, a late cancel or timer finds no hook to call.
        handle->cancelTransfer_ = nullptr;
    }
    // A caller's cancel outranks a time-out when both happened. Either one outranks the response,
    // so an answer that arrived just before the cancel is dropped, body included.
    if (timedOut->load() && !(handle && handle->isCancelled())) {
        answer.error =
            makeError(URLRequestOperation::kTransportErrorDomain, kTimedOutCode, "timed out");
        return answer;
    }
    if (handle && handle->isCancelled()) {
        answer.error = cancelledError();
        return answer;
    }
    if (!wrapper) {
        if (!answer.error) {
            // No wrapper and no exception counts as cancelled, so the caller does not get an empty
            // answer without an error.
            answer.error = cancelledError();
        }
        return answer;
    }
    if (auto response = wrapper->httpResponse()) {
        answer.status = response->statusCode();
    }
    // Kept in a local because the any_cast below returns a pointer into it. If the result is of
    // another type, the body stays empty.
    const std::any result = wrapper->resultData();
    if (const auto* bytes = std::any_cast<BytesPtr>(&result); bytes && *bytes) {
        answer.body.assign((*bytes)->begin(), (*bytes)->end());
    }
    // A transport error wins over the status. Otherwise a status outside 200 to 299 becomes an
    // error with that number as its code: 404 gives code 404, and an unfollowed 302 is an error
    // too.
    if (auto error = wrapper->error()) {
        answer.error = error;
    } else if (answer.status < 200 || answer.status > 299) {
        answer.error = makeError(kStatusErrorDomain, answer.status,
                                 "HTTP status " + std::to_string(answer.status));
    }
    // Parsed even when there is an error, so callers can read a JSON error body. If the text does
    // not parse, json is not set and the error stays as it was.
    auto parsed = JsonReader::read(answer.body);
    if (!parsed.is_discarded()) {
        answer.json = std::make_shared<const nlohmann::json>(std::move(parsed));
    }
    return answer;
}

StaffHttpClient::HandlePtr StaffHttpClient::send(std::string method, std::string url,
                                                 std::map<std::string, std::string> headers,
                                                 std::optional<std::string> body,
                                                 double timeoutSeconds, Done done) {
    auto handle = std::make_shared<Handle>();
    queue_->addOperation([method = std::move(method), url = std::move(url),
                          headers = std::move(headers), body = std::move(body), timeoutSeconds,
                          done = std::move(done), handle]() mutable {
        // The time-out starts here, not when the request was queued, so waiting behind other
        // operations does not use it up. If the handle was cancelled while waiting, nothing is
        // sent, but done still gets the cancelled error. done runs inside the operation, so a slow
        // one holds up its place in the queue.
        const Answer answer = sendSynchronously(method, url, headers, body, timeoutSeconds, handle);
        if (done) {
            done(answer);
        }
    });
    return handle;
}

}  // namespace quenda
