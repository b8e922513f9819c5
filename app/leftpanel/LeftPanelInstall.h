#pragma once

#include "app/leftpanel/LeftPanelServices.h"

namespace quenda::app {

struct CoreAccess;

// The typed services of the left panel's lists and the group windows over the core's managers
// (the voice clips' left out: the session's services hand theirs).
LeftPanelServices leftPanelServices(const CoreAccess& core);

}  // namespace quenda::app
