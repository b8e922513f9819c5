/*
 * Shows the app centre in a web view and moves data both ways between its page and the
 * public-account service. The page raises events: "getAppList" is answered with the whole list,
 * and "appClick" acknowledges unread tips, records a statistic and opens the app's address. In the
 * other direction onAppChanged() turns changes into calls of the page's functions. The service,
 * the user and the statistics come from the links given at construction or else from the chat
 * manager's core. Callbacks share a life flag with the controller, which they test before touching
 * it.
 */
#include "app/chat/panes/AppCenterViewController.h"

#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineSettings>
#include <QWidget>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/kernel/Navigator.h"
#include "app/pagekit/WebViewEx.h"
#include "app/services/ChatRoomService.h"
#include "app/services/StatisticsService.h"
#include "model/entity/ZuBMUser.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "platform/foundation/ParsedUrl.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

constexpr const char* kTag = "AppCenter";

// Takes a page value in whatever form it arrives: 12 and "12" both give 12, 3.9 is cut to 3, and
// "abc" or a missing key gives nothing. Text must be accepted because the page hands ids back that
// way.
std::optional<int64_t> number(const nlohmann::json& data, const char* key) {
    if (!data.is_object())
        return std::nullopt;
    auto it = data.find(key);
    if (it == data.end())
        return std::nullopt;
    if (it->is_number_integer() || it->is_number_unsigned())
        return it->get<int64_t>();
    if (it->is_number_float())
        return static_cast<int64_t>(it->get<double>());
    if (it->is_string()) {
        bool ok = false;
        const qlonglong value = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

// The text for the log: a page value at most 200 characters long.
std::string logText(const nlohmann::json& data) {
    // A string is logged without quotes, other values as compact JSON. The replace handler keeps
    // invalid UTF-8 from making dump() throw.
    const std::string text = data.is_string()
                                 ? data.get<std::string>()
                                 : data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return QString::fromStdString(text).left(200).toStdString();
}

// App and organisation ids are 64-bit; a page's numbers keep 53 bits, so the page gets them as
// text (and hands them back as text with a click).
void idsAsText(nlohmann::json& value) {
    if (value.is_array()) {
        for (auto& element : value)
            idsAsText(element);
        return;
    }
    if (!value.is_object())
        return;
    for (auto& [key, member] : value.items()) {
        if ((key == "appId" || key == "corpId") &&
            (member.is_number_integer() || member.is_number_unsigned()))
            member = member.dump();
        else
            idsAsText(member);
    }
}

// The two apps the core makes itself carry their Chinese names; the centre shows them in the
// interface's language (their ids, links and statistics keep the names they have).
void builtInNamesLocalised(nlohmann::json& value) {
    if (!value.is_array())
        return;
    struct BuiltIn {
        int64_t appId;
        const char* name;
        const char* key;
    };
    static constexpr BuiltIn kBuiltIns[] = {{1, "待办", "appCenter_ToDoName"},
                                            {2, "文件互传助手", "appCenter_FileHelperName"}};
    for (auto& entry : value) {
        // The default of -1 makes an entry without "corpId" fail the test, since only an explicit
        // 0 marks a built-in app.
        if (!entry.is_object() || entry.value("corpId", int64_t{-1}) != 0 ||
            !entry.contains("name") || !entry["name"].is_string())
            continue;
        const auto appId = entry.value("appId", int64_t{0});
        const auto name = entry["name"].get<std::string>();
        for (const auto& builtIn : kBuiltIns) {
            // Id and name must both match, so a built-in app that already carries another name
            // keeps it.
            if (builtIn.appId == appId && name == builtIn.name)
                entry["name"] = ui::localized(QString::fromUtf8(builtIn.key)).toStdString();
        }
    }
}

// JSON text from the public-account manager with its ids as text and the built-in apps' names
// in the interface's language; the text unchanged when it is no JSON.
std::string withIdsAsText(const std::string& text) {
    // With the last argument false, a syntax error yields a discarded value instead of an
    // exception.
    nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded())
        return text;
    // Names come first: the matching reads "corpId" and "appId" as integers, and idsAsText() turns
    // them into strings.
    builtInNamesLocalised(value);
    idsAsText(value);
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// True when the address's host is the operator's web site's host or one below it.
bool isOperatorAddress(const QString& address, const QString& site) {
    const QString host = QUrl(site).host().toLower();
    // Without this test an unknown site would match every address that has no host, because both
    // hosts would be empty.
    if (host.isEmpty())
        return false;
    const QString target = QUrl(address).host().toLower();
    // The dot is part of the suffix: for the host "a.test", "x.a.test" matches and "xa.test" does
    // not.
    return target == host || target.endsWith(QLatin1Char('.') + host);
}

}  // namespace

AppCenterViewController::AppCenterViewController(const ChatSlotDeps& deps, Links links)
    : links_(std::move(links)),
      chats_(deps.chatManager),
      navigator_(deps.navigator),
      view_(new QWidget(deps.parent)) {
    view_->setObjectName(QStringLiteral("appCenterView"));
    auto* layout = new QVBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    webview_ = new WebViewEx(view_);
    webview_->setObjectName(QStringLiteral("appCenterWebView"));
    // The page is ours; it shows the apps' logos from the web.
    webview_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    webview_->setMenuBuilder([](const auto&) { return nullptr; });
    layout->addWidget(webview_);
    // Runs last because it installs the event handler on the web view and starts the load, which
    // needs the members above.
    runRequest();
}

AppCenterViewController::~AppCenterViewController() {
    *alive_ = false;
    // The flag is lowered before the view goes, so a page event or a reply that arrives during the
    // teardown returns at once. The web view is a child of this view and is deleted with it.
    delete view_.data();
}

QWidget* AppCenterViewController::view() {
    return view_;
}

std::shared_ptr<const ChatServices> AppCenterViewController::core() const {
    // The chat manager is not kept alive from here. Once it is gone there is no core, and the
    // accessors below return null unless a link supplies the value.
    auto chats = chats_.lock();
    return chats ? chats->core() : nullptr;
}

std::shared_ptr<IChatRoomService> AppCenterViewController::accounts() const {
    if (links_.publicAccounts)
        return links_.publicAccounts();
    auto core = this->core();
    return core ? core->room : nullptr;
}

std::shared_ptr<ZuBMUser> AppCenterViewController::user() const {
    if (links_.user)
        return links_.user();
    auto core = this->core();
    return core ? core->currentUser() : nullptr;
}

void AppCenterViewController::statistic(const std::string& key, const std::string& detail) const {
    // A statistic link replaces the core's service entirely. With neither of them the statistic is
    // dropped silently.
    if (links_.statistic) {
        links_.statistic(key, detail);
        return;
    }
    auto core = this->core();
    if (auto statistics = core ? core->statistics : nullptr)
        statistics->sendStatisticData(key, detail);
}

void AppCenterViewController::refreshRedPoint() const {
    if (redPoint_)
        redPoint_();
}

void AppCenterViewController::runRequest() {
    // The handler is installed once, so calling this again only reloads the page.
    if (!webview_->hasJsCallbackBlock()) {
        std::weak_ptr<bool> alive = alive_;
        webview_->setJsCallbackBlock(
            [this, alive](const std::string& name, const nlohmann::json& data,
                          const nlohmann::json&) -> std::optional<nlohmann::json> {
                auto living = alive.lock();
                // A failed lock means the controller is gone; a false value means its destructor
                // is running.
                if (!living || !*living)
                    return std::nullopt;
                // Page data can have an unexpected shape and make the JSON code throw. The
                // exception ends here, in the log, and does not travel into the web view.
                try {
                    onPageEvent(name, data);
                } catch (const std::exception& e) {
                    LogHelper::logWithLevel(3, kTag,
                                            std::string("BlockOperationException: ") + e.what());
                }
                // Events get no direct answer. Results go to the page through separate script
                // calls, as "getAppList" does.
                return std::nullopt;
            });
    }
    webview_->loadPage(QStringLiteral("appcenter.html"));
}

void AppCenterViewController::panelOpened() {
    // An opening is counted only for an authenticated user; for others nothing is sent.
    auto current = user();
    if (current && current->authed())
        statistic("appcenter", "corpid=" + std::to_string(current->corp_id()) +
                                   " sta_key=/企业平台/应用面板 network=0");
}

void AppCenterViewController::onPageEvent(const std::string& name, const nlohmann::json& data) {
    if (name == "getAppList") {
        // The page asks once it is ready: it gets the list whole (a list pushed while it was
        // still loading went nowhere).
        LogHelper::logWithLevel(0, kTag, "throw getAppList:" + logText(data));
        callJsGetAppList();
    } else if (name == "log") {
        LogHelper::logWithLevel(0, kTag, "log:" + logText(data));
    } else if (name == "appClick") {
        LogHelper::logWithLevel(0, kTag, "appClick:" + logText(data));
        const auto tips = number(data, "tip_count");
        // The ids arrive as text such as "15" and are parsed back to integers. A missing or
        // unreadable value counts as 0. Event names not handled above are ignored.
        jscallOCAppClick(static_cast<int32_t>(tips.value_or(0)), number(data, "corpId").value_or(0),
                         number(data, "appId").value_or(0));
    }
}

// ---- Pushing data

void AppCenterViewController::callJsGetAppList() {
    auto manager = accounts();
    const auto text = manager ? manager->appsJson() : std::nullopt;
    LogHelper::logWithLevel(1, kTag, "getAppList: " + text.value_or(std::string()));
    // No text, an empty text and a list with one empty object all count as nothing to show, so the
    // page is not called and keeps what it has.
    if (!text || text->empty() || *text == "[{}]")
        return;
    // The array holds the call's arguments. Its one argument is a string of JSON text, not the
    // list itself, so the page has to parse it.
    webview_->callWebScriptMethod("getAppList", nlohmann::json::array({withIdsAsText(*text)}));
}

void AppCenterViewController::callJsAppModify(const std::string& word, int64_t corpId,
                                              int64_t agentId) {
    auto manager = accounts();
    // The word is handed to the service, which builds the entry's text for that event. Adding,
    // deleting and modifying then share the one page function "appModify".
    const auto text = manager ? manager->appsJsonWithEvent(word, corpId, agentId) : std::nullopt;
    LogHelper::logWithLevel(1, kTag, "appModify: " + text.value_or(std::string()));
    if (!text || text->empty())
        return;
    webview_->callWebScriptMethod("appModify", nlohmann::json::array({withIdsAsText(*text)}));
}

void AppCenterViewController::callJsAppAddWithCorpId(int64_t corpId, int64_t agentId) {
    callJsAppModify("add", corpId, agentId);
}

void AppCenterViewController::callJsAppDeleteWithCorpId(int64_t corpId, int64_t agentId) {
    callJsAppModify("delete", corpId, agentId);
}

void AppCenterViewController::callJsAppUpdateWithCorpId(int64_t corpId, int64_t agentId) {
    callJsAppModify("modify", corpId, agentId);
}

void AppCenterViewController::callJsAppTipsCount(int32_t tipCount, int64_t corpId,
                                                 int64_t agentId) {
    auto manager = accounts();
    // Uses the overload that takes a tip count, so the page sees a new count as an ordinary
    // "modify" of the app.
    const auto text =
        manager ? manager->appsJsonWithEvent(std::string("modify"), tipCount, corpId, agentId)
                : std::nullopt;
    LogHelper::logWithLevel(1, kTag, "appTipsCount: " + text.value_or(std::string()));
    if (!text || text->empty())
        return;
    webview_->callWebScriptMethod("appModify", nlohmann::json::array({withIdsAsText(*text)}));
}

void AppCenterViewController::onAppChanged(const AppChanged& change) {
    const std::string& type = change.type;
    const int64_t corpId = change.corpId;
    const int64_t agentId = change.agentId;
    // Maps each kind of change to one page call. A type not listed here does nothing.
    if (type == "allLoad") {
        callJsGetAppList();
    } else if (type == "delete") {
        // The entry is sent while the app is still cached, then the app is marked removed.
        callJsAppDeleteWithCorpId(corpId, agentId);
        if (auto manager = accounts())
            manager->deleteCachedApp(agentId, corpId);
    } else if (type == "add") {
        callJsAppAddWithCorpId(corpId, agentId);
    } else if (type == "modify" || type == "update") {
        // The core reports a changed app as "update": its entry goes to the page as "modify".
        callJsAppUpdateWithCorpId(corpId, agentId);
    } else if (type == "tip") {
        callJsAppTipsCount(static_cast<int32_t>(change.tipCount), corpId, agentId);
    } else if (type == "tiplist") {
        // Here the page receives the array itself, not JSON text as in the calls above. The ids
        // are converted directly because this list does not pass through withIdsAsText(). Anything
        // but a filled array is dropped.
        nlohmann::json list = JsonReader::read(change.tipList);
        idsAsText(list);
        if (list.is_array() && !list.empty())
            webview_->callWebScriptMethod("appTips", nlohmann::json::array({list}));
    }
}

// ---- Opening an app

void AppCenterViewController::jscallOCAppClick(int32_t, int64_t corpId, int64_t agentId) {
    // A click runs in a fixed order: look up the address and the app, acknowledge unread tips,
    // record the statistic, open the link. The link does not wait for the acknowledgement's reply.
    auto manager = accounts();
    if (!manager)
        return;
    const std::string address = manager->appAddress(0, corpId, agentId);
    auto app = manager->cachedApp(agentId, corpId);
    if (app && app->tipCount() != 0) {
        // The later of the two times is sent, so the read position never falls behind one already
        // read: an update at 120 and a read at 100 give 120, while 90 and 100 give 100.
        auto ack = std::make_shared<const nlohmann::json>(nlohmann::json{
            {"appid", agentId},
            {"corpid", corpId},
            {"last_read", std::max(app->lastEventUpdate(), app->lastEventRead())}});
        std::weak_ptr<bool> alive = alive_;
        manager->sendAppReadAck(
            {ack}, [this, alive, app, corpId, agentId](bool, ErrorPtr error) {
                // The reply is carried on in the main thread, where the page may be called. The
                // life flag is tested there again, because the controller can be destroyed between
                // the reply and this step.
                ui::onMain(alive, [this, alive, app, corpId, agentId, error] {
                    auto living = alive.lock();
                    if (!living || !*living)
                        return;
                    if (!error) {
                        // The count is cleared only after a successful acknowledgement. On an
                        // error it stays, so the next click on the app sends the acknowledgement
                        // again.
                        app->setTipCount(0);
                        callJsAppTipsCount(0, corpId, agentId);
                    } else {
                        LogHelper::logWithLevel(2, kTag, "the read acknowledgement failed");
                    }
                    refreshRedPoint();
                });
            });
    }
    auto current = user();
    const bool authed = current && current->authed();
    // The app with kCountedAppUid is counted even for a user who is not authenticated. If there is
    // no user at all, the text carries "corpid=0".
    if (app && (authed || app->uid() == kCountedAppUid)) {
        statistic("appcenter", "corpid=" + std::to_string(current ? current->corp_id() : 0) +
                                   " sta_key=/企业平台/" + app->appName().value_or("") +
                                   "/应用/面板进入 network=0");
    }
    // An app without an address opens nothing, though its tips have been acknowledged and its
    // statistic sent by now.
    if (!address.empty())
        openLink(QString::fromStdString(address));
}

bool AppCenterViewController::openLink(const QString& link) {
    QString address = link.trimmed();
    if (address.isEmpty())
        return false;
    if (!address.contains(QStringLiteral("://"))) {
        const bool mailto = address.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive);
        if (!mailto)
            address = (ui::MiscHelper::isValidEmail(address) ? QStringLiteral("mailto:")
                                                               : QStringLiteral("http://")) +
                      address;
    }
    // The application's own links never reach the external browser. A link handler given at
    // construction goes before the navigator, and false means neither exists. True says only that
    // the link was handed over, not that something opened.
    if (address.startsWith(QStringLiteral("korva://"), Qt::CaseInsensitive)) {
        if (links_.openOwnLink)
            links_.openOwnLink(address.toStdString());
        else if (navigator_)
            navigator_->openOwnLink(address.toStdString());
        else
            return false;
        return true;
    }
    // Tested after the scheme has been added, since QUrl finds no host in a bare name. Without a
    // navigator the site is empty and no address counts as the operator's.
    if (isOperatorAddress(address, navigator_ ? navigator_->operatorWebSite() : QString())) {
        // The operator's pages get the session's cookies in our own store; the desktop's
        // browser opens them without (the site may ask to sign in).
        if (auto manager = accounts())
            manager->setOpenBrowserCookie(address.toStdString());
    }
    const bool opened = links_.openExternal ? links_.openExternal(address)
                                            : ui::MiscHelper::openLink(address);
    if (!opened)
        LogHelper::logWithLevel(0, kTag, "Failed to open link: " + linkForLog(address.toStdString()));
    return opened;
}

void installAppCenter(ChatWindowSlots& windowSlots) {
    // Only the dependencies are passed, so a pane made here has no link overrides and works with
    // the core's services and the navigator. Each call makes a new pane that belongs to the
    // caller.
    windowSlots.appCenter = [](const ChatSlotDeps& deps) -> std::unique_ptr<IAppCenterPane> {
        return std::make_unique<AppCenterViewController>(deps);
    };
}

}  // namespace quenda::app
