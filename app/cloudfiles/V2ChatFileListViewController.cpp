/*
 * Shows a chat's shared-file page in an embedded web view and carries out what that page asks for
 * through its script calls. Setting a context picks the page, puts the session cookie into the
 * view's profile and loads it; the page's first getCid call then marks it as loaded, after which
 * refreshes go by script instead of a full reload. Page calls arrive in onWebJsCall, which answers
 * at once, or later through a named page callback when the user must decide first. Downloads
 * become requests of the file manager, whose status updates come back here to finish a save over
 * an existing file. Cookie, retry flag and loaded flag belong together: each path that reloads
 * sets the cookie before it does so.
 */
#include "app/cloudfiles/V2ChatFileListViewController.h"

#include <QDateTime>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QNetworkCookie>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWidget>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/pagekit/WebViewEx.h"
#include "app/cloudfiles/CloudFileAgent.h"
#include "app/cloudfiles/CloudFileChat.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/SwitchTabDelegate.h"
#include "app/cloudfiles/V2ChatFileTransViewController.h"
#include "app/kernel/SessionEvents.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kToastWidth = 120;
constexpr int kToastHeight = 28;
// Used both as the timer's delay and in the elapsed-time check of showTipToast, so the two cannot
// drift apart.
constexpr int kToastMs = 1500;

// Turns a page value into text whether it came as a string or a number: "42" and 42 both give
// "42", 1.5 gives "1.5". Booleans, null, arrays and objects give an empty string, so callers need
// no type check of their own.
std::string textOf(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_number_integer())
        return std::to_string(value.get<int64_t>());
    if (value.is_number())
        return value.dump();
    return {};
}

// A name the page gave, made safe for the download folder: its last path part, without control
// characters, never "." or "..", never empty.
std::string safeName(const std::string& name) {
    std::string out;
    // Both slash kinds count as separators, so "a/b\c.txt" gives "c.txt". The comparison is made
    // on unsigned bytes; with a signed char the bytes of a UTF-8 name above 0x7f would be negative
    // and get dropped.
    for (char c : name.substr(name.find_last_of("/\\") == std::string::npos
                                  ? 0
                                  : name.find_last_of("/\\") + 1))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            out += c;
    // A name that ends in a separator, such as "docs/", leaves nothing after it and lands here
    // too.
    if (out.empty() || out == "." || out == "..")
        out = "file";
    return out;
}

// The small dark note that a download was queued.
class TipToast : public QWidget {
  public:
    // It has no parent, so it is a window of its own that can lie over the web view; the
    // controller must delete it itself.
    TipToast()
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
        setObjectName(QStringLiteral("fileListToast"));
        setAttribute(Qt::WA_TranslucentBackground);
        // Together with the no-focus window flag this keeps the keyboard focus where the user is
        // typing when the note appears.
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFixedSize(kToastWidth, kToastHeight);
    }

  protected:
    // The window background is translucent, so everything visible is painted here and the corners
    // outside the rounded shape stay see-through.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 4, 4);
        painter.fillPath(shape, QColor::fromRgbF(0, 0, 0, 0.6));
        QFont font = painter.font();
        font.setPixelSize(12);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, ui::localized(QStringLiteral("v2ChatFileListViewController_AddedToTransfers")));
    }
};

// Follows the pane's window: the toast moves with it and closes with it.
class WindowWatch : public QObject {
  public:
    std::function<void()> moved;
    std::function<void()> closing;

  protected:
    // Installed on the top-level window that holds the view, not on the view itself, because
    // moving that window sends no move event to its children.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
                if (moved)
                    moved();
                break;
            case QEvent::Close:
            case QEvent::Hide:
                // Hiding counts like closing: the toast is a separate window and would otherwise
                // stay on the screen alone.
                if (closing)
                    closing();
                break;
            default:
                break;
        }
        // False lets the window go on handling the event; this filter only listens.
        return false;
    }
};

// A kick-off that clears the account: the toast stops following the pane's window.
class KickOffWatch : public ISessionObserver {
  public:
    std::function<void()> clearedAccount;
    void onKickedOff(const KickedOff& event) override {
        // A kick-off that keeps the account leaves the callbacks in place.
        if (event.clearAccount && clearedAccount)
            clearedAccount();
    }
};

}  // namespace

