// The entity services of the signed-in session, against the peer over TCP and the user's real
// encrypted store: persons, groups, staff and conversations answer through the managers of the
// session, no link between the managers is left empty after sign-in, a conversation read back
// from the store by a new session has its last and last-read message, and a later portrait of
// the user becomes the saved account's head image; reading that restored service-account chat
// sends its "seen" event. The restart is a real one: the first session is a process of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/assembly/SessionEntityServices.h"
#include "model/assembly/SessionLinkAudit.h"
#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMFriendManager.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/message/ZuBMMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/persons/PersonManager.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/persons/ZuBMMyselfManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuBMContext.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/MessageAnswers.h"
#include "peer/ProfileAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/ProtocolAnswers.h"
#include "peer/PublicAccountAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/StaffHttpPeer.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/model/messaging/MessagingTestSupport.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int64_t kUser = 30201;
constexpr int64_t kFriend = 30202;     // a validated friend in the team "Work"
constexpr int64_t kColleague = 30203;  // a group member the server calls a colleague
constexpr int64_t kStaff = 30204;      // a group member with a staff directory record
constexpr int64_t kStranger = 30205;   // a group member who is neither
constexpr int64_t kTeam = 7;
constexpr int64_t kAccount = 9101;  // a service account
constexpr int64_t kCorp = 88;
constexpr uint64_t kFirstNews = static_cast<uint64_t>(1'800'000'000'000) << 20;
constexpr uint64_t kSecondNews = static_cast<uint64_t>(1'800'000'060'000) << 20;

