/*
 * Composes the system tips that a chat shows for group and discussion-group events.
 * registerChatTipHandlers files a factory under each handler name, and the handler it makes reads
 * the notice's parameters and writes a sentence into the message content. Group tips share one
 * routine that resolves the group and asks compose for the sentence; an empty one leaves the
 * content untouched. Discussion-group tips share name and member-list helpers, and most of them
 * end in finish, which puts the day and time before the sentence. Handlers keep per-message state
 * in their fields, so the base routine must run before compose or convert.
 */
#include <nlohmann/json.hpp>

#include "app/notifybox/NotifyBoxContext.h"
#include "app/notifybox/ZuMessageHandler.h"
#include "app/services/NotifyBoxService.h"
#include "app/toolkit/CommonUtilManager.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The sentences come from the string table in the interface's language, with numbered marks
// ("%1", "%2", "%3") so that each language puts the names where it needs them; the marks are
// filled in one pass, so a name that holds a mark stays as typed. Nothing of this is stored:
// the chat manager composes a tip again whenever it shows or sums it up.
std::string tipText(const char* key) {
    return ui::localized(QString::fromUtf8(key)).toStdString();
}

// Values fill the marks by position, so their order is part of the contract with the string table.
// With no values, or more than three, the text comes back unfilled.
std::string sentence(const char* key, std::initializer_list<std::string> values) {
    QString text = ui::localized(QString::fromUtf8(key));
    std::vector<QString> args;
    for (const auto& value : values)
        args.push_back(QString::fromStdString(value));
    // One arg() call must take all the values. Filling "%1 left %2" with "50%2" and "G" gives
    // "50%2 left G"; chained calls would also replace the mark inside the name and give "50G left
    // G".
    switch (args.size()) {
        case 1: text = text.arg(args[0]); break;
        case 2: text = text.arg(args[0], args[1]); break;
        case 3: text = text.arg(args[0], args[1], args[2]); break;
        default: break;
    }
    std::string out = text.toStdString();
    // A sentence that opens with the word for the user ("you") starts with a capital.
    const std::string you = tipText("chatTip_You");
    // The character after the word must be a space or comma, so with "you" as the word "you left"
    // becomes "You left" while "youri left" stays. The size test keeps that index inside the text,
    // and only a to z are changed.
    if (!you.empty() && out.size() > you.size() && out.compare(0, you.size(), you) == 0 &&
        (out[you.size()] == ' ' || out[you.size()] == ',') && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

// Empty both for a null character and for one without a display name, so callers test one value to
// choose their fallback.
std::string nameOf(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    auto name = character ? character->displayName() : std::nullopt;
    return name ? *name : std::string();
}

void writeSentence(ZuBMMessageContentSys& content, const std::string& line) {
    content.comment = line;
    content.text = line;
}

// ---- group tips

class GroupTip : public ZuMessageHandler {
  public:
    // Returns false when there is no content or compose yields nothing, and in both cases nothing
    // has been written.
    bool handleDictionaryMessage() override {
        if (!messageObj_)
            return false;
        // May be null. Then nobody counts as the signed-in user, people are named by their ids and
        // the group is treated as uncached.
        service_ = currentNotifyBoxService();
        const auto& param = messageObj_->param();
        groupId_ = notifyParamId(param, "groupId");
        auto group = service_ ? service_->cachedGroup(GroupId(groupId_)) : nullptr;
        // An uncached group is named by the notice's name, else by its id.
        groupName_ = group ? nameOf(group) : notifyParamText(param, "groupName");
        // Also covers a cached group without a name, which goes straight to its id without trying
        // the notice's name. Group 42 with no name at all is shown as "42".
        if (groupName_.empty())
            groupName_ = std::to_string(groupId_);
        // The number shown comes from the cached group when there is one; the notice's id is used
        // otherwise.
        groupIdText_ = std::to_string(group ? group->uid() : groupId_);
        detail_ = compose(param);
        if (detail_.empty())
            return false;
        writeSentence(*messageObj_, detail_);
        return true;
    }

  protected:
    // Runs after the group's name and id text are set. An empty result means the tip keeps the
    // text it has.
    virtual std::string compose(const nlohmann::json& param) = 0;
    bool isMe(int64_t uid) const { return service_ && uid == service_->currentUserId(); }
    // Does not return an empty name: a person who cannot be named is shown by the id in digits.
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
        // notifyParamId reads a value by key, so the bare list element is wrapped in a small
        // object to be read like a single id. From [7, 8] this gives 7.
        nlohmann::json holder = {{"v", it->front()}};
        return notifyParamId(holder, "v");
    }
    // Keeps the list's order and duplicates. A missing key or a value that is not an array gives
    // an empty list.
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
    // " A、B、C" (the separator of the interface's language); `youForMe` names the signed-in
    // user by the word for "you".
    std::string memberList(const std::vector<int64_t>& ids, bool youForMe) const {
        const std::string separator = tipText("chatTip_ListSeparator");
        // The leading space is part of the result, so an empty list still gives one space.
        std::string list = " ";
        for (size_t i = 0; i < ids.size(); ++i) {
            list += youForMe && isMe(ids[i]) ? tipText("chatTip_You") : personName(ids[i]);
            if (i + 1 < ids.size())
                list += separator;
        }
        return list;
    }

    // Filled by handleDictionaryMessage before it calls compose; until then the helpers above find
    // no service and treat nobody as the signed-in user.
    std::shared_ptr<INotifyBoxService> service_;
    int64_t groupId_ = 0;
    std::string groupName_;
    std::string groupIdText_;
};

// The applicant's own tip takes two values, the group's name and id; everyone else's takes the
// person first, which moves the group to the second and third marks.
class ZuMessageHandleGroupAddAck : public GroupTip {
    std::string compose(const nlohmann::json& p) override {
        const int64_t applicant = notifyParamId(p, "applicantId");
        const bool agreed = notifyParamFlag(p, "agreeValue");
        if (isMe(applicant))
            return sentence(agreed ? "chatTip_GroupJoinAgreedMine" : "chatTip_GroupJoinRefusedMine",
                            {groupName_, groupIdText_});
        return sentence(agreed ? "chatTip_GroupJoinAgreed" : "chatTip_GroupJoinRefused",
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

// A tip of this shape needs only a new row. The rows must have static storage, because the
// handlers and their factories keep references to them. With "managerIdList" as [5, 9], a manager
// tip speaks of person 5 alone.
constexpr PersonTipRow kPersonTips[] = {
    {"ZuMessageHandleGroupQuit", "memberId", false, "chatTip_GroupQuitMine", "chatTip_GroupQuit",
     false},
    {"ZuMessageHandleGroupManagerAdd", "managerIdList", true, "chatTip_GroupManagerAddMine",
     "chatTip_GroupManagerAdd", false},
    {"ZuMessageHandleGroupManagerRemove", "managerIdList", true, "chatTip_GroupManagerRemoveMine",
     "chatTip_GroupManagerRemove", false},
    {"ZuMessageHandleGroupTransferSuccess", "newOwnerId", false, "chatTip_GroupOwnerChangedMine",
     "chatTip_GroupOwnerChanged", true},
};

class PersonTip : public GroupTip {
  public:
    explicit PersonTip(const PersonTipRow& row) : row_(row) {}

  private:
    std::string compose(const nlohmann::json& p) override {
        const auto id = row_.firstOfList ? firstOf(p, row_.key)
                                         : std::optional<int64_t>(notifyParamId(p, row_.key));
        // Happens only for an empty list. The empty sentence makes the base return false, so the
        // existing text stays.
        if (!id)
            return {};
        if (row_.mine && isMe(*id))
            return sentence(row_.mine, {groupName_, groupIdText_});
        const std::string person = personName(*id);
        // With personLast the group's name and id fill the first two marks and the person the
        // third; the string table's entry must be written for that order.
        return row_.personLast ? sentence(row_.other, {groupName_, groupIdText_, person})
                               : sentence(row_.other, {person, groupName_, groupIdText_});
    }
    const PersonTipRow& row_;
};

// A tip naming the members of "memberIdList".
struct MemberListTipRow {
    const char* handler;
    bool youForMe;         // the signed-in user is named by the word for "you" within the list
    const char* sentence;  // member list, group name and id
};

// The handler text is the registry key exactly as spelled, and the first one begins with "ZU"
// where the others have "Zu". For added members the signed-in user is listed by name; for removed
// ones, by the word for "you".
constexpr MemberListTipRow kMemberListTips[] = {
    {"ZUMessageHandleGroupMemberAdd", false, "chatTip_GroupMembersAdded"},
    {"ZuMessageHandleGroupMemberRemove", true, "chatTip_GroupMembersRemoved"},
};

class MemberListTip : public GroupTip {
  public:
    explicit MemberListTip(const MemberListTipRow& row) : row_(row) {}

  private:
    std::string compose(const nlohmann::json& p) override {
        return sentence(row_.sentence, {memberList(listOf(p, "memberIdList"), row_.youForMe),
                                        groupName_, groupIdText_});
    }
    const MemberListTipRow& row_;
};

// Has no separate wording for the signed-in user, who is named like anyone else when they are the
// one who answered.
class ZuMessageHandleGroupTransferAck : public GroupTip {
    std::string compose(const nlohmann::json& p) override {
        const int64_t acceptor = notifyParamId(p, "acceptorId");
        return sentence(notifyParamFlag(p, "agreeValue") ? "chatTip_GroupOwnerOfferAgreed"
                                                         : "chatTip_GroupOwnerOfferRefused",
                        {personName(acceptor), groupName_, groupIdText_});
    }
};

// ---- discussion-group tips

class TopicTip : public ZuMessageHandler {
  public:
    // Once the content is a system one this returns true, even if convert wrote nothing.
    bool handleMessage() override {
        if (!messageObj_ || messageObj_->contentType() != ZuBMContentType::System)
            return false;
        service_ = currentNotifyBoxService();
        convert(*messageObj_);
        return true;
    }

  protected:
    // Must write the content's fields itself, since no result is checked afterwards.
    virtual void convert(ZuBMMessageContentSys& content) = 0;

    // An id of 0 is never the signed-in user, even if the service reports 0 as the current id.
    bool isMe(int64_t uid) const { return service_ && uid != 0 && uid == service_->currentUserId(); }
    // The word for "you" for the signed-in user; the cached name, else the notice's name, else
    // the login id.
    std::string partyName(int64_t uid, const std::string& name, const std::string& lid) const {
        if (isMe(uid))
            return tipText("chatTip_You");
        std::string candidate = name;
        // A cached person replaces the notice's name even when that person has no display name;
        // the result is then the login id, not the notice's name.
        if (auto person = service_ ? service_->cachedPerson(UserId(uid)) : nullptr)
            candidate = nameOf(person);
        return candidate.empty() ? lid : candidate;
    }
    // `members` and `oldClients` are already joined for display. `meAmong` tells whether the
    // signed-in user was in the list, which the joined text alone does not show reliably.
    struct Lists {
        std::string members;
        std::string oldClients;
        bool meAmong = false;
    };
    // With Ann, the signed-in user and Bob in that order, and Bob's "abi" 0, `members` reads
    // "you", Ann, Bob and `oldClients` holds Bob alone.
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
                // The user is taken out here and put back once at the front, so a repeated entry
                // shows once and the user is never counted among the old clients.
                if (isMe(uid)) {
                    lists.meAmong = true;
                    continue;
                }
                const std::string name = partyName(uid, notifyParamText(member, "name"),
                                                   notifyParamText(member, "lid"));
                names.push_back(name);
                // Only a number equal to 0 counts. A missing "abi" or one sent as text leaves the
                // person out of this second list, though still in the first.
                auto abi = member.find("abi");
                if (abi != member.end() && abi->is_number() && abi->get<double>() == 0)
                    old.push_back(name);
            }
        }
        if (lists.meAmong)
            names.insert(names.begin(), tipText("chatTip_You"));
        lists.members = join(names);
        lists.oldClients = join(old);
        return lists;
    }
    // Adds no leading space, unlike memberList, so an empty list gives an empty text that callers
    // can test for.
    static std::string join(const std::vector<std::string>& names) {
        const std::string separator = tipText("chatTip_ListSeparator");
        std::string out;
        for (size_t i = 0; i < names.size(); ++i) {
            if (i > 0)
                out += separator;
            out += names[i];
        }
        return out;
    }
    // The day word, the time and the sentence become the text and the comment; no sentence
    // copies the comment into the text.
    void finish(ZuBMMessageContentSys& content, const std::string& line) const {
        if (line.empty()) {
            content.text = content.comment;
            return;
        }
        // Without a message or a send time the clock part is empty, but the sentence is still
        // written.
        const auto time = message_ ? message_->sendTime() : std::nullopt;
        const std::string day =
            CommonUtilManager::compareDate(time).value_or(QString()).toStdString();
        const std::string clock =
            time ? CommonUtilManager::getTime(*time).toStdString() : std::string();
        content.text = fillSentence("%@ %@ %@", {day, clock, line});
        // The comment now carries the day and time too. Callers compose their line from the
        // parameters, not from the comment, so a second run does not stack another date in front.
        content.comment = content.text;
    }

    std::shared_ptr<INotifyBoxService> service_;
};

// With no members to name, the line stays empty and finish falls back to the stored comment.
class ZuMessageHandleTopicCreate : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override {
        const auto& p = c.param();
        const std::string creator = partyName(notifyParamId(p, "owner_uid"),
                                              notifyParamText(p, "owner_name"),
                                              notifyParamText(p, "owner_lid"));
        const Lists lists = memberLists(p);
        std::string line;
        if (!lists.members.empty())
            line = sentence("chatTip_TopicInvited", {creator, lists.members});
        // The finished first sentence becomes the first value of the second one, so the result is
        // one text holding both.
        if (!line.empty() && !lists.oldClients.empty())
            line = sentence("chatTip_TopicOldClientsCreated", {line, lists.oldClients});
        finish(c, line);
    }
};

