// The chat tips of group and discussion-group events, the chat-list summaries, the message
// centre's storing and its desktop notifications, and the box rows of the chat list.
#include <gtest/gtest.h>

#include "app/chat/ChatSysMessageHandlers.h"
#include "app/notifybox/ChatListNotifyCellViewRefreshLogic.h"
#include "app/notifybox/NotifyBoxContext.h"
#include "app/notifybox/ZuMessageCenter.h"
#include "app/notifybox/ZuMessageHandleInChatList.h"
#include "app/notifybox/ZuMessageHandler.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/CommonUtilManager.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/StringTable.h"
#include "tests/app/notifybox/NotifyBoxFixture.h"

namespace quenda::app::test {
namespace {

// Id of the one stored group the group tips speak of. SetUp files it under the name Cats, so the
// sentences show it as Cats(300001).
constexpr int64_t kTipsGroup = 300001;

// Fixture for the tips: a store in memory stands behind the chat tip handlers, which find it
// through the source set in SetUp. A test changes persons or groups in the store first and then
// calls `run`, since the sentence is composed while the handler runs.
class TipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        service = std::make_shared<MemoryNotifyBoxService>();
        // The source outlives this function and is not owned by the fixture, so it holds the store
        // weakly. Once the fixture lets go, `lock` yields null instead of keeping an old store
        // alive for a later test.
        std::weak_ptr<MemoryNotifyBoxService> weak = service;
        setNotifyBoxServiceSource([weak] { return std::shared_ptr<INotifyBoxService>(weak.lock()); });
        registerChatTipHandlers();
        service->groups[kTipsGroup] = makeGroup(kTipsGroup, "Cats");
        service->persons[20002] = makePerson(20002, "Ann");
        service->persons[20003] = makePerson(20003, "Bob");
        service->persons[service->me] = makePerson(service->me, "Demo");
    }
    // Clears the source so that the next test cannot reach this test's store through it.
    void TearDown() override { setNotifyBoxServiceSource(nullptr); }

    // Runs the named handler on one system content as the chat manager does.
    std::shared_ptr<ZuBMMessageContentSys> run(const char* handler, int32_t type,
                                               nlohmann::json param, bool group,
                                               std::string comment = "as sent",
                                               std::optional<Date> time = std::nullopt) {
        // One content object is shared by the message, the handler and the caller. The handler
        // writes its sentence into it, and the caller reads `comment` and `text` from the returned
        // pointer.
        auto content = ZuBMMessageContentSys::make(type, 0, comment, param);
        auto message = std::make_shared<ZuBMMessage>();
        message->setChatType(group ? ZUBMChatType::Group : ZUBMChatType::Topic);
        message->setSendTime(time);
        message->setContents({content});
        auto h = ChatSysMessageHandlers::shared().make(handler);
        // A name without a handler hands the content back as it was made, so to the caller it
        // looks the same as a handler that leaves the tip alone: the text stays "as sent".
        if (!h)
            return content;
        // Both setters come before the handling call, because the handler takes no arguments there
        // and has nothing else to work on. Group tips then go through `handleDictionaryMessage`,
        // discussion-group tips through `handleMessage`.
        h->setMessage(message);
        h->setMessageObj(content);
        if (group)
            h->handleDictionaryMessage();
        else
            h->handleMessage();
        return content;
    }

    // The fixture's strong reference to the store; the source above holds just a weak one.
    std::shared_ptr<MemoryNotifyBoxService> service;
};

