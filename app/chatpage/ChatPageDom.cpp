// The DOM writer of the chat page: the page's elements of the cached lines, their objects and
// the calls that put them on the page.

#include "app/chatpage/V2ChatMessageViewController.h"

#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <limits>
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

// The lines of a replacement sent to the page at a time: the first part, and each later one.
constexpr size_t kLinesFirstSent = 50;
constexpr size_t kLinesSentTogether = 200;

}  // namespace

// --- building the page ------------------------------------------------------------------------

void V2ChatMessageViewController::call(const std::string& script) {
    if (!script.empty())
        adapter_->queueJavascript(script);
}

std::unique_ptr<ui::PageElement> V2ChatMessageViewController::wrapMessageNodesForAppend(
    std::vector<std::unique_ptr<ui::PageElement>> nodes) {
    auto set = MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"msg-set", "msg-to-show"}, std::nullopt);
    set->setAttribute("style", "display:none");
    for (auto& node : nodes)
        set->appendChild(std::move(node));
    return set;
}

// The page's part of a replacement or prepend, done in the tree so that page and tree stay the
// same: the new set shows, the sets marked on their way out go.
void V2ChatMessageViewController::reveal(ui::PageElement& set) {
    set.removeAttribute("style");
    set.removeClass("msg-to-show");
}

void V2ChatMessageViewController::setMessagesByDOM(const std::vector<MessageUIObjPtr>& entries,
                                                   bool smoothSwitch) {
    if (QThread::currentThread() != thread()) {
        QPointer<V2ChatMessageViewController> weak(this);
        ui::onMain(weak, [weak, entries, smoothSwitch] { weak->setMessagesByDOM(entries, smoothSwitch); });
        return;
    }
    // The previous lines' objects and elements are freed once the page has its changes.
    const std::vector<IWebUIObjectPtr> previous = std::exchange(webUIObjCache_, {});
    std::vector<std::unique_ptr<ui::PageElement>> gone;
    ui::PageElement* list = listNode();
    if (list != nullptr) {
        for (const auto& child : list->children())
            WebScriptHelper::appendClass("msg-to-hide", child.get());
        // The lines go to the page in parts, oldest first, each hidden in a set of its own and
        // sent as soon as it is built: the page builds one part while the next is made here. The
        // first part is small, so that the page starts at once.
        std::vector<ui::PageElement*> added;
        size_t end = entries.size();
        while (end > 0) {
            const size_t want = added.empty() ? kLinesFirstSent : kLinesSentTogether;
            const size_t begin = end > want ? end - want : 0;
            const std::vector<MessageUIObjPtr> part(
                entries.begin() + static_cast<std::ptrdiff_t>(begin),
                entries.begin() + static_cast<std::ptrdiff_t>(end));
            end = begin;
            auto elements = generateDOMElements(part, false, false);
            if (elements.empty())
                continue;
            added.push_back(&list->appendChild(wrapMessageNodesForAppend(std::move(elements))));
            adapter_->flush();
        }
        std::vector<const ui::PageElement*> leaving;
        for (const auto& child : list->children()) {
            if (child->hasClass("msg-to-hide"))
                leaving.push_back(child.get());
        }
        for (const auto* child : leaving)
            gone.push_back(list->removeChild(child));
        for (ui::PageElement* set : added)
            reveal(*set);
    }
    call(PageScript::call("postSetMessages", {smoothSwitch}));
    adapter_->flush();
}

void V2ChatMessageViewController::prependMessagesByDOM(const std::vector<MessageUIObjPtr>& entries) {
    if (QThread::currentThread() != thread()) {
        QPointer<V2ChatMessageViewController> weak(this);
        ui::onMain(weak, [weak, entries] { weak->prependMessagesByDOM(entries); });
        return;
    }
    if (!entries.empty()) {
        // Where the page stands before the older lines go on top, for it to stay there.
        call(PageScript::call("recordLastLocation", {}));
        removeDuplicatedMessageObjsFromPage(entries);
        ui::PageElement* list = listNode();
        if (list != nullptr) {
            const size_t shownBefore = webUIObjCache_.size();
            auto elements = generateDOMElements(entries, false, true);
            if (!elements.empty()) {
                const ui::PageElement* first =
                    list->children().empty() ? nullptr : list->children().front().get();
                reveal(list->insertBefore(wrapMessageNodesForAppend(std::move(elements)), first));
            }
            // The lines that were shown have new lines above them now: a line that was the
            // first of its run on the page may be inside a run now (and the next one the first).
            relabelLinesBelow(webUIObjCache_.size() - shownBefore);
        }
    }
    call(PageScript::call("postPrependMessages", {}));
    adapter_->flush();
}

