/*
 * Passes a statistic on to the session's manager, and drops it silently when there is none.
 */
#include "app/leftpanel/LeftPanelManagers.h"

#include "model/session/StatisticManager.h"

namespace quenda::app {

void LeftPanelManagers::sendStatistic(const std::string& type, const std::string& detail) const {
    if (statistics) {
        statistics->sendStatisticData(type, detail);
    }
}

}  // namespace quenda::app