class SessionEntityLinksTest : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        ASSERT_TRUE(corp.start());
        useUser(kUser);
        const json app = {{"passport_service", http.url("")},
                          {"search_service", http.url("/")},
                          {"corp_service", corp.url("")},
                          {"corp_resource_service", corp.url("/page/")},
                          {"staff_service", corp.url("")}};
        core.setAppSection(app.dump());
    }
    void TearDown() override {
        SessionFixture::TearDown();
        corp.stop();
    }

    void signInAlice() {
        startFacade();
        auto outcome = signIn(alice("secret"));
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->error && outcome->error->code != 200);
    }

    std::shared_ptr<PersonManager> persons() const {
        return std::dynamic_pointer_cast<PersonManager>(facade->personManager());
    }
    std::shared_ptr<ConversationManager> conversations() const {
        return std::dynamic_pointer_cast<ConversationManager>(facade->conversationManager());
    }
    std::shared_ptr<ZuBMMessageService> messageService() const {
        return std::dynamic_pointer_cast<ZuBMMessageService>(server()->messageService());
    }

    // Whether the person may be written to, as the chat views ask it.
    std::optional<bool> mayChat(const std::shared_ptr<ZuBMPerson>& person) {
        Collected<std::optional<bool>> answer;
        person->canAnyChat([&answer](std::optional<bool> allowed, ErrorPtr error) {
            answer.add(error ? std::nullopt : allowed);
        });
        if (!answer.waitFor(1))
            return std::nullopt;
        return answer.values()[0];
    }

    // A message of the service account to the user, received as the message service receives
    // one.
    void receiveFromAccount(uint64_t base, const std::string& text) {
        auto account = std::make_shared<ZuBMBaseCharacter>();
        account->setUid(kAccount);
        account->setType(ZuBMCharacterType::PublicAccount);
        auto me = std::make_shared<ZuBMBaseCharacter>();
        me->setUid(kUser);
        me->setType(ZuBMCharacterType::Person);
        auto message = std::make_shared<ZuBMMessage>();
        message->setChatType(ZUBMChatType::PublicAccount);
        message->setAddresser(account);
        message->setAddressee(me);
        message->setOpposite(account);
        message->setS_basemsgid(base);
        message->setS_msgid2(base & 0xff);
        message->setSendTime(Date{static_cast<double>(base >> 20) / 1000.0});
        ASSERT_TRUE(message->setBodyText("<msg><text c=\"" + text + "\"/></msg>").ok());
        Collected<ErrorPtr> received;
        messageService()->receivedMessage(message,
                                          Completion<void>([&](ErrorPtr e) { received.add(e); }));
        ASSERT_TRUE(received.waitFor(1));
        ASSERT_FALSE(received.values()[0]);
    }

    // Two messages of the service account, the first read (on another device, say), stored by
    // the first session of the user.
    void storeAccountChat() {
        signInAlice();
        receiveFromAccount(kFirstNews, "news one");
        // The list hears of a stored message from the service's listeners, after its
        // completion.
        std::shared_ptr<ZuBMConversation> conversation;
        std::shared_ptr<ZuBMMessage> read;
        const bool listed = eventually([&] {
            conversation =
                conversations()->conversationOf(ChatKey{ZUBMChatType::PublicAccount, kAccount});
            read = conversation
                       ? std::dynamic_pointer_cast<ZuBMMessage>(conversation->lastMessage())
                       : nullptr;
            return read && read->s_basemsgid() == kFirstNews;
        });
        ASSERT_TRUE(listed);
        receiveFromAccount(kSecondNews, "news two");
        ASSERT_TRUE(eventually([&] {
            auto last = std::dynamic_pointer_cast<ZuBMMessage>(conversation->lastMessage());
            return last && last->s_basemsgid() == kSecondNews;
        }));
        Collected<ErrorPtr> marked;
        conversations()->syncReadAckMessage(read, 1,
                                            Completion<void>([&](ErrorPtr e) { marked.add(e); }));
        ASSERT_TRUE(marked.waitFor(1));
        ASSERT_TRUE(eventually([&] { return conversation->lastReadMessage() != nullptr; }));
        stopFacade();
    }

    // The first session runs as a process of its own over this process's folders and ends; this
    // process then signs in as a restarted application does and reads the chat back from the
    // encrypted store. Answers the restored chat once it has its last and last-read message.
    std::shared_ptr<ZuBMConversation> restoredAccountChat() {
        // Each run starts from no store of the user (a repeat runs in the same process).
        std::error_code ignored;
        fs::remove_all(userFolder(kUser), ignored);
        {
            const std::string home = std::getenv("HOME");
            setenv("QUENDA_TEST_HOME", home.c_str(), 1);
            ChildProcess first({fs::read_symlink("/proc/self/exe").string(),
                                "--gtest_also_run_disabled_tests",
                                "--gtest_filter=SessionEntityLinksTest.DISABLED_FirstSession"});
            unsetenv("QUENDA_TEST_HOME");
            EXPECT_TRUE(first.running());
            const auto ended = first.waitLine("[==========]", std::chrono::seconds(90));
            EXPECT_TRUE(ended) << "the first session did not end";
            if (!ended)
                return nullptr;
            const bool passed = first.waitLine("[  PASSED  ] 1 test").has_value();
            EXPECT_EQ(first.wait(), 0);
            EXPECT_TRUE(passed) << "the first session failed";
            if (!passed)
                return nullptr;
        }
        signInAlice();
        std::shared_ptr<ZuBMConversation> restored;
        const bool found = eventually([&] {
            restored =
                conversations()->conversationOf(ChatKey{ZUBMChatType::PublicAccount, kAccount});
            return restored != nullptr;
        });
        EXPECT_TRUE(found);
        if (!found)
            return nullptr;
        EXPECT_TRUE(eventually([&] { return restored->lastMessage() != nullptr; }));
        EXPECT_TRUE(eventually([&] { return restored->lastReadMessage() != nullptr; }));
        return restored->lastReadMessage() ? restored : nullptr;
    }

    peer::StaffHttpPeer corp;
};

