/*
 * Holds the one process-wide set of group window factories, created on first use.
 */
#include "app/kernel/GroupWindowSlots.h"

namespace quenda::app {

GroupWindowSlots& GroupWindowSlots::shared() {
    static GroupWindowSlots instance;
    return instance;
}

}  // namespace quenda::app
