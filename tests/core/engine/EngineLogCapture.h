#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/log/LogHelper.h"

namespace quenda::engine::test {

// Switches the engine log on and collects its lines for the lifetime of the object. The hook
// drops one leading line feed of each line.
class EngineLogCapture : public ILogCallback {
  public:
    EngineLogCapture() {
        InitZuCoreLogCallback(this);
        EnableZuCoreLog(1);
    }
    ~EngineLogCapture() override {
        EnableZuCoreLog(0);
        InitZuCoreLogCallback(nullptr);
    }

    void onLog(const char* text, int32_t length) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text, static_cast<size_t>(length));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::string all() const {
        std::string joined;
        for (const auto& line : lines()) {
            joined += line;
            joined += '\n';
        }
        return joined;
    }
    bool contains(const std::string& text) const { return all().find(text) != std::string::npos; }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quenda::engine::test