class ZuMessageHandleTopicSetInfo : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override {
        const auto& p = c.param();
        // The keys are easy to confuse: "set_name" names the person who made the change, while
        // "name" below is passed as the second value of the rename sentence.
        const std::string who = partyName(notifyParamId(p, "uid"), notifyParamText(p, "set_name"),
                                          notifyParamText(p, "lid"));
        finish(c, sentence("chatTip_TopicRenamed", {who, notifyParamText(p, "name")}));
    }
};

class ZuMessageHandleTopicAdd : public TopicTip {
    // Takes the stored comment as it is, with no day or time in front.
    void convert(ZuBMMessageContentSys& c) override { c.text = c.comment; }
};

class ZuMessageHandleTopicQuite : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override {
        const auto& p = c.param();
        // This notice carries the person's name under "nickname", not under "name" as the member
        // lists do.
        const std::string who = partyName(notifyParamId(p, "uid"), notifyParamText(p, "nickname"),
                                          notifyParamText(p, "lid"));
        finish(c, sentence("chatTip_TopicQuit", {who}));
    }
};

class ZuMessageHandleTopicAddMember : public TopicTip {
    void convert(ZuBMMessageContentSys& c) override {
        const auto& p = c.param();
        // The inviter comes from the "manager" keys here, where the creation notice uses the
        // "owner" ones.
        const std::string inviter = partyName(notifyParamId(p, "manager"),
                                              notifyParamText(p, "manager_name"),
                                              notifyParamText(p, "manager_lid"));
        const Lists lists = memberLists(p);
        std::string line = sentence("chatTip_TopicInvited", {inviter, lists.members});
        if (!lists.oldClients.empty())
            line = sentence("chatTip_TopicOldClientsInvited", {line, lists.oldClients});
        finish(c, line);
    }
};