void V2ChatMessageViewController::addMessage(const ZuBMMessagePtr& message) {
    if (!message || !context_)
        return;
    const int64_t target = context_->target ? context_->target->uid() : context_->uid;
    if (uidOf(message->opposite()) != target)
        return;
    if (messageLoadingCount() > 0) {
        QUENDA_LOG(1, "Message is still loading, add message on next run.");
        QPointer<V2ChatMessageViewController> weak(this);
        QTimer::singleShot(1000, this, [weak, message] {
            ExecutionHelper::runGuarded([&] {
                if (weak)
                    weak->addMessage(message);
            });
        });
        return;
    }
    // The shown messages, newest first (one pass: inserting each at the front cost a long
    // chat's page a move of every earlier entry per message).
    std::vector<MessageUIObjPtr> shown;
    shown.reserve(webUIObjCache_.size());
    for (auto it = webUIObjCache_.rbegin(); it != webUIObjCache_.rend(); ++it) {
        if (auto bubble = std::dynamic_pointer_cast<ZuBMMessageBubbleMessageWebUIObject>(*it);
            bubble && bubble->message())
            shown.push_back(bubble->message());
    }
    bool merged = false;
    auto entry = buildMessageUIObjFromZuBMMessage(message, false, shown, &merged);
    if (!entry)
        return;
    liveSinceFirstPageAsked_.push_back(message);
    if (liveSinceFirstPageAsked_.size() > kShownLinesMost)
        liveSinceFirstPageAsked_.pop_front();
    const int64_t me = context_->services ? context_->services->currentUserId() : 0;
    const bool mine = uidOf(message->addresser()) == me;
    call(PageScript::call("preAppendMessage", {}));
    addMessageUIObj(entry, mine, merged);
}

void V2ChatMessageViewController::addMessageUIObj(const MessageUIObjPtr& entry, bool isMe,
                                                  bool hasMerged) {
    if (!entry)
        return;
    if (removeDuplicatedMessageObjFromPage(entry))
        QUENDA_LOG(0, "Removed duplicated message from page: %lld",
                   static_cast<long long>(entry->s_basemsgid()));
    if (ui::PageElement* list = listNode()) {
        auto elements = generateDOMElements({entry}, hasMerged, false);
        if (!elements.empty()) {
            auto set = MessageWebUIHelper::createDiv(
                std::nullopt, std::vector<std::string>{"msg-set"}, std::nullopt);
            for (auto& element : elements)
                set->appendChild(std::move(element));
            list->appendChild(std::move(set));
        }
    }
    if (webUIObjCache_.size() > kShownLinesMost)
        dropOldestLines();
    call(PageScript::call("postAppendMessage", {isMe ? 1 : 0}));
    adapter_->flush();
}

namespace {

// The earliest send time of the bubbles in the list; none when no bubble has one, or when a time
// does not compare (then nothing may be skipped on its account).
std::optional<Date> earliestSendTime(const std::vector<IWebUIObjectPtr>& list, bool* comparable) {
    std::optional<Date> earliest;
    *comparable = true;
    for (const auto& object : list) {
        const BubbleMessageWebUIObject* bubble = object ? object->bubble() : nullptr;
        if (bubble == nullptr || !bubble->sendTime())
            continue;
        const Date time = *bubble->sendTime();
        if (time.timeIntervalSince1970 != time.timeIntervalSince1970)
            *comparable = false;
        if (!earliest || time < *earliest)
            earliest = time;
    }
    return earliest;
}

}  // namespace

std::vector<std::unique_ptr<ui::PageElement>> V2ChatMessageViewController::generateDOMElements(
    const std::vector<MessageUIObjPtr>& entries, bool hasMerged, bool isBefore) {
    std::vector<std::unique_ptr<ui::PageElement>> elements;
    size_t inserted = 0;
    // Older entries go on top of the shown objects: a shown bubble sent after an entry can never
    // be the one its time is compared with, so when all of them were sent after it only the
    // entries already put on top are looked at.
    bool comparable = true;
    const std::optional<Date> shownEarliest =
        isBefore && !hasMerged ? earliestSendTime(webUIObjCache_, &comparable) : std::nullopt;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        ShownAbove shown;
        shown.active = isBefore && comparable;
        shown.topCount = inserted;
        shown.earliest = shownEarliest;
        auto object = createWebUIObject(*it, hasMerged, shown);
        if (!object)
            continue;
        object->setDelegate(objectHost());
        if (auto element = object->toDOMNode())
            elements.push_back(std::move(element));
        if (isBefore)
            webUIObjCache_.insert(webUIObjCache_.begin() + static_cast<std::ptrdiff_t>(inserted++),
                                  object);
        else
            webUIObjCache_.push_back(object);
    }
    return elements;
}

