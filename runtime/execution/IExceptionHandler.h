/*
 * Lets code report an exception without knowing what will handle it.
 */
#pragma once

#include "platform/foundation/Exception.h"

namespace quenda {

class IExceptionHandler {
  public:
    virtual ~IExceptionHandler() = default;
    virtual void handleException(const ExceptionPtr& exception) = 0;
};

}  // namespace quenda
