/*
 * Shows stored chat messages in two places, a pane beside a chat and a window of its own, each a
 * web page driven by page events. An event enters through a block made by routingBlock and goes to
 * the shared handlers of MessageJsController or, in the window, to the search over all chats. That
 * search asks the cloud first; a first page reaching further back than the cloud covers then goes
 * on to the local store, whose reports meet in one Stage under a mutex. Its answers reach the page
 * through ui::onMain. Callback blocks are installed before a page is loaded.
 */
#include "app/chatpage/HistoryWindows.h"

#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/chatpage/PageJson.h"
#include "app/chatpage/PageMenus.h"
#include "app/pagekit/WebViewEx.h"
#include "app/services/HistoryService.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

using json = nlohmann::json;

// The local stage hands its progress figures to the page at most once a frame, all that were
// reached meanwhile in one call: a call per figure woke the GUI thread, the engine and the page
// a hundred times in a search and took their time from the store's search on a busy machine.
constexpr std::chrono::milliseconds kHistoryProgressFrame{16};

int32_t intOf(const json& value) {
    if (value.is_number_integer())
        return static_cast<int32_t>(value.get<int64_t>());
    if (value.is_number_float())
        return static_cast<int32_t>(value.get<double>());
    if (auto id = MessageJsController::idFromPage(value))
        return static_cast<int32_t>(*id);
    return 0;
}

// The routing block of a history page: the controller held weakly, a failing handler logged.
template <class Route>
WebViewEx::JsCallbackBlock routingBlock(QPointer<MessageJsController> controller, Route route) {
    // The block outlives no controller: it keeps a QPointer and does nothing once the controller
    // is gone. It returns no value in any case, since the handlers answer by calling a function of
    // the page. A std::exception ends here in the log, so one malformed event does not unwind into
    // the web view.
    return [controller, route](const std::string& event, const json& data,
                               const json& callback) -> std::optional<json> {
        if (!controller)
            return std::nullopt;
        try {
            route(controller.data(), event, data, callback);
        } catch (const std::exception& e) {
            QUENDA_LOG(3, "BlockOperationException in %s: %s", event.c_str(), e.what());
        }
        return std::nullopt;
    };
}

}  // namespace

// ---- The pane

V2ChatMessageMgrViewController::V2ChatMessageMgrViewController(
    HistoryProvider history, std::shared_ptr<INavigator> navigator, QWidget* parent)
    : MessageJsController(std::move(history)) {
    // The parent may own the web view, so it is kept in a QPointer. setView comes before
    // setupWebView, because the base class prepares the page's profile for stored pictures and
    // that has to be in place when the page loads.
    webView_ = new WebViewEx(parent);
    webView_->setObjectName(QStringLiteral("messageMgrPane"));
    setView(webView_);
    installHistoryPageMenu(*webView_, std::move(navigator));
    setupWebView();
}

V2ChatMessageMgrViewController::~V2ChatMessageMgrViewController() {
    // The parent widget may have deleted the view already; the QPointer is then null and the
    // delete does nothing. Otherwise the view goes together with its controller.
    delete webView_.data();
}

QWidget* V2ChatMessageMgrViewController::view() {
    return webView_;
}

void V2ChatMessageMgrViewController::setupWebView() {
    // A view keeps one block, so it is installed only when there is none, and before loadPage, so
    // that the page's first events already find their handler. The static_cast holds because the
    // block was made with this very object.
    if (!webView_->hasJsCallbackBlock()) {
        webView_->setJsCallbackBlock(routingBlock(
            QPointer<MessageJsController>(this),
            [](MessageJsController* c, const std::string& event, const json& data, const json& cb) {
                static_cast<V2ChatMessageMgrViewController*>(c)->onJsCall(event, data, cb);
            }));
    }
    ++pageLoads_;
    webView_->loadPage(QStringLiteral("sidebar.html"));
}

void V2ChatMessageMgrViewController::refrushLastPage() {
    ++pageLoads_;
    webView_->reload();
}

std::optional<json> V2ChatMessageMgrViewController::onJsCall(const std::string& event,
                                                             const json& data,
                                                             const json& callback) {
    // The result of the routing is dropped: an event with an unknown name is ignored without an
    // answer to the page.
    routeHistoryEvent(event, data, callback);
    return std::nullopt;
}

