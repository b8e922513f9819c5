// The message search index and the local search never hold up the message road: with the
// index's catching up held between two of its slices, or a search held between two of its chats,
// a message that arrives from the wire peer over TCP is stored and shown first.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "model/messaging/MessageManager.h"
#include "model/messaging/MessageSearchIndexer.h"
#include "model/store/KRZuDatabasePool.h"
#include "tests/model/messaging/MessagingTestSupport.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;

// Where the indexer or a search is held: the first to pass waits there until the test opens it
// (at the latest when the test ends, whatever failed).
class Gate {
  public:
    void passFirst() {
        if (first_.exchange(false)) {
            reached_.set_value();
            open_.wait();
        }
    }
    bool reachedWithin(std::chrono::seconds timeout) {
        return reachedFuture_.wait_for(timeout) == std::future_status::ready;
    }
    void open() {
        std::call_once(opened_, [this] { opener_.set_value(); });
    }

  private:
    std::atomic<bool> first_{true};
    std::promise<void> reached_;
    std::future<void> reachedFuture_ = reached_.get_future();
    std::promise<void> opener_;
    std::shared_future<void> open_ = opener_.get_future().share();
    std::once_flag opened_;
};

// Opens the gate when the test ends.
struct OpenAtEnd {
    std::shared_ptr<Gate> gate;
    ~OpenAtEnd() { gate->open(); }
};

class SearchIndexOrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        const int64_t base = 9000 + 100 * counter_++;
        kAlice = base + 1;
        kBob = base + 2;
        peer_.setLoginScript(chatAccounts(kAlice, kBob));
    }
    void TearDown() override {
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
    }

    // Bob's chats with three others, `perChat` texts each holding "message": chat tables the
    // index catches up one slice or more each.
    std::vector<MessageSearchChat> fillChats(ZuBMDbPorch& porch, int perChat) {
        std::vector<MessageSearchChat> chats;
        std::vector<ZuBMDAOMessage> rows;
        uint64_t base = uint64_t{1'700'000'000'000} << 20;
        for (int64_t peer = kBob + 10; peer < kBob + 13; ++peer) {
            chats.emplace_back(ZUBMChatType::Person, peer);
            for (int i = 0; i < perChat; ++i) {
                ZuBMDAOMessage m;
                m.chatType = 2;
                m.from = peer;
                m.to = kBob;
                m.s_basemsgid = (base += uint64_t{1} << 20);
                m.c_basemsgid = m.s_basemsgid;
                m.c_msgid = m.s_basemsgid;
                m.status = 2;
                m.messageCTime = Date{static_cast<double>(m.s_basemsgid >> 20) / 1000.0};
                m.msgText = "message " + std::to_string(i);
                m.messageBody = "<msg><text c=\"" + *m.msgText + "\"/></msg>";
                rows.push_back(m);
            }
        }
        EXPECT_TRUE(MessageDAO(porch).addMessages(rows).ok());
        return chats;
    }

    // The mark of the chat's table in the index: the last row it holds (-1: none).
    static int64_t indexedUpTo(ZuBMDbPorch& porch, int64_t peer) {
        int64_t upTo = -1;
        const std::string table = MessageDAO::baseTableName(peer, ZUBMChatType::Person);
        (void)porch.databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
            if (db != nullptr && db->tableExists("MSG_SEARCH_TABLES"))
                upTo = db->firstInt64("select UPTO from MSG_SEARCH_TABLES where NAME = ?",
                                      {SqlValue{table}})
                           .value_or(-1);
        });
        return upTo;
    }

    // Fills bob's store (40 texts a chat), holds his first catching up at `gate` between two
    // slices and signs him in; heldUpTo_ is where his chat with kBob + 12 stood in the index then.
    void signInWithTheCatchUpHeld(SignedInUser& bob, const std::shared_ptr<Gate>& gate) {
        ASSERT_TRUE(bob.ok());
        fillChats(*bob.porch, 40);
        auto indexer = bob.service->searchIndexer();
        ASSERT_TRUE(indexer);
        indexer->setBetweenSlicesForTesting([gate] { gate->passFirst(); });
        ASSERT_FALSE(bob.loginReady());
        ASSERT_TRUE(gate->reachedWithin(30s));
        heldUpTo_ = indexedUpTo(*bob.porch, kBob + 12);
    }

    peer::WirePeer peer_;
    int64_t kAlice = 0;
    int64_t kBob = 0;
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
    int64_t heldUpTo_ = -1;
    static inline int counter_ = 0;
};

