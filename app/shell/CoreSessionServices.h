#pragma once

#include <memory>

#include "app/kernel/SessionServices.h"

namespace quenda::app {

// The services over the core's managers for the user signed in now; null when nobody is.
std::shared_ptr<SessionServices> sessionServicesFromCore();

}  // namespace quenda::app
