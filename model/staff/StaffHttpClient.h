#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Error.h"
#include "platform/foundation/UniqueFunction.h"

namespace quenda {

class OperationQueue;

// A small asynchronous HTTP client: requests wait in a queue with a bounded number in flight;
// each answer is read as JSON and handed to its completion on the queue's worker thread.
class StaffHttpClient {
  public:
    struct Answer {
        int64_t status = 0;                          // 0 when no response arrived
        std::shared_ptr<const nlohmann::json> json;  // the body as JSON; null when it is not JSON
        std::string body;
        ErrorPtr error;  // a transport failure, or a status other than 2xx (code = the status)
    };
    // Move-only, so it may carry a Completion.
    using Done = UniqueFunction<void(const Answer&)>;

    // Cancels a queued or running request; its completion gets an error of code -999.
    class Handle {
      public:
        void cancel();
        bool isCancelled() const { return cancelled_.load(); }

      private:
        friend class StaffHttpClient;
        std::atomic<bool> cancelled_{false};
        std::function<void()> cancelTransfer_;
        std::mutex mutex_;
    };
    using HandlePtr = std::shared_ptr<Handle>;

    static constexpr int64_t kCancelledCode = -999;
    static constexpr int64_t kTimedOutCode = -1001;
    static constexpr const char* kStatusErrorDomain = "HttpStatus";

    StaffHttpClient(std::string name, int maxConcurrent);
    ~StaffHttpClient();

    // Queues the exchange. A time-out of 0 leaves the transport's default.
    HandlePtr send(std::string method, std::string url, std::map<std::string, std::string> headers,
                   std::optional<std::string> body, double timeoutSeconds, Done done);
    // Sends on the calling thread and blocks until the exchange has ended.
    static Answer sendSynchronously(const std::string& method, const std::string& url,
                                    const std::map<std::string, std::string>& headers,
                                    const std::optional<std::string>& body, double timeoutSeconds,
                                    const HandlePtr& handle = nullptr);

  private:
    std::shared_ptr<OperationQueue> queue_;
};


}  // namespace quenda