TEST_F(SessionEntityLinksTest, AfterSignInNoLinkBetweenTheManagersIsEmpty) {
    signInAlice();
    EXPECT_EQ(emptySessionLinks(facade, server()), std::vector<std::string>{});
    // The session's entity services are one object, kept by the user's context.
    auto services = SessionEntityServices::of(facade, server());
    ASSERT_TRUE(services);
    EXPECT_EQ(services, SessionEntityServices::of(facade, server()));
    EXPECT_EQ(services->currentUser(), server()->loginUser());
    // A session that was never signed in names what it lacks.
    const auto bare = emptySessionLinks(nullptr, nullptr);
    EXPECT_EQ(bare, std::vector<std::string>{"BizFacadeImp"});
}

// The contact layer reads the signed-in user's own id from the own profile, not from a person
// row: once the profile is refreshed (renamed on another device, say), the friend manager and
// the record context give the new name at once.
TEST_F(SessionEntityLinksTest, TheContactLayerGivesTheOwnProfileForTheOwnId) {
    const auto name = [this](const char* nickname) {
        const std::map<std::string, std::string> record = {
            {"korvaid", "alice"}, {"nickname", nickname}, {"personal_comment", "my own words"}};
        // The user's own profile, and the record others (and a contact query) see.
        peer.withFamily<peer::PeerProfileState>([&](peer::PeerProfileState& s) {
            s.profiles[kUser] = record;
            return 0;
        });
        peer.withFamily<peer::SocialState>([&](peer::SocialState& s) {
            s.persons[kUser] = record;
            return 0;
        });
    };
    name("alice-before");
    signInAlice();
    auto context = server()->loginUserContext();
    ASSERT_TRUE(context);
    // The sign-in's own look at the profile has come back (it ends by making the cookie
    // helper): no answer of it can overwrite the profile stored below.
    ASSERT_TRUE(eventually([&] { return context->cookieHelper() != nullptr; }));
    auto friends = std::dynamic_pointer_cast<ZuBMFriendManager>(context->manager("ZuBMFriendManager"));
    auto contacts =
        std::dynamic_pointer_cast<ZuBMContactManager>(context->manager("ZuBMContactManager"));
    ASSERT_TRUE(friends);
    ASSERT_TRUE(contacts);
    auto porch = context->dbPorch();
    const auto storedNickname = [&] {
        auto own = ZuBMUserPersistent(porch).getInfoOfUser(kUser);
        return own && own->nickname ? *own->nickname : std::string();
    };
    // The own profile as the sign-in's profile step stores it.
    const auto refreshOwnProfile = [&] {
        Collected<ErrorPtr> refreshed;
        context->refreshCurrentUser(Completion<std::shared_ptr<ZuIMSUserQueryResult>>(
            [&refreshed](std::shared_ptr<ZuIMSUserQueryResult>, ErrorPtr e) { refreshed.add(e); }));
        return refreshed.waitFor(1) && !refreshed.values()[0];
    };
    ASSERT_TRUE(refreshOwnProfile());
    ASSERT_EQ(storedNickname(), "alice-before");
    const auto fromFriendManager = [&]() -> DTOPersonPtr {
        Collected<DTOPersonPtr> answer;
        friends->getPersonByImID(UserId(kUser), Completion<DTOPersonPtr>(
                                                    [&answer](DTOPersonPtr p, ErrorPtr) {
                                                        answer.add(p);
                                                    }));
        return answer.waitFor(1) ? answer.values()[0] : nullptr;
    };
    const auto fromContext = [&] {
        DTOPersonPtr person;
        contacts->managerQueue()->sync(
            [&] { person = contacts->dtoContext()->getPersonByImid(kUser); });
        return person;
    };
    auto first = fromFriendManager();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->nickname, std::optional<std::string>("alice-before"));

    name("alice-after");
    ASSERT_TRUE(refreshOwnProfile());
    ASSERT_EQ(storedNickname(), "alice-after");
    for (const auto& [road, person] :
         {std::pair<const char*, DTOPersonPtr>{"friend manager", fromFriendManager()},
          {"record context", fromContext()}}) {
        SCOPED_TRACE(road);
        ASSERT_TRUE(person);
        EXPECT_EQ(person->imid, kUser);
        EXPECT_EQ(person->nickname, std::optional<std::string>("alice-after"));
        EXPECT_EQ(person->korvaid, std::optional<std::string>("alice"));
        EXPECT_EQ(person->personal_comment, std::optional<std::string>("my own words"));
    }
}

