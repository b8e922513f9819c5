#pragma once

#include <functional>

#include "platform/foundation/Completion.h"

namespace quenda {

// Renews the signed-in user's web passport (the "KRSID" cookie of the web services); the
// completion hears the renewal's error, or none once the new passport is on the user.
using PassportRenewal = std::function<void(Completion<void> renewed)>;

}  // namespace quenda