class ZuMessageHandleTopicDeleteMember : public TopicTip {
    // Ignores the content it is given and walks all contents of the message, so one call converts
    // every system entry. Without a message nothing is changed.
    void convert(ZuBMMessageContentSys&) override {
        if (!message_)
            return;
        for (const auto& content : message_->contents()) {
            auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content);
            if (!sys || sys->contentType() != ZuBMContentType::System)
                continue;
            // Only type 305 has its sentence composed; other system entries in the same message
            // show their stored comment.
            if (sys->sysType != 305) {
                sys->text = sys->comment;
                continue;
            }
            const auto& p = sys->param();
            const std::string remover = partyName(notifyParamId(p, "manager"),
                                                  notifyParamText(p, "manager_name"),
                                                  notifyParamText(p, "manager_lid"));
            const Lists lists = memberLists(p);
            // The two sentences take their values in opposite order: when the user is among those
            // removed the member list comes first, with "you" at its head, and otherwise the
            // remover does.
            finish(*sys, lists.meAmong
                             ? sentence("chatTip_TopicMembersRemovedMine", {lists.members, remover})
                             : sentence("chatTip_TopicMembersRemoved", {remover, lists.members}));
        }
    }
};

class ZuMessageHandleTopicDisband : public TopicTip {
    // Converts all system contents of the message, as the member removal does, but takes each
    // stored comment and adds no day or time.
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
    // The factory makes a new handler each time it is called, so the service and names kept in one
    // handler's fields do not leak into another's tip.
    ChatSysMessageHandlers::shared().add(name, [] { return std::make_shared<T>(); });
}

}  // namespace

// Has to run before these names are looked up in the shared registry.
void registerChatTipHandlers() {
    add<ZuMessageHandleGroupAddAck>("ZuMessageHandleGroupAddAck");
    // Each factory captures its row by reference and runs long after this loop. That is valid
    // because `row` refers to an element of the static table; a loop over copies would leave the
    // reference dangling.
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
