#pragma once

#include "app/toolkit/TableAdapters.h"

namespace quenda::app {

// Tells a context menu which item was right-clicked (null for none).
class IMenuControllerDelegate {
  public:
    virtual ~IMenuControllerDelegate() = default;
    virtual TableItem getClickedItem() = 0;
};

}  // namespace quenda::app
