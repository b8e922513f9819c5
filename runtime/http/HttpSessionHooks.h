#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "runtime/http/HttpFields.h"

namespace quenda {

class IEventSource;

// What the HTTP stack needs of the business session, which sits above this layer: the login
// manager's status-change port (a running exchange ends when the user goes offline) and the
// statistics manager's HTTP log. The session layer installs both when it starts; until then
// there is no port and reports go nowhere.
class HttpSessionHooks {
  public:
    HttpSessionHooks() = delete;

    // Answers the port that fires {"newStatus", "previousStatus", "user"} on each status change.
    using StatusChangePortProvider = std::function<std::shared_ptr<IEventSource>()>;
    // (log type, URL, request header fields, status code or 0, response header fields).
    using HttpLogSink = std::function<void(const std::string& logType, const std::string& url,
                                           const HeaderFields& requestHeaders, int64_t resCode,
                                           const HeaderFields& responseHeaders)>;

    static void setStatusChangePortProvider(StatusChangePortProvider provider);
    static std::shared_ptr<IEventSource> statusChangePort();

    static void setHttpLogSink(HttpLogSink sink);
    // Hands one exchange to the sink, with secrets in the URL and header fields redacted.
    static void sendHttpLog(const std::string& logType, const std::string& url,
                            const HeaderFields& requestHeaders, int64_t resCode,
                            const HeaderFields& responseHeaders);
};

}  // namespace quenda
