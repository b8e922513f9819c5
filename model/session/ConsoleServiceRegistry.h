#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenda {

class BizFacadeImp;
class IMessageServices;
class ZUIMSClient;
class ZuBMBasicConsoleService;
class ZuBMDbPorch;

// What a console service made after sign-in is built on: the signed-in user's protocol client
// and store, and the facade side that messages ask.
struct ConsoleServiceContext {
    std::shared_ptr<ZUIMSClient> client;
    std::shared_ptr<ZuBMDbPorch> porch;
    int64_t userId = 0;
    std::weak_ptr<IMessageServices> services;
    // The facade the service belongs to (null for a service made without one).
    std::weak_ptr<BizFacadeImp> bizFacadeImp;
};

using ConsoleServiceFactory =
    std::shared_ptr<ZuBMBasicConsoleService> (*)(const ConsoleServiceContext& context);

// The console services by class name, made by the per-user session after sign-in.
namespace ConsoleServiceRegistry {
// False when the name has a factory already.
bool add(const std::string& className, ConsoleServiceFactory factory);
// A new service of that class for the context; null when no class of that name is registered.
std::shared_ptr<ZuBMBasicConsoleService> create(const std::string& className,
                                                const ConsoleServiceContext& context);
std::vector<std::string> classNames();
}  // namespace ConsoleServiceRegistry

}  // namespace quenda

// Makes a console service creatable by its class name; `Type` has a static
// `createConsoleService(const ConsoleServiceContext&)`. Write it once, in the service's .cpp.
#define QUENDA_REGISTER_CONSOLE_SERVICE(Type)                   \
    static const bool quendaConsoleServiceRegistration_##Type = \
        ::quenda::ConsoleServiceRegistry::add(#Type, &Type::createConsoleService)
