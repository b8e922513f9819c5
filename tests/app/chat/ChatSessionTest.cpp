#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <thread>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatSession.h"
#include "app/chat/ChatSysMessageHandlers.h"
#include "app/chat/ChatUIContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/ConversationManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "runtime/base/Date.h"
#include "runtime/events/NotificationEvent.h"
#include "tests/app/chat/ChatManagersOf.h"

namespace quenda::app {
namespace {

std::shared_ptr<ZuBMBaseCharacter> person(int64_t uid, int32_t relation = 2) {
    auto p = std::make_shared<ZuBMPerson>();
    p->setUid(uid);
    p->setType(ZuBMCharacterType::Person);
    p->setRelation(relation);
    return p;
}

std::shared_ptr<ZuBMGroup> group(int64_t uid, int32_t scheme) {
    auto g = std::make_shared<ZuBMGroup>();
    g->setUid(uid);
    g->setType(ZuBMCharacterType::Group);
    g->setScheme(scheme);
    return g;
}

std::shared_ptr<ZuBMTopic> topic(int64_t uid, int32_t scheme) {
    auto t = std::make_shared<ZuBMTopic>();
    t->setUid(uid);
    t->setType(ZuBMCharacterType::Topic);
    t->setScheme(scheme);
    return t;
}

// What the chat list view is told.
struct RecordingListView : ChatSessionUIDelegate {
    struct Call {
        ChatUIContextPtr highlight;
        bool updateAll, updateSilent, selectHighlight;
    };
    std::vector<Call> calls;
    void updateChat(const ChatUIContextPtr&) override {}
    void updateChatList(const ChatUIContextPtr& highlight, bool updateAll, bool updateSilent,
                        bool selectHighlight) override {
        calls.push_back({highlight, updateAll, updateSilent, selectHighlight});
    }
};

// A chat manager over a conversation list held in memory (no store, no server): the list
// rules of the session as the core's conversation manager orders the chats.
class ChatSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        core->room = test::roomOverConversations(conversations);
        manager->attach(core);
        manager->session()->setUiDelegate(view);
    }
    void TearDown() override { manager->detach(); }

    // Conversations with persons first..first+count-1, newest last; `pinned` of them pinned.
    void addPersons(int64_t first, int count, int pinned = 0) {
        for (int i = 0; i < count; ++i) {
            auto c = conversations->openConversation(person(first + i));
            c->setSendTime(Date{static_cast<double>(1000 + first + i)});
            if (i < pinned)
                c->setIsTop(true);
        }
    }
    std::vector<int64_t> uids() const {
        std::vector<int64_t> out;
        for (const auto& c : manager->session()->chatList())
            out.push_back(c->uid());
        return out;
    }

    std::shared_ptr<ConversationManager> conversations = std::make_shared<ConversationManager>();
    std::shared_ptr<ChatServices> core = std::make_shared<ChatServices>();
    std::shared_ptr<ChatManager> manager = ChatManager::create();
    std::shared_ptr<RecordingListView> view = std::make_shared<RecordingListView>();
};

// With the pinned block and the recent chats full, a new chat pushes the last one out and goes
// in right after the pinned block; one short of full, nothing goes.
TEST_F(ChatSessionTest, ANewChatGoesAfterThePinnedBlockAndTheListKeepsItsCap) {
    struct Case {
        const char* name;
        int entries;  // besides the 3 pinned
        bool lastRemoved;
    };
    for (const Case& c : {Case{"full", 100, true}, Case{"one short", 99, false}}) {
        SCOPED_TRACE(c.name);
        conversations = std::make_shared<ConversationManager>();
        core->room = test::roomOverConversations(conversations);
        manager->attach(core);
        addPersons(1, 3 + c.entries, 3);
        manager->refreshRecentChats();
        auto before = uids();
        ASSERT_EQ(before.size(), static_cast<size_t>(3 + c.entries));
        manager->startChat(person(9999));
        auto after = uids();
        EXPECT_EQ(after[3], 9999);
        EXPECT_EQ(after.size(), c.lastRemoved ? before.size() : before.size() + 1);
        EXPECT_EQ(after.back(), c.lastRemoved ? before[before.size() - 2] : before.back());
        EXPECT_EQ(manager->session()->activatedChat()->uid(), 9999);
    }
}

