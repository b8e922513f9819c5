/*
 * Runs one chat's page inside a web view: it loads the page, answers the calls the page makes and
 * pushes changes from the chat into it. The constructor sets up the view and the adapter,
 * registers the native methods and starts the load; when that ends well, an empty "list" element
 * is built for the messages, and history follows if it was asked for. Page changes go through the
 * adapter's element tree or script calls, and are followed by a flush. Message objects reach the
 * controller through Host, which holds it weakly, so a late call finds either a living controller
 * or nothing. Notices about recalls and portraits are passed on to the shown objects in
 * webUIObjCache_.
 */
#include "app/chatpage/V2ChatMessageViewController.h"

#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/chatpage/JavascriptNativeMethod.h"
#include "app/pagekit/PageScript.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/pagekit/WebScriptHelper.h"
#include "app/chatpage/ZuWebView.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/messageobjects/BubbleMessageWebUIObject.h"
#include "app/messageobjects/CloudMessageBubbleMessageWebUIObject.h"
#include "app/messageobjects/ContentListBubbleMessageWebUIObject.h"
#include "app/messageobjects/FileRequestBubbleMessageWebUIObject.h"
#include "app/messageobjects/MemberMenu.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "app/messageobjects/SysMessageWebUIObject.h"
#include "app/messageobjects/ZuBMMessageContentNameCardMsgWebUIObject.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

constexpr const char* kPage = "chat.html";

}  // namespace

// Gives 0 for a null character, so callers can pass on an id without checking first.
int64_t V2ChatMessageViewController::uidOf(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    return character ? character->uid() : 0;
}

// The host of the message objects: their calls from any thread reach the controller on the GUI
// thread while it lives.
class V2ChatMessageViewController::Host : public IWebUIObjectDelegate {
  public:
    explicit Host(V2ChatMessageViewController* controller) : controller_(controller) {}

    // Only a weak reference travels with the queued work: an object that has been freed by the
    // time the work runs is skipped and is not kept alive for a redraw nobody sees. The lambda
    // uses the controller unchecked and so relies on ui::onMain dropping the work once the
    // controller is gone.
    void onWebUIObjectNeedsUpdate(const std::shared_ptr<IWebUIObject>& object) override {
        std::weak_ptr<IWebUIObject> weak = object;
        QPointer<V2ChatMessageViewController> controller = controller_;
        ui::onMain(controller, [controller, weak] {
            if (auto object = weak.lock()) {
                controller->updateDOMNode(object);
                controller->adapter_->flush();
            }
        });
    }
    void displayContextMenu(const std::shared_ptr<MemberMenu>& menu,
                            const std::shared_ptr<IWebUIObject>&) override {
        if (menu && controller_)
            controller_->showMenu(menu);
    }
    void executeJavascript(const std::string& script) override {
        QPointer<V2ChatMessageViewController> controller = controller_;
        ui::onMain(controller, [controller, script] {
            controller->call(script);
            controller->adapter_->flush();
        });
    }
    void onMain(std::function<void()> work) override {
        ui::onMain(QPointer<V2ChatMessageViewController>(controller_), std::move(work));
    }
    // No flush here, unlike in the two calls above that change the page, because the controller's
    // updatePortrait flushes by itself.
    void updatePortrait(const std::string& objId, const std::string& source) override {
        QPointer<V2ChatMessageViewController> controller = controller_;
        ui::onMain(controller,
                   [controller, objId, source] { controller->updatePortrait(objId, source); });
    }
    void sendAgain(const std::shared_ptr<IWebUIObject>& object) override {
        std::weak_ptr<IWebUIObject> weak = object;
        QPointer<V2ChatMessageViewController> controller = controller_;
        ui::onMain(controller, [controller, weak] {
            if (auto object = weak.lock())
                controller->sendAgain(object);
        });
    }
    // Answers directly and is not queued, since the caller needs the value at once. The answer is
    // empty while there is no adapter, which is also the case during destruction once the adapter
    // has been reset.
    std::optional<std::string> storedPictureAddress(const std::string& path) override {
        if (!controller_ || !controller_->adapter_)
            return std::nullopt;
        return controller_->adapter_->pictures().address(path);
    }

  private:
    QPointer<V2ChatMessageViewController> controller_;
};