// Builds the view with its profile, then hooks up the page calls, the 403 retry, the toast with
// its window watch, the kick-off observer and the request observer. No page is loaded until
// setContext is called.
V2ChatFileListViewController::V2ChatFileListViewController(std::shared_ptr<CloudFileManager> files,
                                                           Links links, QWidget* parent)
    : files_(std::move(files)),
      links_(std::move(links)),
      resourceHost_(std::make_unique<ResourceHost>()) {
    // A private profile of its own: the session cookie lives only here, and only in memory.
    profile_ = new QWebEngineProfile();
    view_ = new WebViewEx(parent, profile_);
    profile_->setParent(view_);  // freed after the view's page
    view_->setObjectName(QStringLiteral("fileListView"));
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    // A handler that the view already has is kept, not overwritten.
    if (!view_->hasJsCallbackBlock()) {
        QPointer<WebViewEx> guard = view_;
        view_->setJsCallbackBlock([this, guard](const std::string& method, const json& param,
                                                const json& callback) -> std::optional<json> {
            if (!guard)
                return std::nullopt;
            // The JSON library throws on a value of an unexpected type, and the page decides those
            // types. Such a call is logged and left unanswered rather than letting the exception
            // run into the web view's code.
            try {
                return onWebJsCall(method, param, callback);
            } catch (const std::exception& e) {
                LogHelper::logWithLevel(3, "BlockOperationException", e.what());
                return std::nullopt;
            }
        });
    }
    // An HTTP 403 for the page: the passport is renewed once and the page loaded again.
    QObject::connect(view_->page(), &QWebEnginePage::loadingChanged, view_,
                     [this](const QWebEngineLoadingInfo& info) {
                         // Only an HTTP status error of exactly 403 counts, and only while a retry
                         // is still allowed for this load.
                         if (info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain ||
                             info.errorCode() != 403 || !needRetry_)
                             return;
                         // Cleared before the renewal starts, and the reload below does not set it
                         // again. A second 403 after a renewed passport therefore ends here
                         // instead of looping; the next regular load or refresh allows one retry
                         // again.
                         needRetry_ = false;
                         if (!links_.renewPassport)
                             return;
                         QPointer<WebViewEx> guard = view_;
                         links_.renewPassport([this, guard](ErrorPtr error) {
                             if (error)
                                 return;
                             // The rest touches the view and the controller's state, so it is
                             // passed to the main thread with the view as its guard.
                             ui::onMain(guard.data(), [this] {
                                 // The reloaded page has to call getCid again before script calls
                                 // may be sent to it.
                                 isUrlLoaded_ = false;
                                 setCookie();
                                 view_->reload();
                             });
                         });
                     });
    toast_ = new TipToast();
    auto* watch = new WindowWatch();
    watch->moved = [this] {
        // A hidden toast needs no moving, since showTipToast places it anew each time.
        if (toast_ && toast_->isVisible())
            placeToast();
    };
    watch->closing = [this] {
        if (toast_)
            toast_->hide();
    };
    windowWatch_.reset(watch);
    auto kickOff = std::make_shared<KickOffWatch>();
    QPointer<QObject> kickGuard = view_.data();
    kickOff->clearedAccount = [this, kickGuard] {
        ui::onMain(kickGuard, [this] {
            // The cast holds because windowWatch_ is filled in this constructor with a
            // WindowWatch. Emptying both callbacks turns the filter idle without having to find
            // the window it was installed on.
            if (auto* w = static_cast<WindowWatch*>(windowWatch_.get())) {
                w->moved = nullptr;
                w->closing = nullptr;
            }
        });
    };
    kickOffWatch_ = kickOff;
    // The hub is shared by the process, so the destructor has to take this observer out again.
    SessionEventHub::shared().addObserver(kickOffWatch_);
    if (files_) {
        QPointer<WebViewEx> guard = view_;
        // The observation is tied to resourceHost_, which the destructor disposes. Updates are
        // passed to the main thread, where replacing_ is also filled, so the map needs no lock.
        files_->observeRequests(
            [this, guard](const std::shared_ptr<CloudFileRequest>& request) {
                ui::onMain(guard.data(), [this, guard, request] {
                    if (guard)
                        onRequestStatusUpdate(request);
                });
            },
            resourceHost_.get());
    }
}

