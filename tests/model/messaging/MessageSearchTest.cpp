// The cloud-history search of the message manager against the peer's search service over HTTP
// on 127.0.0.1: the allowance, the chat search, the search inside one chat, the passport
// renewal and the answers without a request; and the search over what the wire peer really
// holds after two users chatted through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/MessageManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "model/store/MessageDAO.h"
#include "peer/PeerHttpServer.h"
#include "peer/SocialAnswers.h"
#include "tests/model/messaging/MessagingTestSupport.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

using nlohmann::json;
using Answer = std::pair<SearchAnswer, ErrorPtr>;

// The tests drive the cloud search of MessageManager through two fixtures. One fills the HTTP
// search service with made-up messages behind a headless session; the other lets the service read
// the wire peer's store after signed-in users chatted. In both, MessageSearchLinks supplies the
// address, signature, passport and cached characters, and answers travel through into() to a
// Collected that wait() reads. The search across chats sends nothing until searchLimitTime has
// brought an allowance, so tests ask for that first; the search inside one chat runs without it.
constexpr int64_t kSearchMe = 5001;
constexpr int64_t kFriend = 5002;
// Has a matching message on the service but no cached character, so the chat counts in the total
// and is missing from the list.
constexpr int64_t kStranger = 5003;
constexpr int64_t kGroup = 7001;

// The name and picture come back as displayName and portrait in the results: id 5002 gives the
// portrait "head-5002".
std::shared_ptr<ZuBMBaseCharacter> character(int64_t uid, const std::string& name) {
    auto c = std::make_shared<ZuBMBaseCharacter>();
    c->setUid(uid);
    c->setDisplayName(name);
    c->setHeadPic("head-" + std::to_string(uid));
    return c;
}

class MessageSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The server must be running before its url() is put into the links below.
        ASSERT_TRUE(http_.start());
        session_ = std::make_unique<HeadlessMessagingSession>(nullptr, kSearchMe);
        manager_ = std::make_shared<MessageManager>();
        manager_->attachMessageService(session_->service);
        MessageSearchLinks links;
        links.searchBaseURL = http_.url("/");
        links.signURL = [](const std::string& url) { return "sig:" + std::to_string(url.size()); };
        // Reads the member at the time of the call, so a request repeated after a renewal carries
        // the new value.
        links.passportKrsid = [this] { return krsid_; };
        // Stores the new passport before it reports success. The other way round, the repeated
        // request could still send the old one. The count lets tests prove how often a renewal was
        // asked for.
        links.getLoginPassport = [this](Completion<void> done) {
            ++renewals_;
            krsid_ = "renewed";
            done(nullptr);
        };
        // The friend and the group are cached; the stranger is not.
        links.cachedCharacter = [](ZUBMChatType type, int64_t id) {
            if (type == ZUBMChatType::Person && id == kFriend)
                return character(kFriend, "Friend");
            if (type == ZUBMChatType::Group && id == kGroup)
                return character(kGroup, "Team room");
            // The null is spelled with its type because all returns of a lambda without a declared
            // return type must agree.
            return std::shared_ptr<ZuBMBaseCharacter>();
        };
        manager_->setSearchLinks(links);

        auto& search = http_.messageSearch();
        // The fields are chat id, wire chat type (1 person, 2 group), base id, sender, account,
        // sender's name and text. The word "lunch" matches two messages with the friend, one in
        // the group and one with the stranger, so three chats; "dinner" is there as a line that
        // must not match.
        search.putMessage({kFriend, 1, 100, kFriend, "friend@x", "F", "lunch & tea?"});
        search.putMessage({kFriend, 1, 200, kSearchMe, "me@x", "M", "lunch at noon"});
        search.putMessage({kGroup, 2, 150, kFriend, "friend@x", "F", "team lunch"});
        search.putMessage({kStranger, 1, 120, kStranger, "s@x", "S", "lunch?"});
        search.putMessage({kFriend, 1, 300, kFriend, "friend@x", "F", "dinner"});
    }

    // A timeout fails the test but still returns an empty pair, so the caller can unpack it and
    // stop at its own assertion.
    Answer wait(Collected<Answer>& answers) {
        EXPECT_TRUE(answers.waitFor(1));
        return answers.size() ? answers.values().front() : Answer{};
    }
    // The completion keeps a reference to the collection, which must therefore live until the
    // answer has come; callers wait before they leave the scope.
    Completion<SearchAnswer> into(Collected<Answer>& answers) {
        return Completion<SearchAnswer>([&answers](SearchAnswer a, ErrorPtr e) {
            answers.add({std::move(a), std::move(e)});
        });
    }
    // Sends a fresh allowance request and waits for it. The manager's days and permission have
    // been updated when this returns, which the searches across chats depend on.
    Answer allowance() {
        Collected<Answer> answers;
        manager_->searchLimitTime(into(answers));
        return wait(answers);
    }

    peer::PeerHttpServer http_;
    std::unique_ptr<HeadlessMessagingSession> session_;
    std::shared_ptr<MessageManager> manager_;
    std::string krsid_ = "first";
    int renewals_ = 0;
};

