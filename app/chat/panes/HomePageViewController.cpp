/*
 * Wraps a web view in a widget and feeds it one address. The constructor wires up the request
 * filter, the history reset and the event handler, then calls updateHomePage, which turns the
 * address into a URL, tells the filter which folder may be read, and loads it. Page events come
 * back through onPageEvent. Session questions go to the matching Links function when one is given
 * and otherwise to the chat manager's core, which may be gone. The page uses the filter through a
 * raw pointer, so the destructor detaches it before it is freed.
 */
#include "app/chat/panes/HomePageViewController.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/pagekit/WebViewEx.h"
#include "app/services/ChatRoomService.h"
#include "app/services/StatisticsService.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/StringTable.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// Lets a page read local files of its own folder only (a page from the web: none).
class OwnFolderOnly : public QWebEngineUrlRequestInterceptor {
  public:
    void setFolder(const QString& folder) { folder_ = folder; }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (!url.isLocalFile())
            return;
        if (folder_.isEmpty() || !isInside(url.toLocalFile())) {
            LogHelper::logWithLevel(2, "HomePage", "a local file outside the page's folder was refused");
            info.block(true);
        }
    }

  private:
    // The folder is stored as a canonical path and an existing file is resolved the same way, so a
    // symbolic link that leads out of the folder is refused. A missing file has no canonical path;
    // its text is cleaned instead, which folds away "..". The added slash keeps siblings out: with
    // folder /a/home, /a/home/x.js passes and /a/homework/x.js does not.
    bool isInside(const QString& path) const {
        const QFileInfo file(path);
        const QString real = file.exists() ? file.canonicalFilePath() : QDir::cleanPath(path);
        return real.startsWith(folder_ + QLatin1Char('/'));
    }
    QString folder_;
};

// Accepts a number or a decimal string and gives 0 for the rest. A fraction is cut off when it
// comes as a number, so 12.7 gives 12, while the string "12.7" does not parse and gives 0.
int64_t numberOrZero(const nlohmann::json& data, const char* key) {
    if (!data.is_object())
        return 0;
    auto it = data.find(key);
    if (it == data.end())
        return 0;
    if (it->is_number())
        return it->get<int64_t>();
    if (it->is_string()) {
        bool ok = false;
        const qlonglong value = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        return ok ? value : 0;
    }
    return 0;
}

}  // namespace

HomePageViewController::HomePageViewController(const ChatSlotDeps& deps, Links links)
    : links_(std::move(links)), chats_(deps.chatManager), view_(new QWidget(deps.parent)) {
    view_->setObjectName(QStringLiteral("homePage"));
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    webview_ = new WebViewEx(view_);
    webview_->setObjectName(QStringLiteral("homePageWebView"));
    layout->addWidget(webview_);
    auto* interceptor = new OwnFolderOnly();
    interceptor_.reset(interceptor);
    webview_->page()->setUrlRequestInterceptor(interceptor);
    // No menu of the page; no way back to an earlier page.
    webview_->setMenuBuilder([](const auto&) { return nullptr; });
    QObject::connect(webview_, &QWebEngineView::loadFinished, view_, [this](bool) {
        webview_->page()->history()->clear();
    });
    if (!webview_->hasJsCallbackBlock()) {
        // The web view keeps the handler, so the handler holds a weak reference and drops events
        // once the pane is gone.
        std::weak_ptr<bool> alive = alive_;
        webview_->setJsCallbackBlock([this, alive](const std::string& name,
                                                   const nlohmann::json& data,
                                                   const nlohmann::json&) -> std::optional<nlohmann::json> {
            if (alive.lock())
                onPageEvent(name, data);
            return std::nullopt;
        });
    }
    updateHomePage();
}

HomePageViewController::~HomePageViewController() {
    *alive_ = false;
    // If the parent widget was destroyed first, view_ is null and webview_ points at a child that
    // went with it, so the page is touched only while view_ is set.
    if (view_ && webview_)
        webview_->page()->setUrlRequestInterceptor(nullptr);
    delete view_.data();
}

QWidget* HomePageViewController::view() {
    return view_;
}