// Both sources of callbacks are shut off before the toast is deleted.
V2ChatFileListViewController::~V2ChatFileListViewController() {
    SessionEventHub::shared().removeObserver(kickOffWatch_.get());
    resourceHost_->disposeResources();
    // The toast has no parent to free it; deleting a null pointer is harmless if it is already
    // gone.
    delete toast_.data();
}

WebViewEx* V2ChatFileListViewController::view() const {
    return view_.data();
}

QWidget* V2ChatFileListViewController::tipToast() const {
    return toast_.data();
}

// The rule is shared with the transfer pane, so both panes open for the same chats.
bool V2ChatFileListViewController::canOpenFileListPanel(const ChatUIContextPtr& context) {
    return V2ChatFileTransViewController::canOpenFileListPanel(context);
}

// Gives the host of the configured file-share base, with the port only if one is written there:
// "h.test" or "h.test:8443". An empty result means that the host is not known yet, and pageUrl,
// setCookie and pageIsTrusted each treat it as a reason to stop.
QString V2ChatFileListViewController::webHost() const {
    if (!files_ || !files_->env() || !files_->env()->agent)
        return {};
    const QUrl base(QString::fromStdString(files_->env()->agent->endpoints().fileShareBase));
    if (base.host().isEmpty())
        return {};
    // QUrl reports -1 when the address names no port.
    return base.port() > 0 ? base.host() + QLatin1Char(':') + QString::number(base.port())
                           : base.host();
}

// Person chats have a page of their own; every other chat type uses the index page. The scheme is
// fixed to https whatever the configured base says, which the secure cookie and the check in
// pageIsTrusted both depend on.
QUrl V2ChatFileListViewController::pageUrl(const ChatUIContextPtr& context) const {
    const QString host = webHost();
    if (host.isEmpty() || !context)
        return {};
    const bool person = context->chatType() == ZUBMChatType::Person;
    return QUrl(QStringLiteral("https://") + host +
                (person ? QStringLiteral("/gdocs/person.html?v=")
                        : QStringLiteral("/gdocs/index.html?v=")) +
                QString::fromStdString(links_.version));
}

// These numbers are what the page receives as "chattype", so they must not follow changes of the
// enum. 0 stands for no chat or a type the page has no number for.
int32_t V2ChatFileListViewController::wireChatType() const {
    if (!context_)
        return 0;
    switch (context_->chatType()) {
        case ZUBMChatType::Person: return 1;
        case ZUBMChatType::Group: return 2;
        case ZUBMChatType::Topic: return 6;
        default: return 0;
    }
}

// Describes the current chat for the page. A person chat is given by its two ends, any other by
// its id, and with no context the object is empty. It is both the answer to getCid and the
// argument when this side calls the page's getCid.
json V2ChatFileListViewController::chatDescription() const {
    json out = json::object();
    if (!context_)
        return out;
    const int32_t type = wireChatType();
    auto user = links_.currentUser ? links_.currentUser() : nullptr;
    auto target = context_->target();
    out["chattype"] = std::to_string(type);
    if (type == 1) {
        // Without a signed-in user the keys are still present, with 0 and an empty string.
        out["senderUID"] = user ? user->uid() : 0;
        out["senderKorvaID"] = user ? user->userName().value_or("") : "";
        out["receiverUID"] = context_->uid();
        out["receiverKorvaID"] = target ? target->userName().value_or("") : "";
    } else {
        // Sent as text, unlike the numeric uids of a person chat.
        out["chatid"] = std::to_string(context_->uid());
        auto group = asGroup(target);
        // True only if the target is a group and the user is authenticated with a positive corp id
        // equal to the group's. The positive test keeps a user with corp id 0 from matching a
        // group whose value is 0 as well.
        out["inner"] = group && user && user->corp_id() > 0 && user->authed() &&
                       user->corp_id() == group->inner_group();
    }
    return out;
}