TEST_F(MessageSearchTest, AllowanceSetsDaysPermissionAndFiresOnChange) {
    std::vector<int32_t> fired;
    auto listener =
        std::make_shared<Block_IEventListener>([&fired](const EventObject&, const std::any& data) {
            fired.push_back(std::any_cast<int32_t>(data));
        });
    // Subscribed before the first request, so that the change to 30 is recorded as well.
    manager_->onSearchLimitChange()->addEventListener(listener);

    // The smaller of the two limits; 0 or less clears the permission; 18001 clears it too.
    http_.messageSearch().setLimits(90, 30);
    auto [answer, error] = allowance();
    ASSERT_FALSE(error);
    // The answer passes on the service's own 90, while searchDays() holds the smaller 30.
    EXPECT_EQ((*answer)["searchtime"], 90);
    EXPECT_EQ(manager_->searchDays(), 30);
    EXPECT_TRUE(manager_->searchPermission());

    http_.messageSearch().setLimits(0, 30);
    EXPECT_FALSE(allowance().second);
    EXPECT_EQ(manager_->searchDays(), 0);
    EXPECT_FALSE(manager_->searchPermission());

    // Brings the permission back first; otherwise the refusal that follows would find it already
    // cleared and prove nothing.
    http_.messageSearch().setLimits(7, 10);
    EXPECT_FALSE(allowance().second);
    http_.messageSearch().scriptNext("/search/limit",
                                     {200, "application/json", R"({"code":18001})"});
    auto refused = allowance();
    ASSERT_TRUE(refused.second);
    // The refusal comes with HTTP status 200, so the manager has to take the error from the code
    // in the body.
    EXPECT_EQ(refused.second->code, MessageManager::kNoSearchAllowanceCode);
    EXPECT_FALSE(manager_->searchPermission());
    // One entry for each step: 30 from 90 and 30, 0 from 0 and 30, 7 from 7 and 10, and 0 from the
    // refusal.
    EXPECT_EQ(fired, (std::vector<int32_t>{30, 0, 7, 0}));

    // The request carries the signature and the passport cookie.
    const auto requests = http_.messageSearch().requestsTo("/search/limit");
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(requests[0].header("zusign").empty());
    EXPECT_EQ(requests[0].header("Cookie"), "KRSID=first");
}

