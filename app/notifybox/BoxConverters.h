#pragma once

#include <memory>

#include "app/notifybox/NotifyBoxMessageConverter.h"

namespace quenda::app {

// Box status of a stored message.
namespace BoxStatus {
inline constexpr int32_t kWaiting = 0;
inline constexpr int32_t kAgreed = 1;
inline constexpr int32_t kRefused = 2;
inline constexpr int32_t kProcessed = 3;
inline constexpr int32_t kFull = 4;
inline constexpr int32_t kIgnored = 500;
}  // namespace BoxStatus

// The converter of a system type for the box (100, 101 friends; 200-240 groups); null for a
// type without one (309 and every other).
std::shared_ptr<IBoxConverter> makeBoxConverter(int32_t sysType, const NotifyBoxContext& context);

// The friend request's converter, which also carries the answers (agree through the
// friend-group chooser, refuse, ignore).
class BoxConverterForFriendAdd : public IBoxConverter,
                                 public std::enable_shared_from_this<BoxConverterForFriendAdd> {
  public:
    explicit BoxConverterForFriendAdd(NotifyBoxContext context) : context_(std::move(context)) {}
    NotifyCellDataPtr messageToCellData(const ZuBoxMessage& message) override;
    // Fills or refills the entry from the message's status.
    void updateCellData(NotifyCellData& cell, const std::shared_ptr<ZuBoxMessage>& message);

  private:
    void installChoices(NotifyCellData& cell, const std::shared_ptr<ZuBoxMessage>& message,
                        bool twoChoices);
    void add(std::weak_ptr<NotifyCellData> cell, std::shared_ptr<ZuBoxMessage> message);
    void accept(std::weak_ptr<NotifyCellData> cell, std::shared_ptr<ZuBoxMessage> message);
    void refuse(std::weak_ptr<NotifyCellData> cell, std::shared_ptr<ZuBoxMessage> message);
    void ignore(std::weak_ptr<NotifyCellData> cell, std::shared_ptr<ZuBoxMessage> message);
    void succeeded(std::weak_ptr<NotifyCellData> cell, std::shared_ptr<ZuBoxMessage> message,
                   int32_t status);

    NotifyBoxContext context_;
};

}  // namespace quenda::app