// Has to run before a load or reload that should carry the current session. Without a user or a
// known host it leaves the cookie store as it is.
void V2ChatFileListViewController::setCookie() {
    auto user = links_.currentUser ? links_.currentUser() : nullptr;
    const QString host = webHost();
    if (!user || host.isEmpty())
        return;
    const QString krsid = QString::fromStdString(user->passportKrsid().value_or(""));
    QNetworkCookie cookie(QByteArrayLiteral("ZUKRSID"), krsid.toUtf8());
    cookie.setSecure(true);
    // Scripts in the page cannot read the cookie; it only travels with requests.
    cookie.setHttpOnly(true);
    cookie.setPath(QStringLiteral("/"));
    // A cookie domain has no port, so "h.test:8443" is cut to "h.test".
    const QString name = host.section(QLatin1Char(':'), 0, 0);
    // A name: the host and its subdomains ("." + host never matches "evil" + host). An address:
    // that host alone.
    if (!name.isEmpty() && !name.front().isDigit() && name.contains(QLatin1Char('.')))
        cookie.setDomain(QLatin1Char('.') + name);
    // The address supplies the host when no domain was set above, which makes it a cookie for that
    // host alone.
    profile_->cookieStore()->setCookie(cookie, QUrl(QStringLiteral("https://") + host + "/"));
}

// With no context or no known host the view keeps what it shows.
void V2ChatFileListViewController::loadPage() {
    const QUrl url = pageUrl(context_);
    if (url.isEmpty())
        return;
    setCookie();
    // Each load started from here may renew the passport once on a 403.
    needRetry_ = true;
    view_->loadUrl(url.toString(), QString());
}

// A chat the panel does not support changes nothing: the previous context and page stay.
void V2ChatFileListViewController::setContext(const ChatUIContextPtr& context) {
    if (!canOpenFileListPanel(context))
        return;
    context_ = context;
    loadPage();
    // False until the new page has called getCid; a refresh before that reloads the page instead
    // of calling a script that may not be there yet.
    isUrlLoaded_ = false;
    QPointer<WebViewEx> guard = view_;
    // Held weakly so that the pending timer does not keep a chat alive after the pane has moved
    // on.
    std::weak_ptr<ChatUIContext> asked = context;
    QTimer::singleShot(500, view_.data(), [this, guard, asked] {
        // Switching from chat A to chat B after 200 ms means that A's timer finds B as the context
        // at 500 ms and does nothing; B's own timer reloads at 700 ms.
        if (!guard || !context_ || asked.lock() != context_)
            return;
        // An unset isOnLine link counts as being online, here and in the other checks.
        if (links_.isOnLine && !links_.isOnLine())
            return;
        isUrlLoaded_ = false;
        setCookie();
        needRetry_ = true;
        view_->reload();
    });
}

void V2ChatFileListViewController::refreshFileListPanel() {
    if (canOpenFileListPanel(context_))
        reloadWebPage();
}

// Offline it does nothing, so the list already on the screen is not replaced by an error page. A
// page that has not called getCid yet is reloaded in full; a running one is only handed the chat
// description and refreshes its list itself.
void V2ChatFileListViewController::reloadWebPage() {
    if (links_.isOnLine && !links_.isOnLine())
        return;
    if (!isUrlLoaded_) {
        LogHelper::logWithLevel(1, "reload Web Page");
        setCookie();
        needRetry_ = true;
        view_->reload();
        return;
    }
    const json description = chatDescription();
    LogHelper::logWithLevel(1, "reload Group/Topic FileList.Param:" + description.dump());
    // The page's function takes the description as JSON text, so the array holds one string and
    // not an object.
    view_->callWebScriptMethod("getCid", json::array({description.dump()}));
}

// Checks the address the view shows at this moment, since the page may have navigated elsewhere
// after the load. Scheme, host and port must all fit: "h.test" does not match "h.test:8443".
bool V2ChatFileListViewController::pageIsTrusted() const {
    const QUrl url = view_ ? view_->url() : QUrl();
    const QString host = webHost();
    if (url.scheme() != QLatin1String("https") || host.isEmpty())
        return false;
    const QString at = url.port() > 0 ? url.host() + QLatin1Char(':') + QString::number(url.port())
                                      : url.host();
    return at == host;
}

// Reads only the first entry of the "file" array. Any other shape gives a null value, so callers
// must test is_object() before they use value(), which throws on anything else.
json V2ChatFileListViewController::decodeFileInfo(const json& param, bool personChat) {
    if (!param.is_object() || !param.contains("file") || !param["file"].is_array() ||
        param["file"].empty() || !param["file"][0].is_object())
        return json();
    const json& f = param["file"][0];
    json record = json::object();
    // Only these keys are copied. A page can therefore not slip in others, such as the "folder"
    // that the download code fills in itself.
    for (const char* key : {"up", "fid", "fn", "fs", "vurl", "fm", "curl", "ut"}) {
        if (personChat && (std::string(key) == "fm" || std::string(key) == "curl"))
            continue;
        if (f.contains(key))
            record[key] = f[key];
    }
    return record;
}

