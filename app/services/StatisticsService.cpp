/*
 * Passes usage records in either form to the statistics manager, on the caller's thread; without a
 * manager a record is dropped and the caller is not told.
 */
#include "app/services/StatisticsService.h"

#include "model/session/StatisticManager.h"

namespace quenda::app {

CoreStatisticsService::CoreStatisticsService(std::shared_ptr<StatisticManager> statistics)
    : statistics_(std::move(statistics)) {}

void CoreStatisticsService::sendStatisticData(const std::string& line) {
    if (statistics_)
        statistics_->sendStatisticData(line);
}

void CoreStatisticsService::sendStatisticData(const std::string& type, const std::string& detail) {
    if (statistics_)
        statistics_->sendStatisticData(type, detail);
}

}  // namespace quenda::app
