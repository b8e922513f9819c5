/*
 * Turns a message's list of contents into one line of text. The contents are walked in order, and
 * each appends its piece to a single string according to its numeric type: raw text, a looked-up
 * name or a phrase from the string table. Some types end the walk, and two make the whole result
 * empty-handed whatever was collected. Names come from the lookup functions in Sources, each of
 * which may be unset, in which case the code falls back to what the message itself carries. One
 * shared Sources value is kept behind a mutex and handed out by copy.
 */
#include "app/notifybox/ZuMessageHandleInChatList.h"

#include <mutex>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

std::mutex sourcesMutex;
// Callers must hold sourcesMutex while they use the returned reference, as both static accessors
// do.
ZuMessageHandleInChatList::Sources& shared() {
    static ZuMessageHandleInChatList::Sources sources;
    return sources;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not expanded again. `from` must not be empty, because an empty string matches at every position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A text of the string table.
std::string mark(const char* key) {
    return ui::localized(QString::fromLatin1(key)).toStdString();
}

// A text of the string table with its %1 and %2 filled in one pass (a name holding "%2" stays).
std::string filled(const char* key, const std::string& a, const std::string& b = {}) {
    const QString text = ui::localized(QString::fromLatin1(key));
    // The one-argument form serves table texts with just %1. If the text has a %2, the
    // two-argument form is used even when b is empty, so no bare "%2" is left in the line.
    return (b.empty() && !text.contains(QLatin1String("%2"))
                ? text.arg(QString::fromStdString(a))
                : text.arg(QString::fromStdString(a), QString::fromStdString(b)))
        .toStdString();
}

template <class T>
const T* as(const ZuBMMessageContentPtr& content) {
    // Gives null when the content is of another class, so the cases below test the cast and do not
    // rely on the type number alone.
    return dynamic_cast<const T*>(content.get());
}

}  // namespace

void ZuMessageHandleInChatList::setSharedSources(Sources sources) {
    std::lock_guard lock(sourcesMutex);
    shared() = std::move(sources);
}

ZuMessageHandleInChatList::Sources ZuMessageHandleInChatList::sharedSources() {
    std::lock_guard lock(sourcesMutex);
    // The copy is made while the lock is held; the caller then uses its own Sources, unaffected by
    // a later setSharedSources.
    return shared();
}

