#pragma once

#include <QString>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/chatpage/ChatRightPanelViewController.h"
#include "app/chatpage/MessageJsController.h"
#include "app/kernel/SessionListener.h"
#include "app/kernel/WindowRegistry.h"

class QWidget;

namespace quenda {
class ResourceHost;
class ZuBMBaseCharacter;
}  // namespace quenda

namespace quenda::app {

// The window kind of the history window in the shell's registry (one window, closed at the
// sign-out).
inline constexpr const char* kMessageManagerWindowKind = "messageManager";

// The history pane beside an open chat: the page "sidebar.html" for the chat of the context,
// loaded once and reloaded at every switch to the pane.
class V2ChatMessageMgrViewController : public MessageJsController, public IMessageMgrPane {
    Q_OBJECT
  public:
    // `navigator` keeps a picture added to the emoticons from the page's menu.
    V2ChatMessageMgrViewController(HistoryProvider history, std::shared_ptr<INavigator> navigator,
                                   QWidget* parent);
    ~V2ChatMessageMgrViewController() override;

    // IMessageMgrPane.
    QWidget* view() override;
    void setContext(const ChatUIContextPtr& context) override {
        MessageJsController::setContext(context);
    }
    void setDelegate(IChatViewDelegate* delegate) override {
        MessageJsController::setDelegate(delegate);
    }
    void refrushLastPage() override;

    // Routes one page event (the pane has no search over all chats).
    std::optional<nlohmann::json> onJsCall(const std::string& event, const nlohmann::json& data,
                                           const nlohmann::json& callback);
    int pageLoads() const { return pageLoads_; }

  private:
    void setupWebView();
    QPointer<WebViewEx> webView_;
    int pageLoads_ = 0;
};

// The content of the history window: the page "zuMessageManager.html", whose chat the page
// names itself, with the search over all chats.
class MessageManagerViewController : public MessageJsController {
    Q_OBJECT
  public:
    MessageManagerViewController(HistoryProvider history, WebViewEx* webView);
    ~MessageManagerViewController() override;

    WebViewEx* webViewEx() const { return view(); }
    bool isHtmlLoaded() const { return isHtmlLoaded_; }
    void setJsCallback();
    // Shows a keyword and a chat (null: none): the first call loads the page with them in its
    // query; later ones hand them to the page ("setInitContext") and refresh its chat list.
    void setSearch(const std::string& keyword, const std::shared_ptr<ZuBMBaseCharacter>& character);
    // The search limit changed: the page hears the new days ("getSearchDays").
    void onSearchLimitChange();
    // The search over all chats ("searchGlobal").
    void jscallStartSearch(const nlohmann::json& data, const nlohmann::json& callback);

  private:
    std::shared_ptr<ResourceHost> resourceHost_;
    SessionListener hubEvents_{this};
    bool isHtmlLoaded_ = false;
};

// The history window: a window holding the manager's page; the placeholder page is loaded when
// the window is made.
class MessageManagerWindowController : public IWindowController {
  public:
    static constexpr int kWidth = 860;
    static constexpr int kHeight = 600;

    MessageManagerWindowController(MessageJsController::HistoryProvider history,
                                   std::shared_ptr<INavigator> navigator);
    ~MessageManagerWindowController() override;

    QWidget* window() override;
    MessageManagerViewController* viewController() const { return viewController_.get(); }
    void setEmptyHtml();
    void setSearch(const std::string& keyword, const std::shared_ptr<ZuBMBaseCharacter>& character);

  private:
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<MessageManagerViewController> viewController_;
};

// Registers the history window's kind and the history pane of the chats' right panels; both
// ask `history` for the signed-in user's history at each request. The window's page menu keeps
// added emoticons through `navigator`, the pane's through its chat's.
void installHistoryWindows(MessageJsController::HistoryProvider history,
                           std::shared_ptr<INavigator> navigator,
                           ChatRightPanes& panes = ChatRightPanes::shared());

// Opens the history window (made when missing, raised when open) with a keyword and a chat.
MessageManagerWindowController* showMessageManagerWindow(
    WindowRegistry& windows, const std::string& keyword,
    const std::shared_ptr<ZuBMBaseCharacter>& character);

}  // namespace quenda::app
