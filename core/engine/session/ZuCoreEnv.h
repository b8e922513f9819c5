#pragma once

#include <cstdint>

namespace quenda {
class ILogCallback;
}

namespace quenda::engine {

class ZuCoreSession;

// The connection engine as a whole: configuration, logging and the creation of sessions. It
// keeps no state; everything goes to the process-wide engine behind it. One session at a time.
class ZuCoreEnv {
  public:
    ZuCoreEnv() = default;
    ~ZuCoreEnv();

    // Loads the JSON configuration; false for an empty or unreadable text (nothing changes).
    bool initEnv(const char* config);
    void enableLog(int32_t on);
    // Accepted and ignored.
    void set_log_callback(ILogCallback* callback);
    void changeLogLevel(int32_t level);
    // A new session; the configuration text is loaded first when there is one.
    ZuCoreSession* createSession(const char* config);
    // Null is ignored.
    void destroySession(ZuCoreSession* session);
    bool deinitEnv();
};

}  // namespace quenda::engine
