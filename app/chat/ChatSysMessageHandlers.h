#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "model/message/ZuBMMessage.h"

namespace quenda {
class ZuBMMessageContentSys;
}

namespace quenda::app {

// A handler that rewrites one system content of a group or topic message into a readable
// sentence (the notify box's message handlers). `message` and `messageObj` are set before one of
// the handle calls; a handler that does not handle that kind answers false.
class IChatSysMessageHandler {
  public:
    virtual ~IChatSysMessageHandler() = default;
    virtual void setMessage(ZuBMMessagePtr message) = 0;
    virtual void setMessageObj(std::shared_ptr<ZuBMMessageContentSys> content) = 0;
    // Group system messages.
    virtual bool handleDictionaryMessage() = 0;
    // Topic system messages.
    virtual bool handleMessage() = 0;
};

// The handler classes by name: the notify box registers its handlers here, the chat manager
// looks them up by the names of its table. A name without a class is the same as no entry.
class ChatSysMessageHandlers {
  public:
    using Factory = std::function<std::shared_ptr<IChatSysMessageHandler>()>;

    static ChatSysMessageHandlers& shared() {
        static ChatSysMessageHandlers registry;
        return registry;
    }
    void add(const std::string& className, Factory factory) {
        std::lock_guard lock(mutex_);
        factories_[className] = std::move(factory);
    }
    std::shared_ptr<IChatSysMessageHandler> make(const std::string& className) const {
        std::lock_guard lock(mutex_);
        auto it = factories_.find(className);
        return it == factories_.end() || !it->second ? nullptr : it->second();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Factory> factories_;
};

}  // namespace quenda::app
