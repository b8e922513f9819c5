#include "app/chat/ChatWindowSlots.h"

namespace quenda::app {

ChatWindowSlots& ChatWindowSlots::shared() {
    static ChatWindowSlots shared;
    return shared;
}

}  // namespace quenda::app
