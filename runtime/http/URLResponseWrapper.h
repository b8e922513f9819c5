#pragma once

#include <any>
#include <memory>
#include <mutex>

#include "runtime/http/URLResponse.h"
#include "platform/foundation/Error.h"

namespace quenda {

// What one exchange gave: the response (null when none arrived), the transport error (null on
// success) and what the response parser made of the body (empty when nothing).
class URLResponseWrapper {
  public:
    URLResponseWrapper(URLResponsePtr response, ErrorPtr error)
        : response_(std::move(response)), error_(std::move(error)) {}

    URLResponsePtr response() const {
        std::lock_guard lock(mutex_);
        return response_;
    }
    void setResponse(URLResponsePtr response) {
        std::lock_guard lock(mutex_);
        response_ = std::move(response);
    }
    ErrorPtr error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }
    void setError(ErrorPtr error) {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    std::any resultData() const {
        std::lock_guard lock(mutex_);
        return resultData_;
    }
    void setResultData(std::any data) {
        std::lock_guard lock(mutex_);
        resultData_ = std::move(data);
    }
    // The response when it is an HTTP response, else null.
    URLResponsePtr httpResponse() const {
        std::lock_guard lock(mutex_);
        return response_ && response_->isHTTP() ? response_ : nullptr;
    }

  private:
    mutable std::mutex mutex_;
    URLResponsePtr response_;
    ErrorPtr error_;
    std::any resultData_;
};

using URLResponseWrapperPtr = std::shared_ptr<URLResponseWrapper>;

}  // namespace quenda