TEST_F(SessionEntityLinksTest, PersonsGroupsAndStaffAnswerThroughTheSessionsManagers) {
    int64_t groupId = 0;
    peer.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.users[kUser].teams = {{kTeam, "Work"}};
        s.users[kUser].friends = {{kFriend, kTeam, true, ""}};
        s.persons[kFriend] = {{"nickname", "fred"}};
        s.persons[kColleague] = {{"nickname", "colin"}, {"friendee_relation", "3"}};
        s.persons[kStaff] = {{"nickname", "stan"}, {"friendee_relation", "3"}};
        s.persons[kStranger] = {{"nickname", "sue"}, {"friendee_relation", "1"}};
        groupId = s.nextGroupId++;
        auto& group = s.groups[groupId];
        group.name = "plans";
        group.owner = kUser;
        group.members = {kUser, kColleague, kStaff, kStranger};
        group.cards = {{kColleague, R"(<card name="Colin of Sales"/>)"}};
        return 0;
    });
    // The staff directory knows one of the members.
    corp.script("/gecs/employee/get", [](const peer::StaffHttpPeer::Request& request) {
        json employees = json::array();
        const auto asked = json::parse(request.body, nullptr, false);
        for (const auto& p : asked.value("param", json::array())) {
            const int64_t uid = p.value("uid", int64_t(0));
            if (uid == kStaff) {
                employees.push_back({{"uid", uid},
                                     {"data_code", 200},
                                     {"corp_id", kCorp},
                                     {"name", "Stanley Directory"},
                                     {"lm", 7}});
            } else {
                employees.push_back({{"uid", uid}, {"data_code", 403}});
            }
        }
        return peer::StaffHttpPeer::Reply{200, json{{"employees", employees}}.dump()};
    });
    signInAlice();
    auto manager = persons();
    ASSERT_TRUE(manager);

    // The friend list loaded at sign-in: the friend's team is its team, in the cache and in
    // the row the store keeps for the friend.
    std::shared_ptr<ZuBMPerson> fred;
    ASSERT_TRUE(eventually([&] {
        fred = manager->getCachedPersonById(UserId(kFriend));
        return fred && fred->teamId() == kTeam;
    }));
    auto porch = server()->loginUserContext()->dbPorch();
    ASSERT_TRUE(porch);
    EXPECT_TRUE(eventually([&] {
        auto row = CharacterDAO(*porch).getCharacter(kFriend, ZuBMCharacterType::Person);
        return row.ok() && *row && (*row)->teamId == kTeam;
    }));

    // The group's members: their cards and the staff records of the directory.
    auto groups = std::dynamic_pointer_cast<GroupManager>(facade->groupManager());
    ASSERT_TRUE(groups);
    ASSERT_TRUE(groups->loadGroupMemberList(GroupId(groupId), false).ok());
    auto colin = manager->getCachedPersonById(UserId(kColleague));
    auto stan = manager->getCachedPersonById(UserId(kStaff));
    auto sue = manager->getCachedPersonById(UserId(kStranger));
    ASSERT_TRUE(colin && stan && sue);
    EXPECT_TRUE(eventually([&] { return colin->groupDisplayName(groupId) == "Colin of Sales"; }));
    EXPECT_TRUE(eventually([&] { return stan->displayName() == "Stanley Directory"; }));
    // Without a card or a directory record the nickname stays.
    EXPECT_EQ(sue->groupDisplayName(groupId), "sue");
    EXPECT_EQ(sue->displayName(), "sue");

    // Who may be written to: a validated friend at once; a colleague by the server's answer;
    // someone else not.
    struct Case {
        const char* who;
        std::shared_ptr<ZuBMPerson> person;
        bool allowed;
    };
    const Case cases[] = {{"validated friend", fred, true},
                          {"colleague", colin, true},
                          {"stranger", sue, false}};
    for (const auto& c : cases)
        EXPECT_EQ(mayChat(c.person), std::optional<bool>(c.allowed)) << c.who;

    // A group line received live names its sender and its chat by the managers' characters:
    // the colleague with the group card, the group itself.
    auto received = std::make_shared<test::RecordingListener>();
    messageService()->addMessageListener(received);
    ASSERT_TRUE(
        eventually([&] { return groups->getCachedGroupById(GroupId(groupId)) != nullptr; }));
    peer::injectPeerMessage(peer, kColleague, groupId, "<msg><text c=\"hi all\"/></msg>", 2);
    ASSERT_TRUE(received->received.waitFor(1, std::chrono::seconds(15)));
    const ZuBMMessagePtr line = received->received.values().front().first;
    ASSERT_TRUE(line);
    EXPECT_EQ(line->addresser(), colin);
    EXPECT_EQ(std::dynamic_pointer_cast<ZuBMPerson>(line->addresser())->groupDisplayName(groupId),
              "Colin of Sales");
    EXPECT_EQ(line->addressee(), groups->getCachedGroupById(GroupId(groupId)));
}

