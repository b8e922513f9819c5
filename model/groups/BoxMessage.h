#pragma once

// One stored notify-box message, as the group model saves a system message into the box and
// reads a box entry back.
#include "model/store/BoxMessageRow.h"

namespace quenda {

using ZuBoxMessage = BoxMessageRow;

}  // namespace quenda
