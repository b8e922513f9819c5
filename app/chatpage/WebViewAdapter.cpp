/*
 * Ties a native tree of the chat page to the web page in the engine. Page calls come in through
 * the channel object, then onPageCall and executeNativeMethod, to the registered method, and its
 * reply goes back as JSON. In the other direction, changes to document_ are taken as script and
 * run in the page by flush or executeJavascript once isLoaded_ is set. bindWebView comes first,
 * then the registrations, then loadLocalHtmlFile, which starts a fresh tree and writes the page
 * functions from the methods known at that moment.
 */
#include "app/chatpage/WebViewAdapter.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <utility>
#include <nlohmann/json.hpp>

#include "app/pagekit/ChannelScript.h"
#include "app/chatpage/ChatWebPage.h"
#include "app/chatpage/JavascriptNativeMethod.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/messageobjects/IWebUIObject.h"
#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/ScriptValue.h"

namespace quenda::app {
namespace {

constexpr const char* kBridgeScriptName = "quenda-bridge";
// Error domain of the load callback's answers: -1 for a failed load, -2 for no bound view, -3 for
// an unreadable file and kLoadReplacedCode for a load overtaken by a newer one.
constexpr const char* kPageDomain = "org.quenda.chatpage";

// The page side of the window object: page calls wait for the channel, then hand their method
// object to the native entry and answer its reply.
constexpr const char* kBootstrap = R"JS(
  var native = {
    executeNativeMethod: function (methodInfo) {
      return ready.then(function (object) {
        return new Promise(function (resolve) {
          object.executeNativeMethod(JSON.stringify(methodInfo), function (reply) {
            resolve(typeof reply === 'string' && reply !== '' ? JSON.parse(reply) : null);
          });
        });
      });
    }
  };
  Object.defineProperty(window, 'NATIVE_WINDOW_OBJECT', { value: native, writable: false });
)JS";

// Makes a value fit for the log: a string comes without its quotes, null becomes empty, and the
// rest is written as JSON, so the number 5 gives "5".
std::string text(const nlohmann::json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_null())
        return {};
    return value.dump();
}

}  // namespace

NativeWindowObject::NativeWindowObject(std::function<QString(const QString&)> entry,
                                       QObject* parent)
    : QObject(parent), entry_(std::move(entry)) {}

// Without an entry the call is echoed, the same answer executeNativeMethod gives for a method it
// does not know.
QString NativeWindowObject::executeNativeMethod(const QString& methodInfo) {
    return entry_ ? entry_(methodInfo) : methodInfo;
}

WebViewAdapter::WebViewAdapter(QObject* parent)
    : QObject(parent),
      document_(std::make_unique<ui::PageDocument>()),
      pictures_(std::make_unique<PagePictures>()) {}

WebViewAdapter::~WebViewAdapter() = default;

// Methods registered for an earlier view are forgotten, so registrations belong after this call.
// The page is a child of the view, the channel of the page and the window object of the channel,
// so all of them go with the view.
void WebViewAdapter::bindWebView(QWebEngineView* view) {
    nativeMethods_.clear();
    view_ = view;
    if (view == nullptr)
        return;
    page_ = new ChatWebPage(view);
    StoredPictureSchemeHandler::installOn(page_->profile());
    view->setPage(page_);
    channel_ = new QWebChannel(page_);
    windowObject_ = new NativeWindowObject(
        [this](const QString& methodInfo) { return onPageCall(methodInfo); }, channel_);
    // The name must stay the one that installBridge hands to installChannelScript, or the page
    // would look for an object that is not there.
    channel_->registerObject(QStringLiteral("NATIVE_WINDOW_OBJECT"), windowObject_);
    page_->setWebChannel(channel_);
    connect(page_, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { onLoadingChanged(info); });
}