// Starting a chat that is listed: without bring-to-top it is only shown; with it a pinned chat
// goes to the top and another one to the top of the unpinned block.
TEST_F(ChatSessionTest, StartingAListedChatMovesItOnlyWhenBroughtToTop) {
    addPersons(1, 6, 2);
    manager->refreshRecentChats();
    const auto start = uids();
    const int64_t pinnedLast = start[1];
    const int64_t unpinnedLast = start.back();

    manager->startChat(person(unpinnedLast), false);
    EXPECT_EQ(uids(), start);
    EXPECT_EQ(manager->session()->activatedChat()->uid(), unpinnedLast);

    manager->startChat(person(unpinnedLast), true);
    EXPECT_EQ(uids()[2], unpinnedLast);
    manager->startChat(person(pinnedLast), true);
    EXPECT_EQ(uids()[0], pinnedLast);
    EXPECT_EQ(uids().size(), start.size());
}

// An insert position past the list's end (more pinned conversations than listed chats) is
// the list's end.
TEST_F(ChatSessionTest, AnInsertPastTheListsEndIsClamped) {
    addPersons(1, 3, 3);  // three pinned, none listed yet
    ASSERT_TRUE(manager->session()->chatList().empty());
    manager->startChat(person(77));
    EXPECT_EQ(uids(), std::vector<int64_t>{77});
}

// A refresh keeps the entries it already holds (their drafts, caches and open chats) and
// tells the list view to redraw all only when the order or the members changed.
TEST_F(ChatSessionTest, ARefreshKeepsEntriesAndSaysWhetherTheListChanged) {
    addPersons(1, 4);
    manager->refreshRecentChats();
    auto first = manager->session()->chatList();
    first[1]->setEditingText(QStringLiteral("draft"));

    view->calls.clear();
    manager->refreshRecentChat(nullptr, false);
    ASSERT_EQ(view->calls.size(), 1u);
    EXPECT_FALSE(view->calls[0].updateAll);
    EXPECT_EQ(manager->session()->chatList()[1], first[1]);
    EXPECT_EQ(manager->session()->chatList()[1]->editingText(), QStringLiteral("draft"));

    // The oldest chat gets a newer message: the order changes.
    conversations->conversationOf(ChatKey{ZUBMChatType::Person, first.back()->uid()})
        ->setSendTime(Date{5000});
    view->calls.clear();
    manager->refreshRecentChat(nullptr, false);
    ASSERT_EQ(view->calls.size(), 1u);
    EXPECT_TRUE(view->calls[0].updateAll);
    EXPECT_EQ(uids().front(), first.back()->uid());
    EXPECT_EQ(manager->session()->chatList().front(), first.back());

    // A new chat.
    addPersons(50, 1);
    view->calls.clear();
    manager->refreshRecentChat(nullptr, false);
    EXPECT_TRUE(view->calls.at(0).updateAll);
}

