#include "model/session/SessionLinks.h"

#include <exception>
#include <mutex>
#include <vector>

#include "model/runtime/log/LogHelper.h"

namespace quenda::SessionLinkRegistry {

namespace {

struct Table {
    std::mutex mutex;
    std::vector<SessionLinks> links;
};

Table& table() {
    static Table* instance = new Table;  // used by static registrations; never destroyed
    return *instance;
}

std::vector<SessionLinks> all() {
    Table& t = table();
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
    Table& t = table();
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
