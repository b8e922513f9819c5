/*
 * Keeps one process-wide list of link sets and calls a chosen point of each set in registration
 * order. Registrations append to the table under its mutex; consolesMade and loginReady pass a
 * member pointer to run, which picks that point out of a copy of the list. The links run one after
 * another on the caller's thread, so a slow link delays the ones behind it and the return to the
 * caller.
 */
#include "model/session/SessionLinks.h"

#include <exception>
#include <mutex>
#include <vector>

#include "runtime/log/LogHelper.h"

namespace quenda::SessionLinkRegistry {

namespace {

struct SessionLinkTable {
    std::mutex mutex;
    std::vector<SessionLinks> links;
};

SessionLinkTable& sessionLinkTable() {
    static SessionLinkTable* instance =
        new SessionLinkTable;  // used by static registrations; never destroyed
    return *instance;
}

// Returns a copy so that no link runs with the mutex held: a link may itself call add, and its new
// set is first seen by the next run.
std::vector<SessionLinks> all() {
    SessionLinkTable& t = sessionLinkTable();
    std::lock_guard lock(t.mutex);
    return t.links;
}

// One failing link costs its own subsystem, never the sign-in.
void run(SessionLinks::Point SessionLinks::*point, const char* name,
         const std::shared_ptr<BizFacadeImp>& facade,
         const std::shared_ptr<ZuServerManager>& server) {
    for (const auto& links : all()) {
        const auto& link = links.*point;
        if (!link) {
            continue;
        }
        try {
            link(facade, server);
        } catch (const std::exception& e) {
            LogHelper::logWithLevelAndFormat(3, "session link %s failed: %s", name, e.what());
        }
    }
}

}  // namespace

void add(SessionLinks links) {
    SessionLinkTable& t = sessionLinkTable();
    std::lock_guard lock(t.mutex);
    t.links.push_back(std::move(links));
}

void consolesMade(const std::shared_ptr<BizFacadeImp>& facade,
                  const std::shared_ptr<ZuServerManager>& server) {
    run(&SessionLinks::consolesMade, "consolesMade", facade, server);
}

void loginReady(const std::shared_ptr<BizFacadeImp>& facade,
                const std::shared_ptr<ZuServerManager>& server) {
    run(&SessionLinks::loginReady, "loginReady", facade, server);
}

}  // namespace quenda::SessionLinkRegistry