// The reserved account never shows; persons add their unread counts.
TEST_F(ChatSessionTest, TheReservedAccountIsLeftOutAndPersonsCountUnread) {
    addPersons(1, 2);
    conversations->openConversation(person(ChatManager::kHiddenAccountUid))->setUnReadCount(4);
    conversations->conversationOf(ChatKey{ZUBMChatType::Person, 1})->setUnReadCount(2);
    conversations->conversationOf(ChatKey{ZUBMChatType::Person, 2})->setUnReadCount(3);
    std::any unread;
    size_t listed = 0;
    manager->onRecentChatsReceived()->addEventObserver(
        this, [&](const NotificationCenter::Notification& n) {
            unread = n.userInfo.at(ChatEventKey::kUnread);
            listed = std::any_cast<std::vector<ChatUIContextPtr>>(n.userInfo.at(ChatEventKey::kList))
                         .size();
        });
    manager->refreshRecentChats();
    manager->onRecentChatsReceived()->removeEventObserver(this);
    EXPECT_EQ(uids(), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(listed, 2u);
    ASSERT_TRUE(unread.has_value());
    EXPECT_EQ(std::any_cast<int64_t>(unread), 5);
}

// The first chat with unread messages passes over a group that does not notify, but not a
// topic with the same scheme.
TEST_F(ChatSessionTest, TheFirstUnreadChatSkipsQuietGroupsOnly) {
    auto session = manager->session();
    struct Entry {
        std::shared_ptr<ZuBMBaseCharacter> target;
        int64_t unread;
    };
    const std::vector<Entry> entries = {
        {person(1), 0}, {group(2, 4), 3}, {group(3, 3), 1}, {topic(4, 4), 2}, {person(5), 1}};
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto context = std::make_shared<ChatUIContext>(it->target);
        session->startChat(context, true);
        context->conversation()->setUnReadCount(it->unread);
    }
    ASSERT_EQ(uids(), (std::vector<int64_t>{1, 2, 3, 4, 5}));
    auto first = session->getFirstContextWithUnreadMessage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->uid(), 4);
    EXPECT_EQ(first->chatType(), ZUBMChatType::Topic);
}

// Two contexts are the same chat by uid and kind; the lookup by character by uid only.
TEST_F(ChatSessionTest, SameChatIsUidAndKindWhileTheCharacterLookupIsUidOnly) {
    ChatUIContext personChat(person(10));
    ChatUIContext groupChat(group(10, 1));
    ChatUIContext again(person(10, 0));
    EXPECT_FALSE(personChat.isEqualContext(&groupChat));
    EXPECT_TRUE(personChat.isEqualContext(&again));
    EXPECT_FALSE(personChat.isEqualContext(nullptr));

    manager->session()->startChat(std::make_shared<ChatUIContext>(person(10)), true);
    auto found = manager->session()->getCachedContext(group(10, 1));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->chatType(), ZUBMChatType::Person);
    EXPECT_EQ(manager->session()->getCachedContext(std::make_shared<ChatUIContext>(group(10, 1)),
                                                   false),
              nullptr);
}

// A chat's type from its peer's kind: the core's table, but the two notify boxes, the user, the
// enterprise apps and unknown codes give no chat type.
TEST(ChatUIContextTypes, ChatTypeByCharacterKind) {
    const std::vector<std::pair<int32_t, ZUBMChatType>> table = {
        {0, ZUBMChatType::None},   {1, ZUBMChatType::System},   {2, ZUBMChatType::None},
        {3, ZUBMChatType::Person}, {4, ZUBMChatType::Group},    {5, ZUBMChatType::Topic},
        {6, ZUBMChatType::None},   {7, ZUBMChatType::None},     {8, ZUBMChatType::PublicAccount},
        {9, ZUBMChatType::None},   {10, ZUBMChatType::None},    {-1, ZUBMChatType::None},
    };
    for (const auto& [kind, chat] : table)
        EXPECT_EQ(ChatUIContext::getChatTypeByChatCharacterType(static_cast<ZuBMCharacterType>(kind)),
                  chat)
            << "character type " << kind;
}

// Ordering value of a chat: 0 without a conversation; a topic's order value × 2^20.
TEST_F(ChatSessionTest, LastUpdateTimeComesFromTheLastMessage) {
    ChatUIContext lonely(person(1));
    EXPECT_EQ(lonely.lastUpdateTime(), 0u);

    auto t = topic(7, 1);
    t->setOrderValue(3);
    ChatUIContext topicChat(t);
    topicChat.setConversation(conversations->openConversation(t));
    auto last = std::make_shared<ZuBMMessage>();
    last->setOpposite(t);
    last->setS_basemsgid(99);
    topicChat.conversation()->setLastMessage(last);
    EXPECT_EQ(topicChat.lastUpdateTime(), 3u << 20);

    ChatUIContext personChat(person(8));
    personChat.setConversation(conversations->openConversation(person(8)));
    auto own = std::make_shared<ZuBMMessage>();
    own->setOpposite(person(8));
    own->setS_basemsgid(1234);
    personChat.conversation()->setLastMessage(own);
    EXPECT_EQ(personChat.lastUpdateTime(), 1234u);
}