// Looks up a finished download by file id and name and shapes it the way the page expects. Nothing
// is returned when there is no such entry; whether the file still exists on disk is not checked
// here.
std::optional<json> V2ChatFileListViewController::successRecord(const std::string& fid,
                                                               const std::string& fn) {
    if (!files_)
        return std::nullopt;
    auto entry = files_->queryCloudFileBookmarkDataByCPath(fid, fn);
    if (!entry || !entry->is_object())
        return std::nullopt;
    const json data = entry->value("DATA", json::object());
    // A missing key, or a "DATA" that is not an object, gives an empty string, so the page finds
    // every field in the record.
    auto member = [&data](const char* key) {
        return data.is_object() && data.contains(key) ? data[key] : json("");
    };
    return json{{"fid", fid},
                {"fn", fn},
                {"bookMarkData", entry->value("BOOKMARKDATA", json(""))},
                {"localPath", entry->value("LOCALPATH", json(""))},
                {"up", member("up")},
                {"ut", member("ut")},
                {"char_type", member("char_type")},
                {"char_id", member("char_id")},
                {"status", true}};
}

// Builds a download request for the given chat. A non-empty replacing is the existing file that
// the finished download shall take the place of; empty means that there is nothing to replace.
void V2ChatFileListViewController::startDownload(json record, const ChatUIContextPtr& context,
                                                 const QString& replacing) {
    if (!files_ || !context)
        return;
    auto request = files_->buildDownloadFileRequestWithFileInfo(record, cloudFileChatOf(context));
    if (!request)
        return;
    request->setDownloadType(V2ChatFileTransViewController::getCloudFileDownloadTypeByContext(context));
    // Noted before the request can start, so that its first status update already finds the entry.
    if (!replacing.isEmpty())
        replacing_[request.get()] = replacing;
    int downloading = 0;
    // Only downloads that are transferring count; other kinds of request and waiting ones do not.
    for (const auto& r : files_->getCloudFileRequestListByContext(cloudFileChatOf(context)))
        if (dynamic_cast<const DownloadCloudFileRequest*>(r.get()) != nullptr &&
            r->status() == kCloudFileTransferring)
            ++downloading;
    // With none or one transferring in this chat the new request starts at once; with two or more
    // it is built but not started here.
    if (downloading <= 1)
        files_->startRequest(request);
}

// Calls the page function whose name the page passed along. Without a name there is nobody to
// answer, and the call is dropped.
void V2ChatFileListViewController::answerLater(const json& callback, const json& answer) {
    if (view_ && callback.is_string() && !callback.get<std::string>().empty())
        view_->callWebScriptMethod(callback.get<std::string>(), json::array({answer}));
}

// Returns before the user has decided, so callers give the page no direct answer; ok or cancel
// goes out later through the callback.
void V2ChatFileListViewController::confirmThen(const QString& text, const json& callback, json ok,
                                               json cancel) {
    // The answers are moved into the closure because the caller's values are gone by the time the
    // user clicks.
    auto done = [this, guard = QPointer<WebViewEx>(view_), callback, ok = std::move(ok),
                 cancel = std::move(cancel)](bool accepted) {
        if (guard)
            answerLater(callback, accepted ? ok : cancel);
    };
    // A confirm link takes the place of the message box and gets the same completion.
    if (links_.confirm) {
        links_.confirm(text, done);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::NoIcon, ui::localized(QStringLiteral("global_Tip")),
                                  ui::localized(QStringLiteral("global_Tip")), QMessageBox::NoButton,
                                  view_->window());
    alert->setObjectName(QStringLiteral("fileListConfirm"));
    // The file's name is the page's: shown as plain text, never as markup (the alert's own
    // informative label guesses the format otherwise).
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(text);
    for (QLabel* label : alert->findChildren<QLabel*>())
        if (label->text() == text)
            label->setTextFormat(Qt::PlainText);
    QPushButton* okButton =
        alert->addButton(ui::localized(QStringLiteral("global_OK")), QMessageBox::AcceptRole);
    alert->addButton(ui::localized(QStringLiteral("global_Cancel")), QMessageBox::RejectRole);
    alert->setDefaultButton(okButton);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // Only a click on the OK button accepts. Closing the box in another way, for example with
    // Escape, leaves a different button or none as the clicked one and so sends the cancel answer.
    QObject::connect(alert, &QMessageBox::finished, alert,
                     [alert, okButton, done] { done(alert->clickedButton() == static_cast<QAbstractButton*>(okButton)); });
    alert->open();
}