// The first session of the restart tests below, run only as their child process.
TEST_F(SessionEntityLinksTest, DISABLED_FirstSession) {
    storeAccountChat();
}

TEST_F(SessionEntityLinksTest, AConversationReadBackAfterARestartOfTheProcessHasItsLastAndLastReadMessage) {
    const auto restored = restoredAccountChat();
    ASSERT_TRUE(restored);
    ASSERT_TRUE(restored->lastMessage());
    EXPECT_EQ(restored->lastMessage()->s_basemsgid(), kSecondNews);
    EXPECT_EQ(restored->lastReadMessage()->s_basemsgid(), kFirstNews);
    EXPECT_EQ(restored->unReadCount(), 1);
}

TEST_F(SessionEntityLinksTest, ReadingARestoredServiceAccountChatSendsItsSeenEvent) {
    const auto restored = restoredAccountChat();
    ASSERT_TRUE(restored);
    // The session logs into the service-account channel on its own after sign-in; a caller
    // that asks for the channel meanwhile (as a chat window does) is answered by the same login,
    // and nothing framed for the channel is lost to a second one.
    auto client = server()->zuIMSServer();
    ASSERT_TRUE(client);
    Collected<ErrorPtr> opened;
    client->connectWithPublicAccountWithCookie(
        "pc,cookie", Completion<>([&](ErrorPtr e) { opened.add(e); }));
    ASSERT_TRUE(opened.waitFor(1));
    ASSERT_TRUE(client->pubAccountConnected());
    auto account = std::make_shared<ZuBMBaseCharacter>();
    account->setUid(kAccount);
    account->setType(ZuBMCharacterType::PublicAccount);
    Collected<ErrorPtr> read;
    conversations()->syncReadAckCharacter(account,
                                          Completion<void>([&](ErrorPtr e) { read.add(e); }));
    ASSERT_TRUE(read.waitFor(1));
    EXPECT_FALSE(read.values()[0]) << read.values()[0]->description;
    EXPECT_EQ(restored->unReadCount(), 0);
    // An answered request on the same connection marks what the peer has read.
    Collected<ErrorPtr> marked;
    messageService()->sendSeenEvent(kAccount, MessageId(kFirstNews),
                                    Completion<void>([&](ErrorPtr e) { marked.add(e); }));
    ASSERT_TRUE(marked.waitFor(1));
    ASSERT_FALSE(marked.values()[0]) << marked.values()[0]->description;
    const auto sent = peer::protocolRequests(peer, "event", "event_request");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("seen"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("pachat"), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find(std::to_string(kUser) + "," + std::to_string(kAccount) + "," +
                           std::to_string(kSecondNews)),
              std::string::npos)
        << sent[0];
}

