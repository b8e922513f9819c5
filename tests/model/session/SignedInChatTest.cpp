// Two users signing in one after the other through the facade's login manager, against the
// peer with its message server state: what one sends through a chat context reaches the other
// through the offline fetch of the signed-in session.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/TopicManager.h"
#include "model/media/MediaManager.h"
#include "model/message/IChatMessageService.h"
#include "model/message/IMessageServices.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/persons/UserManager.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/session/ZuBMContext.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/MessageAnswers.h"
#include "peer/ProtocolAnswers.h"
#include "peer/SocialAnswers.h"
#include "tests/model/messaging/MessagingTestSupport.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda::test {
namespace {

constexpr int64_t kAlice = 30001;
constexpr int64_t kBob = 30002;

class SignedInChatTest : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        peer.setLoginScript(chatAccounts(kAlice, kBob));
        ASSERT_TRUE(peer::openMessageStore(peer, (dir.path() / "peer.sqlite").string()));
    }

    static LoginInfo account(const std::string& name) {
        LoginInfo info = alice("secret");
        info.loginName = name;
        return info;
    }

    std::shared_ptr<ZuBMMessageService> messageService() const {
        return std::dynamic_pointer_cast<ZuBMMessageService>(server()->messageService());
    }
    std::shared_ptr<ConversationManager> conversations() const {
        return std::dynamic_pointer_cast<ConversationManager>(facade->conversationManager());
    }
};