// Each tip in both interfaces: the Chinese sentences as the Chinese interface shows them, the
// English ones where the interface is English.
TEST_F(TipTest, GroupTipsComposeTheirSentenceInTheInterfacesLanguage) {
    const int64_t me = service->me;
    // One row is one system message with its sentence in both languages. The loop below runs each
    // row under both interfaces, so the parameters are written once.
    struct Case {
        const char* handler;
        int32_t type;
        nlohmann::json param;
        std::string chinese;
        std::string english;
    };
    // The rows also fix the loose input: an id may come as the string "20002", an agreement as 1
    // or 0, and 777, who is not in the store, appears as the bare number. A manager list of three
    // names just its first entry, Ann. The signed-in account is "Demo" in the member-added and
    // transfer-accepted tips but "you" in the others, and a missing member list leaves the place
    // of the names empty.
    const Case cases[] = {
        {"ZuMessageHandleGroupAddAck", 201,
         {{"groupId", kTipsGroup}, {"applicantId", me}, {"agreeValue", true}},
         "群Cats(300001)通过了您的身份验证，您已加入该群",
         "The group Cats(300001) accepted your request: you have joined it"},
        {"ZuMessageHandleGroupAddAck", 201,
         {{"groupId", kTipsGroup}, {"applicantId", me}, {"agreeValue", false}},
         "您被拒绝加入群Cats(300001)", "You were refused entry to the group Cats(300001)"},
        {"ZuMessageHandleGroupAddAck", 201,
         {{"groupId", kTipsGroup}, {"applicantId", "20002"}, {"agreeValue", 1}},
         "Ann已被添加进群Cats(300001)", "Ann joined the group Cats(300001)"},
        {"ZuMessageHandleGroupAddAck", 201,
         {{"groupId", kTipsGroup}, {"applicantId", 777}, {"agreeValue", 0}},
         "777已被拒绝加入群Cats(300001)", "777 was refused entry to the group Cats(300001)"},
        {"ZuMessageHandleGroupQuit", 210, {{"groupId", kTipsGroup}, {"memberId", me}},
         "您已退出群Cats(300001)", "You left the group Cats(300001)"},
        {"ZuMessageHandleGroupQuit", 210, {{"groupId", kTipsGroup}, {"memberId", 20003}},
         "Bob已退出群Cats(300001)", "Bob left the group Cats(300001)"},
        {"ZuMessageHandleGroupManagerAdd", 220,
         {{"groupId", kTipsGroup}, {"managerIdList", {20002, me, 20003}}},
         "Ann已被设置为群Cats(300001)的管理员", "Ann is now a manager of the group Cats(300001)"},
        {"ZuMessageHandleGroupManagerRemove", 221,
         {{"groupId", kTipsGroup}, {"managerIdList", {me}}},
         "您已被取消群Cats(300001)的管理员身份",
         "You are no longer a manager of the group Cats(300001)"},
        {"ZUMessageHandleGroupMemberAdd", 225,
         {{"groupId", kTipsGroup}, {"memberIdList", {20002, me}}},
         " Ann、Demo已被添加进群Cats(300001)", "Added to the group Cats(300001): Ann, Demo"},
        {"ZuMessageHandleGroupMemberRemove", 226,
         {{"groupId", kTipsGroup}, {"memberIdList", {20002, me, 20003}}},
         " Ann、您、Bob已被移出群Cats(300001)", "Removed from the group Cats(300001): Ann, you, Bob"},
        {"ZuMessageHandleGroupMemberRemove", 226, {{"groupId", kTipsGroup}},
         " 已被移出群Cats(300001)", "Removed from the group Cats(300001): "},
        {"ZuMessageHandleGroupTransferAck", 231,
         {{"groupId", kTipsGroup}, {"acceptorId", me}, {"agreeValue", true}},
         "Demo已同意成为群Cats(300001)的群主",
         "Demo agreed to become the owner of the group Cats(300001)"},
        {"ZuMessageHandleGroupTransferSuccess", 232,
         {{"groupId", kTipsGroup}, {"newOwnerId", 20002}},
         "群Cats(300001)的群主已变更为Ann", "The owner of the group Cats(300001) is now Ann"},
        {"ZuMessageHandleGroupTransferSuccess", 232, {{"groupId", kTipsGroup}, {"newOwnerId", me}},
         "群Cats(300001)的群主已变更为您", "You are now the owner of the group Cats(300001)"},
    };
    // A name holding placeholders of either form stays as typed.
    service->persons[20004] = makePerson(20004, "%@ and %lld and %2");
    // The name itself contains %2. If values were put in one after another with chained
    // `QString::arg` calls, the %2 brought in by the name would be taken for the place of the next
    // value, here the group, and the name would come out damaged.
    const nlohmann::json marked = {{"groupId", kTipsGroup}, {"memberId", 20004}};
    // Chinese comes first so that the loop ends with the English strings installed, which the
    // checks after it then run under.
    for (const bool chinese : {true, false}) {
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        ASSERT_TRUE(installAppStrings(QString::fromLatin1(chinese ? "zh_CN" : "en")));
        for (const Case& c : cases) {
            const std::string& text = chinese ? c.chinese : c.english;
            // Each run builds a new content from a copy of the parameters, so the second run below
            // would show a sentence that depends on something the first one left behind in the
            // store or the handlers.
            auto content = run(c.handler, c.type, c.param, true);
            EXPECT_EQ(content->comment, text) << c.handler << " " << c.param.dump();
            EXPECT_EQ(content->text, text) << c.handler;
            // Running it again gives the same.
            auto again = run(c.handler, c.type, c.param, true);
            EXPECT_EQ(again->text, text);
        }
        EXPECT_EQ(run("ZuMessageHandleGroupQuit", 210, marked, true)->text,
                  chinese ? "%@ and %lld and %2已退出群Cats(300001)"
                          : "%@ and %lld and %2 left the group Cats(300001)");
    }
    // An empty manager list keeps the tip's text; 309 has no handler.
    auto empty = run("ZuMessageHandleGroupManagerAdd", 220,
                     {{"groupId", kTipsGroup}, {"managerIdList", nlohmann::json::array()}}, true);
    // With no first manager to name there is no sentence to compose, so the handler must leave the
    // sent comment and not write one with a gap.
    EXPECT_EQ(empty->comment, "as sent");
    EXPECT_FALSE(ChatSysMessageHandlers::shared().make("ZuMessageHandleGroupConvertToExternalGroup"));
}

