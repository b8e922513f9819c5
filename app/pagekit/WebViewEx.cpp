/*
 * Shows web pages in a Qt view and carries calls between a page and native code in both
 * directions. A page's event arrives over the web channel as JSON text, goes through onThrowEvent
 * to the owner's block, and the answer names the page function to call. The other way, a call
 * becomes script text, is started on the GUI thread and ends in runScript, whole or after its long
 * texts were sent ahead. Loads started here first set a one-time permit on the page. Work posted
 * to the GUI thread holds a weak reference to alive_ and does nothing once the view is gone.
 */
#include "app/pagekit/WebViewEx.h"

#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMenu>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/pagekit/ChannelScript.h"
#include "app/pagekit/PageScript.h"
#include "app/sheets/LoginAuth2Controller.h"
#include "app/sheets/PageCertificates.h"
#include "platform/ui/OnMain.h"
#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/ScriptValue.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

// A text argument longer than this reaches the page in pieces of at most this many bytes, each
// its own script in its own turn of the GUI thread: the engine takes a script on that thread at
// some tens of nanoseconds a byte, so an answer of a few hundred items in one script held it for
// most of a frame.
constexpr size_t kScriptPiece = 16 * 1024;

// The end of the piece of `text` that starts at `from`: at most kScriptPiece bytes on, and not
// inside a UTF-8 sequence (so each piece is escaped as the whole text would be).
size_t webViewPieceEnd(std::string_view text, size_t from) {
    // With 20000 bytes of ASCII the pieces are 0 to 16384 and 16384 to 20000. If byte 16384 lies
    // inside a three-byte character that starts at 16383, the first piece ends at 16383 and the
    // character goes whole into the second.
    const size_t end = std::min(text.size(), from + kScriptPiece);
    for (size_t back = 0; back < 4 && end - back > from; ++back) {
        // The size is compared first because text[text.size()] is outside the view. A byte of the
        // form 10xxxxxx continues a character, so a cut may not fall before it.
        if (end - back == text.size() ||
            (static_cast<unsigned char>(text[end - back]) & 0xC0) != 0x80)
            return end - back;
    }
    // Reached only when none of the four positions is a boundary, as in malformed UTF-8; the full
    // length is taken so that the caller still moves forward.
    return end;
}

}  // namespace

// The page of a WebViewEx: follows only the owner's loads, reloads and their redirects, opens
// no window, and hands the page's console to the log.
class WebViewExPage : public QWebEnginePage {
  public:
    WebViewExPage(QWebEngineProfile* profile, QObject* parent)
        : QWebEnginePage(profile != nullptr ? profile : QWebEngineProfile::defaultProfile(),
                         parent) {}
    // Permits one main-frame navigation. Call it right before the load it is meant for, since the
    // next accepted navigation uses it up.
    void allowNextNavigation() { allowNext_ = true; }
    int refused() const { return refused_; }
    void setConfirm(std::function<bool(const QString&)> confirm) { confirm_ = std::move(confirm); }

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        // A subframe navigation is refused whatever the permit says, and leaves the permit in
        // place. Redirects need none of their own, because they arrive as a further request after
        // the load has used the permit up.
        if (isMainFrame && (allowNext_ || type == NavigationTypeReload ||
                            type == NavigationTypeRedirect)) {
            allowNext_ = false;
            return true;
        }
        ++refused_;
        // Query, fragment and user info are left out of the logged address, and the rest is cut to
        // 200 characters.
        QUENDA_LOG(2, "A page refused a navigation (type %d, main frame %d) to %s",
                   static_cast<int>(type), isMainFrame ? 1 : 0,
                   url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                       .left(200)
                       .toUtf8()
                       .constData());
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override {
        ++refused_;
        return nullptr;
    }
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override {
        if (confirm_)
            return confirm_(message);
        return QWebEnginePage::javaScriptConfirm(origin, message);
    }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override {
        const int logLevel = level == ErrorMessageLevel ? 3 : level == WarningMessageLevel ? 2 : 0;
        QUENDA_LOG(logLevel, "WebViewEx console: %s (%s:%d)",
                   message.left(WebViewEx::kJsLogLimit).toUtf8().constData(),
                   source.left(200).toUtf8().constData(), line);
    }