TEST_F(SignedInChatTest, TwoUsersChatThroughTheSignedInSessionWithItsLinksInPlace) {
    uint64_t serverId = 0;
    int64_t topicId = 0;
    {
        startFacade();
        auto outcome = signIn(account("alice"));
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->error && outcome->error->code != 200);
        auto service = messageService();
        ASSERT_TRUE(service);
        // The session's own services hand chat contexts the same message service.
        EXPECT_EQ(facade->messageServices()->messageService(),
                  std::dynamic_pointer_cast<IChatMessageService>(service));
        EXPECT_EQ(facade->messageServices()->currentUserId(), kAlice);

        auto delegate = std::make_shared<RecordingDelegate>();
        auto chat = service->getChatContextByCharacter(person(kBob));
        chat->setDelegate(delegate);
        Collected<ErrorPtr> started;
        chat->start(false, Completion<void>([&](ErrorPtr e) { started.add(e); }));
        ASSERT_TRUE(started.waitFor(1));
        auto sent = std::make_shared<Collected<SentPart>>();
        sendText(*chat, "hello bob", sent);
        ASSERT_TRUE(sent->waitFor(1));
        ASSERT_FALSE(sent->values()[0].error);
        EXPECT_EQ(sent->values()[0].part->status(), ZuBMMessageStatus::Sent);
        serverId = sent->values()[0].part->s_basemsgid();
        EXPECT_NE(serverId, 0u);
        // Alice's own list shows the chat with nothing unread.
        const auto mine = conversations()->getRecentConversation(10);
        ASSERT_FALSE(mine.empty());
        EXPECT_EQ(mine[0]->characterId(), kBob);
        EXPECT_EQ(mine[0]->unReadCount(), 0);

        // A pin made through the user manager comes back as the server's pin notice, which
        // pins the chat in the conversation list.
        auto users = std::dynamic_pointer_cast<UserManager>(facade->userManager());
        ASSERT_TRUE(users);
        Collected<ErrorPtr> pinned;
        users->setConversionStick(
            *person(kBob), true,
            [&](std::shared_ptr<ZUIMSResponseObject>, ErrorPtr e) { pinned.add(e); });
        ASSERT_TRUE(pinned.waitFor(1));
        EXPECT_FALSE(pinned.values()[0]);
        EXPECT_TRUE(eventually([&] {
            auto chat = conversations()->conversationOf(ChatKey{ZUBMChatType::Person, kBob});
            return chat && chat->isTop();
        }));

        // An enterprise event notice reaches the public-account manager: the organisation's
        // grant lands on the signed-in user.
        const std::string grant = R"(<event source="ee" type="authed" key="all.d1g3st.true"/>)";
        ASSERT_TRUE(
            peer.sendText("event 1.0 N 900\r\nmethod:event_notify\r\ntype:7\r\n"
                          "content-length:" +
                          std::to_string(grant.size()) + "\r\n\r\n" + grant));
        EXPECT_TRUE(eventually([&] { return server()->loginUser()->deviceMd5() == "d1g3st"; }));

        // Voice flags are kept in the signed-in user's store.
        auto media = std::dynamic_pointer_cast<MediaManager>(facade->mediaManager());
        ASSERT_TRUE(media);
        media->setVoiceUnread("voice-1", false);
        EXPECT_FALSE(media->isVoiceUnread("voice-1"));

        // A topic made with Bob through the topic manager: the peer notifies both members.
        auto topics = std::dynamic_pointer_cast<TopicManager>(facade->topicManager());
        ASSERT_TRUE(topics);
        // Creating asks for the verified security result first, with Alice's login id.
        auto security = topics->requestSecurityResult(15);
        ASSERT_TRUE(security.ok()) << security.error()->description;
        ASSERT_TRUE(*security);
        auto created = topics->createTopic(std::string("plans"), {UserId(kBob)}, *security);
        ASSERT_TRUE(created.ok()) << created.error()->description;
        ASSERT_FALSE(created->refusal);
        auto topic = created->topic;
        ASSERT_TRUE(topic);
        topicId = topic->uid();
        EXPECT_NE(topicId, 0);
        stopFacade();
    }

    // Bob's friend list at the peer holds Alice.
    peer.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.users[kBob].friends.push_back({kAlice, 0, true, "al"});
    });
    startFacade();
    auto outcome = signIn(account("bob"));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->error && outcome->error->code != 200);
    // The offline fetch started at login_ready brings the text in; the list shows it unread.
    ASSERT_TRUE(eventually([&] {
        auto list = conversations()->getRecentConversation(10);
        return !list.empty() && list[0]->characterId() == kAlice && list[0]->unReadCount() == 1;
    }));
    auto porch = server()->loginUserContext()->dbPorch();
    auto rows = MessageDAO(*porch).getLocalMessageList(ZUBMChatType::Person, kAlice, 0, 100, true);
    ASSERT_TRUE(rows.ok() && *rows);
    ASSERT_EQ((*rows)->size(), 1u);
    EXPECT_EQ((**rows)[0].msgText, "hello bob");
    EXPECT_EQ((**rows)[0].s_basemsgid, serverId);

    // The session's contact manager is built over Bob's store and reaches that list.
    auto contacts = std::dynamic_pointer_cast<ZuBMContactManager>(
        server()->loginUserContext()->manager("ZuBMContactManager"));
    ASSERT_TRUE(contacts);
    ASSERT_TRUE(contacts->dtoContext());
    Collected<std::pair<ZuBMContactManager::Persons, ErrorPtr>> friends;
    contacts->friendGetFriendListWithCallback(
        Completion<ZuBMContactManager::Persons>([&](ZuBMContactManager::Persons list, ErrorPtr e) {
            friends.add({list, e});
        }));
    ASSERT_TRUE(friends.waitFor(1));
    EXPECT_FALSE(friends.values()[0].second);
    ASSERT_EQ(friends.values()[0].first.size(), 1u);
    EXPECT_EQ(friends.values()[0].first[0]->imid, kAlice);

    // A friend request asks for a fresh verification first and carries it; it then waits for
    // the other's agreement (2).
    auto persons = std::dynamic_pointer_cast<PersonManager>(facade->personManager());
    ASSERT_TRUE(persons);
    EXPECT_EQ(persons->addPerson(UserId(30009), "hi", TeamId(0)), 2);
    const auto adds = requestsOf(peer, "friend", "add");
    ASSERT_FALSE(adds.empty());
    EXPECT_NE(adds.back().find("v_code:issued-token"), std::string::npos) << adds.back();

    // The topic's create notice waited for Bob at the peer: it reaches his topic manager
    // through the session's notice routing, and its tip lands in his store through the message
    // service.
    auto topics = std::dynamic_pointer_cast<TopicManager>(facade->topicManager());
    ASSERT_TRUE(topics);
    EXPECT_TRUE(
        eventually([&] { return topics->getCachedTopicById(TopicId(topicId)) != nullptr; }));
    std::vector<ZuBMDAOMessage> tips;
    EXPECT_TRUE(eventually([&] {
        auto rows =
            MessageDAO(*porch).getLocalMessageList(ZUBMChatType::Topic, topicId, 0, 100, true);
        if (rows.ok() && *rows)
            tips = **rows;
        return !tips.empty();
    }));
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].status, static_cast<int32_t>(ZuBMMessageStatus::TopicNotice));
    const auto body = nlohmann::json::parse(tips[0].messageBody.value_or("{}"), nullptr, false);
    EXPECT_EQ(body.value("sysType", 0), 300);
    EXPECT_EQ(body["param"].value("owner_uid", int64_t(0)), kAlice);
}

