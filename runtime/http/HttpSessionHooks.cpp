/*
 * Keeps two process-wide callbacks behind one mutex, one supplying an event port and one receiving
 * HTTP logs. Setters swap in a shared pointer; callers copy that pointer under the lock and invoke
 * it after release. A callback may therefore call back into this class without deadlock.
 */
#include "runtime/http/HttpSessionHooks.h"

#include <mutex>

#include "runtime/events/IEventSource.h"

namespace quenda {
namespace {

struct Hooks {
    std::mutex mutex;
    std::shared_ptr<const HttpSessionHooks::StatusChangePortProvider> portProvider;
    std::shared_ptr<const HttpSessionHooks::HttpLogSink> logSink;
};

Hooks& hooks() {
    static Hooks* instance = new Hooks;  // lives to the end of the process
    return *instance;
}

}  // namespace

void HttpSessionHooks::setStatusChangePortProvider(StatusChangePortProvider provider) {
    // An empty function is stored as null, so passing one uninstalls the provider.
    auto shared =
        provider ? std::make_shared<const StatusChangePortProvider>(std::move(provider)) : nullptr;
    std::lock_guard lock(hooks().mutex);
    hooks().portProvider = std::move(shared);
}

std::shared_ptr<IEventSource> HttpSessionHooks::statusChangePort() {
    // This copy keeps the provider alive through the call even if another thread replaces it
    // meanwhile.
    std::shared_ptr<const StatusChangePortProvider> provider;
    {
        std::lock_guard lock(hooks().mutex);
        provider = hooks().portProvider;
    }
    return provider ? (*provider)() : nullptr;
}

void HttpSessionHooks::setHttpLogSink(HttpLogSink sink) {
    auto shared = sink ? std::make_shared<const HttpLogSink>(std::move(sink)) : nullptr;
    std::lock_guard lock(hooks().mutex);
    hooks().logSink = std::move(shared);
}

void HttpSessionHooks::sendHttpLog(const std::string& logType, const std::string& url,
                                   const HeaderFields& requestHeaders, int64_t resCode,
                                   const HeaderFields& responseHeaders) {
    std::shared_ptr<const HttpLogSink> sink;
    {
        std::lock_guard lock(hooks().mutex);
        sink = hooks().logSink;
    }
    // Leaving here spares the redaction work when nobody listens.
    if (!sink) {
        return;
    }
    (*sink)(logType, HttpFields::redactedURL(url), HttpFields::redacted(requestHeaders), resCode,
            HttpFields::redacted(responseHeaders));
}

}  // namespace quenda