QUrl HomePageViewController::loadedUrl() const {
    return webview_ ? webview_->url() : QUrl();
}

QUrl HomePageViewController::pageUrl(const std::string& address) {
    const QString text = QString::fromStdString(address);
    if (!text.startsWith(QLatin1Char('/'))) {
        // Only a full address is a page (the default page's is a file URL).
        const QUrl url(text);
        return url.isRelative() ? QUrl() : url;
    }
    // The query is split off by hand because fromLocalFile would take the question mark as part of
    // the file name: /opt/p.html?uid=5 becomes the file /opt/p.html with the query uid=5.
    const qsizetype mark = text.indexOf(QLatin1Char('?'));
    QUrl url = QUrl::fromLocalFile(mark < 0 ? text : text.left(mark));
    if (mark >= 0)
        url.setQuery(text.mid(mark + 1));
    return url;
}

// Null once the chat manager is gone, as the pane does not keep it alive; callers test the result.
std::shared_ptr<const ChatServices> HomePageViewController::core() const {
    auto chats = chats_.lock();
    return chats ? chats->core() : nullptr;
}

void HomePageViewController::statistic(const std::string& key, const std::string& detail) const {
    if (links_.statistic) {
        links_.statistic(key, detail);
        return;
    }
    auto core = this->core();
    if (auto statistics = core ? core->statistics : nullptr)
        statistics->sendStatisticData(key, detail);
}

void HomePageViewController::updateHomePage() {
    std::string address;
    if (links_.homePageUrl) {
        address = links_.homePageUrl();
    } else if (auto core = this->core(); core && core->room) {
        address = core->room->homePageUrl();
    }
    QUrl url = pageUrl(address);
    // The page shipped with the application shows its line in the interface's language.
    if (url.isLocalFile() && url.fileName() == QLatin1String("ZuHomePage.html") &&
        ui::localized(QStringLiteral("homePage_Language")) == QLatin1String("zh"))
        url.setFragment(QStringLiteral("zh"));
    auto* interceptor = static_cast<OwnFolderOnly*>(interceptor_.get());
    // Set before loadUrl, because the page's own file request passes the filter too. For a web
    // address or none the folder is empty, which refuses local files altogether.
    interceptor->setFolder(url.isLocalFile()
                               ? QFileInfo(QFileInfo(url.toLocalFile()).absolutePath())
                                     .canonicalFilePath()
                               : QString());
    if (url.isEmpty()) {
        LogHelper::logWithLevel(2, "HomePage", "no home page address to load");
        return;
    }
    webview_->loadUrl(url.toString(QUrl::FullyEncoded), QString());
    statistic("homepage", "url=" + address);
}

void HomePageViewController::onPageEvent(const std::string& name, const nlohmann::json& data) {
    if (name == "openWeb") {
        const auto it = data.is_object() ? data.find("url") : data.end();
        if (it == data.end() || !it->is_string() || it->get<std::string>().empty())
            return;
        const std::string url = it->get<std::string>();
        ui::MiscHelper::openLink(QString::fromStdString(url));
        statistic("clickHomepage", "url=" + url);
        return;
    }
    if (name == "mouseMove") {
        // A window cannot place itself on Wayland; the drag is ignored there.
        if (QGuiApplication::platformName().startsWith(QStringLiteral("wayland")))
            return;
        QWidget* window = view_ ? view_->window() : nullptr;
        if (window == nullptr)
            return;
        // The window moves by the length of the drag: startX 100 and endX 112 take a window from x
        // 300 to 312. An absent coordinate counts as 0.
        const int64_t dx = numberOrZero(data, "endX") - numberOrZero(data, "startX");
        const int64_t dy = numberOrZero(data, "endY") - numberOrZero(data, "startY");
        window->move(window->x() + static_cast<int>(dx), window->y() + static_cast<int>(dy));
    }
}

void installHomePage(ChatWindowSlots& windowSlots) {
    // Only a factory is stored; the pane it builds has empty Links and so asks the core.
    windowSlots.homePage = [](const ChatSlotDeps& deps) -> std::unique_ptr<IHomePagePane> {
        return std::make_unique<HomePageViewController>(deps);
    };
}

}  // namespace quenda::app