// The file-transfer assistant is always in any-chat mode.
TEST_F(ChatSessionTest, TheFileAssistantChatsInAnyChatMode) {
    EXPECT_TRUE(ChatUIContext(person(ChatUIContext::kFileAssistantUid)).isAnyChatModeEnabled());
    EXPECT_FALSE(ChatUIContext(person(5)).isAnyChatModeEnabled());
    EXPECT_FALSE(
        ChatUIContext(group(ChatUIContext::kFileAssistantUid, 1)).isAnyChatModeEnabled());
}

// Removing a chat drops it and its shown state; a pinned one is unpinned without a toast.
TEST_F(ChatSessionTest, RemovingAPinnedChatUnpinsItQuietlyAndDeletesTheConversation) {
    addPersons(1, 3, 1);
    manager->refreshRecentChats();
    std::vector<QString> toasts;
    manager->setToastSink([&](const QString& text) { toasts.push_back(text); });
    auto pinned = manager->session()->chatList().front();
    ASSERT_TRUE(pinned->isSticked());
    manager->session()->activateChat(pinned, false);
    manager->session()->removeChat(pinned);
    EXPECT_TRUE(toasts.empty());
    EXPECT_TRUE(pinned->conversation()->deleteFlag());
    EXPECT_EQ(manager->session()->activatedChat(), nullptr);
    for (const auto& c : manager->session()->chatList())
        EXPECT_NE(c->uid(), pinned->uid());
}

// Starting no chat only says so: no payload, the list untouched.
TEST_F(ChatSessionTest, StartingNoChatFiresActivatedWithoutPayload) {
    int fired = 0;
    bool empty = false;
    manager->onChatActivated()->addEventObserver(
        this, [&](const NotificationCenter::Notification& n) {
            ++fired;
            empty = n.userInfo.empty();
        });
    manager->startChat(nullptr);
    manager->onChatActivated()->removeEventObserver(this);
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(empty);
    EXPECT_TRUE(manager->session()->chatList().empty());
}

// Pins need the server: offline the toast says it failed and nothing is asked.
TEST_F(ChatSessionTest, PinningOfflineToastsOnlyWhenAsked) {
    addPersons(1, 1);
    manager->refreshRecentChats();
    auto chat = manager->session()->chatList().front();
    std::vector<QString> toasts;
    manager->setToastSink([&](const QString& text) { toasts.push_back(text); });
    manager->setChatStick(chat, true);
    manager->setChatStick(chat, false, false);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_FALSE(toasts[0].isEmpty());
    EXPECT_NE(toasts[0], QStringLiteral("chatManager_SetStickFail"));
    EXPECT_FALSE(chat->isSticked());
}

