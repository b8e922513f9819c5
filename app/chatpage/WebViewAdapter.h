#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEngineView>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/pagekit/WebScriptHelper.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

class QWebChannel;
class QWebEngineLoadingInfo;

namespace quenda::ui {
class PageDocument;
class PageElement;
}  // namespace quenda::ui

namespace quenda::app {

class IJavascriptNativeMethod;
class IWebUIObject;
class ChatWebPage;
class PagePictures;

// Who resolves the page's object ids for the bridge.
class IWebViewAdapterDelegate {
  public:
    virtual ~IWebViewAdapterDelegate() = default;
    virtual std::shared_ptr<IWebUIObject> getWebUIObjectById(const std::string& objId) = 0;
};

// The window object of the page, "NATIVE_WINDOW_OBJECT" on the page's web channel: its one
// invokable is the entry of every page call into native code. The method object and the answer
// cross as JSON text, read on each side by its JSON reader.
class NativeWindowObject : public QObject {
    Q_OBJECT
  public:
    explicit NativeWindowObject(std::function<QString(const QString&)> entry,
                                QObject* parent = nullptr);
    Q_INVOKABLE QString executeNativeMethod(const QString& methodInfo);

  private:
    std::function<QString(const QString&)> entry_;
};

// The two-way bridge between native code and the chat page of one web view. Towards the page:
// loads a page of the application's resources, runs page calls and keeps the page's element
// tree, whose changes reach the page as keyed change lists in order with the calls. From the
// page: a registry of native methods, each a page function (injected at document creation on
// every load) that hands its arguments to `executeNativeMethod`, plus five built-ins (log,
// logE, onWebUIObjectEvent, executeNative, executeUINative). A page function answers a Promise
// of its "result". GUI thread only.
class WebViewAdapter : public QObject {
    Q_OBJECT
  public:
    using JsCallBlock =
        std::function<std::optional<nlohmann::json>(const std::string&, const nlohmann::json&)>;
    // The one answer of a page load: null once the main frame has loaded, else the error.
    using LoadCallback = Completion<void>;
    // The code of the error that answers a load a newer one replaced.
    static constexpr int64_t kLoadReplacedCode = -4;

    explicit WebViewAdapter(QObject* parent = nullptr);
    ~WebViewAdapter() override;

    // Takes the view (its page becomes one that refuses every navigation but its own loads and
    // opens no windows) and starts an empty registry.
    void bindWebView(QWebEngineView* view);
    QWebEngineView* webView() const { return view_.data(); }

    // The folder the page files are read from (":/pages" unless a test points elsewhere).
    void setResourceFolder(const QString& folder) { resourceFolder_ = folder; }
    // Reads the file of the resource folder as UTF-8 and loads it with the folder as base; the
    // callback is answered once: at the end of this load's main frame (null) or at its failure.
    // A missing or unreadable file is a failure: logged, the callback told, nothing loaded. A
    // load that a newer one replaces before it ends is answered then, with an error; later
    // loads of the page that are not ours (none is allowed, but a refusal still reports) are
    // nobody's answer.
    void loadLocalHtmlFile(const QString& fileName, LoadCallback callback);
    bool isLoaded() const { return isLoaded_; }

    void setDelegate(IWebViewAdapterDelegate* delegate) { delegate_ = delegate; }
    void setJsCallBlock(JsCallBlock block) { jsCallBlock_ = std::move(block); }

    // Registers a native method under a page function name (an identifier), in the container
    // object (an identifier) when one is named, with the parameter names (identifiers). A
    // registration replaces any of the same name; it reaches the page at the next load.
    void registerNativeMethod(std::shared_ptr<IJavascriptNativeMethod> method,
                              const std::optional<std::string>& container,
                              const std::string& name,
                              const std::optional<std::vector<std::string>>& params);
    void setupBuildinNativeMethos();
    // The page's entry: {"method": name, "param": object}; the method's answer, or the
    // object itself when no method of that name is registered.
    nlohmann::json executeNativeMethod(const nlohmann::json& methodInfo);
    // The script that defines the registered page functions (as injected at each load).
    std::string bridgeScript() const;

    // Runs a page call (made by PageScript) after the tree's pending changes; `result` hears
    // its value.
    void executeJavascript(const std::string& script,
                           std::function<void(const QVariant&)> result = {});
    // Queues a page call (made by PageScript) behind the tree's pending changes; the next flush
    // sends the queue as one script.
    void queueJavascript(const std::string& script);
    // Sends the queued calls and the tree's pending changes to the page, in their order.
    void flush();

    // The stored pictures the page shows, by the page's own addresses (the scheme's handler is
    // on the page's profile from the binding on).
    PagePictures& pictures() { return *pictures_; }

    // The page's element tree (a new one for each load).
    ui::PageDocument& document() { return *document_; }
    ui::PageElement* jQueryGetById(const std::string& id);
    std::vector<ui::PageElement*> jQueryGetList(const PageSelector& selector);
    // Puts a fresh element of the object in place of every element the selector matches; true
    // when one was replaced.
    bool replaceDOMNode(IWebUIObject& object, const PageSelector& selector);
    bool replaceDOMNode(IWebUIObject& object, const std::string& objId);
    bool updateDOMNode(IWebUIObject& object);
    // Removes the element carrying the object's id; true when there was one.
    bool removeDOMNode(IWebUIObject& object);

  private:
    QString onPageCall(const QString& methodInfo);
    nlohmann::json printLog(const nlohmann::json& param);
    nlohmann::json printError(const nlohmann::json& param);
    nlohmann::json onWebUIObjectEvent(const nlohmann::json& param);
    nlohmann::json executeNative(const nlohmann::json& param);
    nlohmann::json executeUINative(const nlohmann::json& param);
    void installBridge();
    void onLoadingChanged(const QWebEngineLoadingInfo& info);

    struct Entry {
        std::shared_ptr<IJavascriptNativeMethod> method;
        std::optional<std::string> container;
        std::vector<std::string> params;
    };

    QPointer<QWebEngineView> view_;
    ChatWebPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    NativeWindowObject* windowObject_ = nullptr;
    QString resourceFolder_ = QStringLiteral(":/pages");
    bool isLoaded_ = false;
    LoadCallback frameLoadCallback_;
    IWebViewAdapterDelegate* delegate_ = nullptr;
    JsCallBlock jsCallBlock_;
    std::map<std::string, Entry> nativeMethods_;
    std::unique_ptr<ui::PageDocument> document_;
    std::unique_ptr<PagePictures> pictures_;
    std::string queued_;
};

}  // namespace quenda::app
