#pragma once

#include "model/entity/ChatTypeCodes.h"

namespace quenda {

// The session layer's name for the type conversions between character types, local chat types
// and wire chat types. The tables live with the entities, under the same operation names; a code
// outside a table gives None.
using BizHelper = ChatTypeCodes;

}  // namespace quenda
