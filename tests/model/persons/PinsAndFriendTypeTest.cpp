// Conversation pins through the server and the friend type query, against the wire peer.
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/persons/PersonManager.h"
#include "model/persons/UserManager.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/session/ZuServerEventHandler.h"
#include "tests/model/persons/PersonsTestSupport.h"

namespace quenda::test {
namespace {

// Sends conversation pins and friend type queries through the real client to the wire peer, then
// checks the notice routing by itself without a connection. The pin fixture waits for each answer,
// then replays the pin notices the observer recorded into the user manager, because nothing in the
// fixture routes them there. The friend type fixture writes a relation into a person at the peer
// and reads back the type the manager makes of it. Both fixtures stand on PersonsTest, so their
// tests start signed in.
class PinsTest : public PersonsTest {
  protected:
    void SetUp() override {
        PersonsTest::SetUp();
        manager_ = std::make_shared<UserManager>();
        manager_->initWithBizFacadeImp(nullptr);
        auto client = client_;
        // The manager asks this function for its client, so a test can take the client away later
        // by setting a source that yields null.
        manager_->setClientSource([client] { return client; });
    }

    // Folds the completion into one number: -1 for an error, even if a response came with it, else
    // the ack code, and -2 when neither came.
    int32_t pin(const ZuBMBaseCharacter& character, bool stick) {
        auto done = std::make_shared<Collected<int32_t>>();
        manager_->setConversionStick(character, stick,
                                     [done](std::shared_ptr<ZUIMSResponseObject> r, ErrorPtr e) {
                                         done->add(e ? -1 : (r ? r->ackCode : -2));
                                     });
        EXPECT_TRUE(done->waitFor(1));
        return done->values().front();
    }

    // The pin notices this client heard, handed to the user manager as the router does.
    std::vector<UserManager::PinNotice> deliverNotices(size_t count) {
        std::vector<UserManager::PinNotice> heard;
        manager_->setConversionStickNotifyHandler(
            [&heard](const UserManager::PinNotice& n) { heard.push_back(n); });
        // Notices come apart from the acknowledgement of the pin request, so the answer pin()
        // waited for does not mean they are here. Other events may be recorded too, hence the
        // count by function name.
        EXPECT_TRUE(waitPeer([&] {
            size_t n = 0;
            for (const auto& e : observer_->events.values()) {
                n += e->function() == "set_vip_notify" ? 1 : 0;
            }
            return n >= count;
        }));
        for (const auto& e : observer_->events.values()) {
            if (e->function() == "set_vip_notify") {
                // The pointer form of any_cast yields null for another type instead of throwing,
                // and the handler then gets an empty notice.
                const auto* data = std::any_cast<ZuIMSSetStickNotifyResponse>(&e->data());
                manager_->set_vip_notify(data ? UserManager::PinNotice(*data) : std::nullopt);
            }
        }
        return heard;
    }

    std::shared_ptr<UserManager> manager_;
};

// A pinned group and an unpinned person make both wire fields differ: the group gives chat_type 2
// with is_set 1, the person chat_type 1 with is_set 0.
TEST_F(PinsTest, PinAndUnpinThroughTheServer) {
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(kBase + 7);
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(kBase + 8);
    // pin() returns after its answer, so the group's request is the first in the peer's record and
    // its notice the first heard.
    EXPECT_EQ(pin(*group, true), 200);
    EXPECT_EQ(pin(*person, false), 200);

    const auto sent = peer::protocolRequests(peer_, "user", "set_vip");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find("chat_id=\"" + std::to_string(kBase + 7) + "\""), std::string::npos);
    EXPECT_NE(sent[0].find("chat_type=\"2\""), std::string::npos);
    EXPECT_NE(sent[0].find("is_set=\"1\""), std::string::npos);
    EXPECT_NE(sent[1].find("chat_type=\"1\""), std::string::npos);
    EXPECT_NE(sent[1].find("is_set=\"0\""), std::string::npos);

    // The server tells of each pin; the notices reach the conversation list's handler.
    const auto heard = deliverNotices(2);
    ASSERT_EQ(heard.size(), 2u);
    // Must stop the test here, since the lines below dereference both optionals.
    ASSERT_TRUE(heard[0] && heard[1]);
    EXPECT_EQ(heard[0]->chatId, kBase + 7);
    EXPECT_TRUE(heard[0]->isSet);
    EXPECT_EQ(heard[1]->chatId, kBase + 8);
    EXPECT_FALSE(heard[1]->isSet);
}

// Without a client the completion still has to run, with an error, which pin() turns into -1.
TEST_F(PinsTest, WithoutAClientThePinFailsAtOnce) {
    manager_->setClientSource([] { return std::shared_ptr<ZUIMSClient>(); });
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(kBase);
    EXPECT_EQ(pin(*person, true), -1);
    // A notice without data still reaches the handler.
    std::vector<UserManager::PinNotice> heard;
    manager_->setConversionStickNotifyHandler(
        [&heard](const UserManager::PinNotice& n) { heard.push_back(n); });
    manager_->set_vip_notify(std::nullopt);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0]);
}