// ---- The window's content

MessageManagerViewController::MessageManagerViewController(HistoryProvider history,
                                                           WebViewEx* webView)
    : MessageJsController(std::move(history)), resourceHost_(std::make_shared<ResourceHost>()) {
    setView(webView);
}

MessageManagerViewController::~MessageManagerViewController() {
    resourceHost_->disposeResources();
}

void MessageManagerViewController::setJsCallback() {
    // Needs the view set by the constructor. Calling it again changes nothing, as an installed
    // block is kept. "searchGlobal" is taken out before the shared routing, which does not know
    // that event and would drop it.
    WebViewEx* web = webViewEx();
    if (web == nullptr || web->hasJsCallbackBlock())
        return;
    web->setJsCallbackBlock(routingBlock(
        QPointer<MessageJsController>(this),
        [](MessageJsController* c, const std::string& event, const json& data, const json& cb) {
            auto* self = static_cast<MessageManagerViewController*>(c);
            if (event == "searchGlobal")
                self->jscallStartSearch(data, cb);
            else
                self->routeHistoryEvent(event, data, cb);
        }));
}

void MessageManagerViewController::setSearch(const std::string& keyword,
                                             const std::shared_ptr<ZuBMBaseCharacter>& character) {
    // Without a character both numbers are 0, which is how the page is told that no chat is
    // chosen.
    const int64_t chatId = character ? character->uid() : 0;
    const int32_t chatType =
        character ? static_cast<int32_t>(ChatUIContext::getChatTypeByChatCharacterType(character->type()))
                  : 0;
    // The first call starts the real page and passes the search in its address. The keyword is
    // encoded because a text such as "a&b" would otherwise end its value at the ampersand and
    // start another parameter.
    if (!isHtmlLoaded_) {
        const QString query =
            QStringLiteral("keyword=") + ui::MiscHelper::queryStringEncode(QString::fromStdString(keyword)) +
            QStringLiteral("&chatId=") + QString::number(chatId) + QStringLiteral("&chatType=") +
            QString::number(chatType);
        if (WebViewEx* web = webViewEx())
            web->loadUrl(WebViewEx::pageUrl(QStringLiteral("zuMessageManager.html"), query).toString(),
                         QString());
        // The flag says that loading was started, not that it has finished. It also keeps the
        // listener below from being registered a second time, since this branch runs once per
        // controller.
        isHtmlLoaded_ = true;
        if (history()) {
            hubEvents_.on<SearchLimitChanged>(
                [this](const SearchLimitChanged&) { onSearchLimitChange(); });
        }
        return;
    }
    QPointer<MessageManagerViewController> self(this);
    const json init = {{"keyword", keyword}, {"chatId", chatId}, {"chatType", chatType}};
    // The two names are functions of the page, given as JSON strings because callGetMsgCallback
    // accepts nothing else as a callback. The context is handed over before the contact list, so
    // the page knows the chosen chat when the list arrives.
    ui::onMain(self, [self, init] {
        self->callGetMsgCallback(dump(init), json("setInitContext"));
        self->onJs_GetContactList(nullptr, json("getContactList"));
    });
}

void MessageManagerViewController::onSearchLimitChange() {
    // Acts as if the page had sent "getSearchDays" itself: the handler ignores the data, and the
    // answer goes to the page function of that name.
    onJs_GetSearchDays(json::object(), json("getSearchDays"));
}

