#include <nlohmann/json.hpp>

#include "app/notifybox/NotifyBoxContext.h"
#include "app/notifybox/ZuMessageHandler.h"
#include "app/services/NotifyBoxService.h"
#include "app/toolkit/CommonUtilManager.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"

namespace quenda::app {
namespace {

constexpr const char* kYou = "您";
constexpr const char* kListSeparator = "、";

std::string nameOf(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    auto name = character ? character->displayName() : std::nullopt;
    return name ? *name : std::string();
}

void writeSentence(ZuBMMessageContentSys& content, const std::string& sentence) {
    content.comment = sentence;
    content.text = sentence;
}

// ---- group tips

class GroupTip : public ZuMessageHandler {
  public:
    bool handleDictionaryMessage() override {
        if (!messageObj_)
            return false;
        service_ = currentNotifyBoxService();
        const auto& param = messageObj_->param();
        groupId_ = notifyParamId(param, "groupId");
        auto group = service_ ? service_->cachedGroup(GroupId(groupId_)) : nullptr;
        // An uncached group is named by the notice's name, else by its id.
        groupName_ = group ? nameOf(group) : notifyParamText(param, "groupName");
        if (groupName_.empty())
            groupName_ = std::to_string(groupId_);
        groupIdText_ = std::to_string(group ? group->uid() : groupId_);
        detail_ = compose(param);
        if (detail_.empty())
            return false;
        writeSentence(*messageObj_, detail_);
        return true;
    }

  protected:
    virtual std::string compose(const nlohmann::json& param) = 0;
    bool isMe(int64_t uid) const { return service_ && uid == service_->currentUserId(); }
    std::string personName(int64_t uid) const {
        auto person = service_ ? service_->personForDisplay(UserId(uid)) : nullptr;
        std::string name = nameOf(person);
        return name.empty() ? std::to_string(uid) : name;
    }
    // The first id of the list; 0 when the list is missing, nothing when it is empty (the tip
    // then keeps its text).
    static std::optional<int64_t> firstOf(const nlohmann::json& param, const char* key) {
        auto it = param.find(key);
        if (it == param.end() || !it->is_array())
            return 0;
        if (it->empty())
            return std::nullopt;
        nlohmann::json holder = {{"v", it->front()}};
        return notifyParamId(holder, "v");
    }
    static std::vector<int64_t> listOf(const nlohmann::json& param, const char* key) {
        std::vector<int64_t> ids;
        auto it = param.find(key);
        if (it == param.end() || !it->is_array())
            return ids;
        for (const auto& element : *it) {
            nlohmann::json holder = {{"v", element}};
            ids.push_back(notifyParamId(holder, "v"));
        }
        return ids;
    }
    // " A、B、C"; `youForMe` names the signed-in user "您".
    std::string memberList(const std::vector<int64_t>& ids, bool youForMe) const {
        std::string list = " ";
        for (size_t i = 0; i < ids.size(); ++i) {
            list += youForMe && isMe(ids[i]) ? std::string(kYou) : personName(ids[i]);
            if (i + 1 < ids.size())
                list += kListSeparator;
        }
        return list;
    }

    std::shared_ptr<INotifyBoxService> service_;
    int64_t groupId_ = 0;
    std::string groupName_;
    std::string groupIdText_;
};

class ZuMessageHandleGroupAddAck : public GroupTip {
    std::string compose(const nlohmann::json& p) override {
        const int64_t applicant = notifyParamId(p, "applicantId");
        const bool agreed = notifyParamFlag(p, "agreeValue");
        if (isMe(applicant))
            return agreed ? fillSentence("群%@(%lld)通过了您的身份验证，您已加入该群",
                                         {groupName_, groupIdText_})
                          : fillSentence("您被拒绝加入群%@(%lld)", {groupName_, groupIdText_});
        return fillSentence(agreed ? "%@已被添加进群%@(%lld)" : "%@已被拒绝加入群%@(%lld)",
                            {personName(applicant), groupName_, groupIdText_});
    }
};

// A tip about one person of the notice: its own sentence when that person is the signed-in
// user (where the tip has one), else the person's name with the group's.
struct PersonTipRow {
    const char* handler;
    const char* key;       // the person's id
    bool firstOfList;      // the key holds a list of which only the first id counts
    const char* mine;      // group name and id; null: the user is named like anyone else
    const char* other;     // person, group name and id
    bool personLast;       // `other` takes group name and id first, the person last
};

constexpr PersonTipRow kPersonTips[] = {
    {"ZuMessageHandleGroupQuit", "memberId", false, "您已退出群%@(%lld)", "%@已退出群%@(%lld)",
     false},
    {"ZuMessageHandleGroupManagerAdd", "managerIdList", true, "您已被设置为群%@(%lld)的管理员",
     "%@已被设置为群%@(%lld)的管理员", false},
    {"ZuMessageHandleGroupManagerRemove", "managerIdList", true,
     "您已被取消群%@(%lld)的管理员身份", "%@已被取消群%@(%lld)的管理员身份", false},
    {"ZuMessageHandleGroupTransferSuccess", "newOwnerId", false, "群%@(%lld)的群主已变更为您",
     "群%@(%lld)的群主已变更为%@", true},
};

class PersonTip : public GroupTip {
  public:
    explicit PersonTip(const PersonTipRow& row) : row_(row) {}

