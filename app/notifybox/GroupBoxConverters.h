#pragma once

#include <memory>

#include "app/notifybox/NotifyBoxMessageConverter.h"

namespace quenda::app {

// The group box's converters (200, 201, 210, 220, 221, 225, 226, 230, 231, 232, 240); null for
// any other type.
std::shared_ptr<IBoxConverter> makeGroupBoxConverter(int32_t sysType,
                                                     const NotifyBoxContext& context);

}  // namespace quenda::app
