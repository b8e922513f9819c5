/*
 * Collects timing and HTTP records and sends them as text through the session's protocol client.
 * Initialization joins both ends: the service agent gets a sender that reaches the client, and the
 * HTTP stack gets a sink that feeds sendHttpLog. From there a record is formatted, extended with
 * the proxy setting unless the code is 200, and handed to the agent. Records are not queued: one
 * that finds no sender or no client is dropped. The local timers are separate and just return the
 * elapsed time to their caller.
 */
#include "model/session/StatisticManager.h"

#include <cstdlib>

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSConfigModule.h"
#include "runtime/http/HttpSessionHooks.h"
#include "runtime/log/LogHelper.h"
#include "model/session/BizFacade.h"
#include "model/session/ZuServerManager.h"

namespace quenda {

void StatisticServiceAgent::setSender(Sender sender) {
    std::lock_guard lock(mutex_);
    sender_ = std::move(sender);
}

// The sender is copied under the lock and called after its release, so a slow send does not block
// setSender. The untyped form passes nullopt, which selects the log call without a type.
void StatisticServiceAgent::sendStatisticData(const std::string& text) {
    Sender sender;
    {
        std::lock_guard lock(mutex_);
        sender = sender_;
    }
    if (sender)
        sender(std::nullopt, text);
}

void StatisticServiceAgent::sendStatisticData(const std::string& type, const std::string& detail) {
    Sender sender;
    {
        std::lock_guard lock(mutex_);
        sender = sender_;
    }
    if (sender)
        sender(type, detail);
}

StatisticManager::StatisticManager() : BaseManager("StatisticManager") {}

void StatisticManager::initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    BaseManager::initWithBizFacadeImp(bizFacadeImp);
    // Records leave as "LocalLog" log packets through the facade's protocol client.
    std::weak_ptr<BizFacadeImp> facade = bizFacadeImp;
    // The weak reference keeps the stored sender from holding the facade alive. The client is
    // looked up again for each record, so a replaced client is picked up without setting a new
    // sender.
    serviceAgent_.setSender(
        [facade](const std::optional<std::string>& type, const std::string& detail) {
            auto imp = facade.lock();
            auto server = imp ? imp->zuServerManager() : nullptr;
            auto client = server ? server->zuIMSServer() : nullptr;
            if (!client)
                return;
            if (type) {
                client->configModule().sendLog(*type, detail);
            } else {
                client->configModule().sendLog(detail);
            }
        });
    // Every finished exchange of the HTTP stack reaches the statistics from here on.
    std::weak_ptr<BaseManager> weak = shared_from_this();
    // The sink holds the manager weakly, so exchanges that finish after its destruction are
    // ignored. shared_from_this requires that a shared_ptr already owns the manager when it is
    // initialized.
    HttpSessionHooks::setHttpLogSink([weak](const std::string& type, const std::string& url,
                                            const HeaderFields& request, int64_t code,
                                            const HeaderFields& response) {
        if (auto self = std::static_pointer_cast<StatisticManager>(weak.lock())) {
            self->sendHttpLog(type, url, request, code, response);
        }
    });
}

void StatisticManager::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

void StatisticManager::setProxyReader(ProxyReader reader) {
    std::lock_guard lock(mutex_);
    proxyReader_ = std::move(reader);
}

void StatisticManager::startLocalLog(const std::string& name) {
    LogHelper::logWithLevel(1, "登录计时开始");
    std::lock_guard lock(mutex_);
    // A second start under the same name overwrites the first, so the time counts from the latest
    // start.
    timeDictionary_[name] = clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Returns whole milliseconds since the matching start, or -1 if that name has none. The entry is
// erased, so each start can be ended once: started at 1000 ms and ended at 3500 ms it gives 2500,
// and a second end gives -1.
int64_t StatisticManager::endLocalLog(const std::string& name) {
    LogHelper::logWithLevel(1, "登录计时结束");
    std::lock_guard lock(mutex_);
    const auto found = timeDictionary_.find(name);
    if (found == timeDictionary_.end()) {
        return -1;
    }
    const auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - found->second).count();
    timeDictionary_.erase(found);
    return elapsed;
}

void StatisticManager::sendStatisticData(const std::string& text) {
    serviceAgent_.sendStatisticData(text);
}

void StatisticManager::sendStatisticData(const std::string& type, const std::string& detail) {
    serviceAgent_.sendStatisticData(type, detail);
}

// Writes each field as name=value; with spaces turned into dashes, since spaces separate the parts
// of the record: Accept with the value "text/html, text/plain" becomes
// "Accept=text/html,-text/plain;". No fields give an empty string.
std::string StatisticManager::dictionaryToString(const HeaderFields& fields) {
    std::string text;
    auto dashed = [](std::string value) {
        for (char& c : value) {
            if (c == ' ')
                c = '-';
        }
        return value;
    };
    for (const auto& [name, value] : fields) {
        if (HttpFields::isSensitiveName(name)) {
            continue;  // cookies, credentials and tokens stay out of the record
        }
        text += dashed(name) + "=" + dashed(value) + ";";
    }
    return text;
}

void StatisticManager::sendHttpLog(const std::string& type, const std::string& httpUrl,
                                   const HeaderFields& requestHeaders, int64_t resCode,
                                   const HeaderFields& responseHeaders) {
    const std::string detail = "url=" + HttpFields::redactedURL(httpUrl) +
                               " req_headers=" + dictionaryToString(requestHeaders) +
                               " res_code=" + std::to_string(resCode) +
                               " res_headers=" + dictionaryToString(responseHeaders);
    // Exactly 200 counts as plain success; other codes, 204 and 304 included, also record the
    // proxy.
    if (resCode == 200) {
        sendStatisticData(type, detail);
    } else {
        sendHttpProxyLog(type, detail);
    }
}

std::optional<std::string> StatisticManager::systemAutoProxyURL() {
    // The desktop exports its automatic configuration URL to programs as "auto_proxy".
    for (const char* name : {"auto_proxy", "AUTO_PROXY"}) {
        // The lower-case name wins if both are set, and an empty value counts as unset.
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            return std::string(value);
        }
    }
    return std::nullopt;
}

void StatisticManager::sendHttpProxyLog(const std::string& type, const std::string& detail) {
    ProxyReader reader;
    {
        std::lock_guard lock(mutex_);
        reader = proxyReader_;
    }
    // A set reader replaces the environment lookup entirely: if it returns nothing, the record
    // says proxy=none and the environment is not tried.
    const auto proxy = reader ? reader() : systemAutoProxyURL();
    sendStatisticData(type, detail + " proxy=" + proxy.value_or("none"));
}

}  // namespace quenda