// Going offline and coming back online through the login manager ends one sign-in and starts
// the next on the same message service: a text sent afterwards reaches the other user.
TEST_F(SignedInChatTest, ATextSentAfterOfflineAndOnlineAgainReachesTheOtherUser) {
    startFacade();
    auto outcome = signIn(account("alice"));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->error && outcome->error->code != 200);
    auto setStatus = [&](int32_t status) {
        Collected<ErrorPtr> done;
        login()->setCurrentUserStatus(status, Completion<void>([&](ErrorPtr e) { done.add(e); }));
        EXPECT_TRUE(done.waitFor(1));
        EXPECT_FALSE(done.size() > 0 && done.values()[0]) << status;
    };
    setStatus(5);
    EXPECT_TRUE(eventually([&] { return !server()->zuIMSServer()->serverConnected(); }));
    setStatus(1);
    ASSERT_TRUE(eventually([&] { return server()->zuIMSServer()->serverConnected(); }));

    auto service = messageService();
    ASSERT_TRUE(service);
    auto chat = service->getChatContextByCharacter(person(kBob));
    chat->setDelegate(std::make_shared<RecordingDelegate>());
    Collected<ErrorPtr> started;
    chat->start(false, Completion<void>([&](ErrorPtr e) { started.add(e); }));
    ASSERT_TRUE(started.waitFor(1));
    auto sent = std::make_shared<Collected<SentPart>>();
    sendText(*chat, "back again", sent);
    ASSERT_TRUE(sent->waitFor(1));
    ASSERT_FALSE(sent->values()[0].error) << sent->values()[0].error->description;
    EXPECT_EQ(sent->values()[0].part->status(), ZuBMMessageStatus::Sent);
    const auto held = peer::storedPeerMessages(peer);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].from, kAlice);
    EXPECT_EQ(held[0].to, kBob);
    EXPECT_NE(held[0].body.find("back again"), std::string::npos);
    stopFacade();
}

// A sign-in whose per-user set-up fails after the user's store was opened, then another user's
// sign-in in the same process: the second user gets a store of his own, and what he receives is
// filed there, never in the first user's store.
TEST_F(SignedInChatTest, AnotherUsersSignInAfterAFailedSetUpFilesHisLinesInHisOwnStore) {
    // Users of their own: the data folder is the process's, and other tests fill Alice's and
    // Bob's stores.
    constexpr int64_t kAlice = 30021;
    constexpr int64_t kBob = 30022;
    peer.setLoginScript(chatAccounts(kAlice, kBob));
    // Alice's store says it is of a generation whose upgrade needs the previous generation's
    // database, which is not there: her set-up stops after her context and store were made.
    {
        KRDatabaseUpdater updater(kAlice);
        ASSERT_TRUE(updater.databasePool());
        updater.updateUserConfig("1.0", "database_ver");
        updater.databasePool()->destroy();
    }
    startFacade();
    auto refused = signIn(account("alice"));
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->code, -1);
    ASSERT_TRUE(server()->loginUserContext());

    // A line from Alice waits for Bob at the server.
    const auto line = peer::injectPeerMessage(peer, kAlice, kBob,
                                              "<msg><text c=\"for bob's store only\"/></msg>");
    auto outcome = signIn(account("bob"));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->error && outcome->error->code != 200) << outcome->error->description;
    auto context = server()->loginUserContext();
    ASSERT_TRUE(context);
    EXPECT_EQ(context->zuUser()->uid(), kBob);
    EXPECT_EQ(server()->loginUser()->userName().value_or(""), "bob");
    EXPECT_EQ(facade->messageServices()->currentUserId(), kBob);
    ASSERT_TRUE(eventually([&] {
        auto rows = MessageDAO(*context->dbPorch())
                        .getLocalMessageList(ZUBMChatType::Person, kAlice, 0, 100, true);
        return rows.ok() && *rows && !(*rows)->empty();
    }));
    stopFacade();

    // The files themselves, opened afresh: the line is in Bob's, and Alice's holds no line.
    auto linesIn = [](int64_t user, int64_t chat) {
        KRDatabaseUpdater updater(user);
        EXPECT_TRUE(updater.databasePool()) << user;
        std::vector<ZuBMDAOMessage> found;
        if (!updater.databasePool())
            return found;
        auto porch = std::make_shared<ZuBMDbPorch>(updater.databasePool());
        auto rows =
            MessageDAO(*porch).getLocalMessageList(ZUBMChatType::Person, chat, 0, 100, true);
        if (rows.ok() && *rows)
            found = **rows;
        updater.databasePool()->destroy();
        return found;
    };
    const auto bobs = linesIn(kBob, kAlice);
    ASSERT_EQ(bobs.size(), 1u);
    EXPECT_EQ(bobs[0].msgText, "for bob's store only");
    EXPECT_EQ(bobs[0].s_basemsgid, static_cast<uint64_t>(line.s_basemsgid));
    EXPECT_TRUE(linesIn(kAlice, kAlice).empty());
    EXPECT_TRUE(linesIn(kAlice, kBob).empty());
}

