#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "runtime/http/URLRequest.h"
#include "runtime/http/URLResponse.h"
#include "platform/foundation/Error.h"

namespace quenda {

// One request operation of the asynchronous HTTP client, as that client announces it: it posts
// kDidStartNotification when the operation starts and kDidFinishNotification when it ends, in
// the default notification centre, on the thread where that happens, with the operation under
// kOperationKey (std::shared_ptr<HttpClientOperation>) and as the sender. HttpOperationLogger
// listens to these.
class HttpClientOperation : public std::enable_shared_from_this<HttpClientOperation> {
  public:
    static constexpr const char* kDidStartNotification = "HttpClientOperationDidStart";
    static constexpr const char* kDidFinishNotification = "HttpClientOperationDidFinish";
    static constexpr const char* kOperationKey = "operation";

    explicit HttpClientOperation(ConstURLRequestPtr request) : request_(std::move(request)) {}

    const ConstURLRequestPtr& request() const { return request_; }
    URLResponsePtr response() const;
    void setResponse(URLResponsePtr response);
    std::optional<Bytes> responseData() const;
    void setResponseData(std::optional<Bytes> data);
    ErrorPtr error() const;
    void setError(ErrorPtr error);

    // A value that a watcher attaches to the operation: the start time, in seconds since 1970.
    std::optional<double> attachedStartTime() const;
    void attachStartTime(double seconds);

    void postDidStart();
    void postDidFinish();

  private:
    const ConstURLRequestPtr request_;
    mutable std::mutex mutex_;
    URLResponsePtr response_;
    std::optional<Bytes> responseData_;
    ErrorPtr error_;
    std::optional<double> startTime_;
};

}  // namespace quenda