// Discussion-group tips carry their send time in front. The expected stamp is built with the same
// two helpers, day word and clock time, from the one `when` that is also passed to `run`, so no
// second reading of the clock can differ from it.
TEST_F(TipTest, DiscussionGroupTipsStartWithTheDayAndTime) {
    const Date when = Date::now();
    const int64_t me = service->me;
    // `abi` 0 puts a member on the old-version line; 1, or no `abi` at all, does not. The name "x"
    // must never show: these persons are in the store, and their stored names Bob, Ann or the word
    // for "you" win.
    const nlohmann::json oldMember = {{"uid", 20003}, {"name", "x"}, {"lid", "bob"}, {"abi", 0}};
    const nlohmann::json newMember = {{"uid", 20002}, {"name", "x"}, {"lid", "ann"}, {"abi", 1}};
    const nlohmann::json meMember = {{"uid", me}, {"name", "x"}, {"lid", "demo"}};
    // Uid 20009 is not in the store and its name is empty, so the tip has to fall back to the
    // `lid`, "zed".
    const nlohmann::json uncached = {{"uid", 20009}, {"name", ""}, {"lid", "zed"}};
    struct Case {
        const char* handler;
        int32_t type;
        nlohmann::json param;
        std::string chinese;  // empty: the comment as sent
        std::string english;
    };
    // When the signed-in account is among the members it moves to the front: Ann and then me gives
    // "you, Ann". An empty member list keeps the sent text on creation, but on adding members it
    // still composes a sentence with nothing in the place of the names. In the rename row
    // `set_name` is the person, Zed, and `name` is the new title, Plans. In Chinese, a removal
    // that includes the account turns the sentence passive.
    const Case cases[] = {
        {"ZuMessageHandleTopicCreate", 300,
         {{"owner_uid", me}, {"members", {newMember, oldMember}}},
         "您邀请了Ann、Bob加入讨论组\nBob 当前使用KorvaZu旧版本，\n可能无法收到讨论组消息",
         "You invited Ann, Bob to the discussion group\nOn an old version of KorvaZu: Bob.\n"
         "Discussion-group messages may not reach them."},
        {"ZuMessageHandleTopicCreate", 300, {{"owner_uid", 20002}, {"members", nlohmann::json::array()}}, "", ""},
        {"ZuMessageHandleTopicCreate", 300, {{"owner_uid", 20002}, {"members", {newMember, meMember}}},
         "Ann邀请了您、Ann加入讨论组", "Ann invited you, Ann to the discussion group"},
        {"ZuMessageHandleTopicSetInfo", 301, {{"uid", 20009}, {"set_name", "Zed"}, {"lid", "zed"}, {"name", "Plans"}},
         "Zed修改了讨论组名为“Plans”", "Zed renamed the discussion group “Plans”"},
        {"ZuMessageHandleTopicQuite", 303, {{"uid", 20009}, {"nickname", ""}, {"lid", "zed"}},
         "zed退出讨论组", "zed left the discussion group"},
        {"ZuMessageHandleTopicAddMember", 304, {{"manager", 20002}, {"members", nlohmann::json::array()}},
         "Ann邀请了加入讨论组", "Ann invited  to the discussion group"},
        {"ZuMessageHandleTopicAddMember", 304, {{"manager", 20002}, {"members", {oldMember, uncached}}},
         "Ann邀请了Bob、zed加入讨论组\nBob 当前使用KorvaZu旧版本，可能无法收到讨论组消息",
         "Ann invited Bob, zed to the discussion group\nOn an old version of KorvaZu: Bob. "
         "Discussion-group messages may not reach them."},
        {"ZuMessageHandleTopicDeleteMember", 305, {{"manager", 20002}, {"members", {oldMember, meMember}}},
         "您、Bob被Ann移出讨论组", "Ann removed you, Bob from the discussion group"},
        {"ZuMessageHandleTopicDeleteMember", 305, {{"manager", 20002}, {"members", {oldMember, newMember}}},
         "Ann将Bob、Ann移出讨论组", "Ann removed Bob, Ann from the discussion group"},
        {"ZuMessageHandleTopicAdd", 302, {}, "", ""},
        {"ZuMessageHandleTopicDisband", 306, {}, "", ""},
    };
    for (const bool chinese : {true, false}) {
        SCOPED_TRACE(chinese ? "Chinese" : "English");
        ASSERT_TRUE(installAppStrings(QString::fromLatin1(chinese ? "zh_CN" : "en")));
        // The day word is the interface's too.
        const std::string stamp = CommonUtilManager::compareDate(when)->toStdString() + " " +
                                  CommonUtilManager::getTime(when).toStdString() + " ";
        for (const Case& c : cases) {
            const std::string& text = chinese ? c.chinese : c.english;
            auto content = run(c.handler, c.type, c.param, false, "as sent", when);
            // The stamp belongs to a composed sentence only. A row with empty text expects "as
            // sent" without day and time, so a handler that stamps an unchanged tip would fail
            // here.
            const std::string expected = text.empty() ? "as sent" : stamp + text;
            EXPECT_EQ(content->text, expected) << c.handler << " " << c.param.dump();
            EXPECT_EQ(content->comment, expected) << c.handler;
        }
    }
    // Leaves English installed whatever order the loop above uses, as the string table outlives
    // the test.
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
}

