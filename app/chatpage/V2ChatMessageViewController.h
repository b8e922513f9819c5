#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/chatpage/WebViewAdapter.h"
#include "app/chatpage/ZuWebView.h"
#include "app/messageobjects/ChatPageContext.h"
#include "app/messageobjects/IWebUIObject.h"
#include "app/pagekit/MessageUIObj.h"
#include "model/message/MessageChange.h"

namespace quenda::ui {
class PageElement;
}

namespace quenda::app {

class CloudFileRequest;

// The controller of one chat's message page: the page "chat.html" in a web view, into which it
// builds one element per line of the chat's message cache, and which calls it back through
// the bridge. Hosts the message objects and resolves their ids for the bridge. GUI thread only;
// the object host's calls from other threads hop here and do nothing once it is gone.
class V2ChatMessageViewController : public QObject, public IWebViewAdapterDelegate {
    Q_OBJECT
  public:
    // Sets up the view and the bridge and starts loading the page from the resource folder.
    explicit V2ChatMessageViewController(QObject* parent = nullptr,
                                         const QString& resourceFolder = QStringLiteral(":/pages"));
    ~V2ChatMessageViewController() override;

    ZuWebView* messageView() const { return view_.data(); }
    WebViewAdapter& adapter() { return *adapter_; }
    bool htmlLoaded() const { return htmlLoaded_; }

    void setContext(std::shared_ptr<ChatPageContext> context) { context_ = std::move(context); }
    const std::shared_ptr<ChatPageContext>& context() const { return context_; }
    // Prepares the page for the context now set and loads its first history page; loads the
    // page first when it has not loaded yet.
    void initChat();

    // --- the message cache ------------------------------------------------------------------
    // Places a core message in a newest-first list: the entry it was merged into (`merged`),
    // a new entry (inserted when `insert`), or null when the list holds it already.
    MessageUIObjPtr buildMessageUIObjFromZuBMMessage(const ZuBMMessagePtr& message, bool insert,
                                                     std::vector<MessageUIObjPtr>& list,
                                                     bool* merged);
    MessageUIObjPtr insertMessageToCache(const ZuBMMessagePtr& message);
    std::vector<MessageUIObjPtr> insertMessagesToCache(const std::vector<ZuBMMessagePtr>& messages);
    // Newest first by base id, then subId; a second copy of a part is dropped (logged).
    static std::vector<ZuBMMessagePtr> processNewMessages(const std::vector<ZuBMMessagePtr>& messages);
    // Puts an upload or one-time entry before the first entry with a smaller base id.
    static void insertFileElementToCache(const MessageUIObjPtr& entry,
                                         std::vector<MessageUIObjPtr>& list);
    ZuBMMessagePtr getCachedMessageById(uint64_t s_basemsgid) const;
    bool msgDifferent(const std::vector<ZuBMMessagePtr>* messages) const;

    // --- building the page -----------------------------------------------------------------
    // Replaces the page's lines by the entries (newest first).
    void setMessagesByDOM(const std::vector<MessageUIObjPtr>& entries, bool smoothSwitch);
    // Puts older entries (newest first) on top.
    void prependMessagesByDOM(const std::vector<MessageUIObjPtr>& entries);
    // Appends one live message of the chat (received or sent); a message already shown adds
    // nothing; while a first history page is on its way, it tries again a second later.
    void addMessage(const ZuBMMessagePtr& message);
    void addMessageUIObj(const MessageUIObjPtr& entry, bool isMe, bool hasMerged = false);
    // The elements of the entries (newest first), oldest first; their objects are recorded in
    // the page's object list (on top with `isBefore`).
    std::vector<std::unique_ptr<ui::PageElement>> generateDOMElements(
        const std::vector<MessageUIObjPtr>& entries, bool hasMerged, bool isBefore);
    IWebUIObjectPtr createWebUIObject(const MessageUIObjPtr& entry, bool hasMerged);
    IWebUIObjectPtr createWebUIObjectForZuBMMessage(const MessageUIObjPtr& entry);
    bool removeDuplicatedMessageObjFromPage(const MessageUIObjPtr& entry);
    // The same for several entries at once, in one pass over the shown objects.
    void removeDuplicatedMessageObjsFromPage(const std::vector<MessageUIObjPtr>& entries);
    std::shared_ptr<IWebUIObject> getWebUIObjectById(const std::string& objId) override;
    static IWebUIObjectPtr getWebUIObjectById(const std::string& objId,
                                              const std::vector<IWebUIObjectPtr>& list);
    // Rebuilds the object's elements, leaving those inside old sets on their way out alone.
    bool updateDOMNode(const IWebUIObjectPtr& object);
    const std::vector<IWebUIObjectPtr>& webUIObjCache() const { return webUIObjCache_; }