V2ChatMessageViewController::V2ChatMessageViewController(QObject* parent,
                                                         const QString& resourceFolder)
    : QObject(parent), host_(std::make_shared<Host>(this)) {
    setupWebView(resourceFolder);
    // The timer is single-shot: started once, it lets the bar moves of one interval gather and
    // then sends them together through flushProgress.
    progressBatch_ = new QTimer(this);
    progressBatch_->setSingleShot(true);
    progressBatch_->setInterval(kProgressBatchMs);
    connect(progressBatch_, &QTimer::timeout, this, &V2ChatMessageViewController::flushProgress);
}

std::weak_ptr<IWebUIObjectDelegate> V2ChatMessageViewController::objectHost() const {
    return host_;
}

// The order matters. The shown objects go first, then the adapter, which is bound to the view, and
// the view last. QPointers to this controller are still set while this body runs, so callbacks
// that fire here must check adapter_ as well. If the view was already deleted elsewhere, view_ is
// null and the delete does nothing.
V2ChatMessageViewController::~V2ChatMessageViewController() {
    webUIObjCache_.clear();
    adapter_.reset();
    delete view_.data();
}

// Creates the context and its list on first use, so callers never meet a null one. The reference
// belongs to the context now set: after setContext, fetch it again, or changes go to the former
// chat's list or to a freed one.
std::vector<MessageUIObjPtr>& V2ChatMessageViewController::cache() {
    if (!context_)
        context_ = std::make_shared<ChatPageContext>();
    if (!context_->cachedMessages)
        context_->cachedMessages = std::make_shared<std::vector<MessageUIObjPtr>>();
    return *context_->cachedMessages;
}

void V2ChatMessageViewController::setupWebView(const QString& resourceFolder) {
    view_ = new ZuWebView();
    QPointer<V2ChatMessageViewController> dropTarget(this);
    view_->setDragDropHandler([dropTarget](const std::vector<std::string>& paths, bool needPrompt) {
        if (dropTarget)
            dropTarget->filesDrop(paths, needPrompt);
    });
    adapter_ = std::make_unique<WebViewAdapter>();
    adapter_->setResourceFolder(resourceFolder);
    adapter_->bindWebView(view_);
    adapter_->setDelegate(this);
    // The view methods of the page, in the container object "native".
    const auto method = [this](nlohmann::json (V2ChatMessageViewController::*selector)(
                                   const nlohmann::json&),
                               const char* name, std::vector<std::string> params) {
        // Binds the member function to this controller under the given name; the strings in params
        // name the arguments the page passes.
        adapter_->registerNativeMethod(
            std::make_shared<SelectorJavascriptNativeMethod>(this, selector), "native", name,
            params);
    };
    method(&V2ChatMessageViewController::openUrl, "openUrl", {"url", "type"});
    method(&V2ChatMessageViewController::openBookmarkUrl, "openBookmarkUrl",
           {"url", "bookmark", "type"});
    method(&V2ChatMessageViewController::loadChatList, "loadChatList", {"baseMsgId"});
    method(&V2ChatMessageViewController::focusEditor, "focusEditor", {});
    method(&V2ChatMessageViewController::openEvent, "openEvent", {"eventKey"});
    method(&V2ChatMessageViewController::closeUnEmployeeHint, "closeUnEmployeeHint", {});
    QPointer<V2ChatMessageViewController> weak(this);
    // Events arriving through this block go to onExecuteNative. Once the controller is gone, the
    // event's own name is returned, the same answer an unknown event gets.
    adapter_->setJsCallBlock(
        [weak](const std::string& eventName,
               const nlohmann::json& param) -> std::optional<nlohmann::json> {
            if (!weak)
                return nlohmann::json(eventName);
            return weak->onExecuteNative(eventName, param);
        });
    // Loading starts last, when the delegate and the native methods are in place for the page's
    // scripts to call. No history is requested, as no context has been set during construction.
    loadPage(false);
}

std::optional<nlohmann::json> V2ChatMessageViewController::onExecuteNative(
    const std::string& eventName, const nlohmann::json& param) {
    if (eventName == "onPopMenuClick") {
        // The uid may arrive as text or as a number. A string is taken as it is, because dump()
        // would put quotes around it; the number 12345 becomes "12345" through dump().
        onPopMenuClick(param.is_string() ? param.get<std::string>() : param.dump());
        return nlohmann::json(eventName);
    }
    if (eventName == "fileExist") {
        // A parameter that is not a string counts as a missing file and gives "0"; the type is
        // checked first because get<std::string>() throws on other types. The page receives the
        // text "1" or "0", not a boolean.
        const bool exists =
            param.is_string() && QFileInfo::exists(QString::fromStdString(param.get<std::string>()));
        return nlohmann::json(exists ? "1" : "0");
    }
    return nlohmann::json(eventName);
}