class FriendTypeTest : public PersonsTest {
  protected:
    // Type and failure are kept apart because an answer may have neither.
    struct Answer {
        std::optional<int32_t> type;
        bool failed = false;
    };
    Answer ask(ZuBMContactManager& manager, int64_t uid) {
        auto done = std::make_shared<Collected<Answer>>();
        manager.getFriendType(UserId(uid), [done](std::optional<int32_t> type, ErrorPtr error) {
            done->add({type, error != nullptr});
        });
        EXPECT_TRUE(done->waitFor(1));
        return done->values().front();
    }
};

TEST_F(FriendTypeTest, RelationsMapToFriendTypes) {
    // Pairs of relation and expected type. Relations 2 and 3 become types 2 and 1; the rest,
    // including 4 and -1, become 0.
    const std::pair<int32_t, int32_t> table[] = {{0, 0}, {1, 0}, {2, 2}, {3, 1}, {4, 0}, {-1, 0}};
    for (const auto& [relation, type] : table) {
        EXPECT_EQ(ZuBMContactManager::friendeeRelation2QType(relation), type) << relation;
    }
    auto client = client_;
    ZuBMContactManager manager([client] { return client; });
    for (const auto& [relation, type] : table) {
        // Each relation gets its own person, from kBase + 9 for -1 to kBase + 14 for 4, so no row
        // can be served by an earlier row's record.
        addPerson(kBase + 10 + relation, {{"friendee_relation", std::to_string(relation)}});
        // An empty optional equals no number, so a missing type fails here even where 0 is
        // expected.
        EXPECT_EQ(ask(manager, kBase + 10 + relation).type, type) << relation;
    }
    // Only the one field is asked for.
    EXPECT_NE(
        sent("contact", "query").back().getTextContent()->find("fields=\"friendee_relation\""),
        std::string::npos);
}

TEST_F(FriendTypeTest, NoRecordOrAnotherCodeGivesNeitherTypeNorError) {
    auto client = client_;
    ZuBMContactManager manager([client] { return client; });
    auto unknown = ask(manager, kBase + 500);
    EXPECT_FALSE(unknown.type);
    EXPECT_FALSE(unknown.failed);
    // Relation 3 would give type 1, so the empty type below must come from the refusal and not
    // from a missing record.
    addPerson(kBase, {{"friendee_relation", "3"}});
    social([](peer::SocialState& s) {
        // The key is family and method joined by a space.
        s.codes["contact query"] = 403;
        return 0;
    });
    auto refused = ask(manager, kBase);
    EXPECT_FALSE(refused.type);
    EXPECT_FALSE(refused.failed);
    ZuBMContactManager offline([] { return std::shared_ptr<ZUIMSClient>(); });
    EXPECT_TRUE(ask(offline, kBase).failed);
}

// The server manager's routing reaches these managers through their notice adapters.
TEST(PersonNoticeRoutesTest, RoutedNoticesReachTheManagersMethods) {
    auto users = std::make_shared<UserManager>();
    users->initWithBizFacadeImp(nullptr);
    std::vector<UserManager::PinNotice> heard;
    users->setConversionStickNotifyHandler(
        [&heard](const UserManager::PinNotice& n) { heard.push_back(n); });
    auto handler = serverEventHandlerFor(users);
    ASSERT_TRUE(handler);
    // Selectors end in a colon, unlike the function name of a recorded event, which is plain
    // "set_vip_notify".
    EXPECT_TRUE(handler->respondsToNotice("set_vip_notify:"));
    EXPECT_FALSE(handler->respondsToNotice("kickout:"));
    ZuIMSSetStickNotifyResponse stick;
    stick.chatId = 5;
    handler->handleNotice("set_vip_notify:", stick);
    // An empty any is passed on as an empty notice, not dropped, so the handler hears two notices.
    handler->handleNotice("set_vip_notify:", std::any());
    ASSERT_EQ(heard.size(), 2u);
    ASSERT_TRUE(heard[0]);
    EXPECT_EQ(heard[0]->chatId, 5);
    EXPECT_FALSE(heard[1]);

    auto persons = serverEventHandlerFor(std::make_shared<PersonManager>());
    ASSERT_TRUE(persons);
    for (const char* selector : {"notify:", "add_notify:", "ack_notify:", "friend_change:"})
        EXPECT_TRUE(persons->respondsToNotice(selector)) << selector;
    EXPECT_FALSE(persons->respondsToNotice("set_vip_notify:"));
}

}  // namespace
}  // namespace quenda::test
