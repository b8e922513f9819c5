#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/pagekit/MessageUIObj.h"
#include "runtime/base/ChatTypes.h"
#include "platform/foundation/Completion.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMMessageContent;
}  // namespace quenda

namespace quenda::app {

class CloudFileManager;
class IMessageContentServices;

// What the chat page and its message objects ask of the session around them: the signed-in
// user, cached persons and group cards, the chat's recall, its one-time lines and the few
// window actions the bubbles start. The page host implements it over the typed services.
// The chat-list texts of its base serve the records' one-line descriptions. GUI thread only,
// except where a method says otherwise.
class IChatPageServices : public IMessageUIObjTexts {
  public:
    virtual ~IChatPageServices() = default;
    // The signed-in user's uid (0 when nobody is signed in); any thread.
    virtual int64_t currentUserId() = 0;
    // The person cached under the uid (never fetched), or null; for the signed-in user with the
    // current portrait.
    virtual std::shared_ptr<ZuBMBaseCharacter> cachedPerson(int64_t uid) = 0;
    // A member's card name in a group, from the cache.
    virtual std::optional<std::string> groupCardName(int64_t groupId, int64_t uid) = 0;
    // Recalls one of the user's messages of this chat; `done` may run on any thread.
    virtual void recall(int32_t chatType, int64_t chatId, uint64_t sBasemsgid, uint64_t sMsgid2,
                        Completion<void> done) = 0;
    // The server's recall time limit in seconds.
    virtual int64_t msgCancelTimeLimit() = 0;
    // Sends the contents as a new message of this chat, as the compose area sends a typed one;
    // false when there is no chat to send them in (signed out, the chat closed).
    virtual bool sendMessage(std::vector<ZuBMMessageContentPtr> contents) = 0;
    // A line of the chat that lives only in its page ("level" 0 plain, else an error line);
    // answers its record (null when there is no chat to show it in).
    virtual MessageUIObjPtr addOnetimeMessage(const std::string& text, int64_t level) = 0;
    // A sheet over the chat window with the text.
    virtual void showErrorTipSheet(const std::string& text) = 0;
    // Opens the one-to-one chat with the character.
    virtual void startChat(const std::shared_ptr<ZuBMBaseCharacter>& character) = 0;
    // A yes/no value of the application's saved defaults ("cancelTip").
    virtual bool boolDefault(const std::string& key) = 0;
    virtual void setBoolDefault(const std::string& key, bool value) = 0;
    // One use of a feature for the statistics ("reply", "type=%d count=1").
    virtual void sendStatisticData(const std::string& name, const std::string& detail) = 0;
    // The chat manager's view of a message: its local form (null: not shown) and whether it
    // is drawn as a system line.
    virtual ZuBMMessagePtr changeSysMessageToLocal(const ZuBMMessagePtr& message) = 0;
    virtual bool isSysMessage(const ZuBMMessagePtr& message) = 0;
    // Up to `count` messages of the chat older than `before` (null: the newest), newest first,
    // asked with the load way (1 first page, 2 older page, 0 list at hand); `done` may run on
    // any thread. A request answered by the server's synchronised page instead reports "lost".
    virtual void historyPage(const ZuBMMessagePtr& before, int64_t count, int32_t loadWay,
                             Completion<std::vector<ZuBMMessagePtr>> done) = 0;
    // The conversation list's last line of the chat is read again (after a synchronised page).
    virtual void updateLastMessage(const ZuBMMessagePtr& /*newest*/) {}
    // The run's cloud-file transfers (null: none, the file bubbles draw no transfer).
    virtual std::shared_ptr<CloudFileManager> cloudFileManager() { return nullptr; }
    // Whether the signed-in user is online (presence other than offline).
    virtual bool isOnline() { return true; }
    // The largest file a group or topic chat takes, in bytes.
    virtual uint64_t groupMaxFileSize() { return 0; }
    // Sends a service account the click of one of its link events; the answer is only logged.
    virtual void sendHrefEvent(const std::string& /*eventKey*/, int64_t /*accountUid*/) {}
    // The host of the internal web tool whose links are cut before "#c=" (empty: none).
    virtual std::string linkCutHost() { return {}; }
    // The signed-in user's enterprise id when the enterprise is authenticated, else nullopt.
    virtual std::optional<int64_t> authedCorpId() { return std::nullopt; }
};

// The chat a page shows, as the page and its objects read it: its peer, its chat type and the
// services of the session.
struct ChatPageContext {
    int64_t uid = 0;
    ZUBMChatType chatType = ZUBMChatType::None;
    std::shared_ptr<ZuBMBaseCharacter> target;
    std::shared_ptr<IChatPageServices> services;
    // What the content objects ask (files, emoticons, voice); null: contents load nothing.
    std::shared_ptr<IMessageContentServices> contents;
    // The page's message cache (newest first); kept by the chat so that it outlives a page.
    std::shared_ptr<std::vector<MessageUIObjPtr>> cachedMessages =
        std::make_shared<std::vector<MessageUIObjPtr>>();
};

}  // namespace quenda::app
