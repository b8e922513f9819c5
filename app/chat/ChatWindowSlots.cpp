/*
 * Holds the process-wide chat window slots and right panes, each built on the first call of
 * shared().
 */
#include "app/chat/ChatWindowSlots.h"

#include "app/chat/ChatRightPanes.h"

namespace quenda::app {

ChatWindowSlots& ChatWindowSlots::shared() {
    static ChatWindowSlots shared;
    return shared;
}

ChatRightPanes& ChatRightPanes::shared() {
    static ChatRightPanes panes;
    return panes;
}

}  // namespace quenda::app
