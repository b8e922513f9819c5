/*
 * Shows the emoticon panel: a frameless tool window with a drawn panel and arrow around a web page
 * that lists the emoticons. When the page has loaded, ChatEmotionView sends it four sets as script
 * calls, and a click in the page comes back as an event that is passed to the current delegate.
 * Until then loaded_ holds back the updates. ChatEmotionWindowController keeps the one window,
 * hands CustomEmoticons the callbacks that add or remove a picture in the page, and destroys the
 * window when the application quits.
 */
#include "app/chat/emotion/ChatEmotionWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>
#include <nlohmann/json.hpp>

#include "app/chat/emotion/EmotionItems.h"
#include "app/pagekit/PagePictures.h"
#include "app/pagekit/WebViewEx.h"
#include "app/kernel/CustomEmoticons.h"
#include "runtime/log/LogHelper.h"
#include "model/session/IZuBMEmoticons.h"
#include "platform/ui/ScriptValue.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

constexpr int kArrowWidth = 25;
constexpr int kArrowHeight = 15;
const QColor kPanelGrey(243, 243, 243);
const QColor kOutlineGrey(170, 170, 170);

// The arrow under the panel, pointing down at the emoticon button.
class ArrowView : public QWidget {
  public:
    explicit ArrowView(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("tri2"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(kArrowWidth, kArrowHeight);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The path is left open: filling closes it along the top, while the outline is drawn on
        // the two slanted sides, so no line separates the arrow from the panel. At 25 by 15 the
        // tip lies at (12.5, 14).
        path.moveTo(0.5, 0);
        path.lineTo(width() / 2.0, height() - 1.0);
        path.lineTo(width() - 0.5, 0);
        painter.fillPath(path, QColor(kPanelGrey.red(), kPanelGrey.green(), kPanelGrey.blue()));
        painter.setPen(QPen(kOutlineGrey, 1.0));
        painter.drawLine(QPointF(0.5, 0), QPointF(width() / 2.0, height() - 1.0));
        painter.drawLine(QPointF(width() / 2.0, height() - 1.0), QPointF(width() - 0.5, 0));
    }
};

// The page shows a picture of the user's folder by its bytes: a page of the application's
// resources may not read local files.
std::optional<nlohmann::json> pageItem(int set, const nlohmann::json& entry,
                                       const QString& resources) {
    const auto kind = static_cast<EmotionItems::Set>(set);
    auto item = EmotionItems::itemObject(kind, entry, resources);
    if (item && kind == EmotionItems::Set::Custom && !EmotionItems::isAddEntry(entry))
        (*item)["content"] = ContentElements::imageSource(entry.value("path", ""));
    return item;
}

ChatEmotionWindowController*& instance() {
    static ChatEmotionWindowController* held = nullptr;
    return held;
}

}  // namespace

// ---- ChatEmotionContentView

ChatEmotionContentView::ChatEmotionContentView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatEmotionContentView"));
}

void ChatEmotionContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(bounds, 2, 2);
    // Upwards: full grey at the bottom, 0.9 at the top.
    QLinearGradient gradient(bounds.bottomLeft(), bounds.topLeft());
    QColor bottom = kPanelGrey;
    QColor top = kPanelGrey;
    top.setAlphaF(0.9f);
    gradient.setColorAt(0, bottom);
    gradient.setColorAt(1, top);
    painter.fillPath(outline, gradient);
    painter.setPen(QPen(kOutlineGrey, 1.0));
    painter.drawPath(outline);
}

// ---- ChatEmotionView