// A "seen" report among the offline pages reads a service-account chat stored before, as the
// same report read live does.
TEST_F(SessionEntityLinksTest, AnOfflineSeenEventReadsAServiceAccountChatStoredBefore) {
    signInAlice();
    auto accounts =
        std::dynamic_pointer_cast<PublicAccountManager>(facade->publicAccountManager());
    ASSERT_TRUE(accounts);
    // The session's own retrieval after its service-account login has asked and ended.
    ASSERT_TRUE(eventually([&] { return !peer::publicOfflineRequests(peer).empty(); }));
    receiveFromAccount(kFirstNews, "news one");
    std::shared_ptr<ZuBMConversation> chat;
    ASSERT_TRUE(eventually([&] {
        chat = conversations()->conversationOf(ChatKey{ZUBMChatType::PublicAccount, kAccount});
        return chat && chat->unReadCount() == 1;
    }));

    const int64_t mid = accounts->getPublicMid() + 1;
    const std::string seen = peer::textPacket(
        "event 1.0 N 2",
        {{"method", "event_request"}, {"type", "7"}, {"mid", std::to_string(mid)}},
        R"(<event source="pachat" type="seen" key=")" + std::to_string(kUser) + "," +
            std::to_string(kAccount) + "," + std::to_string(kFirstNews) + R"("/>)");
    peer::setPublicOfflinePages(peer, {{mid, {{seen}, 200, 0}}});
    Collected<ErrorPtr> retrieved;
    accounts->getPublicOfflineMsg(Completion<void>([&](ErrorPtr e) { retrieved.add(e); }));
    ASSERT_TRUE(retrieved.waitFor(1));
    EXPECT_FALSE(retrieved.values()[0]);
    EXPECT_EQ(peer::publicOfflineRequests(peer).back(), mid);
    EXPECT_TRUE(eventually([&] { return chat->unReadCount() == 0; }))
        << "unread: " << chat->unReadCount();
    EXPECT_EQ(accounts->getPublicMid(), mid);
}

TEST_F(SessionEntityLinksTest, ALaterPortraitOfTheUserBecomesTheSavedAccountsHeadImage) {
    const auto heads =
        ZuBMAppFileManager::initForCacheWithUserId(kUser)->createShareDirectoryIfNotExitsWithPath(
            "/heads");
    ASSERT_TRUE(heads);
    std::ofstream(fs::path(*heads) / "face0001") << "first-head";
    std::ofstream(fs::path(*heads) / "face0002") << "second-head";
    peer.withFamily<peer::PeerProfileState>([](peer::PeerProfileState& s) {
        s.profiles[kUser]["head"] = "face0001";
        return 0;
    });
    signInAlice();
    auto headBytes = [] {
        auto saved = ZuBMAppUserManager::sharedManager().getAppUserByUsername("alice");
        if (!saved || saved->headPath.empty())
            return std::string();
        std::ifstream copy(saved->headPath);
        return std::string((std::istreambuf_iterator<char>(copy)),
                           std::istreambuf_iterator<char>());
    };
    ASSERT_TRUE(eventually([&] { return headBytes() == "first-head"; }));

    // Later the server tells the user of a new head picture of their own.
    const std::string notice = "<contact imid=\"" + std::to_string(kUser) + "\" head=\"face0002\"/>";
    ASSERT_TRUE(peer.sendText("contact 1.0 N 901\r\nmethod:notify\r\ncontent-length:" +
                              std::to_string(notice.size()) + "\r\n\r\n" + notice));
    EXPECT_TRUE(eventually([&] { return headBytes() == "second-head"; }));
    EXPECT_EQ(server()->loginUser()->headPic(), "face0002");
}

}  // namespace
}  // namespace quenda::test