TEST_F(MessageSearchTest, ChatSearchListsCachedChatsOnly) {
    // Without the allowance nothing is asked.
    Collected<Answer> before;
    // The manager has no permission yet, so it builds an empty page itself, echoing the word, page
    // and page size, and reports no error.
    manager_->searchMessageFromCloud("lunch", "global", 1, 4, "count", into(before));
    auto [empty, noError] = wait(before);
    ASSERT_FALSE(noError);
    EXPECT_EQ(*empty, json::parse(R"({"code":0,"word":"lunch","total":0,"page":1,"pagesize":4,
                                      "source":"cloud","msgArray":[]})"));
    EXPECT_TRUE(http_.messageSearch().requestsTo("/search/message").empty());

    // Gives the manager its permission; without it the searches below would end in the empty page
    // seen above.
    ASSERT_FALSE(allowance().second);
    Collected<Answer> answers;
    // Unescaped, the & would end the parameter and the service would see just the words before it.
    // What the search finds does not matter here, so the answer is dropped.
    manager_->searchMessageFromCloud("lunch & tea", "global", 1, 4, "count", into(answers));
    wait(answers);
    // The keyword reaches the service whole, escaped.
    const auto sent = http_.messageSearch().requestsTo("/search/message");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("q"), "lunch & tea");
    EXPECT_EQ(sent[0].param("pageSize"), "4");

    Collected<Answer> lunch;
    manager_->searchMessageFromCloud("lunch", "global", 1, 4, "count", into(lunch));
    auto [result, error] = wait(lunch);
    ASSERT_FALSE(error);
    EXPECT_EQ((*result)["total"], 3);  // the server's count: the stranger's chat too
    // The friend's chat comes first with its two hits, at base ids 100 and 200. The chat types are
    // the client's, 2 for a person and 3 for a group, one above the wire codes the messages were
    // put in with.
    EXPECT_EQ((*result)["msgArray"], json::parse(R"([
        {"displayName":"Friend","count":2,"chatId":5002,"chatType":2,"portrait":"head-5002"},
        {"displayName":"Team room","count":1,"chatId":7001,"chatType":3,"portrait":"head-7001"}])"));
}

TEST_F(MessageSearchTest, SearchInsideOneChatMarksLocallyDeletedMessages) {
    // A local copy of the service's message with base id 100. The chat and that id are what tie
    // the two together.
    ZuBMDAOMessage stored;
    stored.chatType = 2;
    stored.from = kFriend;
    stored.to = kSearchMe;
    stored.s_basemsgid = 100;
    stored.s_msgid2 = 1;
    stored.msgText = "lunch & tea?";
    stored.messageBody = "<msg/>";
    MessageDAO dao(*session_->porch);
    std::vector<ZuBMDAOMessage> rows{stored};
    ASSERT_TRUE(dao.addMessages(rows).ok());
    // Deletes the local copy while the service keeps its own, so the search still finds the
    // message and has to mark it.
    ASSERT_TRUE(dao.deleteMessagesByChatType(ZUBMChatType::Person, kFriend, {MessageId(100)}).ok());

    Collected<Answer> answers;
    // No allowance was asked for in this test, and the request still goes out: this search does
    // not depend on the permission.
    manager_->postSearchMessageFromCloud("lunch", "double", 1, 10, "time",
                                         ChatKey{ZUBMChatType::Person, kFriend}, into(answers));
    auto [result, error] = wait(answers);
    ASSERT_FALSE(error);
    EXPECT_EQ((*result)["chatId"], kFriend);
    EXPECT_EQ((*result)["chatType"], 2);
    // Two of the friend's three messages contain the word. The one with base id 200 has no local
    // row and is expected as not deleted, so a missing row does not count as a deletion.
    EXPECT_EQ((*result)["total"], 2);
    // The sender's cached name, else the name the service gives.
    EXPECT_EQ((*result)["msgArray"], json::parse(R"([
        {"displayName":"M","msgBody":"lunch at noon","sBaseMsgId":"200","account":"me@x",
         "delete":false,"source":"cloud"},
        {"displayName":"Friend","msgBody":"lunch & tea?","sBaseMsgId":"100","account":"friend@x",
         "delete":true,"source":"cloud"}])"))
        << result->dump();
    const auto sent = http_.messageSearch().requestsTo("/search/message");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("chatType"), "1");  // the wire code of a person chat

    // Mode "local" answers at once, on this thread, without a request.
    bool called = false;
    // The service does hold "team lunch" for this group, so the empty list shows that it was not
    // consulted. The page number is echoed from the call.
    manager_->postSearchMessageFromCloud("lunch", "local", 2, 10, "time",
                                         ChatKey{ZUBMChatType::Group, kGroup},
                                         Completion<SearchAnswer>([&](SearchAnswer a, ErrorPtr e) {
                                             called = true;
                                             EXPECT_FALSE(e);
                                             EXPECT_EQ((*a)["msgArray"], json::array());
                                             EXPECT_EQ((*a)["chatType"], 3);
                                             EXPECT_EQ((*a)["page"], 2);
                                         }));
    // Checked without any waiting, which proves that the completion ran before the call returned.
    EXPECT_TRUE(called);
    // The one request is still that of the search before.
    EXPECT_EQ(http_.messageSearch().requestsTo("/search/message").size(), 1u);
}