// ---- summaries

TEST(ChatListSummary, EveryContentHasItsWord) {
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    ZuMessageHandleInChatList::Sources sources;
    // Only face "1" is known. Face "2" falls back to the name in the message and becomes [wink];
    // face "3" has neither and adds nothing, so the three together give "[smile][wink]".
    sources.faceName = [](const std::string& id) -> std::optional<std::string> {
        if (id == "1")
            return std::string("[smile]");
        return std::nullopt;
    };
    sources.cachedPersonName = [](int64_t uid) -> std::optional<std::string> {
        if (uid == 5)
            return std::string("Eve");
        return std::nullopt;
    };
    // This lookup answers for any id, yet the mention of 77 must stay "@raw". A person missing
    // from the cache keeps the name the message carries; for 5, who is cached, the name within the
    // group wins over plain "Eve".
    sources.groupPersonName = [](int64_t, int64_t) -> std::optional<std::string> {
        return std::string("Eve in group");
    };
    // Staff names serve cards of type 1: id 9 gives "Staff Nine" although the card has a title,
    // while the unknown id 8 falls through an empty title to the digest. A type 2 card with id 9
    // shows neither the staff name nor the digest.
    sources.staffName = [](int64_t uid) -> std::optional<std::string> {
        if (uid == 9)
            return std::string("Staff Nine");
        return std::nullopt;
    };
    // Echoes its arguments, so the expected "file a.pdf 4" proves that name and type are joined
    // before the call and that the status is passed on unchanged.
    sources.cloudFileLine = [](const std::string& name, int64_t status) {
        return "file " + name + " " + std::to_string(status);
    };
    const ZuMessageHandleInChatList summary(sources);
    auto text = [](std::string t) {
        auto c = std::make_shared<ZuBMMessageContentText>();
        c->text = std::move(t);
        return c;
    };
    auto face = [](std::string id, std::string name) {
        auto c = std::make_shared<ZuBMMessageContentFace>();
        c->nodeID = std::move(id);
        c->name = std::move(name);
        return c;
    };
    // The type decides what is shown: 1 gives "[Reply] N:C" with the node, 2 gives "[Quote] :C"
    // without it, and 3 gives ":C" with no word in front.
    auto reply = [](int32_t type, std::string node, std::string content) {
        auto c = std::make_shared<ZuBMMessageContentReply>();
        c->type = type;
        c->nodeID = std::move(node);
        c->content = std::move(content);
        return c;
    };
    auto href = [](std::string t, std::string ref) {
        auto c = std::make_shared<ZuBMMessageContentHref>();
        c->text = std::move(t);
        c->ref = std::move(ref);
        return c;
    };
    auto at = [](int64_t imid, std::string username) {
        auto c = std::make_shared<ZuBMMessageContentGroupAt>();
        c->imid = imid;
        c->username = std::move(username);
        return c;
    };
    auto card = [](int64_t type, int64_t id, std::string title, std::string digest) {
        auto c = std::make_shared<ZuBMMessageContentNameCardMsg>();
        c->cardtype = type;
        c->id = id;
        c->title = std::move(title);
        c->digest = std::move(digest);
        return c;
    };
    auto news = [](std::string title) {
        auto c = std::make_shared<ZuBMMessageContentNewsMsg>();
        ZuBMMessageContentItem item;
        item.title = std::move(title);
        c->items.push_back(item);
        return c;
    };
    // Editor 5 is cached as Eve, while creator 6 is not, so "Cy" can only come from `creatorName`.
    // Type 8 speaks of the editor, type 1 of the creator, and types 0 and 3 give the bare word.
    auto todo = [](int64_t type) {
        auto c = std::make_shared<ZuBMMessageContentNewsMsgToDo>();
        ZuBMMessageContentItemToDo item;
        item.type = type;
        item.editor = 5;
        item.creator = 6;
        item.creatorName = "Cy";
        item.title = "Plan";
        c->items.push_back(item);
        return c;
    };
    auto share = [](std::string title) {
        auto c = std::make_shared<ZuBMMessageContentShareMsg>();
        c->title = std::move(title);
        return c;
    };
    auto cloud = [] {
        auto c = std::make_shared<ZuBMMessageContentCloud>();
        c->name = "a";
        c->type = ".pdf";
        c->status = 4;
        return c;
    };
    // No value and an empty string are different answers here: a message with system content has
    // no summary at all, while a message without any content has an empty one.
    struct Case {
        std::vector<ZuBMMessageContentPtr> contents;
        std::optional<std::string> summary;
    };
    // Most contents are joined in order, but some end the line: text after a video or a cloud file
    // is dropped. System content discards even the text before it, so "t" followed by it gives no
    // value. The encoded line breaks in a news title turn into spaces.
    const Case cases[] = {
        {{text("Hi"), std::make_shared<ZuBMMessageContentPicture>()}, "Hi[Picture] "},
        {{std::make_shared<ZuBMMessageContentCFace>(), text("x")}, "[Emoticon] x"},
        {{face("1", "n"), face("2", "wink"), face("3", "")}, "[smile][wink]"},
        {{reply(1, "N", "C")}, "[Reply] N:C"},
        {{reply(2, "N", "C")}, "[Quote] :C"},
        {{reply(3, "N", "C")}, ":C"},
        {{href("", "http://x")}, "http://x"},
        {{std::make_shared<ZuBMMessageContentVideo>(), text("after")}, "[Video]"},
        {{text("t"), std::make_shared<ZuBMMessageContentSys>()}, std::nullopt},
        {{share("")}, "[Message]"},
        {{share("Read")}, "[Link] Read"},
        {{news("a&#10;b&#10;c")}, "a b c"},
        {{todo(8)}, "Eve removed you from the to-do: Plan"},
        {{todo(1)}, "Cy created the to-do: Plan"},
        {{todo(3)}, "To-do"},
        {{todo(0)}, "To-do"},
        {{card(1, 9, "Card", "d")}, "[Card]Staff Nine"},
        {{card(2, 9, "", "d")}, "[Card]"},
        {{card(1, 8, "", "digest")}, "[Card]digest"},
        {{at(77, "@raw"), text(" hi")}, "@raw hi"},
        {{at(5, "@raw")}, "@Eve in group"},
        {{std::make_shared<ZuBMMessageContentVoice>()}, "[Voice]"},
        {{cloud(), text("more")}, "file a.pdf 4"},
        {{}, ""},
    };
    // Counts rows from 0, so that a failure names the position in the table above.
    int n = 0;
    for (const Case& c : cases) {
        auto message = std::make_shared<ZuBMMessage>();
        message->setContents(c.contents);
        EXPECT_EQ(summary.messageStringFromMessageContents(message), c.summary) << "case " << n;
        ++n;
    }
    // The words are the interface's: in Chinese under the Chinese interface.
    ASSERT_TRUE(installAppStrings(QStringLiteral("zh_CN")));
    const Case chinese[] = {
        {{text("Hi"), std::make_shared<ZuBMMessageContentPicture>()}, "Hi[图片] "},
        {{todo(8)}, "Eve 将你移出了待办：Plan"},
        {{card(2, 9, "", "d")}, "[名片]"},
    };
    for (const Case& c : chinese) {
        auto message = std::make_shared<ZuBMMessage>();
        message->setContents(c.contents);
        EXPECT_EQ(summary.messageStringFromMessageContents(message), c.summary);
    }
    // The string table is shared by the whole process, so English is put back for the tests that
    // follow.
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
}

