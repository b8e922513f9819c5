#pragma once

#include <string>

#include "app/chat/ChatUIContext.h"

namespace quenda::app {

// The chat file tab as its two panes see it.
class ISwitchTabDelegate {
  public:
    virtual ~ISwitchTabDelegate() = default;
    virtual void switchToFileTransTab() = 0;
    virtual void refreshFileTransPanel() = 0;
    virtual void refreshFileListPanel() = 0;
    virtual void addRedPointForContext(const ChatUIContextPtr& context) = 0;
    virtual void updateTasks(const std::string& cPath, const std::string& fileName) = 0;
};

}  // namespace quenda::app