TEST_F(MessageSearchTest, ExpiredPassportIsRenewedOnceAndFailuresReachTheCaller) {
    // Needed so that the search really sends a request and uses up the scripted answer.
    ASSERT_FALSE(allowance().second);
    // The expiry is told by the code in the body; the HTTP status is an ordinary 200.
    const peer::PeerMessageSearch::Answer expired{200, "application/json", R"({"code":18000})"};
    http_.messageSearch().scriptNext("/search/message", expired);
    Collected<Answer> renewed;
    // The first request meets the scripted expiry, the manager renews the passport and repeats the
    // search, and the second request gets the service's normal answer. The caller sees one result
    // and no error.
    manager_->searchMessageFromCloud("lunch", "global", 1, 4, "count", into(renewed));
    auto [result, error] = wait(renewed);
    ASSERT_FALSE(error);
    EXPECT_EQ((*result)["msgArray"].size(), 2u);
    EXPECT_EQ(renewals_, 1);
    auto sent = http_.messageSearch().requestsTo("/search/message");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Cookie"), "KRSID=renewed");

    // Expired twice: one renewal only, then the error.
    http_.messageSearch().scriptNext("/search/message", expired, 2);
    Collected<Answer> twice;
    manager_->postSearchMessageFromCloud("lunch", "group", 1, 4, "time",
                                         ChatKey{ZUBMChatType::Group, kGroup}, into(twice));
    auto failed = wait(twice);
    ASSERT_TRUE(failed.second);
    EXPECT_EQ(failed.second->code, MessageManager::kPassportExpiredCode);
    EXPECT_FALSE(failed.first);
    // The count runs on from the first half of the test: one renewal there and one here. A second
    // try would have made it 3.
    EXPECT_EQ(renewals_, 2);

    // An HTTP failure and an answer that is not JSON end with an error, once.
    http_.messageSearch().scriptNext("/search/message", {500, "text/plain", "down"});
    http_.messageSearch().scriptNext("/search/message", {200, "text/plain", "not json"});
    for (int i = 0; i < 2; ++i) {
        Collected<Answer> broken;
        manager_->searchMessageFromCloud("lunch", "global", 1, 4, "count", into(broken));
        auto [none, why] = wait(broken);
        EXPECT_TRUE(why) << i;
        EXPECT_FALSE(none) << i;
    }
}

TEST_F(MessageSearchTest, NotSignedInAnswersWithoutARequest) {
    // This manager has neither a service nor links, which stands for nobody being signed in.
    auto bare = std::make_shared<MessageManager>();
    Collected<Answer> answers;
    bare->searchMessageFromCloud("lunch", "global", 1, 4, "count", into(answers));
    // Both answers go into one collection and are told apart by order: the search ends with
    // neither a result nor an error, the allowance request with an error.
    bare->searchLimitTime(into(answers));
    ASSERT_TRUE(answers.waitFor(2));
    EXPECT_FALSE(answers.values()[0].first);  // (nil, nil)
    EXPECT_FALSE(answers.values()[0].second);
    EXPECT_TRUE(answers.values()[1].second);
    EXPECT_TRUE(http_.messageSearch().requestsTo("/search/limit").empty());

    // The passport cookie never goes to another machine in the clear.
    auto links = MessageSearchLinks{};
    // Unlike the address used by the other tests, this is not the local machine, and the scheme is
    // plain http. The name ends in .invalid, which is reserved and does not resolve.
    links.searchBaseURL = "http://search.example.invalid/";
    links.passportKrsid = [] { return std::string("secret"); };
    // The fixture's manager has its service attached, so the error below does not come from a
    // missing sign-in.
    manager_->setSearchLinks(links);
    Collected<Answer> refused;
    manager_->searchLimitTime(into(refused));
    auto [none, error] = wait(refused);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -2);
}