nlohmann::json V2ChatMessageViewController::focusEditor(const nlohmann::json& param) {
    if (focusEditor_)
        focusEditor_();
    return param;
}

nlohmann::json V2ChatMessageViewController::closeUnEmployeeHint(const nlohmann::json& param) {
    return param;
}

void V2ChatMessageViewController::loadPage(bool loadHistory) {
    QPointer<V2ChatMessageViewController> weak(this);
    adapter_->loadLocalHtmlFile(QString::fromLatin1(kPage), [weak, loadHistory](ErrorPtr error) {
        // A load still waiting when the adapter goes (with the controller) tells nobody.
        if (!weak || !weak->adapter_)
            return;
        // A replaced load must stay silent: reporting it as pageLoaded(false) would announce a
        // failure while the newer load is still running.
        if (error && error->code == WebViewAdapter::kLoadReplacedCode)
            return;  // the newer load tells
        if (error) {
            QUENDA_LOG(3, "chat.html load failed: %s", error->description.c_str());
            emit weak->pageLoaded(false);
            return;
        }
        QUENDA_LOG(1, "chat.html load finished.");
        weak->htmlLoaded_ = true;
        // Objects drawn into the previous document have no elements in the new one, so they are
        // dropped before the empty list is built.
        weak->webUIObjCache_.clear();
        weak->buildList();
        // Listeners hear of the loaded page before its first history request goes out, with the
        // list element already in place.
        emit weak->pageLoaded(true);
        if (loadHistory)
            weak->loadMessagesFromServer(kLoadWayFirst);
    });
}

// Adds the empty element with the id "list" to the body. listNode looks it up by that id, so the
// two must agree.
void V2ChatMessageViewController::buildList() {
    auto list = MessageWebUIHelper::createDiv(std::string("list"), std::nullopt, std::nullopt);
    adapter_->document().body().appendChild(std::move(list));
    adapter_->flush();
}

ui::PageElement* V2ChatMessageViewController::listNode() {
    return adapter_->jQueryGetById("list");
}

void V2ChatMessageViewController::initChat() {
    if (context_) {
        QUENDA_LOG(1,
                   "Init chat in chat message view controller. uid=%lld, chatType=%d",
                   static_cast<long long>(context_->uid), static_cast<int>(context_->chatType));
    }
    if (htmlLoaded_) {
        // A page that is already loaded is kept: its own initChat function is called and flushed
        // out before the first history page is requested.
        call(PageScript::call("initChat", {}));
        adapter_->flush();
        loadMessagesFromServer(kLoadWayFirst);
        return;
    }
    // This can overtake the load begun by the constructor. That one then ends with
    // kLoadReplacedCode and says nothing, while this one reports the result and fetches the
    // history.
    loadPage(true);
}

// --- what the chat tells the page -----------------------------------------------------------

void V2ChatMessageViewController::onRecallReceived(int32_t chatType, int64_t chatId,
                                                   uint64_t sBasemsgid, uint64_t sMsgid2) {
    // Works on a copy because a bubble's handler may change webUIObjCache_, which would invalidate
    // the loop's iterators. The copy also keeps each object alive until the loop ends.
    const std::vector<IWebUIObjectPtr> shown = webUIObjCache_;
    for (const auto& object : shown) {
        // Message bubbles receive both message ids, upload bubbles only the base id; objects of
        // other kinds are passed over.
        if (auto bubble = std::dynamic_pointer_cast<ZuBMMessageBubbleMessageWebUIObject>(object))
            bubble->onRecallReceived(chatType, chatId, sBasemsgid, sMsgid2);
        else if (auto upload = std::dynamic_pointer_cast<FileRequestBubbleMessageWebUIObject>(object))
            upload->onRecallReceived(chatType, chatId, sBasemsgid);
    }
}

// The chat type comes from the context, so nothing can be passed on without one. A message with no
// opposite is reported with chat id 0.
void V2ChatMessageViewController::onMessageRecalled(const ZuBMMessagePtr& message) {
    if (!message || !context_)
        return;
    onRecallReceived(static_cast<int32_t>(context_->chatType), uidOf(message->opposite()),
                     message->s_basemsgid(), message->s_msgid2());
}

void V2ChatMessageViewController::onPersonPortraitChanged(int64_t personId) {
    const std::vector<IWebUIObjectPtr> shown = webUIObjCache_;
    for (const auto& object : shown) {
        if (auto bubble = std::dynamic_pointer_cast<ZuBMMessageBubbleMessageWebUIObject>(object))
            bubble->onPersonChanged(personId);
    }
}