ChatEmotionView::ChatEmotionView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatEmotionView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    webview_ = new WebViewEx(this);
    webview_->setObjectName(QStringLiteral("emotionWebView"));
    layout->addWidget(webview_);

    webview_->setJsCallbackBlock([this](const std::string& event, const nlohmann::json& data,
                                        const nlohmann::json&) -> std::optional<nlohmann::json> {
        if (event != "selectEmotion" && event != "selectEmotionCustom")
            return std::nullopt;
        if (!data.is_object() || !data.contains("face") || !data["face"].is_string())
            return std::nullopt;
        const QString face = QString::fromStdString(data["face"].get<std::string>());
        // Fetched per event, so a delegate set or cleared after construction counts at once;
        // without one the click is dropped.
        auto target = delegate();
        if (!target)
            return std::nullopt;
        if (event == "selectEmotion")
            target->emotionSelected(face);
        else
            target->emotionSelectedCustomPath(face);
        return std::nullopt;
    });
    // On a picture: Delete and Copy Image; anywhere else no menu.
    webview_->setMenuBuilder([this](const QWebEngineContextMenuRequest& request) -> QMenu* {
        if (request.mediaType() != QWebEngineContextMenuRequest::MediaTypeImage)
            return nullptr;
        // The actions fire after this function has returned, so they capture a copy of the address
        // and not the request.
        const QUrl source = request.mediaUrl();
        auto* menu = new QMenu(webview_);
        QAction* remove = menu->addAction(ui::localized(QStringLiteral("global_Delete")));
        remove->setData(QStringLiteral("global_Delete"));
        QObject::connect(remove, &QAction::triggered, menu, [this, source] {
            if (auto target = delegate())
                target->emotionDelete(source.toString(QUrl::FullyEncoded));
        });
        QAction* copy = menu->addAction(ui::localized(QStringLiteral("global_CopyImage")));
        copy->setData(QStringLiteral("global_CopyImage"));
        QObject::connect(copy, &QAction::triggered, menu, [this] {
            webview_->triggerPageAction(QWebEnginePage::CopyImageToClipboard);
        });
        return menu;
    });
    QObject::connect(webview_, &QWebEngineView::loadFinished, this,
                     [this](bool ok) { onLoaded(ok); });
    webview_->loadPage(QStringLiteral("emotion.html"));
}

QString ChatEmotionView::resources() const {
    return WebViewEx::pagesFolder();
}

void ChatEmotionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 3, 3);
    painter.fillPath(path, Qt::white);
}

void ChatEmotionView::runFixed(const char* script) {
    webview_->page()->runJavaScript(QString::fromLatin1(script));
}

// A failed load leaves loaded_ false, so later updates are skipped. A good one sends the sets and
// then the custom-support flag, which may have been set before the page could take it.
void ChatEmotionView::onLoaded(bool ok) {
    loaded_ = ok;
    if (!ok) {
        LogHelper::logWithLevel(3, "ChatEmotionView", "the emoticon page did not load");
        return;
    }
    for (int set : {1, 2, 3, 4})
        sendSet(set);
    setSupportCustom(supportCustom_);
}

// Does not check loaded_ itself; onLoaded() and refreshCustomEmotion() call it with the page
// loaded. Without a current CustomEmoticons or a list for the set nothing is sent, and an entry
// for which pageItem() gives nothing is left out.
void ChatEmotionView::sendSet(int set) {
    auto emoticons = CustomEmoticons::current();
    if (!emoticons)
        return;
    const auto list = emoticons->emotionListWithType(set);
    if (!list)
        return;
    // One script for the whole set, a call per item in list order, each value JSON-encoded.
    const auto kind = static_cast<EmotionItems::Set>(set);
    std::string script;
    for (const auto& entry : *list) {
        if (auto item = pageItem(set, entry, resources()))
            script += ui::scriptCall(EmotionItems::pageFunction(kind, entry), {*item});
    }
    if (!script.empty())
        webview_->page()->runJavaScript(QString::fromStdString(script));
}

void ChatEmotionView::refreshCustomEmotion() {
    if (!loaded_)
        return;  // the first load sends the whole custom list
    // The page's custom part is reset before the items are sent again, and the emoticons are
    // loaded anew before sendSet() reads the list, so both steps have to stay ahead of it.
    runFixed("removeCustombgDiv();addCustombgDiv();");
    if (auto emoticons = CustomEmoticons::current())
        emoticons->loadCustomEmotions();
    sendSet(static_cast<int>(EmotionItems::Set::Custom));
}

void ChatEmotionView::setSupportCustom(bool supported) {
    supportCustom_ = supported;
    if (loaded_)
        webview_->callWebScriptMethod("setSupportCustom", nlohmann::json::array({supported}));
}

void ChatEmotionView::onReload() {
    if (loaded_)
        runFixed("onReload()");
}

// An entry that arrives before the load is skipped, as onLoaded() sends the custom set. The add
// entry is held back here, an exception sendSet() does not make.
void ChatEmotionView::addCustomEmotion(const nlohmann::json& entry) {
    if (!loaded_)
        return;
    auto item = pageItem(static_cast<int>(EmotionItems::Set::Custom), entry, resources());
    if (item && !EmotionItems::isAddEntry(entry))
        webview_->callWebScriptMethod("addCustomEmotion", nlohmann::json::array({*item}));
}

void ChatEmotionView::removeEmotion(const std::string& md5) {
    if (loaded_ && !md5.empty())
        webview_->callWebScriptMethod("removeEmotion",
                                      nlohmann::json::array({nlohmann::json{{"id", md5}}}));
}

// ---- ChatEmotionWindow