IWebUIObjectPtr V2ChatMessageViewController::createWebUIObject(const MessageUIObjPtr& entry,
                                                               bool hasMerged) {
    return createWebUIObject(entry, hasMerged, ShownAbove{});
}

IWebUIObjectPtr V2ChatMessageViewController::createWebUIObject(const MessageUIObjPtr& entry,
                                                               bool hasMerged,
                                                               const ShownAbove& shown) {
    if (!entry)
        return nullptr;
    IWebUIObjectPtr object;
    switch (entry->type()) {
    case MessageUIObj::Information:
        object = SysMessageWebUIObject::withInfo(entry);
        break;
    case MessageUIObj::CoreMessage:
        object = createWebUIObjectForZuBMMessage(entry);
        break;
    case MessageUIObj::FileToUpload:
        object = FileRequestBubbleMessageWebUIObject::make(entry, context_);
        break;
    default:
        break;
    }
    auto bubble = std::dynamic_pointer_cast<BubbleMessageWebUIObject>(object);
    if (hasMerged || !bubble || !bubble->sendTime())
        return object;
    const Date time = *bubble->sendTime();
    // The shown objects below the entries put on top are passed over when every one of them
    // was sent after it (none of them can be the one it is compared with).
    size_t searchEnd = webUIObjCache_.size();
    if (shown.active && (!shown.earliest || time < *shown.earliest))
        searchEnd = std::min(shown.topCount, searchEnd);
    if (!showsTimeLabel(*bubble, searchEnd))
        bubble->setSendTime(std::nullopt);
    return object;
}

bool V2ChatMessageViewController::showsTimeLabel(const BubbleMessageWebUIObject& line,
                                                 size_t searchEnd) const {
    const std::optional<Date>& time = line.lineTime();
    if (!time)
        return false;
    // Walking the page's objects from `searchEnd` towards the top: the first other bubble that
    // shows its label and was sent no later than the line.
    for (size_t i = std::min(searchEnd, webUIObjCache_.size()); i-- > 0;) {
        const BubbleMessageWebUIObject* earlier =
            webUIObjCache_[i] ? webUIObjCache_[i]->bubble() : nullptr;
        if (!earlier || earlier == &line || !earlier->sendTime() || *earlier->sendTime() > *time)
            continue;
        const auto seconds = static_cast<int64_t>(time->timeIntervalSince1970 -
                                                  earlier->sendTime()->timeIntervalSince1970);
        return seconds > 299;
    }
    return true;
}

void V2ChatMessageViewController::relabelLinesBelow(size_t first) {
    const size_t count = webUIObjCache_.size();
    if (first >= count)
        return;
    // The earliest time among the lines below each line: when every one of them was sent after
    // it, none can be the one it is compared with, and its walk starts at it (a long page is
    // not walked whole for each of its lines). A time that does not compare has every line
    // above it walk from the page's end.
    std::vector<double> earliestBelow(count - first);
    double earliest = std::numeric_limits<double>::infinity();
    for (size_t i = count; i-- > first;) {
        earliestBelow[i - first] = earliest;
        const BubbleMessageWebUIObject* line =
            webUIObjCache_[i] ? webUIObjCache_[i]->bubble() : nullptr;
        if (line && line->lineTime()) {
            const double sent = line->lineTime()->timeIntervalSince1970;
            earliest = sent == sent ? std::min(earliest, sent)
                                    : -std::numeric_limits<double>::infinity();
        }
    }
    for (size_t i = first; i < count; ++i) {
        auto* line = dynamic_cast<BubbleMessageWebUIObject*>(webUIObjCache_[i].get());
        if (!line || !line->lineTime())
            continue;
        const bool passBelow = earliestBelow[i - first] > line->lineTime()->timeIntervalSince1970;
        const bool shows = showsTimeLabel(*line, passBelow ? i : count);
        if (shows == line->sendTime().has_value())
            continue;
        line->setSendTime(shows ? line->lineTime() : std::nullopt);
        if (const auto id = line->objId())
            if (ui::PageElement* shown = adapter_->jQueryGetById(*id))
                line->relabel(*shown);
    }
}

IWebUIObjectPtr V2ChatMessageViewController::createWebUIObjectForZuBMMessage(
    const MessageUIObjPtr& entry) {
    if (!entry || !entry->message() || !context_)
        return nullptr;
    auto services = context_->services;
    ZuBMMessagePtr local =
        services ? services->changeSysMessageToLocal(entry->message()) : entry->message();
    if (!local)
        return nullptr;
    if (services && services->isSysMessage(local))
        return SysMessageWebUIObject::withMessage(entry);
    if (auto cloud = CloudFileManager::getCloudMessageContentFromMessage(entry->message())) {
        // A file still shown by its upload bubble is not drawn a second time.
        if (isShownAsUpload(entry->message(), cloud->fileID))
            return nullptr;
        return CloudMessageBubbleMessageWebUIObject::make(entry, context_);
    }
    if (ZuBMMessageContentNameCardMsgWebUIObject::getNameCardMsgContentFromMessage(local))
        return ZuBMMessageBubbleMessageWebUIObject::create<ZuBMMessageContentNameCardMsgWebUIObject>(
            entry, context_);
    return ZuBMMessageBubbleMessageWebUIObject::create<ContentListBubbleMessageWebUIObject>(
        entry, context_);
}

