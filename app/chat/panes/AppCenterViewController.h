#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/chat/ChatWindowSlots.h"

namespace quenda {
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class ChatServices;
class IChatRoomService;
class INavigator;
class WebViewEx;

// The app centre of the main chat window: our page "appcenter.html" in an event web view,
// listing the enterprise apps the public-account manager caches with their tip counts. The page
// asks nothing of native code but raises "getAppList" and "log" (logged) and "appClick"; native
// code fills it through the page functions `getAppList` (the list as JSON text), `appModify`
// (JSON text {word: [entry]}) and `appTips` (an array). A click on an app with tips sends the
// read acknowledgement; the app's address opens through the desktop's link rules, or as a chat
// link when it is one of ours.
class AppCenterViewController : public IAppCenterPane {
  public:
    // The uid of the one app whose opening is counted for a user without an authenticated
    // enterprise.
    static constexpr int64_t kCountedAppUid = 2248282820;

    // What the pane asks of the session (the chat manager's core's and the navigator's, unless
    // given).
    struct Links {
        std::function<std::shared_ptr<IChatRoomService>()> publicAccounts;
        std::function<std::shared_ptr<ZuBMUser>()> user;
        std::function<void(const std::string& key, const std::string& detail)> statistic;
        // Opens a link of the application's own scheme (a chat link).
        std::function<void(const std::string& link)> openOwnLink;
        // Opens any other address through the desktop; true when it was handed over.
        std::function<bool(const QString& link)> openExternal;
    };

    explicit AppCenterViewController(const ChatSlotDeps& deps, Links links = {});
    ~AppCenterViewController() override;

    // IAppCenterPane.
    QWidget* view() override;
    void callJsGetAppList() override;
    void panelOpened() override;
    void onAppChanged(const AppChanged& change) override;
    void setRedPointRefresh(std::function<void()> refresh) override { redPoint_ = std::move(refresh); }

    // Loads the page (once, at set-up).
    void runRequest();
    void callJsAppAddWithCorpId(int64_t corpId, int64_t agentId);
    void callJsAppDeleteWithCorpId(int64_t corpId, int64_t agentId);
    void callJsAppUpdateWithCorpId(int64_t corpId, int64_t agentId);
    void callJsAppTipsCount(int32_t tipCount, int64_t corpId, int64_t agentId);
    // Opens an app: its read acknowledgement when it has tips, its statistic, its address.
    void jscallOCAppClick(int32_t tipCount, int64_t corpId, int64_t agentId);
    // Opens an app's address after normalising it; false when it could not be opened.
    bool openLink(const QString& link);
    // The page's events.
    void onPageEvent(const std::string& name, const nlohmann::json& data);

    WebViewEx* appCenterWebView() const { return webview_; }

  private:
    std::shared_ptr<IChatRoomService> accounts() const;
    std::shared_ptr<ZuBMUser> user() const;
    void statistic(const std::string& key, const std::string& detail) const;
    void callJsAppModify(const std::string& word, int64_t corpId, int64_t agentId);
    void refreshRedPoint() const;

    std::shared_ptr<const ChatServices> core() const;

    Links links_;
    std::weak_ptr<ChatManager> chats_;
    std::shared_ptr<INavigator> navigator_;
    QPointer<QWidget> view_;
    WebViewEx* webview_ = nullptr;
    std::function<void()> redPoint_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Puts the app centre into the main chat window.
void installAppCenter(ChatWindowSlots& windowSlots = ChatWindowSlots::shared());

}  // namespace quenda::app
