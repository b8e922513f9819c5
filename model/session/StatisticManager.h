#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/http/HttpFields.h"
#include "model/session/BaseManager.h"

namespace quenda {

// Hands statistics records to the connection: (type, detail) go out as one "LocalLog" log
// packet through the protocol client's config module; a record with no type is sent whole.
class StatisticServiceAgent {
  public:
    using Sender =
        std::function<void(const std::optional<std::string>& type, const std::string& detail)>;
    // Until a sender is set (the server manager sets it with the protocol client), records go
    // nowhere, as they do while the connection is down.
    void setSender(Sender sender);
    void sendStatisticData(const std::string& text);
    void sendStatisticData(const std::string& type, const std::string& detail);

  private:
    std::mutex mutex_;
    Sender sender_;
};

// Usage and quality figures: named timers for the sign-in timing and the records of HTTP
// exchanges, database failures and user actions.
class StatisticManager : public BaseManager {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The system's automatic proxy configuration URL, or nothing.
    using ProxyReader = std::function<std::optional<std::string>()>;

    StatisticManager();

    void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) override;

    // Starts (or restarts) the named timer.
    void startLocalLog(const std::string& name);
    // Milliseconds since the start, removing the timer; -1 when it was not started.
    int64_t endLocalLog(const std::string& name);

    void sendStatisticData(const std::string& text);
    void sendStatisticData(const std::string& type, const std::string& detail);
    // 200 goes as it is; any other status with the proxy suffix. Cookie, Set-Cookie,
    // Authorization and token fields never enter the record, and the URL's secret parameters
    // are redacted.
    void sendHttpLog(const std::string& type, const std::string& httpUrl,
                     const HeaderFields& requestHeaders, int64_t resCode,
                     const HeaderFields& responseHeaders);
    void sendHttpProxyLog(const std::string& type, const std::string& detail);
    // "name=value;" per entry, blanks written as "-"; secret fields left out.
    static std::string dictionaryToString(const HeaderFields& fields);

    StatisticServiceAgent& serviceAgent() { return serviceAgent_; }
    void setClock(Clock clock);
    void setProxyReader(ProxyReader reader);
    // From the environment's "auto_proxy" / desktop setting: the URL, or nothing.
    static std::optional<std::string> systemAutoProxyURL();

  private:
    std::mutex mutex_;
    StatisticServiceAgent serviceAgent_;
    std::map<std::string, std::chrono::steady_clock::time_point> timeDictionary_;
    Clock clock_;
    ProxyReader proxyReader_;
};

}  // namespace quenda
