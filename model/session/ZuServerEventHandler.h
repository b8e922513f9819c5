#pragma once

#include <any>
#include <string>

namespace quenda {

// What the server manager routes a server notice to: a manager or console that handles notices
// of a namespace by method name. `selector` is the notice's function followed by ":"
// ("msg_notify:"). A handler that answers false from respondsToNotice never receives it.
class IZuServerEventHandler {
  public:
    virtual ~IZuServerEventHandler() = default;
    virtual bool respondsToNotice(const std::string& selector) const = 0;
    virtual void handleNotice(const std::string& selector, const std::any& data) = 0;
};

}  // namespace quenda
