#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

// A candidate of the discussion-group member picker with its status: 0 not selected,
// 1 selected, -1 fixed (cannot be changed, shown disabled).
class DicussionMemberContext {
  public:
    enum Status : int64_t { Fixed = -1, NotSelected = 0, Selected = 1 };

    DicussionMemberContext(std::shared_ptr<ZuBMBaseCharacter> member, int64_t status)
        : member_(std::move(member)), eMemberStatus_(status) {}

    std::shared_ptr<ZuBMBaseCharacter> member() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return member_;
    }
    void setMember(std::shared_ptr<ZuBMBaseCharacter> member) {
        std::lock_guard<std::mutex> lock(mutex_);
        member_ = std::move(member);
    }
    int64_t eMemberStatus() const { return eMemberStatus_; }
    void setEMemberStatus(int64_t status) { eMemberStatus_ = status; }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<ZuBMBaseCharacter> member_;
    std::atomic<int64_t> eMemberStatus_;
};

}  // namespace quenda::app
