/*
 * Implements the engine's entry point by passing configuration loading and session creation and
 * destruction to one process-wide object, made on first use. Sessions are recorded in the memory
 * recorder when created and must be returned through `destroySession`, which removes that record.
 * Tearing down the environment does not end a session.
 */
#include "core/engine/session/ZuCoreEnv.h"

#include <mutex>
#include <string>

#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/session/ZuCoreSession.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

namespace {

// The process-wide engine behind every ZuCoreEnv; never deleted before exit.
class ZuCoreEnvImpl {
  public:
    static ZuCoreEnvImpl& instance() {
        // Covers only the creation of the object, so two first callers get the same one. It is
        // released on return and does not serialise the calls made on the object.
        static std::mutex mutex;
        static ZuCoreEnvImpl* impl = nullptr;
        std::lock_guard lock(mutex);
        if (impl == nullptr) {
            impl = new ZuCoreEnvImpl();
        }
        return *impl;
    }

    bool loadConfig(const char* config) {
        if (config == nullptr || config[0] == '\0') {
            return false;
        }
        return ZuCoreConfig::instance().load(config);
    }
    ZuCoreSession* createSession(const char* config) {
        (void)loadConfig(config);
        // Reached even when the configuration was missing or failed to load, so a returned session
        // says nothing about the configuration.
        auto* session = new ZuCoreSession();
        RecordNewFunction(session, sizeof(ZuCoreSession), __FILE__, __LINE__);
        return session;
    }
    void destroySession(ZuCoreSession* session) {
        if (session == nullptr) {
            return;
        }
        // Comes before the delete because the record is found by address: once freed, the same
        // address could already belong to a newly recorded object.
        UnRecordMemory(session);
        delete session;
    }
};

}  // namespace

ZuCoreEnv::~ZuCoreEnv() {
    deinitEnv();
}

bool ZuCoreEnv::initEnv(const char* config) {
    return ZuCoreEnvImpl::instance().loadConfig(config);
}

void ZuCoreEnv::enableLog(int32_t on) {
    EnableZuCoreLog(on);
}

void ZuCoreEnv::set_log_callback(ILogCallback*) {}

void ZuCoreEnv::changeLogLevel(int32_t) {}

ZuCoreSession* ZuCoreEnv::createSession(const char* config) {
    return ZuCoreEnvImpl::instance().createSession(config);
}

void ZuCoreEnv::destroySession(ZuCoreSession* session) {
    ZuCoreEnvImpl::instance().destroySession(session);
}

bool ZuCoreEnv::deinitEnv() {
    return true;
}

}  // namespace quenda::engine