std::optional<std::string> ZuMessageHandleInChatList::messageStringFromMessageContents(
    const ZuBMMessagePtr& message) const {
    if (!message)
        return std::nullopt;
    const auto& s = sources_;
    auto personName = [&](int64_t uid) -> std::optional<std::string> {
        // An unset lookup and an unknown person look the same to the cases below: no value.
        return s.cachedPersonName ? s.cachedPersonName(uid) : std::nullopt;
    };
    const int64_t me = s.currentUserId ? s.currentUserId() : 0;
    std::string out;
    bool discarded = false;
    for (const auto& content : message->contents()) {
        if (!content)
            continue;
        const int32_t type = content->contentType();
        // A break inside the switch leaves only the switch, so this flag carries the wish to stop
        // out to the loop.
        bool ends = false;
        switch (type) {
            case 0:
            case 8:
                // The walk goes on, but the text gathered is thrown away at the end. A content of
                // this kind placed after one that ends the walk is not reached.
                discarded = true;
                break;
            case 1:
                if (auto* t = as<ZuBMMessageContentText>(content))
                    out += t->text;
                break;
            case 2:
                if (auto* f = as<ZuBMMessageContentFace>(content)) {
                    // The looked-up name goes in as it is; the name carried by the message is put
                    // in brackets, so "smile" becomes "[smile]". With neither, nothing is added.
                    auto name = s.faceName ? s.faceName(f->nodeID) : std::nullopt;
                    if (name)
                        out += *name;
                    else if (!f->name.empty())
                        out += "[" + f->name + "]";
                }
                break;
            case 3:
                out += mark("zuMessageHandleInChatList_CustomEmotion") + " ";
                break;
            case 4:
                out += mark("chatListCellViewRefreshLogic_Picture") + " ";
                break;
            case 5:
                if (auto* r = as<ZuBMMessageContentReply>(content)) {
                    // With type 1, nodeID "Ann" and content "ok", the reply word is followed by "
                    // Ann:ok". Any type other than 1 or 2 adds just the colon and the content.
                    if (r->type == 2)
                        out += mark("zuMessageHandleInChatList_Quote") + " ";
                    else if (r->type == 1)
                        out += mark("zuMessageHandleInChatList_Reply") + " " + r->nodeID;
                    out += ":" + r->content;
                }
                break;
            case 6:
                if (auto* h = as<ZuBMMessageContentHref>(content))
                    out += h->text.empty() ? h->ref : h->text;
                break;
            case 10:
            case 12:
                out += mark("chatListCellViewRefreshLogic_Voice");
                break;
            case 11:
                if (auto* c = as<ZuBMMessageContentCloud>(content)) {
                    // Name and type are joined without a separator: "plan" and ".txt" give
                    // "plan.txt". Without the cloudFileLine lookup this bare name is shown and the
                    // status is left out.
                    const std::string file = c->name + c->type;
                    out += s.cloudFileLine ? s.cloudFileLine(file, c->status) : file;
                }
                ends = true;
                break;
            case 13: {
                // The general news word stands unless an item below replaces it, so an empty item
                // list still yields text.
                std::string text = mark("chatListCellViewRefreshLogic_News");
                if (auto* n = as<ZuBMMessageContentNewsMsg>(content)) {
                    // Only the first item is shown, with the line-break entity turned into a space
                    // to keep one line: "A&#10;B" becomes "A B".
                    if (!n->items.empty())
                        text = replaceAll(n->items.front().title, "&#10;", " ");
                } else if (auto* d = as<ZuBMMessageContentNewsMsgToDo>(content)) {
                    if (!d->items.empty()) {
                        const auto& item = d->items.front();
                        // A cached name wins over the one stored in the item, which serves as
                        // fallback for people the cache does not know.
                        auto named = [&](int64_t uid, const std::string& fallback) {
                            auto name = personName(uid);
                            return name ? *name : fallback;
                        };
                        const std::string myName = s.currentUserName ? s.currentUserName() : "";
                        const std::string creator = me == item.creator
                                                        ? myName
                                                        : named(item.creator, item.creatorName);
                        const std::string editor = me == item.creator && me == item.editor
                                                       ? myName
                                                       : named(item.editor, item.editorName);
                        // Creation names the creator, while change, deletion and removal name the
                        // editor; the other sentences take the title alone. A type without a case,
                        // such as 3, gets the plain to-do word.
                        switch (item.type) {
                            case 1: text = filled("zuMessageHandleInChatList_ToDoCreated", creator, item.title); break;
                            case 2: text = filled("zuMessageHandleInChatList_ToDoChanged", editor, item.title); break;
                            case 4: text = filled("zuMessageHandleInChatList_ToDoDeleted", editor, item.title); break;
                            case 5: text = filled("zuMessageHandleInChatList_ToDoArchived", item.title); break;
                            case 6: text = filled("zuMessageHandleInChatList_ToDoDue", item.title); break;
                            case 7: text = filled("zuMessageHandleInChatList_ToDoReminder", item.title); break;
                            case 8: text = filled("zuMessageHandleInChatList_ToDoRemovedYou", editor, item.title); break;
                            case 9: text = filled("zuMessageHandleInChatList_ToDoDone", item.title); break;
                            default: text = mark("zuBMMessageContent_ToDo"); break;
                        }
                    }
                }
                out += text;
                break;
            }
            case 14:
                if (auto* sh = as<ZuBMMessageContentShareMsg>(content))
                    out += sh->title.empty() ? mark("zuMessageHandleInChatList_Message")
                                            : mark("chatListCellViewRefreshLogic_Link") + " " + sh->title;
                break;
            case 15:
                if (auto* t = as<ZuBMMessageContentToDo>(content))
                    out += filled("zuMessageHandleInChatList_ToDoCreated",
                                  personName(t->creatorUID).value_or(t->creatorName), t->infoTitle);
                break;
            case 16:
                if (auto* at = as<ZuBMMessageContentGroupAt>(content)) {
                    // Group 0 stands in when the message has no addressee.
                    const int64_t group = message->addressee() ? message->addressee()->uid() : 0;
                    auto cached = personName(at->imid);
                    // The group name is asked for only when the person is cached. With "Ann"
                    // cached and "Annie" in the group the result is "@Annie"; without a group name
                    // it is "@Ann". An uncached person gets the message's username with no "@"
                    // added here.
                    if (cached) {
                        auto inGroup = s.groupPersonName ? s.groupPersonName(at->imid, group)
                                                         : std::nullopt;
                        out += "@" + inGroup.value_or(*cached);
                    } else {
                        out += at->username;
                    }
                }
                break;
            case 17:
                out += mark("chatListCellViewRefreshLogic_Video");
                ends = true;
                break;
            case 19:
                if (auto* card = as<ZuBMMessageContentNameCardMsg>(content)) {
                    std::string title = card->title;
                    // For card type 1 a non-empty staff name replaces the title, and the digest
                    // steps in if the title is still empty. Other card types show their title even
                    // when it is empty.
                    if (card->cardtype == 1) {
                        auto staff = s.staffName ? s.staffName(card->id) : std::nullopt;
                        if (staff && !staff->empty())
                            title = *staff;
                        if (title.empty())
                            title = card->digest;
                    }
                    out += mark("chatListCellViewRefreshLogic_NameCard") + title;
                }
                ends = true;
                break;
            default:
                // Each content of an unlisted type adds the general message word, so two of them
                // in one message add it twice.
                out += mark("zuMessageHandleInChatList_Message");
                break;
        }
        if (ends)
            break;
    }
    // Checked after the loop, so a discarding content also cancels text that was added before it.
    if (discarded)
        return std::nullopt;
    return out;
}

}  // namespace quenda::app