// Two users chat through the wire peer; the search service reads the peer's own message store
// for the user the passport names: only the chats that user is part of, recalled messages left
// out, and a passport that names nobody finds nothing.
class PeerStoreSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // Each test gets users of its own, 3001 to 3003 in the first and 3101 to 3103 in the
        // second, so one test does not meet messages of another in the local stores.
        const int64_t base = 3000 + 100 * counter_;
        alice_ = base + 1;
        bob_ = base + 2;
        carol_ = base + 3;
        auto script = chatAccounts(alice_, bob_);
        // The helper's script covers two accounts; Carol is added so that she can sign in too.
        script.accounts["carol"] = std::to_string(carol_);
        peer_.setLoginScript(script);
        // The process id and the counter make the name unique. The counter moves on here, after
        // the user ids were taken from it, so both use the same value.
        statePath_ =
            std::filesystem::temp_directory_path() / ("search-peer-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(counter_++) + ".sqlite");
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
        ASSERT_TRUE(http_.start());
        // From here on the service searches what the peer has stored, so messages get there by
        // being sent and not through putMessage.
        http_.messageSearch().attachStore(peer::peerMessageSearchStore(peer_));
    }
    // The search service stops before the peer whose store it reads, and the file is removed after
    // both have stopped.
    void TearDown() override {
        http_.stop();
        peer_.stop();
        // Set through a static call, so a changed value would otherwise carry over into the next
        // test.
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
        std::filesystem::remove(statePath_);
    }

    // A sent part of a text from the signed-in user to `to` (a person unless `type` says).
    static ZuBMMessagePtr send(SignedInUser& user, int64_t to, const std::string& text,
                               ZuBMCharacterType type = ZuBMCharacterType::Person) {
        auto chat = user.openChat(to, std::make_shared<RecordingDelegate>(), type);
        auto sent = std::make_shared<Collected<SentPart>>();
        sendText(*chat, text, sent);
        EXPECT_TRUE(sent->waitFor(1));
        // Looks at the error only if a part arrived, so that a timeout does not read past the end.
        EXPECT_FALSE(sent->size() && sent->values()[0].error);
        // Null when nothing arrived; callers assert on it before they use the ids of the part.
        return sent->size() ? sent->values()[0].part : nullptr;
    }

    // The message manager of a signed-in user, searching with `krsid`.
    std::shared_ptr<MessageManager> searcher(SignedInUser& user, const std::string* krsid) {
        auto manager = std::make_shared<MessageManager>();
        manager->attachMessageService(user.service);
        MessageSearchLinks links;
        links.searchBaseURL = http_.url("/");
        links.signURL = [](const std::string&) { return std::string("sig"); };
        links.passportKrsid = [krsid] { return *krsid; };
        // Alice and Carol are cached, and every group and discussion group.
        links.cachedCharacter = [this](ZUBMChatType type, int64_t id) {
            if (type != ZUBMChatType::Person)
                return character(id, "Chat " + std::to_string(id));
            // Bob has no cached character, so a chat with him would be missing from a chat list.
            // Both sides of the choice have the same pointer type, as the operator needs.
            return id == alice_ || id == carol_ ? character(id, id == alice_ ? "Alice" : "Carol")
                                                : std::shared_ptr<ZuBMBaseCharacter>();
        };
        manager->setSearchLinks(links);
        return manager;
    }

    static Answer wait(Collected<Answer>& answers) {
        EXPECT_TRUE(answers.waitFor(1));
        return answers.size() ? answers.values().front() : Answer{};
    }
    static Completion<SearchAnswer> into(Collected<Answer>& answers) {
        return Completion<SearchAnswer>([&answers](SearchAnswer a, ErrorPtr e) {
            answers.add({std::move(a), std::move(e)});
        });
    }

    peer::WirePeer peer_;  // outlives the search service that reads it
    peer::PeerHttpServer http_;
    int64_t alice_ = 0, bob_ = 0, carol_ = 0;
    std::filesystem::path statePath_;
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
    // Shared by the tests of the process, since each test gets a new fixture object.
    static inline int counter_ = 0;
};

