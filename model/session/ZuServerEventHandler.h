#pragma once

#include <any>
#include <functional>
#include <memory>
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

class BaseManager;

// For a business manager that handles notices through typed methods of its own: an adapter the
// routing makes for it, registered by the manager's class name. A manager that derives from
// IZuServerEventHandler needs none.
using ZuServerEventAdapterFactory =
    std::function<std::shared_ptr<IZuServerEventHandler>(const std::shared_ptr<BaseManager>&)>;
void registerServerEventAdapter(const std::string& className, ZuServerEventAdapterFactory factory);
// The manager itself when it handles notices, else its registered adapter, else null.
std::shared_ptr<IZuServerEventHandler> serverEventHandlerFor(
    const std::shared_ptr<BaseManager>& manager);

}  // namespace quenda

// Registers an adapter once, in the adapter's own .cpp file.
#define QUENDA_REGISTER_SERVER_EVENT_ADAPTER(ClassName, factory)   \
    static const bool quendaServerEventAdapter_##ClassName = [] {  \
        ::quenda::registerServerEventAdapter(#ClassName, factory); \
        return true;                                               \
    }()
