#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/store/IStoreServices.h"
#include "model/store/ZuBMDAOMessage.h"
#include "tests/support/ResultTesting.h"

namespace quenda::test {

// Session services that record what the store sent them.
class RecordingStoreServices : public IStoreServices {
  public:
    int64_t userId = 0;
    int64_t currentUserId() const override { return userId; }
    std::string loginId() const override { return "tester"; }
    void sendStatisticData(const std::string& event, const std::string& detail) override {
        std::lock_guard lock(mutex);
        statistics.emplace_back(event, detail);
    }
    void deleteLocalResource(ChatKey, const ZuBMDAOMessage& message) override {
        std::lock_guard lock(mutex);
        removedResources.push_back(message);
    }
    std::vector<std::pair<std::string, std::string>> statisticsCopy() {
        std::lock_guard lock(mutex);
        return statistics;
    }

    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> statistics;
    std::vector<ZuBMDAOMessage> removedResources;
};

struct ProcessResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// Runs a program with an argument vector (no shell), feeding `input` on its standard input.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input);

// The first bytes of a file.
std::string fileHead(const std::string& path, size_t bytes);

}  // namespace quenda::test
