#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "model/message/ZuBMMessage.h"

namespace quenda::app {

// The one-line summary of an ordinary message, as the chat list and the desktop notifications
// show it: texts and links as they are, emotions by name, a bracketed word or a short sentence
// for every other content. Nothing for a message without contents or with a system content.
// Every lookup answers from caches.
class ZuMessageHandleInChatList {
  public:
    struct Sources {
        // The emotion's name for a face id.
        std::function<std::optional<std::string>(const std::string& nodeId)> faceName;
        // A cached person's display name, and the name as shown in a group.
        std::function<std::optional<std::string>(int64_t uid)> cachedPersonName;
        std::function<std::optional<std::string>(int64_t uid, int64_t groupId)> groupPersonName;
        // The staff name of a valid colleague.
        std::function<std::optional<std::string>(int64_t uid)> staffName;
        std::function<int64_t()> currentUserId;
        std::function<std::string()> currentUserName;
        // The cloud file's line for a name and a transfer status.
        std::function<std::string(const std::string& name, int64_t status)> cloudFileLine;
    };

    explicit ZuMessageHandleInChatList(Sources sources) : sources_(std::move(sources)) {}
    std::optional<std::string> messageStringFromMessageContents(const ZuBMMessagePtr& message) const;

    // The sources of the user signed in now (caches of the core); set at installation.
    static void setSharedSources(Sources sources);
    static Sources sharedSources();

  private:
    Sources sources_;
};

}  // namespace quenda::app