void WebViewAdapter::onLoadingChanged(const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            return;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            // A load stopped for a newer one (answered when that one started), or a navigation
            // refused: neither ends the load that is waited for.
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
        case QWebEngineLoadingInfo::LoadFailedStatus:
            break;
    }
    const bool ok = info.status() == QWebEngineLoadingInfo::LoadSucceededStatus;
    // Set before flush, which does nothing while the page is not loaded.
    isLoaded_ = ok;
    // Tree changes made during the load have waited in document_; they are sent before the
    // callback runs, so its own scripts find them in the page.
    if (ok)
        flush();
    if (frameLoadCallback_) {
        // Moved out before the call, so that a callback which starts another load can store a new
        // one without it being lost or answered here.
        LoadCallback answer = std::exchange(frameLoadCallback_, {});
        answer(ok ? nullptr : makeError(kPageDomain, -1, "the chat page did not load"));
    }
}

void WebViewAdapter::loadLocalHtmlFile(const QString& fileName, LoadCallback callback) {
    // From here until the load succeeds, queueJavascript drops its scripts and tree changes stay
    // in document_.
    isLoaded_ = false;
    // The earlier caller is told that its load was replaced, so it does not wait for an answer
    // that would belong to the new load.
    if (frameLoadCallback_) {
        LoadCallback replaced = std::exchange(frameLoadCallback_, {});
        replaced(makeError(kPageDomain, kLoadReplacedCode, "a newer load of the page replaced this one"));
    }
    frameLoadCallback_ = std::move(callback);
    if (page_ == nullptr) {
        LoadCallback answer = std::exchange(frameLoadCallback_, {});
        if (answer)
            answer(makeError(kPageDomain, -2, "no web view is bound"));
        return;
    }
    // The old load ends with a stopped status, which onLoadingChanged ignores, so it cannot answer
    // the new callback.
    page_->triggerAction(QWebEnginePage::Stop);
    const QString path = resourceFolder_ + QLatin1Char('/') + fileName;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QUENDA_LOG(3, "The page %s cannot be read: %s", path.toUtf8().constData(),
                   file.errorString().toUtf8().constData());
        LoadCallback answer = std::exchange(frameLoadCallback_, {});
        if (answer)
            answer(makeError(kPageDomain, -3, "the page cannot be read"));
        return;
    }
    const QString html = QString::fromUtf8(file.readAll());
    // The trailing slash keeps relative links inside the folder: ":/page" becomes "qrc:/page/",
    // where "a.js" means "qrc:/page/a.js". Without the slash the last part would be cut off and
    // the link would point beside the folder.
    const QUrl base = resourceFolder_.startsWith(QLatin1Char(':'))
                          ? QUrl(QStringLiteral("qrc") + resourceFolder_ + QLatin1Char('/'))
                          : QUrl::fromLocalFile(QDir(resourceFolder_).absolutePath() +
                                                QLatin1Char('/'));
    // The new page starts without native changes, and script queued for the old page would address
    // nodes that no longer exist.
    document_ = std::make_unique<ui::PageDocument>();
    queued_.clear();
    installBridge();
    // Given only after the early returns and right before setHtml, so that a load which never
    // started leaves no permission behind.
    page_->allowNextNavigation();
    page_->setHtml(html, base);
}

void WebViewAdapter::registerNativeMethod(std::shared_ptr<IJavascriptNativeMethod> method,
                                          const std::optional<std::string>& container,
                                          const std::string& name,
                                          const std::optional<std::vector<std::string>>& params) {
    if (!method || name.empty())
        return;
    // Names are pasted unquoted into the script, and all functions share that script: one name
    // like "a-b" would give "window.a-b = function", a syntax error that costs the page every
    // bridge function.
    if (!PageScript::isIdentifier(name) ||
        (container && !container->empty() && !PageScript::isIdentifier(*container))) {
        QUENDA_LOG(3, "Native method %s refused: not an identifier", name.c_str());
        return;
    }
    Entry entry;
    entry.method = std::move(method);
    if (container && !container->empty())
        entry.container = container;
    if (params) {
        // One bad parameter refuses the whole method; nativeMethods_ has not been touched yet, so
        // an earlier entry of that name stays.
        for (const auto& param : *params) {
            if (!PageScript::isIdentifier(param)) {
                QUENDA_LOG(3, "Native method %s refused: parameter is not an identifier",
                           name.c_str());
                return;
            }
        }
        entry.params = *params;
    }
    // The key is the name alone: a second registration replaces the first even when their
    // containers differ. A method added after a load can be found natively at once but gets its
    // page function only at the next load.
    nativeMethods_[name] = std::move(entry);
}