  private:
    std::string compose(const nlohmann::json& p) override {
        const auto id = row_.firstOfList ? firstOf(p, row_.key)
                                         : std::optional<int64_t>(notifyParamId(p, row_.key));
        if (!id)
            return {};
        if (row_.mine && isMe(*id))
            return fillSentence(row_.mine, {groupName_, groupIdText_});
        const std::string person = personName(*id);
        return row_.personLast ? fillSentence(row_.other, {groupName_, groupIdText_, person})
                               : fillSentence(row_.other, {person, groupName_, groupIdText_});
    }
    const PersonTipRow& row_;
};

// A tip naming the members of "memberIdList".
struct MemberListTipRow {
    const char* handler;
    bool youForMe;         // the signed-in user is "您" within the list
    const char* sentence;  // member list, group name and id
};

constexpr MemberListTipRow kMemberListTips[] = {
    {"ZUMessageHandleGroupMemberAdd", false, "%@已被添加进群%@(%lld)"},
    {"ZuMessageHandleGroupMemberRemove", true, "%@已被移出群%@(%lld)"},
};

class MemberListTip : public GroupTip {
  public:
    explicit MemberListTip(const MemberListTipRow& row) : row_(row) {}

  private:
    std::string compose(const nlohmann::json& p) override {
        return fillSentence(row_.sentence, {memberList(listOf(p, "memberIdList"), row_.youForMe),
                                            groupName_, groupIdText_});
    }
    const MemberListTipRow& row_;
};

class ZuMessageHandleGroupTransferAck : public GroupTip {
    std::string compose(const nlohmann::json& p) override {
        const int64_t acceptor = notifyParamId(p, "acceptorId");
        return fillSentence(notifyParamFlag(p, "agreeValue") ? "%@已同意成为群%@(%lld)的群主"
                                                             : "%@拒绝成为群%@(%lld)的群主",
                            {personName(acceptor), groupName_, groupIdText_});
    }
};

// ---- discussion-group tips

class TopicTip : public ZuMessageHandler {
  public:
    bool handleMessage() override {
        if (!messageObj_ || messageObj_->contentType() != ZuBMContentType::System)
            return false;
        service_ = currentNotifyBoxService();
        convert(*messageObj_);
        return true;
    }

  protected:
    virtual void convert(ZuBMMessageContentSys& content) = 0;

    bool isMe(int64_t uid) const { return service_ && uid != 0 && uid == service_->currentUserId(); }
    // "您" for the signed-in user; the cached name, else the notice's name, else the login id.
    std::string partyName(int64_t uid, const std::string& name, const std::string& lid) const {
        if (isMe(uid))
            return kYou;
        std::string candidate = name;
        if (auto person = service_ ? service_->cachedPerson(UserId(uid)) : nullptr)
            candidate = nameOf(person);
        return candidate.empty() ? lid : candidate;
    }
    struct Lists {
        std::string members;
        std::string oldClients;
        bool meAmong = false;
    };
    Lists memberLists(const nlohmann::json& param) const {
        Lists lists;
        std::vector<std::string> names;
        std::vector<std::string> old;
        auto it = param.find("members");
        if (it != param.end() && it->is_array()) {
            for (const auto& member : *it) {
                if (!member.is_object())
                    continue;
                const int64_t uid = notifyParamId(member, "uid");
                if (isMe(uid)) {
                    lists.meAmong = true;
                    continue;
                }
                const std::string name = partyName(uid, notifyParamText(member, "name"),
                                                   notifyParamText(member, "lid"));
                names.push_back(name);
                auto abi = member.find("abi");
                if (abi != member.end() && abi->is_number() && abi->get<double>() == 0)
                    old.push_back(name);
            }
        }
        if (lists.meAmong)
            names.insert(names.begin(), kYou);
        lists.members = join(names);
        lists.oldClients = join(old);
        return lists;
    }
    static std::string join(const std::vector<std::string>& names) {
        std::string out;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0)
                out += kListSeparator;
            out += names[i];
        }
        return out;
    }
    // The day word, the time and the sentence become the text and the comment; no sentence
    // copies the comment into the text.
    void finish(ZuBMMessageContentSys& content, const std::string& sentence) const {
        if (sentence.empty()) {
            content.text = content.comment;
            return;
        }
        const auto time = message_ ? message_->sendTime() : std::nullopt;
        const std::string day =
            CommonUtilManager::compareDate(time).value_or(QString()).toStdString();
        const std::string clock =
            time ? CommonUtilManager::getTime(*time).toStdString() : std::string();
        content.text = fillSentence("%@ %@ %@", {day, clock, sentence});
        content.comment = content.text;
    }