// ---- the message centre

class CenterTest : public TipTest {
  protected:
    // The base comes first, because the hooks below take hold of the store it creates.
    void SetUp() override {
        TipTest::SetUp();
        ZuMessageCenter::Hooks hooks;
        std::weak_ptr<MemoryNotifyBoxService> weak = service;
        hooks.service = [weak] { return std::shared_ptr<INotifyBoxService>(weak.lock()); };
        // With no lookups set, the summary has to use what the message itself carries. That is why
        // the mention in the notification test reads "@Demo", its `username`.
        hooks.summary = [](const ZuBMMessagePtr& m) {
            ZuMessageHandleInChatList::Sources none;
            return ZuMessageHandleInChatList(none).messageStringFromMessageContents(m);
        };
        // This hook and the ones after it capture the fixture by raw pointer and record into its
        // members, so they must be gone from the shared centre before the fixture is destroyed.
        hooks.deliver = [this](const QString& title, const QString& body,
                               ZuMessageCenter::UserInfo info) {
            delivered.push_back({title, body, std::move(info)});
        };
        hooks.boxStored = [this](ZUBMChatType box) { stored.push_back(box); };
        hooks.startChat = [this](int64_t uid, ZuBMCharacterType) { started.push_back(uid); };
        // Reads the member at each call, so a test can switch `busy` between two clicks without
        // setting the hooks again.
        hooks.mainWindowBusy = [this] { return busy; };
        ZuMessageCenter::sharedInstance().setHooks(hooks);
    }
    // Hooks go first: the centre is a singleton that outlives the fixture, and a hook left in it
    // would write into destroyed vectors.
    void TearDown() override {
        ZuMessageCenter::sharedInstance().setHooks({});
        TipTest::TearDown();
    }
    // Builds a system message from a sender who need not be in the store. `ack` goes into the
    // content's second argument, which the first test below uses to tell a fresh request from an
    // acknowledged one.
    std::shared_ptr<ZuBMSysMessage> sys(int32_t type, ZUBMChatType chat, int64_t from,
                                        nlohmann::json param = nlohmann::json::object(),
                                        int32_t ack = 0) {
        auto m = std::make_shared<ZuBMSysMessage>();
        m->setChatType(chat);
        m->setAddresser(makePerson(from, "sender"));
        m->setContentSys(ZuBMMessageContentSys::make(type, ack, "note", param));
        return m;
    }

