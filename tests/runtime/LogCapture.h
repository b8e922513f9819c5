#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/log/LogHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda::test {

// Log lines, taken from the real-time copy of the log.
class LogCapture {
  public:
    LogCapture() {
        LogHelper::logQueue()->sync([] {});  // lines of earlier work are not ours
        LogHelper::setRealTimeSink([this](const std::string& line, int32_t) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
            return true;
        });
        LogHelper::setRealTimeLog(1);
    }
    ~LogCapture() {
        LogHelper::logQueue()->sync([] {});
        LogHelper::setRealTimeLog(0);
        LogHelper::setRealTimeSink(nullptr);
    }
    // Every line written so far (waits for the log queue).
    std::vector<std::string> lines() {
        LogHelper::logQueue()->sync([] {});
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> linesContaining(const std::string& part) {
        std::vector<std::string> out;
        for (auto& line : lines()) {
            if (line.find(part) != std::string::npos) {
                out.push_back(line);
            }
        }
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quenda::test