// A page function that the script event is to call must be listed here, or
// onJavascriptExecutionEventHandler drops the call with only a log line. The set is built once, at
// first use.
const std::set<std::string, std::less<>>& V2ChatMessageViewController::pageFunctions() {
    static const std::set<std::string, std::less<>> names = {
        "copyMarkup",          "copyShareIds",        "getSelectedText",  "hdaudioPlayer",
        "initChat",            "onClick",             "onDbClick",        "onleftmousedown",
        "openUrl",             "playAudio",           "postAppendMessage", "postPrependMessages",
        "postSetMessages",     "preAppendMessage",    "recordLastLocation", "refreshGif",
        "setAudioText",        "setAudioTextLoading", "setAudioTextRetry", "setCloudFileProcess",
        "setVideoProcess",     "stopAudio",           "updateScrollbar"};
    return names;
}

void V2ChatMessageViewController::onJavascriptExecutionEventHandler(const std::string& script) {
    // Whoever hands a text over here, it never runs as script of its own: only a call of one
    // of the page's functions, written anew with its arguments encoded as JSON.
    std::string function;
    // rewriteCall returns the rebuilt call and puts the function's name into its second argument;
    // an empty result means the text is no call. Something like alert(1) is not run either way:
    // even if it parses as a call, its name is not in the set.
    const std::string call = PageScript::rewriteCall(script, function);
    if (call.empty() || !pageFunctions().contains(function)) {
        // Only the length is logged, so message text carried in the script stays out of the log.
        QUENDA_LOG(1, "a script that is no call of a page function is not run (%zu bytes)",
                   script.size());
        return;
    }
    adapter_->executeJavascript(call);
}

void V2ChatMessageViewController::updatePortrait(const std::string& objId,
                                                 const std::string& source) {
    // Several elements can match the id, so each one is handled; those inside "msg-to-hide" sets,
    // which are on their way out, are left alone.
    for (ui::PageElement* element :
         adapter_->jQueryGetList(PageSelector::byIdOutside(objId, "msg-to-hide"))) {
        // Walks the whole subtree, the element itself included, with an explicit stack instead of
        // recursion. The raw pointers stay valid because only attributes change during the walk,
        // never the tree.
        std::vector<ui::PageElement*> stack{element};
        while (!stack.empty()) {
            ui::PageElement* node = stack.back();
            stack.pop_back();
            if (node->tag() == "img" && node->hasClass("portraitImage"))
                node->setAttribute("src", source);
            for (const auto& child : node->children())
                stack.push_back(child.get());
        }
    }
    adapter_->flush();
}

void V2ChatMessageViewController::showMenu(const std::shared_ptr<MemberMenu>& menu) {
    menu->open();
    // The items are read after open(). If there are none, the method ends here and the previous
    // native menu stays as it was.
    const auto shown = menu->shownItems();
    if (shown.empty())
        return;
    // lastMenu_ is null if Qt has already deleted the old menu on closing. Otherwise deleteLater
    // puts the deletion off until control returns to the event loop, in case that menu is still
    // handling an event.
    if (lastMenu_)
        lastMenu_->deleteLater();
    auto* native = new QMenu(view_);
    native->setAttribute(Qt::WA_DeleteOnClose);
    lastMenu_ = native;
    // The native menu does not keep the MemberMenu alive: whoever made it must hold it while the
    // menu is open, or a click does nothing.
    std::weak_ptr<MemberMenu> weakMenu = menu;
    for (const auto& item : shown) {
        // "@TA" is shown literally; other titles are looked up in the string table.
        const QString title = item.title == "@TA" ? QStringLiteral("@TA")
                                                   : ui::localized(QString::fromStdString(item.title));
        if (item.separatorBefore)
            native->addSeparator();
        QAction* action = native->addAction(title);
        action->setEnabled(item.enabled);
        // The tag is copied out because item refers into the local list, which is gone by the time
        // an action is triggered.
        const int tag = item.tag;
        connect(action, &QAction::triggered, this, [weakMenu, tag] {
            if (auto menu = weakMenu.lock())
                menu->click(tag);
        });
    }
    // popup() returns at once, unlike exec(), so clicks arrive after this method has ended. That
    // is why the menu lives on the heap and the handlers capture their data by value.
    native->popup(QCursor::pos());
}

}  // namespace quenda::app