  private:
    bool allowNext_ = false;
    int refused_ = 0;
    std::function<bool(const QString&)> confirm_;
};

namespace {

constexpr const char* kBridgeScriptName = "quenda-krhscript";

// A JSON array's items as a script's argument list, written straight from the array (handing
// them to PageScript::appendArguments would first copy every one into a vector).
void webViewAppendArguments(std::string& script, const nlohmann::json& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            script += ',';
        ui::appendScriptValue(script, arguments[i]);
    }
}

// The page side of "KRHScript": each event waits for the channel, crosses as JSON text, and the
// answer names the page function to call with the block's value; that function's return
// resolves the event's Promise. The function is looked up as a property of the window, never
// evaluated from text.
constexpr const char* kBridge = R"JS(
  function encode(name, json, callback) {
    var event = { name: String(name), hasJson: json !== undefined,
                  json: json === undefined ? null : json,
                  callback: callback === undefined ? null : callback };
    try { return JSON.stringify(event); } catch (e) {
      event.json = String(json);
      try { return JSON.stringify(event); } catch (e2) { return null; }
    }
  }
  var api = {
    ThrowEvent: function (name, json, callback) {
      var text = encode(name, json, callback);
      if (text === null) return Promise.resolve(undefined);
      return ready.then(function (object) {
        return new Promise(function (resolve) {
          object.throwEvent(text, function (reply) { resolve(reply); });
        });
      }).then(function (reply) {
        if (typeof reply !== 'string' || reply === '') return undefined;
        var answer = JSON.parse(reply);
        if (!answer || typeof answer.callback !== 'string') return undefined;
        var f = window[answer.callback];
        if (typeof f !== 'function') return undefined;
        return f.call(window, answer.result);
      });
    }
  };
  Object.defineProperty(window, 'KRHScript', { value: Object.freeze(api), writable: false });
)JS";

QString& folder() {
    // One value for the whole process, shared by all views. It is handed out by reference so that
    // setPagesFolder can assign to it.
    static QString pages = QStringLiteral(":/pages");
    return pages;
}

std::string logText(const nlohmann::json& value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>())
            .left(WebViewEx::kJsLogLimit)
            .toStdString();
    // With the replacing handler, invalid UTF-8 in a value becomes a replacement character; the
    // default handler would throw from dump.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

KRHScriptObject::KRHScriptObject(std::function<QString(const QString&)> entry, QObject* parent)
    : QObject(parent), entry_(std::move(entry)) {}

QString KRHScriptObject::throwEvent(const QString& event) {
    return entry_ ? entry_(event) : QString();
}

WebViewEx::WebViewEx(QWidget* parent, QWebEngineProfile* profile)
    : QWebEngineView(parent), alive_(std::make_shared<bool>(true)) {
    setAcceptDrops(false);
    page_ = new WebViewExPage(profile, this);
    setPage(page_);
    trustCoreAuthorities(page_);
    // A page that cannot be reached shows a line of ours, not the engine's error page (a
    // server's own answer to an HTTP error stays as the server sent it).
    page_->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    // Three cases leave the page as it is: a load that did not fail, an HTTP status answered by
    // the server, and a failure while our own line is showing. The last keeps a failure of the
    // replacement page from starting another replacement.
    connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus ||
            info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ||
            showsLoadFailure_)
            return;
        QUENDA_LOG(2, "A page could not be loaded (error %d) from %s", info.errorCode(),
                   info.url()
                       .toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                       .left(200)
                       .toUtf8()
                       .constData());
        showLoadFailure();
    });
    channel_ = new QWebChannel(page_);
    scriptObject_ = new KRHScriptObject(
        [this](const QString& event) { return onThrowEvent(event); }, channel_);
    // The object is registered before the channel is handed to the page, so it is there when the
    // page connects. installBridge passes the same name to the channel script, and the two have to
    // agree.
    channel_->registerObject(QStringLiteral("KRHScript"), scriptObject_);
    page_->setWebChannel(channel_);
    installBridge();
}

WebViewEx::~WebViewEx() {
    *alive_ = false;
}

void WebViewEx::installBridge() {
    installChannelScript(*page_, QString::fromLatin1(kBridgeScriptName),
                         QStringLiteral("KRHScript"), QString::fromUtf8(kBridge));
}