// A one-time line asked for on another thread goes into the chat's cache on the GUI thread, at
// the top, and is announced there.
TEST_F(ChatSessionTest, AOneTimeLineEntersTheCacheOnTheGuiThreadOnly) {
    auto context = std::make_shared<ChatUIContext>(person(3));
    auto older = MessageUIObj::withInfo("older", 0, 1, std::nullopt);
    context->cachedMessages()->items.push_back(older);
    std::vector<bool> announcedOnMain;
    manager->onMessageWithoutDb()->addEventObserver(
        this, [&](const NotificationCenter::Notification&) {
            announcedOnMain.push_back(MainQueue::isMainThread());
        });
    std::thread([&] { manager->addOnetimeMessage(QStringLiteral("offline"), 2, context); }).join();
    EXPECT_TRUE(announcedOnMain.empty());
    EXPECT_EQ(context->cachedMessages()->items.size(), 1u) << "nothing before the GUI thread runs";
    ASSERT_TRUE(MainQueue::runUntil([&] { return !announcedOnMain.empty(); },
                                    std::chrono::milliseconds(5000)));
    manager->onMessageWithoutDb()->removeEventObserver(this);
    EXPECT_EQ(announcedOnMain, std::vector<bool>{true});
    const auto& items = context->cachedMessages()->items;
    ASSERT_EQ(items.size(), 2u);
    ASSERT_NE(items[0]->information(), nullptr);
    EXPECT_EQ(items[0]->information()->info, "offline");
    EXPECT_EQ(items[0]->information()->msgLevel, 2);
    EXPECT_EQ(items[1], older);
}

// ---- System messages

// A group handler that takes the content away (as a handler of a notice that shows nothing).
class DroppingHandler : public IChatSysMessageHandler {
  public:
    void setMessage(ZuBMMessagePtr message) override { message_ = std::move(message); }
    void setMessageObj(std::shared_ptr<ZuBMMessageContentSys> content) override {
        content_ = std::move(content);
    }
    bool handleDictionaryMessage() override {
        message_->setContents({});
        return true;
    }
    bool handleMessage() override {
        content_->comment = "rewritten";
        return true;
    }

  private:
    ZuBMMessagePtr message_;
    std::shared_ptr<ZuBMMessageContentSys> content_;
};

ZuBMMessagePtr sysMessage(ZUBMChatType chatType, int32_t sysType) {
    auto message = std::make_shared<ZuBMMessage>();
    message->setChatType(chatType);
    message->setContents({ZuBMMessageContentSys::make(sysType, 0, "as it came", nlohmann::json::object())});
    return message;
}

TEST_F(ChatSessionTest, SystemMessagesGoThroughTheirHandlerByType) {
    ChatSysMessageHandlers::shared().add("ZuMessageHandleGroupQuit",
                                         [] { return std::make_shared<DroppingHandler>(); });
    ChatSysMessageHandlers::shared().add("ZuMessageHandleTopicQuite",
                                         [] { return std::make_shared<DroppingHandler>(); });
    struct Case {
        const char* name;
        ZUBMChatType chatType;
        int32_t sysType;
        bool shown;
        const char* summary;
    };
    const Case cases[] = {
        {"309 has no handler", ZUBMChatType::Group, 309, true, "as it came"},
        {"group handler removes all", ZUBMChatType::Group, 210, false, " "},
        {"a class not registered", ZUBMChatType::Group, 201, true, "as it came"},
        {"topic is never dropped", ZUBMChatType::Topic, 303, true, "rewritten"},
        {"person chat untouched", ZUBMChatType::Person, 210, true, "as it came"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = sysMessage(c.chatType, c.sysType);
        EXPECT_TRUE(manager->isSysMessage(message));
        EXPECT_EQ(manager->changeSysMessageToLocal(message) != nullptr, c.shown);
        EXPECT_EQ(manager->getSysMessageToChatList(sysMessage(c.chatType, c.sysType)), c.summary);
    }
    EXPECT_EQ(manager->handlerClassForSysType(225), "ZUMessageHandleGroupMemberAdd");
    EXPECT_EQ(manager->handlerClassForSysType(309), "");

    // An ordinary text never reaches a handler.
    auto text = std::make_shared<ZuBMMessage>();
    text->setChatType(ZUBMChatType::Group);
    auto content = std::make_shared<ZuBMMessageContentText>();
    content->text = "hi";
    text->setContents({content});
    ASSERT_EQ(text->bodyType(), 1);
    EXPECT_EQ(manager->changeSysMessageToLocal(text), text);
    EXPECT_FALSE(manager->isSysMessage(text));
}

}  // namespace
}  // namespace quenda::app