TEST_F(PeerStoreSearchTest, CloudSearchFindsWhatTheUsersChatted) {
    {
        // Alice is gone at the end of this block, before Bob signs in, so what Bob finds comes
        // from the peer's store.
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        ASSERT_TRUE(send(alice, bob_, "lunch at noon?"));
        // Matches the word but belongs to a chat without Bob, so it must not turn up in his
        // results.
        ASSERT_TRUE(send(alice, carol_, "lunch with carol"));
        // The sent part is kept because the recall needs both of its server ids.
        auto oops = send(alice, bob_, "lunch never mind");
        ASSERT_TRUE(oops);
        Collected<ErrorPtr> recalled;
        alice.service->recallMessage(ChatKey{ZUBMChatType::Person, bob_},
                                     MessageId(oops->s_basemsgid()),
                                     ServerMessageId(oops->s_msgid2()),
                                     Completion<void>([&](ErrorPtr e) { recalled.add(e); }));
        // The recall has to be finished before the search starts; otherwise the message could
        // still be counted.
        ASSERT_TRUE(recalled.waitFor(1));
        ASSERT_FALSE(recalled.values()[0]);
    }
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    // An empty answer means the login went through. The passport in krsid is read after that.
    ASSERT_FALSE(bob.loginReady());
    ASSERT_FALSE(bob.krsid.empty());
    EXPECT_EQ(peer::peerUserOfPassport(peer_, bob.krsid), bob_);
    auto manager = searcher(bob, &bob.krsid);

    Collected<Answer> limit;
    manager->searchLimitTime(into(limit));
    ASSERT_FALSE(wait(limit).second);

    // Bob's chats: only the one with Alice, and only the message she did not recall.
    Collected<Answer> chats;
    manager->searchMessageFromCloud("lunch", "global", 1, 10, "time", into(chats));
    auto [chatList, chatError] = wait(chats);
    ASSERT_FALSE(chatError);
    // Carol's chat is missing even from the total: the service narrows the search to the
    // passport's user before it counts, and not just the manager's cache afterwards.
    EXPECT_EQ((*chatList)["total"], 1);
    ASSERT_EQ((*chatList)["msgArray"].size(), 1u) << chatList->dump();
    EXPECT_EQ((*chatList)["msgArray"][0]["chatId"], alice_);
    EXPECT_EQ((*chatList)["msgArray"][0]["count"], 1);

    const auto held = peer::storedPeerMessages(peer_);
    ASSERT_FALSE(held.empty());
    Collected<Answer> inside;
    manager->postSearchMessageFromCloud("lunch", "double", 1, 10, "time",
                                        ChatKey{ZUBMChatType::Person, alice_}, into(inside));
    auto [found, foundError] = wait(inside);
    ASSERT_FALSE(foundError);
    ASSERT_EQ((*found)["msgArray"].size(), 1u) << found->dump();
    const auto& hit = (*found)["msgArray"][0];
    EXPECT_EQ(hit["msgBody"], "lunch at noon?");
    // The first stored message is the first one sent, "lunch at noon?", and its id comes back as
    // text.
    EXPECT_EQ(hit["sBaseMsgId"], std::to_string(held.front().s_basemsgid));
    EXPECT_EQ(hit["account"], "alice");
    // The name comes from the cached character, while the account above is the login name the peer
    // knows.
    EXPECT_EQ(hit["displayName"], "Alice");

    // A passport the peer never handed out, or one handed to two users, names nobody.
    peer::rememberPeerPassport(peer_, "shared", alice_);
    peer::rememberPeerPassport(peer_, "shared", carol_);
    EXPECT_FALSE(peer::peerUserOfPassport(peer_, "shared"));
    // The loop variable is a string of its own, so the pointer given to the manager stays valid
    // through the pass.
    for (const std::string forged : {"forged", "shared", ""}) {
        auto stranger = searcher(bob, &forged);
        Collected<Answer> refused;
        // The search inside a chat is used because it sends its request without an allowance, so
        // the passport itself is what gets refused.
        stranger->postSearchMessageFromCloud("lunch", "double", 1, 10, "time",
                                             ChatKey{ZUBMChatType::Person, alice_}, into(refused));
        auto [none, why] = wait(refused);
        ASSERT_TRUE(why) << forged;
        EXPECT_EQ(why->code, MessageManager::kPassportExpiredCode) << forged;
        EXPECT_FALSE(none) << forged;
    }
}