// Runs at each load, so these names take precedence over the same names registered before it. The
// parameter list gives both the argument order of the page function and the keys that the handler
// reads from param.
void WebViewAdapter::setupBuildinNativeMethos() {
    const auto add = [this](const char* name, nlohmann::json (WebViewAdapter::*selector)(const nlohmann::json&),
                            std::vector<std::string> params) {
        registerNativeMethod(std::make_shared<SelectorJavascriptNativeMethod>(this, selector),
                             std::nullopt, name, params);
    };
    add("log", &WebViewAdapter::printLog, {"message"});
    add("logE", &WebViewAdapter::printError, {"message"});
    add("onWebUIObjectEvent", &WebViewAdapter::onWebUIObjectEvent, {"eventName", "objId"});
    add("executeNative", &WebViewAdapter::executeNative, {"eventName", "param"});
    add("executeUINative", &WebViewAdapter::executeUINative, {"objId", "eventName", "param"});
}

// Writes one page function per method. For "log" with the parameter "message", the page's
// log('hi') sends {"method":"log","param":{"message":"hi"}} and returns a promise.
std::string WebViewAdapter::bridgeScript() const {
    std::string script;
    for (const auto& [name, entry] : nativeMethods_) {
        if (!entry.method)
            continue;
        // The names are identifiers (checked at registration); the method name reaches the
        // native side as a JSON string.
        std::string declaration;
        std::string head;
        if (entry.container) {
            // The container is created only when absent, so several methods can share one and an
            // object the page already has is kept.
            declaration = "if (window." + *entry.container + " == null) { window." +
                          *entry.container + " = {}; }";
            head = "window." + *entry.container + "." + name + " = function";
        } else {
            head = "window." + name + " = function";
        }
        std::string arguments = "(";
        for (size_t i = 0; i < entry.params.size(); ++i)
            arguments += (i > 0 ? ", " : "") + entry.params[i];
        arguments += ")";
        std::string body = "var methodInfo = {}; methodInfo['method'] = " +
                           ui::scriptString(name) + ";";
        if (!entry.params.empty()) {
            body += " var paramObj = {}; methodInfo['param'] = paramObj;";
            for (const auto& param : entry.params)
                body += " paramObj[" + ui::scriptString(param) + "] = " + param + ";";
        } else {
            body += " methodInfo['param'] = null;";
        }
        // The caller gets only the reply's 'result': a reply {"param":1,"result":5} resolves to 5,
        // and a reply without that key to undefined.
        body +=
            " return NATIVE_WINDOW_OBJECT.executeNativeMethod(methodInfo).then(function (reply) "
            "{ return reply != null ? reply['result'] : undefined; });";
        script += declaration + " " + head + " " + arguments + " { " + body + " };\n";
    }
    return script;
}

void WebViewAdapter::installBridge() {
    // The built-in methods must be in nativeMethods_ before bridgeScript walks it below.
    setupBuildinNativeMethos();
    installChannelScript(*page_, QString::fromLatin1(kBridgeScriptName),
                         QStringLiteral("NATIVE_WINDOW_OBJECT"), QString::fromUtf8(kBootstrap),
                         QString::fromStdString(bridgeScript()));
}