    std::vector<ZuMessageCenter::Notification> delivered;
    std::vector<ZUBMChatType> stored;
    std::vector<int64_t> started;
    bool busy = false;
};

TEST_F(CenterTest, BoxTypesAreStoredWithANewUuidAndTheirNames) {
    auto& center = ZuMessageCenter::sharedInstance();
    // Pins the size of the action table, so adding or dropping a type has to be reflected here.
    EXPECT_EQ(center.actionDic().size(), 14u);
    // A friend's request is stored as answered; a stranger's as it came.
    service->persons[20002] = makePerson(20002, "Ann", 2);
    center.handleSysMessage(sys(100, ZUBMChatType::FriendNotifyBox, 20002));
    center.handleSysMessage(sys(100, ZUBMChatType::FriendNotifyBox, 20009));
    // The same friend again, but with ack 2. Its row must stay at status 0, so the sender being a
    // friend is not enough by itself to have a request stored as answered.
    center.handleSysMessage(sys(100, ZUBMChatType::FriendNotifyBox, 20002, {}, 2));
    auto rows = service->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].boxStatus, 1);
    EXPECT_EQ(rows[1].boxStatus, 0);
    EXPECT_EQ(rows[2].boxStatus, 0);
    // 36 characters is the usual text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(rows[0].uuid->size(), 36u);
    EXPECT_NE(rows[0].uuid, rows[1].uuid);

    // Groups go to box 5; discussion-group tips and other types are not stored; 309 is.
    center.handleSysMessage(sys(225, ZUBMChatType::Group, 101, {{"groupId", kTipsGroup}}));
    // The message came in as an ordinary group chat; the centre files the row under the group
    // notify box, value 5.
    EXPECT_EQ(service->rows().back().chatType, 5u);
    for (int type : {300, 306, 999})
        center.handleSysMessage(sys(type, ZUBMChatType::Topic, 101));
    // Three friend rows and the 225 row make 4; the three types in the loop must add none.
    EXPECT_EQ(service->rows().size(), 4u);
    center.handleSysMessage(sys(309, ZUBMChatType::Group, 101));
    EXPECT_EQ(service->rows().size(), 5u);
    // The hook fires once for each stored row, so it too stays silent for 300, 306 and 999.
    EXPECT_EQ(stored.size(), 5u);

    // Names: the cache first, the rest in one batch; a name that cannot be found has no entry.
    service->serverPersons[42] = makePerson(42, "Fourty-two");
    // Four ids, four ways: 0 is skipped, the string "20002" is read as a number and found in the
    // cache, and 42 and 7 are asked of the server, which knows just 42.
    center.handleSysMessage(sys(210, ZUBMChatType::Group, 101, {{"needIdList", {0, 42, 7, "20002"}}}));
    const auto names = service->rows().back().paramDict->at("nameDict");
    EXPECT_EQ(names, nlohmann::json({{"42", "Fourty-two"}, {"20002", "Ann"}}));
    // Neither the 0 nor the cached id is asked for, and the two that remain travel in a single
    // request.
    EXPECT_EQ(service->batches(), (std::vector<std::vector<int64_t>>{{42, 7}}));
    center.handleSysMessage(sys(210, ZUBMChatType::Group, 101, {{"needIdList", {7}}}));
    // When no name at all is found the key is left out; a reader of the row must not expect an
    // empty object.
    EXPECT_FALSE(service->rows().back().paramDict->contains("nameDict"));

    // Signed out: nothing.
    service->login = false;
    center.handleSysMessage(sys(100, ZUBMChatType::FriendNotifyBox, 20009));
    // Five rows from before and two from the name checks make 7; the message that arrived after
    // signing out adds nothing.
    EXPECT_EQ(service->rows().size(), 7u);
}

