#include "model/session/ZuBMBizConsoleService.h"

#include "platform/foundation/ClassRegistry.h"

namespace quenda {

namespace {
// Consoles live in their own name space of the class registry, apart from the managers.
std::string registryName(const std::string& className) {
    return "console:" + className;
}
}  // namespace

detail::ConsoleRegistration::ConsoleRegistration(
    const char* name, std::shared_ptr<ZuBMBizConsoleService> (*factory)()) {
    ClassRegistry::shared().add(registryName(name),
                                [factory] { return std::static_pointer_cast<void>(factory()); });
}

void ZuBMBizConsoleService::initWithBizFacadeImp(
    const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    bizFacadeImp_ = bizFacadeImp;
}

std::shared_ptr<ZuBMBizConsoleService> ZuBMBizConsoleService::create(
    const std::string& className, const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    auto console = ClassRegistry::shared().make<ZuBMBizConsoleService>(registryName(className));
    if (console) {
        console->initWithBizFacadeImp(bizFacadeImp);
    }
    return console;
}

}  // namespace quenda
