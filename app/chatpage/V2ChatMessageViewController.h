#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "app/chatpage/ChatPageContext.h"
#include "app/chatpage/MessageUIObj.h"
#include "app/chatpage/WebViewAdapter.h"
#include "app/chatpage/ZuWebView.h"
#include "app/messageobjects/IWebUIObject.h"

namespace quenda::ui {
class PageElement;
}

namespace quenda::app {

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
    std::shared_ptr<IWebUIObject> getWebUIObjectById(const std::string& objId) override;
    static IWebUIObjectPtr getWebUIObjectById(const std::string& objId,
                                              const std::vector<IWebUIObjectPtr>& list);
    // Rebuilds the object's elements, leaving those inside old sets on their way out alone.
    bool updateDOMNode(const IWebUIObjectPtr& object);
    const std::vector<IWebUIObjectPtr>& webUIObjCache() const { return webUIObjCache_; }

    // Loads the chat's newest page again.
    void reloadFirstPage() { loadFirstHistoryPage(); }
    // The chat's newest page came (from the server, instead of the answer of the first-page
    // request): it stands for that answer.
    void onFirstPageRefreshed(const std::vector<ZuBMMessagePtr>& page);
    // What the page's focusEditor asks for: the chat view moves the focus to its editor.
    void setFocusEditor(std::function<void()> focus) { focusEditor_ = std::move(focus); }

    // --- what the chat tells the page ------------------------------------------------------
    // A recall of a message arrived (GUI thread): chat type, chat id and the message's ids.
    void onRecallReceived(int32_t chatType, int64_t chatId, uint64_t sBasemsgid, uint64_t sMsgid2);
    // A message of the chat was recalled (GUI thread).
    void onMessageRecalled(const ZuBMMessagePtr& message);
    // A person's portrait changed (GUI thread).
    void onPersonPortraitChanged(int64_t personId);
    // The chat manager's script event: runs the text in the page.
    void onJavascriptExecutionEventHandler(const std::string& script);
    // First-page history requests still waiting for their answer.
    int64_t messageLoadingCount() const { return messageLoadingCount_; }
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
    void setupWebView(const QString& resourceFolder);
    void loadPage(bool loadHistory);
    void buildList();
    void loadFirstHistoryPage();
    void showFirstPage(const std::vector<ZuBMMessagePtr>& page);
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
    nlohmann::json viewMethod(const nlohmann::json& param);
    std::vector<MessageUIObjPtr>& cache();

    bool htmlLoaded_ = false;
    std::shared_ptr<ChatPageContext> context_;
    QPointer<ZuWebView> view_;
    std::unique_ptr<WebViewAdapter> adapter_;
    std::shared_ptr<Host> host_;
    std::vector<IWebUIObjectPtr> webUIObjCache_;
    int64_t messageLoadingCount_ = 0;
    std::string atMsgImid_;
    QPointer<QMenu> lastMenu_;
    std::function<void()> focusEditor_;
};

}  // namespace quenda::app