TEST_F(CenterTest, UnreadMessagesRaiseTheirNotificationAndAClickOpensTheChat) {
    auto& center = ZuMessageCenter::sharedInstance();
    // Own messages use the stored person, so the sender is the signed-in account's record; any
    // other sender is made on the spot under the name Ann.
    auto message = [&](ZUBMChatType chat, std::shared_ptr<ZuBMBaseCharacter> peer, int64_t from,
                       std::vector<ZuBMMessageContentPtr> contents) {
        auto m = std::make_shared<ZuBMMessage>();
        m->setChatType(chat);
        m->setOpposite(std::move(peer));
        m->setAddresser(from == service->me ? service->persons[service->me] : makePerson(from, "Ann"));
        m->setContents(std::move(contents));
        return m;
    };
    auto text = [](std::string t) {
        auto c = std::make_shared<ZuBMMessageContentText>();
        c->text = std::move(t);
        return c;
    };
    // The mentioned id is the signed-in account's, which is what puts the extra words in front of
    // the notification text.
    auto mention = std::make_shared<ZuBMMessageContentGroupAt>();
    mention->imid = service->me;
    mention->username = "@Demo";
    auto group = makeGroup(kTipsGroup, "Cats");
    const QString zuMe = ui::localized(QStringLiteral("chatListCellViewRefreshLogic_ZuMe"));

    center.handleUnreadMessage(message(ZUBMChatType::Person, makePerson(20002, "Ann"), 20002, {text("<b>hi</b>")}));
    center.handleUnreadMessage(message(ZUBMChatType::Group, group, 20002, {mention, text(" look")}));
    center.handleUnreadMessage(message(ZUBMChatType::Group, group, service->me, {text("mine")}));
    // This message and the one with system content raise nothing, which is why five calls leave
    // three notifications. The system content has no summary to show.
    center.handleUnreadMessage(message(ZUBMChatType::Person, makePerson(1298465589, "x"), 1298465589, {text("t")}));
    center.handleUnreadMessage(message(ZUBMChatType::Person, makePerson(20002, "Ann"), 20002,
                                       {std::make_shared<ZuBMMessageContentSys>()}));
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[0].title, QStringLiteral("Ann"));
    EXPECT_EQ(delivered[0].body, QStringLiteral("<b>hi</b>"));
    // The line's id comes along, so that a recall can withdraw its notification.
    EXPECT_EQ(delivered[0].info, (ZuMessageCenter::UserInfo{{"currentUserId", service->me},
                                                           {"targetUserId", 20002},
                                                           {"targetType", 3},
                                                           {"sBasemsgid", 0}}));
    // In a group the title is the group's name, so the sender moves into the body: the mention
    // words, "Ann: ", then the summary.
    EXPECT_EQ(delivered[1].title, QStringLiteral("Cats"));
    EXPECT_EQ(delivered[1].body, zuMe + QStringLiteral("Ann: @Demo look"));
    // An own message still raises a notification, with the word for "me" in the place of the
    // sender's name.
    EXPECT_EQ(delivered[2].body, ui::localized(QStringLiteral("global_Me")) + QStringLiteral(": mine"));

    // The click: only for the signed-in account, never over a busy main window.
    center.startChatForUserNotification(delivered[0].info);
    EXPECT_EQ(started, std::vector<int64_t>{20002});
    // The same notification as if raised while account 5 was signed in; it must not open a chat
    // under the present account.
    auto other = delivered[0].info;
    other["currentUserId"] = 5;
    center.startChatForUserNotification(other);
    busy = true;
    center.startChatForUserNotification(delivered[0].info);
    busy = false;
    // Without a target there is no chat to open, so the incomplete information is ignored.
    center.startChatForUserNotification({{"currentUserId", service->me}});
    service->login = false;
    center.startChatForUserNotification(delivered[0].info);
    // Still the one chat from the first click: the wrong account, the busy window, the missing
    // target and the signed-out state each add none.
    EXPECT_EQ(started.size(), 1u);
}

// ---- the chat list's box rows

TEST(BoxRows, TheSentenceKeepsNamesAsTyped) {
    struct Case {
        const char* link;
        const char* plain;
    };
    // A zu: link is reduced to its text and its entities are decoded, so `A&lt;B&gt;C` becomes
    // `A<B>C`. Other markup, including an http link, is taken as typed text and stays whole.
    for (const Case c : {Case{"<a href=\"zu://cid=1\">A&lt;B&gt;C</a> wants to add you", "A<B>C wants to add you"},
                         Case{"<a href=\"zu://gid=7\">G&amp;H(7)</a> was disbanded", "G&H(7) was disbanded"},
                         Case{"Note <b>not a link</b>", "Note <b>not a link</b>"},
                         Case{"<a href=\"http://x\">x</a>", "<a href=\"http://x\">x</a>"}}) {
        EXPECT_EQ(ChatListNotifyCellViewRefreshLogic::plainSentence(QString::fromUtf8(c.link)),
                  QString::fromUtf8(c.plain));
    }
}

}  // namespace
}  // namespace quenda::app::test