    // A flood of live lines keeps the page small: once it shows more than kShownLinesMost
    // lines, the oldest leave the page (their objects and elements freed) down to
    // kShownLinesKept, and the cache becomes what the page still shows, so that scrolling up
    // brings the others back through the older pages. Nothing leaves the store.
    static constexpr size_t kShownLinesMost = 250;
    static constexpr size_t kShownLinesKept = 200;
    void dropOldestLines();
    // The page's sets of lines whose lines all left go with them.
    void dropEmptySets();

    // --- history ---------------------------------------------------------------------------
    // Load ways handed to the chat manager: 1 the first page (opening, reconnection), 2 an
    // older page the page asked for, 0 a reload from a list at hand.
    static constexpr int32_t kLoadWayList = 0;
    static constexpr int32_t kLoadWayFirst = 1;
    static constexpr int32_t kLoadWayOlder = 2;
    static constexpr int64_t kFirstPageCount = 8;
    static constexpr int64_t kOlderPageCount = 15;
    using MessageList = std::vector<ZuBMMessagePtr>;
    // Starts the chat's page again: cleared, then filled from the first page (no list) or from
    // the list.
    void loadMessagesFromServer(int32_t loadWay, const std::optional<MessageList>& list = std::nullopt);
    // One first-page request: counted in messageLoadingCount until its first answer (or its
    // failure, or its loss) arrives.
    void loadMessagesFromServer(const ZuBMMessagePtr& base, int64_t count, int32_t loadWay,
                                const std::optional<MessageList>& list,
                                const std::shared_ptr<ChatPageContext>& context);
    // The page's "loadChatList": the next older page goes on top. Answers the parameter.
    nlohmann::json loadChatList(const nlohmann::json& param);
    // The chat's newest page as the server synchronised it (the chat manager's
    // "onChatViewNeedRefresh" for this chat; GUI thread).
    void onChatViewNeedRefresh(const MessageList& list);
    // --- view methods and the member menu -------------------------------------------------
    // The page's "openUrl" (url, type): "file" reveals the file (its folder when it is gone),
    // "image" opens a local picture ("file:///" and picture content only) in the desktop's
    // viewer, anything else is a link, which the page hands over percent-escaped: decoded once,
    // then opened by its rules (a sheet when it cannot be).
    nlohmann::json openUrl(const nlohmann::json& param);
    // The same, a "file" found through its bookmark first; no statistics.
    nlohmann::json openBookmarkUrl(const nlohmann::json& param);
    // A service account's link event, sent to the chat's account.
    nlohmann::json openEvent(const nlohmann::json& param);
    // A link prepared for opening: percent-escaped (UTF-8) but for the URL characters, "#" and
    // "%"; a link of the cut host loses what follows its first "#c=" (not at its start).
    static std::string processLink(const std::string& text, const std::string& cutHost);
    // The member menu of a portrait the page opened ("onPopMenuClick" with the uid).
    void onPopMenuClick(const std::string& uid);
    // The member of the last portrait menu, from the person cache.
    std::shared_ptr<ZuBMBaseCharacter> getClickedItem() const;
    // Asks the compose area to insert a mention of the person ("atSendNotification").
    void sendAtMsg(const std::shared_ptr<ZuBMBaseCharacter>& person);

    // --- files dropped or handed over -----------------------------------------------------
    static constexpr size_t kMaxFilesPerDrop = 10;
    // The largest file of chats other than groups and topics (decimal, not 4 GiB).
    static constexpr uint64_t kLargestFile = 4000000000ULL;
    // The view takes dropped files unless disabled (the chat view switches it per chat).
    void setDragDropFileEnable(bool enabled);
    // Checks the files in order (online; at most 10; a folder or an empty file refuses them
    // all; a single file's kind, size and use) and, after a confirmation outside person chats
    // when asked for, adds an upload bubble for each file that passes the size and use checks.
    void filesDrop(const std::vector<std::string>& paths, bool needPrompt);
    // The upload bubble of one picked file, also kept in the chat's cache.
    void addFileToUpload(const std::shared_ptr<UploadFileRequest>& record);
    // The largest file this chat takes.
    uint64_t fileSizeLimit() const;