// Runs one call from the page. A returned value is the direct answer; nullopt means that there is
// none, or that it follows through the callback.
std::optional<json> V2ChatFileListViewController::onWebJsCall(const std::string& method,
                                                             const json& param,
                                                             const json& callback) {
    // The page is remote: nothing is answered unless it is the file-share page itself.
    if (!pageIsTrusted()) {
        LogHelper::logWithLevel(2, "a page call from another page than the file-share page: " +
                                       method);
        return std::nullopt;
    }
    const bool person = context_ && context_->chatType() == ZUBMChatType::Person;
    auto user = links_.currentUser ? links_.currentUser() : nullptr;
    if (method == "getCid") {
        // This call proves that the page's scripts are running, so later refreshes can go by
        // script.
        isUrlLoaded_ = true;
        return chatDescription();
    }
    if (method == "canDelete") {
        const json record = decodeFileInfo(param, person);
        // Uploaders may delete their own files. A missing uploader reads as empty text, so a user
        // without a name is compared as "\x01" instead; otherwise the two blanks would match and
        // allow the deletion.
        bool may = user && record.is_object() &&
                   textOf(record.value("up", json())) == user->userName().value_or("\x01");
        // In a group, type 2, the owner and each manager may delete as well. Topics, type 6, do
        // not get this rule.
        if (!may && wireChatType() == 2 && user && context_) {
            if (auto group = asGroup(context_->target())) {
                may = group->owner() == user->uid();
                for (int64_t manager : group->managersUID().value_or(std::vector<int64_t>{}))
                    may = may || manager == user->uid();
            }
        }
        // The page gets the words "true" or "false" as strings, not as booleans.
        return json{{"canDelete", may ? "true" : "false"}};
    }
    if (method == "downFile") {
        json record = decodeFileInfo(param, person);
        if (!record.is_object())
            return std::nullopt;
        // The folder comes from this side; only the file name is taken from the page, and it is
        // reduced by safeName below.
        record["folder"] = files_ ? files_->downloadFolder() : std::string();
        if (record.contains("fn"))
            record["fn"] = safeName(textOf(record["fn"]));
        startDownload(record, context_, QString());
        showTipToast();
        if (delegate_)
            delegate_->refreshFileTransPanel();
        return std::nullopt;
    }
    if (method == "saveasFile") {
        json record = decodeFileInfo(param, person);
        if (!record.is_object())
            return std::nullopt;
        // The user can switch chats while the save dialog is open. The download still belongs to
        // the chat it was asked for in.
        const ChatUIContextPtr kept = context_;
        const QString proposed =
            QString::fromStdString(safeName(textOf(record.value("fn", json()))));
        // Runs once a path is chosen; an empty path counts as cancelled. It is mutable because it
        // writes the chosen folder and name into its own copy of the record.
        auto done = [this, guard = QPointer<WebViewEx>(view_), record, kept](QString path) mutable {
            if (!guard || path.isEmpty())
                return;
            const QFileInfo chosen(path);
            record["folder"] = chosen.absolutePath().toStdString();
            record["fn"] = chosen.fileName().toStdString();
            // An existing file stays until the new one is complete, then it is replaced.
            startDownload(record, kept, chosen.exists() ? chosen.absoluteFilePath() : QString());
            // The note appears only if the file tab is still shown and the pane is still on the
            // same chat half a second later.
            QTimer::singleShot(500, guard.data(), [this, guard, kept] {
                if (guard && (!links_.fileTabShown || links_.fileTabShown()) && context_ && kept &&
                    context_->isEqualContext(kept.get()))
                    showTipToast();
            });
        };
        // A chooseSavePath link stands in for the dialog and must call done with the path.
        if (links_.chooseSavePath) {
            links_.chooseSavePath(proposed, done);
        } else {
            auto* dialog = new QFileDialog(view_->window());
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->selectFile(proposed);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowModality(Qt::WindowModal);
            QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                             [done](const QString& file) mutable { done(file); });
            dialog->open();
        }
        if (delegate_)
            delegate_->refreshFileTransPanel();
        return std::nullopt;
    }
    // Nothing is deleted here: the user is asked, and the page gets the decision with the file's
    // id and "ut" so that it can tell which file was meant.
    if (method == "deleteConfirm") {
        const json record = decodeFileInfo(param, person);
        const QString name = QString::fromStdString(textOf(record.is_object() ? record.value("fn", json()) : json()));
        QString text = ui::localized(QStringLiteral("v2ChatFileListViewController_DeleteFileTip"));
        text.replace(QStringLiteral("%1"), name);
        json ok{{"deleteConfirm", "ok"},
                {"chattype", std::to_string(wireChatType())},
                {"chatid", std::to_string(context_ ? context_->uid() : 0)},
                {"fid", record.is_object() ? record.value("fid", json()) : json()},
                {"ut", record.is_object() ? record.value("ut", json()) : json()}};
        confirmThen(text, callback, ok, json{{"deleteConfirm", "cancel"}});
        return std::nullopt;
    }
    if (method == "openDocPlatform" || method == "closeDocPlatform") {
        const QString key = method == "openDocPlatform"
                                ? QStringLiteral("v2ChatFileListViewController_OpenDocPlatformTip")
                                : QStringLiteral("v2ChatFileListViewController_CloseDocPlatformTip");
        // The method name doubles as the key of the answer, for example {"openDocPlatform": "ok"}.
        confirmThen(ui::localized(key), callback, json{{method, "ok"}}, json{{method, "cancel"}});
        return std::nullopt;
    }
    if (method == "openDocDomain") {
        const std::string url = param.is_object() ? textOf(param.value("url", json())) : "";
        const QUrl target(QString::fromStdString(url));
        // The workspace's link rules decide (web and mail links only).
        if (target.isValid() && !url.empty())
            ui::workspace().openURL(target);
        return std::nullopt;
    }
    if (method == "updateKRSID") {
        LogHelper::logWithLevel(1, "updateKRSID");
        const bool shown = !links_.fileTabShown || links_.fileTabShown();
        const bool online = !links_.isOnLine || links_.isOnLine();
        // A hidden tab or an offline client asks for no renewal. Unlike a refresh, this path
        // leaves needRetry_ as it was.
        if (shown && online && links_.renewPassport) {
            QPointer<WebViewEx> guard = view_;
            links_.renewPassport([this, guard](ErrorPtr error) {
                if (error)
                    return;
                ui::onMain(guard.data(), [this] {
                    isUrlLoaded_ = false;
                    setCookie();
                    view_->reload();
                });
            });
        }
        return std::nullopt;
    }
    if (method == "openFile") {
        LogHelper::logWithLevel(1, "OpenFile");
        const json record = decodeFileInfo(param, person);
        const std::string fid = record.is_object() ? textOf(record.value("fid", json())) : "";
        const std::string fn = record.is_object() ? textOf(record.value("fn", json())) : "";
        if (auto found = successRecord(fid, fn)) {
            QString path;
            // The bookmark holds a path in base64 and is tried first; if it cannot be decoded or
            // its file is gone, the stored local path is used.
            const auto decoded =
                StringHelper::decodeBase64(textOf((*found)["bookMarkData"]));
            if (decoded && QFileInfo::exists(QString::fromStdString(*decoded)))
                path = QString::fromStdString(*decoded);
            else
                path = QString::fromStdString(textOf((*found)["localPath"]));
            // Success sends no answer. If neither path leads to an existing file, control falls
            // through to the failure record below.
            if (!path.isEmpty() && QFileInfo::exists(path)) {
                // A document opens with its application; anything else is only shown.
                ui::workspace().openFile(path);
                return std::nullopt;
            }
        }
        LogHelper::logWithLevel(1, "can not find file:" + fid +
                                       ", so the[openFile] is regarded as bing failed");
        // The ids are sent back so that the page can find the entry that failed, with a localized
        // text to show.
        return json{{"status", false},
                    {"fid", record.is_object() ? record.value("fid", json()) : json()},
                    {"ut", record.is_object() ? record.value("ut", json()) : json()},
                    {"up", record.is_object() ? record.value("up", json()) : json()},
                    {"tips", ui::localized(QStringLiteral("v2ChatFileListViewController_FileMissing")).toStdString()}};
    }
    if (method == "getSuccessFileListByFIDs") {
        json data = json::array();
        // Files without a finished download are left out, so the answer can be shorter than the
        // question; a malformed parameter gives an empty "data" array.
        if (param.is_object() && param.contains("file") && param["file"].is_array())
            for (const json& f : param["file"])
                if (f.is_object())
                    if (auto found = successRecord(textOf(f.value("fid", json())),
                                                   textOf(f.value("fn", json()))))
                        data.push_back(*found);
        return json{{"data", data}};
    }
    LogHelper::logWithLevel(1, "methodName:" + method);
    return std::nullopt;
}