QString WebViewAdapter::onPageCall(const QString& methodInfo) {
    const nlohmann::json parsed = JsonReader::read(methodInfo.toStdString());
    // The bootstrap script turns an empty string into null, so a malformed call resolves to
    // undefined instead of failing in JSON.parse.
    if (parsed.is_discarded() || !parsed.is_object())
        return QString();
    const nlohmann::json reply = executeNativeMethod(parsed);
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw.
    return QString::fromStdString(
        reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A call that is malformed or names an unknown method gets its own methodInfo back. The page then
// normally sees undefined, since such an object has no 'result'.
nlohmann::json WebViewAdapter::executeNativeMethod(const nlohmann::json& methodInfo) {
    if (!methodInfo.is_object())
        return methodInfo;
    auto method = methodInfo.find("method");
    if (method == methodInfo.end() || !method->is_string())
        return methodInfo;
    auto entry = nativeMethods_.find(method->get<std::string>());
    if (entry == nativeMethods_.end() || !entry->second.method)
        return methodInfo;
    // Keep the method object while it runs: it may register others.
    auto callee = entry->second.method;
    return callee->execute(safeValueForKey(methodInfo, "param"));
}

nlohmann::json WebViewAdapter::printLog(const nlohmann::json& param) {
    const nlohmann::json message = safeValueForKey(param, "message");
    if (!message.is_null())
        QUENDA_LOG(0, "WebView Console: %s", text(message).c_str());
    // The parameters go back unchanged; they hold no 'result', so the page's promise resolves to
    // undefined.
    return param;
}

nlohmann::json WebViewAdapter::printError(const nlohmann::json& param) {
    const nlohmann::json message = safeValueForKey(param, "message");
    if (!message.is_null())
        QUENDA_LOG(3, "WebView Console Error: %s", text(message).c_str());
    return param;
}

nlohmann::json WebViewAdapter::onWebUIObjectEvent(const nlohmann::json& param) {
    const nlohmann::json eventName = safeValueForKey(param, "eventName");
    const nlohmann::json objId = safeValueForKey(param, "objId");
    QUENDA_LOG(1, "onWebUIObjectEvent: %s, objId: %s", text(eventName).c_str(),
               text(objId).c_str());
    // Without a delegate, or with an id or event name that is not a string, the event is logged
    // but reaches no object.
    if (!objId.is_string() || !eventName.is_string() || delegate_ == nullptr)
        return param;
    if (auto object = delegate_->getWebUIObjectById(objId.get<std::string>()))
        object->handleEvent(eventName.get<std::string>());
    return param;
}

nlohmann::json WebViewAdapter::executeNative(const nlohmann::json& param) {
    const nlohmann::json eventName = safeValueForKey(param, "eventName");
    const nlohmann::json value = safeValueForKey(param, "param");
    QUENDA_LOG(1, "executeNative: %s, param: %s", text(eventName).c_str(), text(value).c_str());
    // The answer is the parameters plus 'result'. Anything but an object is replaced by an empty
    // one, since setting a key on a JSON string or array would throw.
    nlohmann::json answer = param.is_object() ? param : nlohmann::json::object();
    if (jsCallBlock_) {
        // An event name that is not a string is passed on as JSON text here, whereas
        // executeUINative ignores it. An empty result sets no key, and the page sees undefined.
        if (auto result = jsCallBlock_(text(eventName), value))
            answer["result"] = *result;
    }
    return answer;
}

nlohmann::json WebViewAdapter::executeUINative(const nlohmann::json& param) {
    const nlohmann::json objId = safeValueForKey(param, "objId");
    const nlohmann::json eventName = safeValueForKey(param, "eventName");
    const nlohmann::json value = safeValueForKey(param, "param");
    QUENDA_LOG(1, "executeUINative: %s, objId: %s param: %s", text(eventName).c_str(),
               text(objId).c_str(), text(value).c_str());
    nlohmann::json answer = param.is_object() ? param : nlohmann::json::object();
    if (objId.is_string() && eventName.is_string() && delegate_ != nullptr) {
        // Unlike onWebUIObjectEvent, this hands the object's answer back to the page. An unknown
        // id leaves 'result' out.
        if (auto object = delegate_->getWebUIObjectById(objId.get<std::string>())) {
            if (auto result = object->callUINative(eventName.get<std::string>(), value))
                answer["result"] = *result;
        }
    }
    return answer;
}

// Script that comes while the page is not loaded is dropped, not kept. What is queued runs only
// with the next flush or executeJavascript.
void WebViewAdapter::queueJavascript(const std::string& script) {
    if (!isLoaded_)
        return;
    // Pending tree changes go in ahead of the script, so that it finds the nodes added natively
    // before it.
    if (document_->hasChanges())
        queued_ += document_->takeChanges();
    queued_ += script;
}

void WebViewAdapter::executeJavascript(const std::string& script,
                                       std::function<void(const QVariant&)> result) {
    if (page_ == nullptr)
        return;
    // The queue is older than the tree's changes and so comes first: queue A, changes B and script
    // C run as ABC, and result receives the value of C. Before the page is loaded the script runs
    // alone, and the queue and changes stay where they are.
    const std::string changes =
        isLoaded_ ? std::exchange(queued_, {}) + document_->takeChanges() : std::string();
    const QString source = QString::fromStdString(changes + script);
    if (result)
        page_->runJavaScript(source, [result](const QVariant& value) { result(value); });
    else
        page_->runJavaScript(source);
}

void WebViewAdapter::flush() {
    // With nothing to send, no script is run in the engine.
    if (page_ == nullptr || !isLoaded_ || (queued_.empty() && !document_->hasChanges()))
        return;
    if (document_->hasChanges())
        queued_ += document_->takeChanges();
    const QString script = QString::fromStdString(queued_);
    queued_.clear();
    page_->runJavaScript(script);
}

// Searches the native tree, so the answer comes at once without asking the engine; nodes the
// page's own script created are not found.
ui::PageElement* WebViewAdapter::jQueryGetById(const std::string& id) {
    return WebScriptHelper::jQueryGet(PageSelector::byId(id), document_.get());
}

std::vector<ui::PageElement*> WebViewAdapter::jQueryGetList(const PageSelector& selector) {
    return WebScriptHelper::jQueryGetList(selector, document_.get());
}

bool WebViewAdapter::replaceDOMNode(IWebUIObject& object, const PageSelector& selector) {
    bool replaced = false;
    auto matches = jQueryGetList(selector);
    // Innermost first, so that no match is dropped with an outer one before its turn.
    std::reverse(matches.begin(), matches.end());
    for (ui::PageElement* element : matches) {
        if (auto fresh = object.toDOMNode())
            replaced = WebScriptHelper::replaceDOMNode(element, std::move(fresh)) || replaced;
    }
    return replaced;
}

bool WebViewAdapter::replaceDOMNode(IWebUIObject& object, const std::string& objId) {
    // Both numbers serve the log line only and stay 0 when the object carries no message.
    uint64_t base = 0;
    uint64_t msgid2 = 0;
    if (auto carrier = dynamic_cast<IHaveMessageObj*>(&object);
        carrier && carrier->message() && carrier->message()->message()) {
        base = carrier->message()->message()->s_basemsgid();
        msgid2 = carrier->message()->message()->s_msgid2();
    }
    QUENDA_LOG(1, "replaceDOMNode: objId=%s sbasemsgid=%lld smsgid2=%llu", objId.c_str(),
               static_cast<long long>(base), static_cast<unsigned long long>(msgid2));
    return replaceDOMNode(object, PageSelector::byId(objId));
}

bool WebViewAdapter::updateDOMNode(IWebUIObject& object) {
    // An object without an id gives an empty string, which the lookup matches with nothing, so the
    // answer is false.
    return replaceDOMNode(object, object.objId().value_or(std::string()));
}

bool WebViewAdapter::removeDOMNode(IWebUIObject& object) {
    auto id = object.objId();
    if (!id)
        return false;
    ui::PageElement* element = jQueryGetById(*id);
    // A node without a parent has nothing to be removed from. Only the first match of the id is
    // removed, whereas replaceDOMNode handles all of them.
    if (element == nullptr || element->parent() == nullptr)
        return false;
    return element->parent()->removeChild(element) != nullptr;
}

}  // namespace quenda::app
