#pragma once

#include <QPointer>
#include <QString>
#include <QWebEngineView>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

class QMenu;
class QWebChannel;
class QWebEngineContextMenuRequest;
class QWebEngineProfile;

namespace quenda::app {

class WebViewExPage;

// The script object "KRHScript" of a WebViewEx page, on the page's web channel. Its one
// invokable takes the event as JSON text {"name", "json", "hasJson", "callback"} and answers
// JSON text: {} (nothing for the page) or {"callback": name, "result": value}, which the page
// side hands to its function of that name and resolves its promise with that function's return.
class KRHScriptObject : public QObject {
    Q_OBJECT
  public:
    explicit KRHScriptObject(std::function<QString(const QString&)> entry,
                             QObject* parent = nullptr);
    Q_INVOKABLE QString throwEvent(const QString& event);

  private:
    std::function<QString(const QString&)> entry_;
};

// The web view of the pages that talk to native code through events (the history pages, the
// app centre, the home page, the file pages). The page raises an event with
// `KRHScript.ThrowEvent(name, data, callbackName)`, which answers a Promise; the owner's block
// gets (name, data as the page passed it, callback as passed; a missing argument arrives as
// null). When the block answers a value and the callback is the name of a page function (an
// identifier), that function is called with the value and its return resolves the page's
// Promise; in every other case the Promise resolves to undefined. "JsLog" events are the page's
// log lines: logged (at most 200 characters of a text), never handed to the block.
//
// The page loads only what the owner loads (`loadUrl`, `loadPage`) and reloads; it follows no
// link, opens no window and takes no dropped file. An HTTPS page whose certificate the core
// trusts loads (trustCoreAuthorities); a page that cannot be loaded shows a short line of ours
// instead of the engine's error page. GUI thread, except where said.
class WebViewEx : public QWebEngineView {
    Q_OBJECT
  public:
    static constexpr int kJsLogLimit = 200;

    using JsCallbackBlock = std::function<std::optional<nlohmann::json>(
        const std::string& event, const nlohmann::json& data, const nlohmann::json& callback)>;
    using ScriptResult = std::function<void(std::optional<nlohmann::json>)>;

    // A page of the given profile (the default profile when null); the bridge is installed.
    explicit WebViewEx(QWidget* parent = nullptr, QWebEngineProfile* profile = nullptr);
    ~WebViewEx() override;

    // The owner's handler. Owners set it before their first load, and only when none is set.
    bool hasJsCallbackBlock() const { return static_cast<bool>(jsCallbackBlock_); }
    void setJsCallbackBlock(JsCallbackBlock block) { jsCallbackBlock_ = std::move(block); }

    // Calls the page function `name` (an identifier) with `arguments` (a JSON array, each
    // element passed as its JSON value). An empty array, a non-array or a name that is no
    // identifier calls nothing. Any thread: the call is made on the GUI thread, and `result`
    // (when given) hears there the function's return, or nothing when it was not called or the
    // view is gone before the page answered. A long text argument reaches the page in pieces
    // over several turns of the GUI thread; the page hears the calls in the order they were made.
    void callWebScriptMethod(const std::string& name, const nlohmann::json& arguments,
                             ScriptResult result = {});
    // Calls the page function `name` once for each argument array of `calls` (a JSON array of
    // arrays; an element that is no array or an empty one is left out), in that order, in one
    // script: for a stream of short calls, such as progress figures gathered over a frame.
    void callWebScriptMethodEach(const std::string& name, const nlohmann::json& calls);

    // Loads the URL in the main frame (any thread; made on the GUI thread while the view
    // lives). The cookie goes as the request's "Cookie" header only when it is not empty and
    // the URL is HTTPS to the operator's web domain or a host below it.
    void loadUrl(const QString& url, const QString& cookie);
    // Loads a page of the pages folder (":/pages" unless set) with an optional query.
    void loadPage(const QString& fileName, const QString& query = QString());
    static void setPagesFolder(const QString& folder);
    static QString pagesFolder();
    // The URL of a page of the pages folder.
    static QUrl pageUrl(const QString& fileName, const QString& query = QString());

    // Navigations the page asked for and was refused (links, scripts, windows).
    int refusedNavigations() const;
    // Whether the view shows our line for a page that could not be loaded (until the next load).
    bool showsLoadFailure() const { return showsLoadFailure_; }

    // The owner's answer to the page's script confirmations (none: the engine's own dialog).
    void setConfirmHandler(std::function<bool(const QString& message)> handler);
    // The owner's right-click menu for a request (null: no menu); none set: the engine's menu.
    using MenuBuilder = std::function<QMenu*(const QWebEngineContextMenuRequest& request)>;
    void setMenuBuilder(MenuBuilder builder) { menuBuilder_ = std::move(builder); }
    // The menu shown last (null when none was shown or it closed).
    QMenu* lastMenu() const;

    // The channel's entry for one event (what "ThrowEvent" runs); public for the bridge object.
    QString onThrowEvent(const QString& event);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void installBridge();
    // In place of a page that could not be loaded: one line of ours.
    void showLoadFailure();
    void loadOnMain(const QUrl& url, const QByteArray& cookie);
    // GUI thread: a call of a page function made now, or queued behind the pieces of earlier
    // calls still on their way.
    void startInOrder(std::function<void()> start);
    // The same from any thread: a call made elsewhere is started on the GUI thread.
    void startInOrderOnMain(std::function<void()> start);
    // Any thread: startInOrder on a later turn of the GUI thread's queue, while the view lives.
    void startInOrderLater(std::function<void()> start);
    // GUI thread: queues the pieces of the long text arguments and then the call itself.
    void sendInPieces(const std::string& name, std::shared_ptr<const nlohmann::json> arguments,
                      ScriptResult result);
    void runScript(const QString& source, const std::string& name, ScriptResult result);

    WebViewExPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    KRHScriptObject* scriptObject_ = nullptr;
    JsCallbackBlock jsCallbackBlock_;
    MenuBuilder menuBuilder_;
    QPointer<QMenu> lastMenu_;
    // Checked on the GUI thread by work posted from other threads.
    std::shared_ptr<bool> alive_;
    // GUI thread: the calls sent in pieces whose call is still queued, and a number for each.
    int callsInPieces_ = 0;
    uint64_t piecedCalls_ = 0;
    bool showsLoadFailure_ = false;
};

}  // namespace quenda::app