// Tells the page that a file is now present locally, using the same record that
// getSuccessFileListByFIDs returns. The argument goes as JSON text, as with getCid.
void V2ChatFileListViewController::updateTasks(const std::string& fileId,
                                               const std::string& fileName) {
    if (auto found = successRecord(fileId, fileName))
        view_->callWebScriptMethod("updateTask",
                                   json::array({json{{"data", json::array({*found})}}.dump()}));
}

// Completes "save as" over an existing file. Requests that replace nothing are not in the map and
// are ignored.
void V2ChatFileListViewController::onRequestStatusUpdate(
    const std::shared_ptr<CloudFileRequest>& request) {
    auto it = replacing_.find(request.get());
    if (it == replacing_.end())
        return;
    const int64_t status = request->status();
    // While the request waits or transfers the entry stays; any other status ends the tracking,
    // whether the download succeeded or not.
    if (status == kCloudFileWaiting || status == kCloudFileTransferring)
        return;
    const QString target = it->second;
    // Erased before the outcome is handled, so a repeated update cannot replace the file twice,
    // and a later request at the same address finds no stale entry.
    replacing_.erase(it);
    if (status != kCloudFileDone)
        return;  // the old file stays
    const QString fresh = QString::fromStdString(request->localFilePath());
    // A download that was written straight to the chosen path needs no rename.
    if (fresh.isEmpty() || fresh == target)
        return;
    std::error_code error;
    // Renaming overwrites the file at the target. On an error, such as a target on another volume,
    // the request keeps pointing to the downloaded file.
    fs::rename(fresh.toStdString(), target.toStdString(), error);
    if (error) {
        LogHelper::logWithLevel(2, "the saved file could not replace the old one: " + error.message());
        return;
    }
    LogHelper::logWithLevel(1, "delete same file:" + target.toStdString());
    // Path and bookmark are both changed, because the path under which the file was downloaded no
    // longer exists after the rename.
    request->setLocalFilePath(target.toStdString());
    request->setBookmarkData(CloudFileRequest::bookmarkFor(target.toStdString()));
}