// The catching up starts at sign-in on a store with no index; held between two slices, a
// message from the peer is stored and shown, and the catching up then goes on and takes in the
// new message too.
TEST_F(SearchIndexOrderTest, AMessageArrivingWhileTheIndexCatchesUpIsStoredAndShownFirst) {
    SignedInUser bob(peer_, "bob", clientTimer_);
    auto gate = std::make_shared<Gate>();
    OpenAtEnd openAtEnd{gate};
    ASSERT_NO_FATAL_FAILURE(signInWithTheCatchUpHeld(bob, gate));
    auto indexer = bob.service->searchIndexer();
    const int64_t upToWhenHeld = heldUpTo_;

    const auto sent =
        peer::injectPeerMessage(peer_, kAlice, kBob, "<msg><text c=\"while indexing\"/></msg>");
    ASSERT_TRUE(bob.listener->received.waitFor(1));
    EXPECT_EQ(bob.listener->received.values()[0].first->s_basemsgid(),
              static_cast<uint64_t>(sent.s_basemsgid));
    const auto rows = bob.storedWith(kAlice);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msgText, "while indexing");
    // The catching up is still where it was held.
    EXPECT_EQ(indexedUpTo(*bob.porch, kBob + 12), upToWhenHeld);
    EXPECT_LT(upToWhenHeld, 40);

    gate->open();
    ASSERT_TRUE(indexer->waitUntilIdleForTesting(30s));
    EXPECT_EQ(indexedUpTo(*bob.porch, kBob + 12), 40);
    EXPECT_GE(indexedUpTo(*bob.porch, kAlice), 1);
    auto found = MessageDAO(*bob.porch)
                     .searchMessageTextsIndexed({{ZUBMChatType::Person, kAlice}}, "indexing", 0, 0);
    ASSERT_TRUE(found.ok());
    ASSERT_EQ(found->at(0).size(), 1u);
    EXPECT_EQ(found->at(0)[0].msgText, "while indexing");
    indexer->setBetweenSlicesForTesting(nullptr);
}

// Sign-out stops the catching up while a slice is held; before the held thread goes on, a
// sign-in's catching up that comes late and a message stored ask again from another thread.
// Sign-out still ends, no slice runs after it and nothing asked starts a thread; the next
// sign-in catches up again.
TEST_F(SearchIndexOrderTest, ACatchingUpAskedWhileSignOutStopsTheIndexerNeitherHoldsItNorRuns) {
    SignedInUser bob(peer_, "bob", clientTimer_);
    auto gate = std::make_shared<Gate>();
    OpenAtEnd openAtEnd{gate};
    ASSERT_NO_FATAL_FAILURE(signInWithTheCatchUpHeld(bob, gate));
    auto indexer = bob.service->searchIndexer();
    const int64_t upToWhenHeld = heldUpTo_;
    ASSERT_LT(upToWhenHeld, 40);
    const int64_t slicesWhenHeld = indexer->figures().slices;

    MessageSearchIndexer* held = indexer.get();
    indexer->setStoppingForTesting([held, gate] {
        std::async(std::launch::async, [held] {
            held->catchUp();
            held->catchUpSoon();
        }).wait();
        gate->open();
    });
    auto signedOut = std::async(std::launch::async, [&bob] { bob.service->logout(); });
    const bool ended = signedOut.wait_for(60s) == std::future_status::ready;
    indexer->setStoppingForTesting(nullptr);
    if (!ended)
        indexer->stop();  // lets the threads end, so that the failing test does
    ASSERT_TRUE(ended) << "sign-out waits for an indexer thread that never ends";

    EXPECT_TRUE(indexer->waitUntilIdleForTesting(0ms));
    indexer->catchUpSoon();
    EXPECT_TRUE(indexer->waitUntilIdleForTesting(0ms));
    EXPECT_EQ(indexer->figures().slices, slicesWhenHeld);
    EXPECT_EQ(indexedUpTo(*bob.porch, kBob + 12), upToWhenHeld);

    ASSERT_FALSE(bob.loginReady());
    ASSERT_TRUE(indexer->waitUntilIdleForTesting(30s));
    EXPECT_EQ(indexedUpTo(*bob.porch, kBob + 12), 40);
    indexer->setBetweenSlicesForTesting(nullptr);
}

// A search for a word in every message, held between two chats, lets a message from the peer be
// stored and shown; then it reports the rest of its chats.
TEST_F(SearchIndexOrderTest, AMessageArrivingDuringACommonWordSearchIsStoredAndShownFirst) {
    SignedInUser bob(peer_, "bob", clientTimer_);
    ASSERT_TRUE(bob.ok());
    const auto chats = fillChats(*bob.porch, 40);
    ASSERT_FALSE(bob.loginReady());
    ASSERT_TRUE(bob.service->searchIndexer()->waitUntilIdleForTesting(30s));
    auto manager = std::make_shared<MessageManager>();
    manager->attachMessageService(bob.service);

    auto gate = std::make_shared<Gate>();
    OpenAtEnd openAtEnd{gate};
    auto reports = std::make_shared<Collected<nlohmann::json>>();
    manager->searchMessageCountFromLocal("message", chats, 0, 0,
                                         [gate, reports](const nlohmann::json& r) {
                                             reports->add(r);
                                             if (r["seq"] == 0)
                                                 gate->passFirst();
                                         });
    ASSERT_TRUE(gate->reachedWithin(30s));

    const auto sent =
        peer::injectPeerMessage(peer_, kAlice, kBob, "<msg><text c=\"during the search\"/></msg>");
    ASSERT_TRUE(bob.listener->received.waitFor(1));
    EXPECT_EQ(bob.listener->received.values()[0].first->s_basemsgid(),
              static_cast<uint64_t>(sent.s_basemsgid));
    const auto rows = bob.storedWith(kAlice);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].msgText, "during the search");
    EXPECT_EQ(reports->size(), 1u);

    gate->open();
    ASSERT_TRUE(reports->waitFor(chats.size()));
    for (size_t i = 0; i < chats.size(); ++i) {
        EXPECT_EQ(reports->values()[i]["seq"], i);
        EXPECT_EQ(reports->values()[i]["data"].size(), 40u);
    }
}

}  // namespace
}  // namespace quenda::test
