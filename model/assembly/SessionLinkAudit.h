#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quenda {

class BizFacadeImp;
class ZuServerManager;

// The links between the signed-in session's managers that are still empty, by name
// ("PersonManager.entityServices"). An empty link silently loses a feature; at every
// login-ready the session logs each one (a link whose service host is not configured is not
// counted: that feature fails cleanly with its own error).
std::vector<std::string> emptySessionLinks(const std::shared_ptr<BizFacadeImp>& facade,
                                           const std::shared_ptr<ZuServerManager>& server);

}  // namespace quenda
