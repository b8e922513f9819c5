/*
 * Holding the facade weakly means a console does not extend the facade's lifetime.
 */
#include "model/session/ZuBMBizConsoleService.h"

namespace quenda {

void ZuBMBizConsoleService::initWithBizFacadeImp(
    const std::shared_ptr<BizFacadeImp>& bizFacadeImp) {
    bizFacadeImp_ = bizFacadeImp;
}

}  // namespace quenda
