#pragma once

#include <memory>
#include <string>

#include "model/session/ConsoleServiceRegistry.h"
#include "model/session/ZuBMConsoleService.h"

namespace quenda {

class BizFacadeImp;

// Base of the per-user console services that keep a link to the facade (utility and
// multi-device consoles). The server manager makes them by class name after every sign-in
// through ConsoleServiceRegistry; each registers itself with QUENDA_REGISTER_CONSOLE_SERVICE.
class ZuBMBizConsoleService : public ZuBMBasicConsoleService,
                              public std::enable_shared_from_this<ZuBMBizConsoleService> {
  public:
    using ZuBMBasicConsoleService::ZuBMBasicConsoleService;

    // Stores the weak facade link; called right after the console is made.
    virtual void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp);
    std::shared_ptr<BizFacadeImp> bizFacadeImp() const { return bizFacadeImp_.lock(); }
    // A new console of that type for the context, initialised with the context's facade.
    template <class Type>
    static std::shared_ptr<ZuBMBasicConsoleService> make(const ConsoleServiceContext& context) {
        auto console = std::make_shared<Type>();
        console->initWithBizFacadeImp(context.bizFacadeImp.lock());
        return console;
    }

  private:
    std::weak_ptr<BizFacadeImp> bizFacadeImp_;
};

// The console class names the server manager asks for.
inline constexpr const char* kMessageServiceClassName = "ZuBMMessageService";
inline constexpr const char* kUtilConsoleClassName = "ZuBMUtilConsoleService";
inline constexpr const char* kResourceConsoleClassName = "ZuBMResourceConsoleService";
inline constexpr const char* kMultiClientConsoleClassName = "ZuBMMultiClientConsoleService";

}  // namespace quenda