void MessageManagerViewController::jscallStartSearch(const json& data, const json& callback) {
    const json wordValue = field(data, "word");
    // An absent or empty keyword, or one that is no text, ends the search here, and the page gets
    // no answer at all.
    const std::string word = wordValue.is_string() ? wordValue.get<std::string>() : std::string();
    if (word.empty())
        return;
    auto h = history();
    const int32_t page = intOf(field(data, "page"));
    const int32_t pageSize = intOf(field(data, "pagesize"));
    const int32_t days = intOf(field(data, "days"));
    const json uuidValue = field(data, "uuid");
    const std::string uuid = uuidValue.is_string() ? uuidValue.get<std::string>() : std::string();
    QPointer<MessageManagerViewController> self(this);
    // The answer is written where it was made (for the local stage, the store's worker): the
    // GUI thread only hands the text to the page.
    auto answer = [self, callback](json value) {
        ui::onMain(self, [self, callback, text = dump(value)] {
            self->callGetMsgCallback(text, callback);
        });
    };
    auto progress = [self, uuid](int64_t value) {
        ui::onMain(self, [self, uuid, value] {
            self->callGetMsgCallback(dump(json{{"uuid", uuid}, {"progress", value}}),
                                     json("searchGlobalProgress"));
        });
    };
    // Without a signed-in service the page is answered with code 400 and nothing is searched. The
    // uuid is sent back in each answer, so the page can tell which request it belongs to.
    if (!h || !h->isLogin()) {
        answer({{"code", 400}, {"uuid", uuid}, {"word", word}});
        return;
    }
    // Without search permission the cloud counts as covering 0 days. With 7 days allowed, a first
    // page over 30 days goes on to the local stage, while one over 7 days, or page 2 of any
    // search, is answered by the cloud alone.
    const int32_t allowed = h->searchPermission() ? h->searchDays() : 0;
    const bool cloudOnly = page > 1 || days <= allowed;
    const auto window = localSearchWindow(h->serverTime(), days, allowed);
    // The completion holds the service weakly, so a search under way does not keep it alive. If it
    // is gone when the cloud answers, the cloud's part is still sent, without the local stage.
    std::weak_ptr<IHistoryService> weak = h;
    h->searchMessageFromCloud(
        word, "global", page, pageSize, "time",
        Completion<SearchAnswer>([self, weak, word, uuid, page, cloudOnly, window, answer, callback,
                                  progress](SearchAnswer result, ErrorPtr) {
            if (!result) {
                answer({{"code", 500}, {"uuid", uuid}, {"word", word}});
                return;
            }
            json cloud = *result;
            auto h = weak.lock();
            if (cloudOnly || !h) {
                // Only page 1 reports progress and carries a local list here. It gets 100 and an
                // empty list, so the page sees the search as complete even though no local stage
                // ran.
                if (page == 1) {
                    progress(100);
                    cloud["localMsgArray"] = json::array();
                }
                cloud["uuid"] = uuid;
                answer(std::move(cloud));
                return;
            }
            // The local stage: one report per chat; the counter, the last figure sent and the
            // items belong to this request alone.
            struct Stage {
                std::mutex mutex;
                int64_t counter = 0;
                // Starts at -1, a figure that is never reached, so that a first figure of 0 still
                // counts as new and is sent.
                int64_t sent = -1;
                json items = json::array();
                // Figures reached and not yet handed to the page; whether a hand-over is on
                // its way, and when the last one was made.
                std::vector<int64_t> figures;
                bool handing = false;
                std::chrono::steady_clock::time_point handed{};
            };
            auto stage = std::make_shared<Stage>();
            // GUI thread: the figures reached so far go to the page, in order, in one call.
            auto handFigures = [self, uuid, stage] {
                std::vector<int64_t> figures;
                {
                    // The figures are swapped out under the lock and sent after it is released, so
                    // reports on other threads do not wait for the page. Clearing "handing" in the
                    // same step lets the next figure order a new hand-over and none is left
                    // behind.
                    std::lock_guard lock(stage->mutex);
                    figures.swap(stage->figures);
                    stage->handing = false;
                    stage->handed = std::chrono::steady_clock::now();
                }
                WebViewEx* web = self ? self->webViewEx() : nullptr;
                // Empty when answerLast has already taken the figures that a timer was waiting
                // for; the late timer then has nothing to do.
                if (figures.empty() || web == nullptr)
                    return;
                json calls = json::array();
                for (const int64_t figure : figures)
                    calls.push_back(
                        json::array({dump(json{{"uuid", uuid}, {"progress", figure}})}));
                web->callWebScriptMethodEach("searchGlobalProgress", calls);
            };
            // Any thread, under the stage's lock: a figure for the page, handed over at once
            // unless a hand-over was made less than a frame ago.
            auto reach = [self, stage, handFigures](int64_t figure) {
                // The figure is stored before the check, so one that arrives while a hand-over is
                // on its way travels with it. Figures 12, 13 and 14 reached within one frame thus
                // cost one call with three argument lists.
                stage->figures.push_back(figure);
                if (stage->handing)
                    return;
                stage->handing = true;
                // Rounded up, so that a rest of 0.4 ms becomes a wait of 1 ms and not 0, which
                // would hand over before the frame has passed. With 5 ms gone since the last
                // hand-over the wait is 11 ms.
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                    stage->handed + kHistoryProgressFrame - std::chrono::steady_clock::now());
                ui::onMain(self, [self, handFigures, wait] {
                    if (wait.count() <= 0)
                        handFigures();
                    else
                        QTimer::singleShot(wait, self.data(), handFigures);
                });
            };
            // The answer follows the figures still waiting for their frame.
            auto answerLast = [self, callback, handFigures](json value) {
                // The text is made on the calling thread. Handing over the remaining figures in
                // the same GUI task as the answer keeps the page from getting a progress figure of
                // this search after its result.
                ui::onMain(self, [self, callback, handFigures, text = dump(value)] {
                    handFigures();
                    self->callGetMsgCallback(text, callback);
                });
            };
            // Sorted and written on the thread of the last report, not on the GUI thread.
            auto finish = [cloud, uuid, answerLast, stage] {
                std::vector<json> sorted;
                {
                    // Copied out under the lock, so that sorting and writing the text run without
                    // it.
                    std::lock_guard lock(stage->mutex);
                    sorted.assign(stage->items.begin(), stage->items.end());
                }
                // Ascending by the unsigned id, with a missing id counted as 0. Chats with equal
                // ids keep the order in which their reports arrived.
                std::stable_sort(sorted.begin(), sorted.end(), [](const json& a, const json& b) {
                    return a.value("latestSbaseMsgId", uint64_t(0)) <
                           b.value("latestSbaseMsgId", uint64_t(0));
                });
                json result = cloud;
                result["localMsgArray"] = json(std::move(sorted));
                result["uuid"] = uuid;
                answerLast(std::move(result));
            };
            h->searchAllChatsFromLocal(
                word, window.first, window.second,
                [finish, stage, reach](size_t chats) {
                    // No chat to search: the answer says so at once.
                    if (chats == 0) {
                        {
                            std::lock_guard lock(stage->mutex);
                            reach(100);
                        }
                        finish();
                    }
                },
                [weak, stage, reach, finish](const json& report) {
                    // Runs once per chat, possibly on a store thread. The item is built from local
                    // values before the lock is taken, so the lock is held just for the counter,
                    // the list and the figures.
                    const int64_t total = report.value("total", int64_t(0));
                    const int64_t chatId = report.value("chatId", int64_t(0));
                    const auto chatType = static_cast<ZUBMChatType>(report.value("chatType", 0));
                    const json data = field(report, "data");
                    int64_t counter = 0;
                    json item;
                    // A chat without hits, of another type or missing from the cache gives no
                    // item. Its report is still counted below, as the count could otherwise not
                    // reach the total and the search would stay unanswered.
                    if (auto h = weak.lock(); h && data.is_array() && !data.empty() &&
                                              (chatType == ZUBMChatType::Person ||
                                               chatType == ZUBMChatType::Group ||
                                               chatType == ZUBMChatType::Topic)) {
                        if (auto character = h->cachedCharacter(ChatKey(chatType, chatId))) {
                            std::string portrait;
                            if (chatType == ZUBMChatType::Topic)
                                portrait = topicPortrait(chatId);
                            else
                                portrait = character->getPortraitImagePath().value_or(
                                    chatType == ZUBMChatType::Person ? "default_user_avatar.png"
                                                                     : "");
                            // "chatKey" joins type and id with a bar: a type numbered 2 with id 42
                            // gives "2|42". "count" is the number of hits in this report.
                            item = {{"displayName", character->displayName().value_or("")},
                                    {"chatKey", std::to_string(static_cast<int32_t>(chatType)) +
                                                    "|" + std::to_string(chatId)},
                                    {"count", data.size()},
                                    {"chatId", chatId},
                                    {"chatType", static_cast<int32_t>(chatType)},
                                    {"seq", report.value("seq", int64_t(0))},
                                    {"portrait", portrait},
                                    {"latestSbaseMsgId", report.value("latestSbaseMsgId", uint64_t(0))}};
                        }
                    }
                    {
                        std::lock_guard lock(stage->mutex);
                        counter = ++stage->counter;
                        if (!item.is_null())
                            stage->items.push_back(std::move(item));
                        // A figure the page already shows is not sent again (with more chats
                        // than a hundred most reports repeat one); gathered under the lock, the
                        // figures reach the page in order.
                        const int64_t figure = total > 0 ? counter * 100 / total : -1;
                        // With 3 chats the figures are 33, 66 and 100. With 300 chats the first
                        // two reports both give 0, so the second is not sent, and the third gives
                        // 1. A total of 0 gives -1 and sends nothing.
                        if (figure >= 0 && figure != stage->sent) {
                            stage->sent = figure;
                            reach(figure);
                        }
                    }
                    // The counter was copied under the lock, so each report has its own value and
                    // just one of them can equal the total. Testing stage->counter here instead
                    // could let two threads finish the same search.
                    if (counter == total)
                        finish();
                });
        }));
}

