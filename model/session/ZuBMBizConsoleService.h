#pragma once

#include <memory>
#include <string>

#include "model/session/ZuBMConsoleService.h"

namespace quenda {

class BizFacadeImp;

// Base of the per-user console services the server manager makes by class name after every
// sign-in (message service, utility, resource and multi-device consoles). Each subclass
// registers itself with QUENDA_REGISTER_CONSOLE in its own .cpp file; a name without a
// registered class is skipped.
class ZuBMBizConsoleService : public ZuBMBasicConsoleService,
                              public std::enable_shared_from_this<ZuBMBizConsoleService> {
  public:
    using ZuBMBasicConsoleService::ZuBMBasicConsoleService;

    // Stores the weak facade link; called right after the console is made.
    virtual void initWithBizFacadeImp(const std::shared_ptr<BizFacadeImp>& bizFacadeImp);
    std::shared_ptr<BizFacadeImp> bizFacadeImp() const { return bizFacadeImp_.lock(); }
    // The session's connection was closed from this side (offline presence, exit): the message
    // service ends its signed-in work here.
    virtual void logout() {}

    // The registered console of that class name, initialised with the facade, or null.
    static std::shared_ptr<ZuBMBizConsoleService> create(
        const std::string& className, const std::shared_ptr<BizFacadeImp>& bizFacadeImp);

  private:
    std::weak_ptr<BizFacadeImp> bizFacadeImp_;
};

// The console class names the server manager asks for.
inline constexpr const char* kMessageServiceClassName = "ZuBMMessageService";
inline constexpr const char* kUtilConsoleClassName = "ZuBMUtilConsoleService";
inline constexpr const char* kResourceConsoleClassName = "ZuBMResourceConsoleService";
inline constexpr const char* kMultiClientConsoleClassName = "ZuBMMultiClientConsoleService";

namespace detail {
struct ConsoleRegistration {
    ConsoleRegistration(const char* name, std::shared_ptr<ZuBMBizConsoleService> (*factory)());
};
}  // namespace detail

}  // namespace quenda

#define QUENDA_REGISTER_CONSOLE(Type)                                                    \
    static const ::quenda::detail::ConsoleRegistration quendaConsoleRegistration_##Type( \
        #Type, []() -> std::shared_ptr<::quenda::ZuBMBizConsoleService> {                \
            return std::make_shared<Type>();                                             \
        })