// A member's search finds the lines another member wrote in a group and in a discussion group;
// the search of somebody who is in neither does not.
TEST_F(PeerStoreSearchTest, CloudSearchFindsTheLinesOfTheUsersGroupsAndDiscussions) {
    // The offsets keep the three kinds of chat apart: with Alice as 3001 the group is 313001 and
    // the discussion group 513001. A hit in one cannot pass for another.
    const int64_t group = 310000 + alice_, topic = 510000 + alice_;
    // The memberships must be in place before Alice sends into the two groups. Carol is in
    // neither, which the second pass of the loop relies on.
    peer_.withFamily<peer::SocialState>([&](peer::SocialState& s) {
        s.groups[group] =
            peer::SocialGroup{.name = "Lunch", .owner = alice_, .members = {alice_, bob_}};
        s.topics[topic] =
            peer::SocialTopic{.name = "Plans", .owner = alice_, .members = {alice_, bob_}};
        return 0;
    });
    {
        SignedInUser alice(peer_, "alice", clientTimer_);
        ASSERT_TRUE(alice.ok());
        ASSERT_TRUE(send(alice, group, "picnic in the park", ZuBMCharacterType::Group));
        ASSERT_TRUE(send(alice, topic, "picnic gear list", ZuBMCharacterType::Topic));
        ASSERT_TRUE(send(alice, bob_, "picnic?"));
    }

    // A person chat is listed under the other side's id, so Bob expects Alice's id next to the two
    // groups. Carol expects an empty set.
    for (const auto& [account, chats] :
         {std::pair{std::string("bob"), std::set<int64_t>{alice_, group, topic}},
          std::pair{std::string("carol"), std::set<int64_t>{}}}) {
        SignedInUser user(peer_, account, clientTimer_);
        ASSERT_TRUE(user.ok()) << account;
        ASSERT_FALSE(user.loginReady()) << account;
        auto manager = searcher(user, &user.krsid);
        Collected<Answer> limit;
        // Each pass has a new manager without an allowance; skipping this would make Carol's empty
        // result meaningless and Bob's wrong.
        manager->searchLimitTime(into(limit));
        ASSERT_FALSE(wait(limit).second) << account;
        Collected<Answer> found;
        manager->searchMessageFromCloud("picnic", "global", 1, 10, "time", into(found));
        auto [list, error] = wait(found);
        // Finding nothing is not an error, so this holds for Carol as well.
        ASSERT_FALSE(error) << account;
        // Collected as a set because the order of the chats does not matter here.
        std::set<int64_t> ids;
        for (const auto& chat : (*list)["msgArray"])
            ids.insert(chat["chatId"].get<int64_t>());
        EXPECT_EQ(ids, chats) << account << ": " << list->dump();
    }
}

}  // namespace
}  // namespace quenda::test