    std::shared_ptr<INotifyBoxService> service_;
};

class ZuMessageHandleTopicCreate : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override {
        const auto& p = c.param();
        const std::string creator = partyName(notifyParamId(p, "owner_uid"),
                                              notifyParamText(p, "owner_name"),
                                              notifyParamText(p, "owner_lid"));
        const Lists lists = memberLists(p);
        std::string sentence;
        if (!lists.members.empty())
            sentence = fillSentence("%@邀请了%@加入讨论组", {creator, lists.members});
        if (!sentence.empty() && !lists.oldClients.empty())
            sentence = fillSentence("%@\n%@ 当前使用KorvaZu旧版本，\n可能无法收到讨论组消息",
                                    {sentence, lists.oldClients});
        finish(c, sentence);
    }
};

class ZuMessageHandleTopicSetInfo : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override {
        const auto& p = c.param();
        const std::string who = partyName(notifyParamId(p, "uid"), notifyParamText(p, "set_name"),
                                          notifyParamText(p, "lid"));
        finish(c, fillSentence("%@修改了讨论组名为“%@”", {who, notifyParamText(p, "name")}));
    }
};

class ZuMessageHandleTopicAdd : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override { c.text = c.comment; }
};

class ZuMessageHandleTopicQuite : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override {
        const auto& p = c.param();
        const std::string who = partyName(notifyParamId(p, "uid"), notifyParamText(p, "nickname"),
                                          notifyParamText(p, "lid"));
        finish(c, fillSentence("%@退出讨论组", {who}));
    }
};

class ZuMessageHandleTopicAddMember : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override {
        const auto& p = c.param();
        const std::string inviter = partyName(notifyParamId(p, "manager"),
                                              notifyParamText(p, "manager_name"),
                                              notifyParamText(p, "manager_lid"));
        const Lists lists = memberLists(p);
        std::string sentence = fillSentence("%@邀请了%@加入讨论组", {inviter, lists.members});
        if (!lists.oldClients.empty())
            sentence = fillSentence("%@\n%@ 当前使用KorvaZu旧版本，可能无法收到讨论组消息",
                                    {sentence, lists.oldClients});
        finish(c, sentence);
    }
};

class ZuMessageHandleTopicDeleteMember : public TopicTip {
    void convert(ZuBMMessageContentSys&) override {
        if (!message_)
            return;
        for (const auto& content : message_->contents()) {
            auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content);
            if (!sys || sys->contentType() != ZuBMContentType::System)
                continue;
            if (sys->sysType != 305) {
                sys->text = sys->comment;
                continue;
            }
            const auto& p = sys->param();
            const std::string remover = partyName(notifyParamId(p, "manager"),
                                                  notifyParamText(p, "manager_name"),
                                                  notifyParamText(p, "manager_lid"));
            const Lists lists = memberLists(p);
            finish(*sys, lists.meAmong
                             ? fillSentence("%@被%@移出讨论组", {lists.members, remover})
                             : fillSentence("%@将%@移出讨论组", {remover, lists.members}));
        }
    }
};

class ZuMessageHandleTopicDisband : public TopicTip {
    void convert(ZuBMMessageContentSys&) override {
        if (!message_)
            return;
        for (const auto& content : message_->contents()) {
            auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content);
            if (sys && sys->contentType() == ZuBMContentType::System)
                sys->text = sys->comment;
        }
    }
};

template <class T>
void add(const char* name) {
    ChatSysMessageHandlers::shared().add(name, [] { return std::make_shared<T>(); });
}

}  // namespace

void registerChatTipHandlers() {
    add<ZuMessageHandleGroupAddAck>("ZuMessageHandleGroupAddAck");
    for (const PersonTipRow& row : kPersonTips)
        ChatSysMessageHandlers::shared().add(row.handler,
                                             [&row] { return std::make_shared<PersonTip>(row); });
    for (const MemberListTipRow& row : kMemberListTips)
        ChatSysMessageHandlers::shared().add(
            row.handler, [&row] { return std::make_shared<MemberListTip>(row); });
    add<ZuMessageHandleGroupTransferAck>("ZuMessageHandleGroupTransferAck");
    add<ZuMessageHandleTopicCreate>("ZuMessageHandleTopicCreate");
    add<ZuMessageHandleTopicSetInfo>("ZuMessageHandleTopicSetInfo");
    add<ZuMessageHandleTopicAdd>("ZuMessageHandleTopicAdd");
    add<ZuMessageHandleTopicQuite>("ZuMessageHandleTopicQuite");
    add<ZuMessageHandleTopicAddMember>("ZuMessageHandleTopicAddMember");
    add<ZuMessageHandleTopicDeleteMember>("ZuMessageHandleTopicDeleteMember");
    add<ZuMessageHandleTopicDisband>("ZuMessageHandleTopicDisband");
}

}  // namespace quenda::app
