#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/SlotWalk.h"

namespace quenda {

class BizFacadeImp;
class ZuServerManager;

// The links between the signed-in session's managers that are still empty, by name
// ("PersonManager.entityServices"). An empty link silently loses a feature; at every
// login-ready the session logs each one (a link whose service host is not configured is not
// counted: that feature fails cleanly with its own error).
std::vector<std::string> emptySessionLinks(const std::shared_ptr<BizFacadeImp>& facade,
                                           const std::shared_ptr<ZuServerManager>& server);
// The walk behind it: every struct of links the session's managers and makers were given
// (the managers' links, the protocol client's options, the contact model's sessions), the
// links left empty, and those that may be, each with its reason.
slotwalk::SlotReport sessionSlots(const std::shared_ptr<BizFacadeImp>& facade,
                               const std::shared_ptr<ZuServerManager>& server);

}  // namespace quenda
