#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"

namespace quenda {

class HttpClientOperation;

// Watches every operation of the asynchronous HTTP client (HttpClientOperation's notifications):
// one log line when it starts, one when it finishes, and a statistics report of every finished
// request. Header fields, URLs and bodies are logged (and reported) with secrets redacted.
class HttpOperationLogger {
  public:
    // When set and true for an operation, that operation is neither logged nor reported.
    using FilterPredicate = std::function<bool(const HttpClientOperation&)>;

    static HttpOperationLogger& sharedLogger();

    HttpOperationLogger() = default;
    ~HttpOperationLogger();
    HttpOperationLogger(const HttpOperationLogger&) = delete;
    HttpOperationLogger& operator=(const HttpOperationLogger&) = delete;

    // Starts afresh (a second start still gives one line per event).
    void startLogging();
    void stopLogging();

    FilterPredicate filterPredicate() const;
    void setFilterPredicate(FilterPredicate predicate);

    void httpOperationDidStart(const NotificationCenter::Notification& notification);
    void httpOperationDidFinish(const NotificationCenter::Notification& notification);

  private:
    bool filtered(const HttpClientOperation& operation) const;

    mutable std::mutex mutex_;
    FilterPredicate filterPredicate_;
};

}  // namespace quenda