    // What the page's focusEditor asks for: the chat view moves the focus to its editor.
    void setFocusEditor(std::function<void()> focus) { focusEditor_ = std::move(focus); }

    // --- what the chat tells the page ------------------------------------------------------
    // A recall of a message arrived (GUI thread): chat type, chat id and the message's ids.
    void onRecallReceived(int32_t chatType, int64_t chatId, uint64_t sBasemsgid, uint64_t sMsgid2);
    // A message of the chat was recalled (GUI thread).
    void onMessageRecalled(const ZuBMMessagePtr& message);
    // A person's portrait changed (GUI thread).
    void onPersonPortraitChanged(int64_t personId);
    // A change of one of the chat's shown messages (GUI thread): a new send status or the
    // server's ids draw its bubble again (under its final id, found under the id it was drawn
    // with), a failed send with its error mark; a recall shows the recall line.
    void onMessageChange(const ZuBMMessagePtr& message, const MessageChange& change);
    // The end of sending one of the chat's messages (GUI thread): the server's refusals 402 and
    // 401 become information lines when the refused message is of this chat (`contextUid`);
    // an upload bubble whose file the message announces becomes the message's file bubble in
    // its place.
    void onMessagesSent(const ZuBMMessagePtr& message, const ErrorPtr& error, int64_t contextUid);
    // The failed mark of a message the store never kept was clicked (GUI thread): its contents
    // go again as a new message of the chat, through the road a typed one takes, and its bubble
    // leaves the page; the new send's bubble takes its place, sent or failed again.
    void sendAgain(const IWebUIObjectPtr& object);
    // A transfer's state as its event carried it.
    struct TransferState {
        uint64_t requestId = 0;
        std::string objId;
        int64_t status = 0;
        double progress = 0;
        double speed = 0;
        static TransferState of(const CloudFileRequest& request);
    };
    // A transfer moved (GUI thread): running progress moves the bar in place, anything else
    // rebuilds the bubble showing it. The bar moves of all transfers go to the page together,
    // once a frame at most (kProgressBatchMs), and always before any later page change.
    void onRequestStatusUpdate(const TransferState& state);
    // Sends the bar moves still waiting (the batch timer's work; any page call sends them too).
    void flushProgress();
    static constexpr int kProgressBatchMs = 16;
    // The chat's enterprise group became an external group: an information line says so.
    void onCorpGroupChangedToExternalGroup(int64_t groupId);
    // The chat manager's script event: runs a call of one of the page's own functions, its
    // arguments JSON ("updateScrollbar();", "setAudioText(\"id\", \"text\")"), written anew;
    // any other text is not run.
    void onJavascriptExecutionEventHandler(const std::string& script);
    // The functions of the chat page that the script event may call.
    static const std::set<std::string, std::less<>>& pageFunctions();
    // First-page history requests still waiting for their first answer.
    int64_t messageLoadingCount() const;
    // The member of the last portrait menu the page opened (its uid as text).
    const std::string& atMsgImid() const { return atMsgImid_; }
    // The native menu the last portrait click showed (kept until the next one).
    QMenu* lastMenu() const { return lastMenu_.data(); }

    // The page's element tree and the host of its objects, for the object host's hops.
    ui::PageElement* listNode();

  signals:
    // The page loaded (or failed to); for the host and tests.
    void pageLoaded(bool ok);

