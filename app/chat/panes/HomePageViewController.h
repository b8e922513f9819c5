#pragma once

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "app/chat/ChatWindowSlots.h"

class QUrl;
class QWebEngineUrlRequestInterceptor;

namespace quenda::app {

class ChatServices;
class WebViewEx;

// Pane 0 of the main chat window: the user's enterprise home page in an event web view. The
// page may ask to open a link ("openWeb", through the desktop's link rules) and to move the
// window by a drag ("mouseMove"); it has no context menu, no back list and reads no local file
// outside its own folder.
class HomePageViewController : public IHomePagePane {
  public:
    // What the pane asks of the session (the chat manager's core's, unless given).
    struct Links {
        // The address of the page to show: a web address, or a local path with a query.
        std::function<std::string()> homePageUrl;
        std::function<void(const std::string& key, const std::string& detail)> statistic;
    };

    explicit HomePageViewController(const ChatSlotDeps& deps, Links links = {});
    ~HomePageViewController() override;

    QWidget* view() override;
    // Loads the current home page again.
    void updateHomePage() override;

    WebViewEx* homePageWebView() const { return webview_; }
    // The address loaded last.
    QUrl loadedUrl() const;
    // The page's events.
    void onPageEvent(const std::string& name, const nlohmann::json& data);

    // The address the pane loads for a home-page address: a local path (with its query) as a
    // file URL, a full address as it is, anything else nothing.
    static QUrl pageUrl(const std::string& address);

  private:
    void statistic(const std::string& key, const std::string& detail) const;

    std::shared_ptr<const ChatServices> core() const;

    Links links_;
    std::weak_ptr<ChatManager> chats_;
    QPointer<QWidget> view_;
    WebViewEx* webview_ = nullptr;
    std::unique_ptr<QWebEngineUrlRequestInterceptor> interceptor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Puts the home page into the main chat window's pane 0.
void installHomePage(ChatWindowSlots& windowSlots = ChatWindowSlots::shared());

}  // namespace quenda::app
