#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/ChatUIContext.h"
#include "app/pagekit/WebViewEx.h"
#include "model/message/ZuBMMessage.h"
#include "runtime/base/ChatKey.h"

class QWebEngineContextMenuRequest;

namespace quenda::app {

class IChatViewDelegate;
class IHistoryService;
class PagePictures;

// The native side of the message history pages (the history window and the history pane): the
// page raises events through its WebViewEx, and each data request is answered later by calling
// the page function the page named, with one argument, the answer's JSON text. The chat is the
// context's when one is set (the pane), else the one the event names ("chatType", "chatId").
// GUI thread; core completions hop to it and are dropped once the controller is gone.
class MessageJsController : public QObject {
    Q_OBJECT
  public:
    static constexpr int32_t kPageCount = 40;

    // The signed-in user's history, asked at every event (null while nobody is signed in).
    using HistoryProvider = std::function<std::shared_ptr<IHistoryService>()>;

    explicit MessageJsController(HistoryProvider history, QObject* parent = nullptr);
    ~MessageJsController() override;

    void setView(WebViewEx* view);
    WebViewEx* view() const { return view_.data(); }
    void setContext(const ChatUIContextPtr& context) { context_ = context; }
    const ChatUIContextPtr& context() const { return context_; }
    // Told `clearMessageView` after the history was cleared.
    void setDelegate(IChatViewDelegate* delegate) { delegate_ = delegate; }

    // Routes one page event to its handler (the history events of both pages); false when the
    // name is none of them.
    bool routeHistoryEvent(const std::string& event, const nlohmann::json& data,
                           const nlohmann::json& callback);

    // The handlers (data as the page passed it, callback as passed).
    void onJs_GetMsg(const nlohmann::json& data, const nlohmann::json& callback);
    void onJs_DelMsg(const nlohmann::json& data, const nlohmann::json& callback);
    void onJs_ClearMsg(const nlohmann::json& data, const nlohmann::json& callback);
    void onJs_CalendarData(const nlohmann::json& data, const nlohmann::json& callback);
    void onJs_Config(const nlohmann::json& data, const nlohmann::json& callback);
    void onJs_GetImage(const nlohmann::json& data, const nlohmann::json& callback);
    void onJs_OpenUrl(const nlohmann::json& data);
    void onJs_CopyMsg(const nlohmann::json& data);
    void onJs_ImagePreview(const nlohmann::json& data);
    void onJs_GetContactList(const nlohmann::json& data, const nlohmann::json& callback);
    void onJs_GetSearchDays(const nlohmann::json& data, const nlohmann::json& callback);
    void onJs_StartSearchDetail(const nlohmann::json& data, const nlohmann::json& callback);

    // Calls the page function `callback` (when it is a function name) with the JSON text.
    void callGetMsgCallback(const std::string& json, const nlohmann::json& callback);

    // Codes of the page's "direction" and "action" strings (any other string: 0).
    static int32_t directionCode(const std::string& direction);
    static int32_t actionCode(const std::string& action);
    // A 64-bit id from the page: a number, or a text of decimal digits; nothing otherwise.
    static std::optional<uint64_t> idFromPage(const nlohmann::json& value);
    // The link made safe for opening: escaped, with "#", "/", ":", "?" and "%" kept, and the
    // "#c=" part dropped for links of the configured host.
    static std::string processLink(const std::string& link);
    static void setLinkHost(const std::string& host);
    // The local window of a search in GMT+0800 days: from `days` − 1 days before the midnight of
    // the server's day to `serverDays` − 1 days before it (the next midnight for 0), as base ids.
    static std::pair<uint64_t, uint64_t> localSearchWindow(double serverTime, int32_t days,
                                                           int32_t serverDays);
    // The portrait name of a topic.
    static std::string topicPortrait(int64_t topicId);

    // The chat of a request: the context's, else the data's "chatType" and "chatId".
    ChatKey chatOf(const nlohmann::json& data) const;
    // True when the group or topic's messages are blocked (scheme 3).
    bool getBlock(int64_t chatId, int32_t chatType);
    // The page items of the messages (recalled ones and ones without name, body or account left
    // out).
    nlohmann::json getJsMsgArrayByMsgArray(const std::vector<ZuBMMessagePtr>& messages,
                                           ZUBMChatType chatType, int64_t chatId);
    // Gives the picture parts ("img", "cface") of the items' "parts" whose picture is stored the
    // page's address of it as a third value (the page cannot read the user's files itself).
    // Any thread.
    static void addPictureAddresses(nlohmann::json& items, IHistoryService& history,
                                    PagePictures& pictures);
    // The page's address of the stored pictures this controller handed out.
    const std::shared_ptr<PagePictures>& pictures() const { return pictures_; }

  protected:
    // What each of the page's history calls starts from: the session's history (null while
    // signed out), the chat the call is about (the data's when the controller has no chat) and
    // the guard its answer checks.
    struct HistoryRequest {
        std::shared_ptr<IHistoryService> history;
        ZUBMChatType chatType = ZUBMChatType::None;
        int64_t chatId = 0;
        QPointer<MessageJsController> self;
    };
    HistoryRequest historyRequest(const nlohmann::json& data);
    std::shared_ptr<IHistoryService> history() const;
    std::shared_ptr<ZuBMBaseCharacter> sender(const ZuBMMessagePtr& message);
    static std::string senderName(const std::shared_ptr<ZuBMBaseCharacter>& from,
                                  ZUBMChatType chatType, int64_t chatId);
    nlohmann::json contactEntry(const std::shared_ptr<ZuBMBaseCharacter>& character,
                                ZUBMChatType chatType);

    HistoryProvider historyProvider_;
    std::shared_ptr<PagePictures> pictures_;
    QPointer<WebViewEx> view_;
    ChatUIContextPtr context_;
    IChatViewDelegate* delegate_ = nullptr;
};

}  // namespace quenda::app