TEST_F(SignedInChatTest, ANewTopicNamesFriendsAsSuchAndOthersAsColleaguesOfTheUsersCorporation) {
    constexpr int64_t kCarol = 30003;
    peer.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.persons[kBob] = {{"nickname", "bob"}};
    });
    // The user's corporation as the sign-in reads it, so that no answer of the sign-in still on
    // its way can put back another.
    peer::scriptProtocol(peer, [](peer::PeerProtocolScript& script) {
        script.statusPages = {R"(<status has_next="0"><corporation corp_id="4242" short_name="c"/>)"
                              R"(<ee authed="1"/></status>)"};
        script.statusAnswers = 0;
    });
    startFacade();
    auto outcome = signIn(account("alice"));
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(outcome->error && outcome->error->code != 200);
    auto persons = std::dynamic_pointer_cast<PersonManager>(facade->personManager());
    ASSERT_TRUE(persons);
    // Bob is cached as a friend; Carol is not cached at all.
    auto bob = persons->retrieveAndCachePersonById(UserId(kBob));
    ASSERT_TRUE(bob);
    bob->setRelation(2);
    ASSERT_EQ(persons->getCachedPersonById(UserId(kBob)), bob);
    ASSERT_FALSE(persons->getCachedPersonById(UserId(kCarol)));
    // The user's corporation. The sign-in's refresh of the own profile may still be on its way
    // and would put back the corporation it read before; the server answers in order, so once
    // a refresh asked now is answered that one has landed too.
    auto refreshed = std::make_shared<Collected<ErrorPtr>>();
    server()->asyncUpdateCurrentUser(
        [refreshed](std::shared_ptr<ZuIMSUserQueryResult>, ErrorPtr e) { refreshed->add(e); });
    ASSERT_TRUE(refreshed->waitFor(1));
    server()->loginUser()->setCorp_id(4242);

    auto topics = std::dynamic_pointer_cast<TopicManager>(facade->topicManager());
    ASSERT_TRUE(topics);
    auto security = topics->requestSecurityResult(15);
    ASSERT_TRUE(security.ok()) << security.error()->description;
    ASSERT_TRUE(*security);
    auto created =
        topics->createTopic(std::string("plans"), {UserId(kBob), UserId(kCarol)}, *security);
    ASSERT_TRUE(created.ok()) << created.error()->description;
    ASSERT_TRUE(created->topic);
    stopFacade();

    const auto requests =
        peer.withFamily<peer::SocialState>([](peer::SocialState& s) { return s.requests; });
    const auto create = std::find_if(requests.begin(), requests.end(), [](const std::string& r) {
        return r.rfind("topic ", 0) == 0 && r.find("method:create") != std::string::npos;
    });
    ASSERT_NE(create, requests.end());
    EXPECT_NE(create->find(R"(imid="30002" src_type="1" src_id="")"), std::string::npos) << *create;
    EXPECT_NE(create->find(R"(imid="30003" src_type="4" src_id="4242")"), std::string::npos)
        << *create;
}

}  // namespace
}  // namespace quenda::test