ChatEmotionWindow::ChatEmotionWindow() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("ChatEmotionWindow"));
    // Lets what lies behind the window show through the margin, the shadow and the slightly
    // transparent top of the panel.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidth, kHeight);
    content_ = new ChatEmotionContentView(this);
    content_->setGeometry(kInset, kInset, kWidth - 2 * kInset, kHeight - 2 * kInset);
    view_ = new ChatEmotionView(content_);
    view_->setGeometry(1, 1, content_->width() - 2, content_->height() - 2);
    arrow_ = new ArrowView(this);
    // Centred under the panel and one pixel up into it, so the raised arrow covers the panel's
    // bottom outline where the two meet. It is a child of the window because the content view
    // would clip what reaches below it.
    arrow_->move(kInset + (content_->width() - kArrowWidth) / 2,
                 kInset + content_->height() - 1);
    arrow_->raise();
}

void ChatEmotionWindow::paintEvent(QPaintEvent*) {
    // The panel's soft shadow in the margin: black fading out over 4 px, at most alpha 0.5.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(content_->geometry());
    // Four rounded rectangles lie over one another, shifted down by 1 px, so the shadow reaches 3
    // px above the panel and 5 px below. Their alphas for i = 4 to 1 are 6, 13, 19 and 26 of 255;
    // where all four overlap they add up to about 0.23.
    for (int i = 4; i >= 1; --i) {
        QPainterPath path;
        path.addRoundedRect(panel.adjusted(-i, -i + 1, i, i + 1), 2 + i, 2 + i);
        painter.fillPath(path, QColor(0, 0, 0, qRound(0.5 * 255 * (5 - i) / 5.0 / 4.0)));
    }
}

void ChatEmotionWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    if (isActiveWindow())
        view_->onReload();
    else
        closeWindow();  // a click elsewhere: the delegate stays
}

// Hides without destroying, so the loaded page is kept for the next showing.
void ChatEmotionWindow::closeWindow() {
    if (isVisible())
        hide();
}

// ---- ChatEmotionWindowController

ChatEmotionWindowController::ChatEmotionWindowController() : window_(new ChatEmotionWindow()) {
    // The callbacks go through isEmpty() and shareInstance() instead of capturing this, because
    // the controller can be replaced. The check comes first, as shareInstance() alone would build
    // a new window just to report a changed picture.
    CustomEmoticons::setPage(
        {[](const nlohmann::json& entry) {
             if (!isEmpty())
                 shareInstance().chatEmotionView()->addCustomEmotion(entry);
         },
         [](const std::string& md5) {
             if (!isEmpty())
                 shareInstance().chatEmotionView()->removeEmotion(md5);
         }});
    // The window holds a web view, which has to go before the application object does. A rebuilt
    // controller connects this again, and destroy() can be run twice.
    if (auto* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { destroy(); });
}

// The first call builds the window and starts loading the page. If the window was destroyed
// elsewhere, the old controller is deleted and a new one made, so a reference should not be kept
// between calls.
ChatEmotionWindowController& ChatEmotionWindowController::shareInstance() {
    if (instance() == nullptr || instance()->window_.isNull()) {
        delete instance();
        instance() = new ChatEmotionWindowController();
    }
    return *instance();
}

bool ChatEmotionWindowController::isEmpty() {
    return instance() == nullptr || instance()->window_.isNull();
}

ChatEmotionView* ChatEmotionWindowController::chatEmotionView() const {
    return window_ ? window_->emotionView() : nullptr;
}

ChatEmotionContentView* ChatEmotionWindowController::chatEmotionContentView() const {
    return window_ ? window_->contentView() : nullptr;
}

// Puts the window's top left corner 200 left of the mouse and 250 above it: a mouse at (500, 600)
// gives (300, 350).
void ChatEmotionWindowController::placeAtMouse(const QPoint& mouse) {
    if (window_)
        window_->move(mouse.x() - 200, mouse.y() - 250);
}

void ChatEmotionWindowController::closeWindow() {
    if (window_)
        window_->closeWindow();
}

// Unlike losing activation, this also drops the delegate, so later picks reach nobody until
// another is set. The early return keeps this call from building a panel just to close it.
void ChatEmotionWindowController::closeFromMainWindow() {
    if (isEmpty())
        return;
    auto& controller = shareInstance();
    controller.chatEmotionView()->setDelegate({});
    controller.closeWindow();
}

void ChatEmotionWindowController::destroy() {
    // The callbacks are taken back first, so CustomEmoticons no longer holds them while the
    // controller goes. The window has no parent to delete it, so that is done here, before the
    // controller whose window_ leads to it.
    CustomEmoticons::setPage({});
    if (instance() != nullptr) {
        delete instance()->window_.data();
        delete instance();
        instance() = nullptr;
    }
}

}  // namespace quenda::app