  private:
    class Host;
    // While older entries go on top: how many were put there so far, and the earliest send
    // time of the objects shown below them.
    struct ShownAbove {
        bool active = false;
        size_t topCount = 0;
        std::optional<Date> earliest;
    };
    IWebUIObjectPtr createWebUIObject(const MessageUIObjPtr& entry, bool hasMerged,
                                      const ShownAbove& shown);
    // The one rule of a line's time label, for its first drawing and for every time it is
    // decided again: the label shows unless the nearest other line that shows its label and was
    // sent no later (walking the page's objects up from `searchEnd`) came less than 300 s
    // before it (whole seconds).
    bool showsTimeLabel(const BubbleMessageWebUIObject& line, size_t searchEnd) const;
    // Decides again the labels of the objects from `first` on, in order, with that rule, and
    // puts in or takes out the label of each line whose label changed (after older lines went
    // on top of them); the rest of the line stays as drawn.
    void relabelLinesBelow(size_t first);
    static int64_t uidOf(const std::shared_ptr<ZuBMBaseCharacter>& character);
    // The host the page's objects call (their delegate).
    std::weak_ptr<IWebUIObjectDelegate> objectHost() const;
    void setupWebView(const QString& resourceFolder);
    void loadPage(bool loadHistory);
    void buildList();
    // Whether a shown message and a changed one are the same message (the same object, the
    // same stored row, or before it is stored the same client ids).
    static bool isSameMessage(const ZuBMMessage& shown, const ZuBMMessage& changed);
    // Whether an upload bubble on the page shows the file of that id.
    bool isShownAsUpload(const ZuBMMessagePtr& message, const std::string& fileId) const;
    struct FirstPageRequest;
    void onFirstPageAnswer(const std::shared_ptr<FirstPageRequest>& request,
                           const MessageList& result, const std::shared_ptr<ChatPageContext>& context,
                           const ErrorPtr& error);
    void onOlderPageAnswer(const MessageList& result, const std::shared_ptr<ChatPageContext>& context);
    // Whether the upload of a cache entry of kind 1 is still to be shown (not done).
    bool uploadStillRunning(const MessageUIObjPtr& entry) const;
    void showMenu(const std::shared_ptr<MemberMenu>& menu);
    void updatePortrait(const std::string& objId, const std::string& source);
    void call(const std::string& script);
    std::unique_ptr<ui::PageElement> wrapMessageNodesForAppend(
        std::vector<std::unique_ptr<ui::PageElement>> nodes);
    void reveal(ui::PageElement& set);
    std::optional<nlohmann::json> onExecuteNative(const std::string& eventName,
                                                  const nlohmann::json& param);
    nlohmann::json focusEditor(const nlohmann::json& param);
    nlohmann::json closeUnEmployeeHint(const nlohmann::json& param);
    void openLocal(const std::string& url, const std::string& type, const std::string& bookmark,
                   bool statistic);
    static bool openLink(const std::string& text);
    void sendCheckedFiles(const std::vector<std::string>& paths);
    std::vector<MessageUIObjPtr>& cache();

    bool htmlLoaded_ = false;
    std::shared_ptr<ChatPageContext> context_;
    QPointer<ZuWebView> view_;
    std::unique_ptr<WebViewAdapter> adapter_;
    std::shared_ptr<Host> host_;
    std::vector<IWebUIObjectPtr> webUIObjCache_;
    // The shown objects last found by id (checked again at each use).
    static constexpr size_t kFoundByIdLimit = 256;
    std::unordered_map<std::string, std::weak_ptr<IWebUIObject>> foundById_;
    // Bar moves wait for it in the page's queue.
    QTimer* progressBatch_ = nullptr;
    mutable std::mutex messageLoadingCountLock_;
    int64_t messageLoadingCount_ = 0;
    // The live lines added since the first page was last asked of the session (the newest
    // kShownLinesMost). The answer, or the synchronised page that stands in for it, may have
    // been read before they were stored: they are drawn again with it.
    std::deque<ZuBMMessagePtr> liveSinceFirstPageAsked_;
    // The line that told why a message was not sent (the store refused it), by that message:
    // it leaves the page with the message's failed bubble when that is sent again.
    struct UnstoredReason {
        std::weak_ptr<ZuBMMessage> message;
        std::weak_ptr<MessageUIObj> line;
    };
    std::vector<UnstoredReason> unstoredReasons_;
    // The reason lines of the record's parts, taken out of the list above.
    std::vector<MessageUIObjPtr> takeUnstoredReasons(const MessageUIObj& record);
    // The page was cleared by a start again and nothing was drawn since.
    bool pageBlank_ = false;
    std::string atMsgImid_;
    QPointer<QMenu> lastMenu_;
    std::shared_ptr<MemberMenu> memberMenu_;
    std::function<void()> focusEditor_;
};

}  // namespace quenda::app
