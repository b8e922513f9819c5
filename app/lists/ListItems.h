#pragma once

#include <memory>

#include "app/toolkit/TableAdapters.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

// The items of the character lists (friends, staff, groups, members) are characters, put into
// and taken out of the tables' opaque items only through these two.
inline TableItem characterItem(std::shared_ptr<ZuBMBaseCharacter> character) {
    return std::static_pointer_cast<void>(std::move(character));
}
inline std::shared_ptr<ZuBMBaseCharacter> itemCharacter(const TableItem& item) {
    return std::static_pointer_cast<ZuBMBaseCharacter>(item);
}

}  // namespace quenda::app
