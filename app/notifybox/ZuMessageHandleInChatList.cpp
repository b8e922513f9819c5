#include "app/notifybox/ZuMessageHandleInChatList.h"

#include <mutex>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessageContent.h"

namespace quenda::app {
namespace {

std::mutex sourcesMutex;
ZuMessageHandleInChatList::Sources& shared() {
    static ZuMessageHandleInChatList::Sources sources;
    return sources;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

template <class T>
const T* as(const ZuBMMessageContentPtr& content) {
    return dynamic_cast<const T*>(content.get());
}

}  // namespace

void ZuMessageHandleInChatList::setSharedSources(Sources sources) {
    std::lock_guard lock(sourcesMutex);
    shared() = std::move(sources);
}

ZuMessageHandleInChatList::Sources ZuMessageHandleInChatList::sharedSources() {
    std::lock_guard lock(sourcesMutex);
    return shared();
}

std::optional<std::string> ZuMessageHandleInChatList::messageStringFromMessageContents(
    const ZuBMMessagePtr& message) const {
    if (!message)
        return std::nullopt;
    const auto& s = sources_;
    auto personName = [&](int64_t uid) -> std::optional<std::string> {
        return s.cachedPersonName ? s.cachedPersonName(uid) : std::nullopt;
    };
    const int64_t me = s.currentUserId ? s.currentUserId() : 0;
    std::string out;
    bool discarded = false;
    for (const auto& content : message->contents()) {
        if (!content)
            continue;
        const int32_t type = content->contentType();
        bool ends = false;
        switch (type) {
            case 0:
            case 8:
                discarded = true;
                break;
            case 1:
                if (auto* t = as<ZuBMMessageContentText>(content))
                    out += t->text;
                break;
            case 2:
                if (auto* f = as<ZuBMMessageContentFace>(content)) {
                    auto name = s.faceName ? s.faceName(f->nodeID) : std::nullopt;
                    if (name)
                        out += *name;
                    else if (!f->name.empty())
                        out += "[" + f->name + "]";
                }
                break;
            case 3:
                out += "[自定义表情] ";
                break;
            case 4:
                out += "[图片] ";
                break;
            case 5:
                if (auto* r = as<ZuBMMessageContentReply>(content)) {
                    if (r->type == 2)
                        out += "[引用] ";
                    else if (r->type == 1)
                        out += "[回复] " + r->nodeID;
                    out += ":" + r->content;
                }
                break;
            case 6:
                if (auto* h = as<ZuBMMessageContentHref>(content))
                    out += h->text.empty() ? h->ref : h->text;
                break;
            case 10:
            case 12:
                out += "[语音]";
                break;
            case 11:
                if (auto* c = as<ZuBMMessageContentCloud>(content)) {
                    const std::string file = c->name + c->type;
                    out += s.cloudFileLine ? s.cloudFileLine(file, c->status) : file;
                }
                ends = true;
                break;
            case 13: {
                std::string text = "[图文消息]";
                if (auto* n = as<ZuBMMessageContentNewsMsg>(content)) {
                    if (!n->items.empty())
                        text = replaceAll(n->items.front().title, "&#10;", " ");
                } else if (auto* d = as<ZuBMMessageContentNewsMsgToDo>(content)) {
                    if (!d->items.empty()) {
                        const auto& item = d->items.front();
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
                        switch (item.type) {
                            case 1: text = creator + " 创建了待办：" + item.title; break;
                            case 2: text = editor + " 修改了待办：" + item.title; break;
                            case 4: text = editor + " 删除了待办：" + item.title; break;
                            case 5: text = "待办已归档：" + item.title; break;
                            case 6: text = "待办已到期：" + item.title; break;
                            case 7: text = "待办提醒：" + item.title; break;
                            case 8: text = editor + " 将你移出了待办：" + item.title; break;
                            case 9: text = "待办已完成：" + item.title; break;
                            default: text = "待办"; break;
                        }
                    }
                }
                out += text;
                break;
            }
            case 14:
                if (auto* sh = as<ZuBMMessageContentShareMsg>(content))
                    out += sh->title.empty() ? std::string("[消息]") : "[链接] " + sh->title;
                break;
            case 15:
                if (auto* t = as<ZuBMMessageContentToDo>(content))
                    out += personName(t->creatorUID).value_or(t->creatorName) + "创建了待办:" +
                           t->infoTitle;
                break;
            case 16:
                if (auto* at = as<ZuBMMessageContentGroupAt>(content)) {
                    const int64_t group = message->addressee() ? message->addressee()->uid() : 0;
                    auto cached = personName(at->imid);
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
                out += "[视频]";
                ends = true;
                break;
            case 19:
                if (auto* card = as<ZuBMMessageContentNameCardMsg>(content)) {
                    std::string title = card->title;
                    if (card->cardtype == 1) {
                        auto staff = s.staffName ? s.staffName(card->id) : std::nullopt;
                        if (staff && !staff->empty())
                            title = *staff;
                        if (title.empty())
                            title = card->digest;
                    }
                    out += title.empty() ? std::string("[名片]") : "[名片]" + title;
                }
                ends = true;
                break;
            default:
                out += "[消息]";
                break;
        }
        if (ends)
            break;
    }
    if (discarded)
        return std::nullopt;
    return out;
}

}  // namespace quenda::app