// ---- The window

MessageManagerWindowController::MessageManagerWindowController(
    MessageJsController::HistoryProvider history, std::shared_ptr<INavigator> navigator)
    : window_(std::make_unique<QWidget>()) {
    window_->setObjectName(QStringLiteral("messageManagerWindow"));
    window_->setWindowTitle(ui::localized(QStringLiteral("messageManagerWindowController_Title")));
    window_->resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The web view belongs to the window as its child; the content controller gets a plain pointer
    // and does not delete it. The block is installed before the placeholder is loaded.
    auto* web = new WebViewEx(window_.get());
    installHistoryPageMenu(*web, std::move(navigator));
    layout->addWidget(web);
    viewController_ = std::make_unique<MessageManagerViewController>(std::move(history), web);
    viewController_->setJsCallback();
    setEmptyHtml();
}

MessageManagerWindowController::~MessageManagerWindowController() {
    // The controller works on a web view owned by the window, so it is destroyed first, while that
    // view still exists.
    viewController_.reset();
}

QWidget* MessageManagerWindowController::window() {
    return window_.get();
}

void MessageManagerWindowController::setEmptyHtml() {
    // Loading the placeholder leaves isHtmlLoaded_ false, so the first setSearch still loads the
    // real page.
    if (WebViewEx* web = viewController_->webViewEx())
        web->loadUrl(WebViewEx::pageUrl(QStringLiteral("zuMessageManagerPre.html")).toString(),
                     QString());
}

