#pragma once

#include <functional>
#include <memory>

namespace quenda {

class BizFacadeImp;
class ZuServerManager;

// Where the subsystems above the session join the signed-in session: each registers the links
// it needs once (QUENDA_REGISTER_SESSION_LINKS in its own .cpp file) and the server manager
// calls them at these points, in registration order. An unset link is skipped.
struct SessionLinks {
    using Point = std::function<void(const std::shared_ptr<BizFacadeImp>& facade,
                                     const std::shared_ptr<ZuServerManager>& server)>;
    // The consoles of a login success were made (the message service only at a sign-in of
    // another user than the last, the first included); before the business managers load their
    // session.
    Point consolesMade;
    // The server accepted login_ready (a sign-in or a reconnect).
    Point loginReady;
};

namespace SessionLinkRegistry {
void add(SessionLinks links);
void consolesMade(const std::shared_ptr<BizFacadeImp>& facade,
                  const std::shared_ptr<ZuServerManager>& server);
void loginReady(const std::shared_ptr<BizFacadeImp>& facade,
                const std::shared_ptr<ZuServerManager>& server);
}  // namespace SessionLinkRegistry

}  // namespace quenda

// Registers a set of session links once; `name` only tells registrations of one file apart.
#define QUENDA_REGISTER_SESSION_LINKS(name, makeLinks)   \
    static const bool quendaSessionLinks_##name = [] {   \
        ::quenda::SessionLinkRegistry::add(makeLinks()); \
        return true;                                     \
    }()