void V2ChatMessageViewController::removeDuplicatedMessageObjsFromPage(
    const std::vector<MessageUIObjPtr>& entries) {
    // One pass over the shown objects for all the entries: each entry takes out the first shown
    // object of its kind and base id still there, as one look-up per entry would.
    std::map<std::pair<int32_t, uint64_t>, size_t> wanted;
    for (const auto& entry : entries) {
        if (entry)
            ++wanted[{entry->type(), entry->s_basemsgid()}];
    }
    if (wanted.empty())
        return;
    std::vector<IWebUIObjectPtr> leaving;
    webUIObjCache_.erase(
        std::remove_if(webUIObjCache_.begin(), webUIObjCache_.end(),
                       [&](const IWebUIObjectPtr& object) {
                           const auto* carrier = dynamic_cast<const IHaveMessageObj*>(object.get());
                           if (carrier == nullptr || !carrier->message())
                               return false;
                           auto it = wanted.find(
                               {carrier->message()->type(), carrier->message()->s_basemsgid()});
                           if (it == wanted.end() || it->second == 0)
                               return false;
                           --it->second;
                           leaving.push_back(object);
                           return true;
                       }),
        webUIObjCache_.end());
    // The objects leave with their elements, so that the page's events reach those built in
    // their places.
    for (const auto& object : leaving) {
        if (adapter_->removeDOMNode(*object)) {
            const auto* carrier = dynamic_cast<const IHaveMessageObj*>(object.get());
            QUENDA_LOG(0, "Removed duplicated message from page: %lld",
                       static_cast<long long>(carrier->message()->s_basemsgid()));
        }
    }
}

bool V2ChatMessageViewController::removeDuplicatedMessageObjFromPage(const MessageUIObjPtr& entry) {
    if (!entry)
        return false;
    for (auto it = webUIObjCache_.begin(); it != webUIObjCache_.end(); ++it) {
        auto carrier = std::dynamic_pointer_cast<IHaveMessageObj>(*it);
        if (!carrier || !carrier->message())
            continue;
        if (carrier->message()->type() == entry->type() &&
            carrier->message()->s_basemsgid() == entry->s_basemsgid()) {
            IWebUIObjectPtr object = *it;
            // The object leaves with its element, so that the page's events reach the one
            // built in its place.
            webUIObjCache_.erase(it);
            return adapter_->removeDOMNode(*object);
        }
    }
    return false;
}

std::shared_ptr<IWebUIObject> V2ChatMessageViewController::getWebUIObjectById(
    const std::string& objId) {
    if (objId.empty())
        return nullptr;
    // The shown object found for the id last time, while it is still shown and still carries
    // the id: a transfer asks for its bubble many times a second, and a search asks every shown
    // object (and each of its parts) for its id.
    if (auto found = foundById_.find(objId); found != foundById_.end()) {
        auto object = found->second.lock();
        if (object && object->objId() == objId &&
            std::find(webUIObjCache_.begin(), webUIObjCache_.end(), object) != webUIObjCache_.end())
            return object;
        foundById_.erase(found);
    }
    auto object = getWebUIObjectById(objId, webUIObjCache_);
    if (object && std::find(webUIObjCache_.begin(), webUIObjCache_.end(), object) != webUIObjCache_.end()) {
        if (foundById_.size() >= kFoundByIdLimit)
            foundById_.clear();
        foundById_[objId] = object;
    }
    return object;
}

IWebUIObjectPtr V2ChatMessageViewController::getWebUIObjectById(
    const std::string& objId, const std::vector<IWebUIObjectPtr>& list) {
    if (objId.empty())
        return nullptr;
    for (const auto& object : list) {
        if (!object)
            continue;
        if (object->objId() == objId)
            return object;
        if (const auto* container = dynamic_cast<const IWebUIObjectContainer*>(object.get())) {
            if (auto found = getWebUIObjectById(objId, container->childObjects()))
                return found;
        }
    }
    return nullptr;
}

bool V2ChatMessageViewController::updateDOMNode(const IWebUIObjectPtr& object) {
    if (!object)
        return false;
    const std::string id = object->objId().value_or(std::string());
    return adapter_->replaceDOMNode(*object, PageSelector::byIdOutside(id, "msg-to-hide"));
}

}  // namespace quenda::app