QString WebViewEx::onThrowEvent(const QString& text) {
    const nlohmann::json event = JsonReader::read(text.toStdString());
    // The order of the tests matters: `name` may be looked up only in an object, and `event` is
    // const, where [] on a missing key is undefined behaviour.
    if (event.is_discarded() || !event.is_object() || !event.contains("name") ||
        !event["name"].is_string())
        return QStringLiteral("{}");
    const std::string name = event["name"].get<std::string>();
    const nlohmann::json data = event.value("json", nlohmann::json());
    const nlohmann::json callback = event.value("callback", nlohmann::json());
    // Handled before the block is looked at, so the page's log lines are written even while no
    // block is set.
    if (name == "JsLog") {
        QUENDA_LOG(1, "JsLog: %s", logText(data).c_str());
        return QStringLiteral("{}");
    }
    QUENDA_LOG(1, "throwEvent: %s", QString::fromStdString(name).left(200).toUtf8().constData());
    if (!jsCallbackBlock_)
        return QStringLiteral("{}");
    // The block may replace itself; keep the one that runs.
    const JsCallbackBlock block = jsCallbackBlock_;
    std::optional<nlohmann::json> result;
    // An exception derived from std::exception stops here and becomes an empty answer, so it does
    // not travel on into the web channel that made the call.
    try {
        result = block(name, data, callback);
    } catch (const std::exception& e) {
        QUENDA_LOG(3, "throwEvent %s failed: %s", name.c_str(), e.what());
        return QStringLiteral("{}");
    }
    // A null result counts as no answer: the page function is not called with null.
    if (!result || result->is_null() || !callback.is_string())
        return QStringLiteral("{}");
    const std::string function = callback.get<std::string>();
    if (function.empty())
        return QStringLiteral("{}");
    if (!PageScript::isIdentifier(function)) {
        QUENDA_LOG(2, "throwEvent %s: the callback is not a function name", name.c_str());
        return QStringLiteral("{}");
    }
    // For the callback "show" and a block that answers 5, the text is
    // {"callback":"show","result":5}, and the page then calls its function `show` with 5.
    const nlohmann::json answer = {{"callback", function}, {"result", *result}};
    return QString::fromStdString(
        answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Only prepares the call. The page itself is touched in `start`, which runs on the GUI thread,
// because this method may be running on another one.
void WebViewEx::callWebScriptMethod(const std::string& name, const nlohmann::json& arguments,
                                    ScriptResult result) {
    QUENDA_LOG(1, "before: js call method : %s", name.c_str());
    if (!arguments.is_array() || arguments.empty()) {
        if (result)
            result(std::nullopt);
        return;
    }
    if (!PageScript::isIdentifier(name)) {
        QUENDA_LOG(3, "js call refused: the method name is not an identifier");
        if (result)
            result(std::nullopt);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // One text above 16384 bytes is enough to send the call in pieces; a text of exactly 16384
    // bytes still goes whole.
    const bool inPieces =
        std::any_of(arguments.begin(), arguments.end(), [](const nlohmann::json& a) {
            return a.is_string() && a.get_ref<const std::string&>().size() > kScriptPiece;
        });
    std::function<void()> start;
    // The arguments are copied once into shared constant storage, because the queued pieces
    // outlive the caller's reference and read their text from there.
    if (inPieces) {
        // The pieces are escaped on the GUI thread one at a time, each in its own turn.
        start = [this, alive, name, arguments = std::make_shared<const nlohmann::json>(arguments),
                 result = std::move(result)]() mutable {
            auto living = alive.lock();
            if (living && *living)
                sendInPieces(name, std::move(arguments), std::move(result));
        };
    } else {
        // The name is an identifier and is looked up as a property; every argument is JSON.
        // Built in one piece: a long text argument (a whole list) is escaped straight into it.
        size_t size = 128 + name.size();
        // An estimate to save reallocations: one eighth is added for escapes, so a text of 8000
        // bytes reserves 9000, and any other item counts as 64. The string still grows if that is
        // too little.
        for (const auto& argument : arguments)
            size +=
                argument.is_string() ? argument.get_ref<const std::string&>().size() * 9 / 8 : 64;
        std::string script;
        script.reserve(size);
        script += "(function () { var f = window[";
        ui::appendScriptString(script, name);
        script += "]; if (typeof f !== 'function') return undefined; return f.apply(window, [";
        webViewAppendArguments(script, arguments);
        script += "]); })()";
        start = [this, alive, source = QString::fromStdString(script), name,
                 result = std::move(result)]() mutable {
            auto living = alive.lock();
            if (living && *living)
                runScript(source, name, std::move(result));
        };
    }
    startInOrderOnMain(std::move(start));
}

// Builds a single script that looks the function up once and applies it to the argument arrays in
// turn. Long texts are not split here, and an exception from one call ends the script, so the
// calls after it are not made.
void WebViewEx::callWebScriptMethodEach(const std::string& name, const nlohmann::json& calls) {
    if (!calls.is_array() || !PageScript::isIdentifier(name))
        return;
    std::string script = "(function () { var f = window[";
    ui::appendScriptString(script, name);
    script += "]; if (typeof f !== 'function') return;";
    // For [["a", 1], [], ["b", 2]] two calls are written and `made` is 2. When it stays 0, no
    // script is sent.
    size_t made = 0;
    for (const auto& arguments : calls) {
        if (!arguments.is_array() || arguments.empty())
            continue;
        script += " f.apply(window, [";
        webViewAppendArguments(script, arguments);
        script += "]);";
        ++made;
    }
    if (made == 0)
        return;
    script += " })()";
    std::weak_ptr<bool> alive = alive_;
    std::function<void()> start = [this, alive, source = QString::fromStdString(script), name] {
        auto living = alive.lock();
        if (living && *living)
            runScript(source, name, {});
    };
    startInOrderOnMain(std::move(start));
}

// callsInPieces_ belongs to the GUI thread, so a call from another thread does not look at it here
// but is posted first and tests it on arrival.
void WebViewEx::startInOrderOnMain(std::function<void()> start) {
    if (MainQueue::isMainThread())
        startInOrder(std::move(start));
    else
        startInOrderLater(std::move(start));
}

void WebViewEx::startInOrder(std::function<void()> start) {
    if (callsInPieces_ == 0) {
        start();
        return;
    }
    // Behind the pieces of an earlier call, which are queued already: the page hears the calls
    // in the order they were made.
    startInOrderLater(std::move(start));
}

void WebViewEx::startInOrderLater(std::function<void()> start) {
    std::weak_ptr<bool> alive = alive_;
    ui::onMain(alive, [this, alive, start = std::move(start)]() mutable {
        auto living = alive.lock();
        // The call goes through startInOrder again instead of starting at once: a call ahead of it
        // may have begun to send pieces by now, and then it is queued once more.
        if (living && *living)
            startInOrder(std::move(start));
    });
}

void WebViewEx::sendInPieces(const std::string& name,
                             std::shared_ptr<const nlohmann::json> arguments, ScriptResult result) {
    // Each long text goes into an array of the page, piece by piece, under a key of this call;
    // the call itself joins them. A piece that finds its array missing or short (the page was
    // loaded again meanwhile) adds nothing, and then the call is not made.
    const std::string prefix = "c" + std::to_string(++piecedCalls_) + "_";
    // Raised before the pieces are queued and lowered in the closure that makes the call, so
    // startInOrder queues new calls for as long as the pieces are on their way.
    ++callsInPieces_;
    std::weak_ptr<bool> alive = alive_;
    // Two texts grow side by side: finalScript fetches the arrays, callArguments lists what is
    // passed. For the second argument of the view's first call in pieces the key is `c1_1`, the
    // variable `p1` and the list entry `p1.join('')`.
    std::string finalScript = "(function () { var b = window.__quendaScriptParts || {};";
    std::string callArguments;
    for (size_t i = 0; i < arguments->size(); ++i) {
        const auto& argument = (*arguments)[i];
        if (i > 0)
            callArguments += ',';
        if (!argument.is_string() ||
            argument.get_ref<const std::string&>().size() <= kScriptPiece) {
            ui::appendScriptValue(callArguments, argument);
            continue;
        }
        const std::string key = prefix + std::to_string(i);
        const std::string_view text = argument.get_ref<const std::string&>();
        size_t count = 0;
        // A text of 40000 ASCII bytes gives pieces numbered 0, 1 and 2, ending at 16384, 32768 and
        // 40000, and leaves `count` at 3.
        for (size_t from = 0; from < text.size(); ++count) {
            const size_t to = webViewPieceEnd(text, from);
            // The closure holds the shared arguments and the byte offsets, not a copy of the text;
            // the piece is escaped only when its turn comes.
            ui::onMain(alive, [this, alive, arguments, i, from, to, count, key] {
                auto living = alive.lock();
                if (!living || !*living)
                    return;
                const std::string_view whole = (*arguments)[i].get_ref<const std::string&>();
                std::string script;
                script.reserve((to - from) * 9 / 8 + 160);
                script +=
                    "(function () { var b = window.__quendaScriptParts ||"
                    " (window.__quendaScriptParts = {}); var k = ";
                ui::appendScriptString(script, key);
                // Piece 0 starts a new array. A later piece is added only if the array has exactly
                // as many entries as the piece's number, so a gap stays visible in the final
                // length.
                script +=
                    "; var n = " + std::to_string(count) +
                    "; if (n === 0) b[k] = []; var p = b[k]; if (p && p.length === n) p.push(";
                ui::appendScriptString(script, whole.substr(from, to - from));
                script += "); })()";
                page_->runJavaScript(QString::fromStdString(script));
            });
            from = to;
        }
        // The array is taken out of the page's store before it is checked, so it does not stay
        // behind when the call is not made. With three pieces, any length other than 3 ends the
        // script with undefined.
        finalScript += " var p" + std::to_string(i) + " = b[";
        ui::appendScriptString(finalScript, key);
        finalScript += "]; delete b[";
        ui::appendScriptString(finalScript, key);
        finalScript += "]; if (!p" + std::to_string(i) + " || p" + std::to_string(i) +
                       ".length !== " + std::to_string(count) + ") return undefined;";
        callArguments += "p" + std::to_string(i) + ".join('')";
    }
    finalScript += " var f = window[";
    ui::appendScriptString(finalScript, name);
    finalScript += "]; if (typeof f !== 'function') return undefined; return f.apply(window, [" +
                   callArguments + "]); })()";
    // Queued after the pieces, because it needs all of them to have been pushed already.
    ui::onMain(alive, [this, alive, source = QString::fromStdString(finalScript), name,
                       result = std::move(result)]() mutable {
        auto living = alive.lock();
        if (!living || !*living)
            return;
        --callsInPieces_;
        runScript(source, name, std::move(result));
    });
}

void WebViewEx::runScript(const QString& source, const std::string& name, ScriptResult result) {
    if (!result) {
        // Nobody waits for the answer: the page need not send it back.
        page_->runJavaScript(source);
        QUENDA_LOG(1, "after: js call method : %s", name.c_str());
        return;
    }
    auto answered = std::make_shared<ScriptResult>(std::move(result));
    std::weak_ptr<bool> stillAlive = alive_;
    page_->runJavaScript(source, [answered, stillAlive](const QVariant& value) {
        auto living = stillAlive.lock();
        if (!*answered || !living || !*living)
            return;
        const QJsonValue json = QJsonValue::fromVariant(value);
        if (json.isUndefined()) {
            (*answered)(nlohmann::json());
            return;
        }
        // QJsonDocument takes only an array or an object at the top, so the value is wrapped: 5
        // becomes [5], is read back as an array and handed on as parsed[0]. Text that does not
        // read back as a filled array gives JSON null.
        const QByteArray text = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
        const nlohmann::json parsed = JsonReader::read(text.toStdString());
        (*answered)(parsed.is_array() && !parsed.empty() ? parsed[0] : nlohmann::json());
    });
    QUENDA_LOG(1, "after: js call method : %s", name.c_str());
}

void WebViewEx::loadUrl(const QString& url, const QString& cookie) {
    const QUrl target(url);
    const QByteArray value = cookie.toUtf8();
    if (MainQueue::isMainThread()) {
        loadOnMain(target, value);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    ui::onMain(alive, [this, alive, target, value] {
        auto living = alive.lock();
        if (living && *living)
            loadOnMain(target, value);
    });
}

void WebViewEx::loadOnMain(const QUrl& url, const QByteArray& cookie) {
    QWebEngineHttpRequest request(url);
    if (!cookie.isEmpty()) {
        // A refused cookie does not stop the load: the request goes out without the header, and
        // the log line names only the host.
        if (auto header = LoginAuth2Controller::cookieHeaderFor(url, cookie))
            request.setHeader(QByteArrayLiteral("Cookie"), *header);
        else
            QUENDA_LOG(2, "A cookie for %s was not sent: not HTTPS to the operator's domain",
                       url.host().left(200).toUtf8().constData());
    }
    // Cleared for each load so that a failure of this one is shown too; with the flag still up,
    // the loadingChanged handler would ignore it.
    showsLoadFailure_ = false;
    page_->allowNextNavigation();
    page_->load(request);
}

void WebViewEx::showLoadFailure() {
    const QString line = ui::localized(QStringLiteral("webViewEx_LoadFailed")).toHtmlEscaped();
    // Set before setHtml, so that the handler in the constructor already sees it if this page
    // fails too. The permit is needed here because setHtml also passes through
    // acceptNavigationRequest.
    showsLoadFailure_ = true;
    page_->allowNextNavigation();
    page_->setHtml(QStringLiteral(
                       "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
                       "body{margin:0;height:100vh;display:flex;align-items:center;"
                       "justify-content:center;font-family:sans-serif;font-size:14px;"
                       "color:#8a9099;background:#ffffff}</style></head>"
                       "<body><p id=\"loadFailure\">%1</p></body></html>")
                       .arg(line));
}

void WebViewEx::setPagesFolder(const QString& pages) {
    folder() = pages;
}

QString WebViewEx::pagesFolder() {
    return folder();
}

// For the folder ":/pages" and the file "home.html" the result is qrc:/pages/home.html. A folder
// that does not start with a colon is a directory on disk, and a relative one is resolved against
// the current directory.
QUrl WebViewEx::pageUrl(const QString& fileName, const QString& query) {
    const QString base = folder();
    QUrl url = base.startsWith(QLatin1Char(':'))
                   ? QUrl(QStringLiteral("qrc") + base + QLatin1Char('/') + fileName)
                   : QUrl::fromLocalFile(QDir(base).absoluteFilePath(fileName));
    // Strict mode does not mend the text, so the query has to be percent-encoded already.
    if (!query.isEmpty())
        url.setQuery(query, QUrl::StrictMode);
    return url;
}

// Goes straight to loadOnMain without the thread check of loadUrl, so it has to be called on the
// GUI thread. No cookie is sent.
void WebViewEx::loadPage(const QString& fileName, const QString& query) {
    loadOnMain(pageUrl(fileName, query), QByteArray());
}

int WebViewEx::refusedNavigations() const {
    return page_->refused();
}

void WebViewEx::setConfirmHandler(std::function<bool(const QString& message)> handler) {
    page_->setConfirm(std::move(handler));
}

// The QPointer turns null by itself when the menu is deleted, which WA_DeleteOnClose brings about
// as the menu closes.
QMenu* WebViewEx::lastMenu() const {
    return lastMenu_.data();
}

void WebViewEx::contextMenuEvent(QContextMenuEvent* event) {
    if (!menuBuilder_) {
        QWebEngineView::contextMenuEvent(event);
        return;
    }
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    // A missing request is treated like a builder that gives no menu: nothing opens, and the
    // engine's own menu does not step in.
    QMenu* menu = request != nullptr ? menuBuilder_(*request) : nullptr;
    lastMenu_ = menu;
    if (menu == nullptr)
        return;
    // An empty menu is deleted here because it is never shown, so no close would delete it; the
    // deletion also clears lastMenu_.
    if (menu->actions().isEmpty()) {
        delete menu;
        return;
    }
    // popup returns at once and nothing here waits for the menu, so it has to delete itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// The base handler is not called, so the page is not offered the drag; an ignored event passes on
// to the parent widget.
void WebViewEx::dragEnterEvent(QDragEnterEvent* event) {
    event->ignore();
}

void WebViewEx::dragMoveEvent(QDragMoveEvent* event) {
    event->ignore();
}

void WebViewEx::dropEvent(QDropEvent* event) {
    event->ignore();
}

}  // namespace quenda::app
