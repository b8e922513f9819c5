#pragma once

#include <memory>
#include <string>

namespace quenda {
class StatisticManager;
}

namespace quenda::app {

// The usage records the windows send with the signed-in user's connection. Any thread.
class IStatisticsService {
  public:
    virtual ~IStatisticsService() = default;
    // One record as it stands.
    virtual void sendStatisticData(const std::string& line) = 0;
    // One record of a type with its detail.
    virtual void sendStatisticData(const std::string& type, const std::string& detail) = 0;
};

// The records through the core's statistics manager.
class CoreStatisticsService : public IStatisticsService {
  public:
    explicit CoreStatisticsService(std::shared_ptr<StatisticManager> statistics);
    void sendStatisticData(const std::string& line) override;
    void sendStatisticData(const std::string& type, const std::string& detail) override;

  private:
    std::shared_ptr<StatisticManager> statistics_;
};

}  // namespace quenda::app