void MessageManagerWindowController::setSearch(const std::string& keyword,
                                               const std::shared_ptr<ZuBMBaseCharacter>& character) {
    viewController_->setSearch(keyword, character);
}

// ---- Installation

void installHistoryWindows(MessageJsController::HistoryProvider history,
                           std::shared_ptr<INavigator> navigator, ChatRightPanes& panes) {
    // The provider is copied into both factories and passed on uncalled, so a pane or window made
    // later asks for the history of whoever is signed in then.
    panes.messageMgr = [history](const ChatSlotDeps& deps) -> std::unique_ptr<IMessageMgrPane> {
        return std::make_unique<V2ChatMessageMgrViewController>(history, deps.navigator,
                                                                deps.parent);
    };
    WindowKind kind;
    kind.closesAtSignOut = true;
    kind.make = [history, navigator](const std::string&) -> std::unique_ptr<IWindowController> {
        return std::make_unique<MessageManagerWindowController>(history, navigator);
    };
    registerWindowKind(kMessageManagerWindowKind, std::move(kind));
}

MessageManagerWindowController* showMessageManagerWindow(
    WindowRegistry& windows, const std::string& keyword,
    const std::shared_ptr<ZuBMBaseCharacter>& character) {
    // show comes first because it makes the window when there is none, and find then looks it up.
    // A null from show means there is no window, and the keyword is not used.
    if (windows.show(kMessageManagerWindowKind) == nullptr)
        return nullptr;
    auto* controller = windows.find<MessageManagerWindowController>(kMessageManagerWindowKind);
    if (controller != nullptr)
        controller->setSearch(keyword, character);
    return controller;
}

}  // namespace quenda::app