// Centers the toast on the view, 20 pixels above the middle. A view of 400 by 300 at (100, 50)
// puts the 120 by 28 toast at x = 100 + 140 = 240 and y = 50 + 136 - 20 = 166.
void V2ChatFileListViewController::placeToast() {
    if (!toast_ || !view_)
        return;
    const QRect r(view_->mapToGlobal(QPoint(0, 0)), view_->size());
    toast_->move(r.x() + (r.width() - toast_->width()) / 2,
                 r.y() + (r.height() - toast_->height()) / 2 - 20);
}

void V2ChatFileListViewController::showTipToast() {
    if (!toast_ || !view_)
        return;
    // Done at each showing because the view may have moved to another window. Qt does not add the
    // same filter twice to one object, so repeating it brings no double calls.
    if (QWidget* window = view_->window())
        window->installEventFilter(windowWatch_.get());
    placeToast();
    toast_->show();
    toast_->raise();
    // Restarts the display time, which the timers of earlier showings compare against.
    tipToastOpenTime_ = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    QPointer<WebViewEx> guard = view_;
    QTimer::singleShot(kToastMs, view_.data(), [this, guard] {
        if (!guard || !toast_)
            return;
        // Shown at 10.0 s and again at 11.0 s, the first timer fires at 11.5 s, sees 0.5 s and
        // leaves the toast; the second fires at 12.5 s and hides it. The 0.01 s of slack covers a
        // timer that fires slightly early, which would otherwise leave the toast open.
        if (QDateTime::currentMSecsSinceEpoch() / 1000.0 - tipToastOpenTime_ >= kToastMs / 1000.0 - 0.01)
            toast_->hide();
    });
}

}  // namespace quenda::app
