/*
 * Passes a statistic on to the statistics service, and drops it silently when there is none.
 */
#include "app/leftpanel/LeftPanelServices.h"

#include "app/services/StatisticsService.h"

namespace quenda::app {

void LeftPanelServices::sendStatistic(const std::string& type, const std::string& detail) const {
    if (statistics) {
        statistics->sendStatisticData(type, detail);
    }
}

}  // namespace quenda::app
