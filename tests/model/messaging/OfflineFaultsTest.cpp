// The offline fetch and the store under faults: an answer held by a stalled link past the
// request time-out, servers whose pages never move on, a store that takes no writes (a full
// disk). No text the server kept is lost, none is stored twice, and
// the sign-in hears of the fault at once while the fetch goes on by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "model/messaging/ZuBMMsgOfflineManager.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "tests/model/messaging/MessagingTestSupport.h"
#include "tests/support/LoopbackProxy.h"
#include "tests/support/StoreWriteRefusal.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;

class OfflineFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(StoreWriteRefusal::install());
        ASSERT_TRUE(peer_.start());
        // Users of their own per test: the stores of one test process share its home.
        const int64_t base = 71000 + 100 * counter_;
        kAlice = base + 1;
        kBob = base + 2;
        peer_.setLoginScript(chatAccounts(kAlice, kBob));
        statePath_ = std::filesystem::temp_directory_path() /
                     ("offline-faults-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter_++) + ".sqlite");
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
    }
    void TearDown() override {
        StoreWriteRefusal::allow();
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
        std::filesystem::remove(statePath_);
    }

    // Texts from alice waiting for bob on the server.
    std::set<std::string> waitingTexts(int count) {
        std::set<std::string> texts;
        for (int i = 0; i < count; ++i) {
            const std::string text = "kept " + std::to_string(i);
            peer::injectPeerMessage(peer_, kAlice, kBob, "<msg><text c=\"" + text + "\"/></msg>");
            texts.insert(text);
        }
        return texts;
    }

    // Bob's stored texts from alice, each as often as it is stored.
    std::multiset<std::string> storedTexts(SignedInUser& bob) {
        std::multiset<std::string> texts;
        auto rows = MessageDAO(*bob.porch).getLocalMessageList(ZUBMChatType::Person, kAlice, 0,
                                                               1000, true);
        if (rows.ok() && *rows) {
            for (const auto& row : **rows) {
                texts.insert(row.msgText.value_or(""));
            }
        }
        return texts;
    }

    // Lets the pauses between offline pages pass until bob holds as many texts as `texts` and
    // nothing waits for him on the server; then he holds each of them once.
    void expectEachStoredOnce(SignedInUser& bob, ManualRequestTimer& loopTimer,
                              const std::set<std::string>& texts) {
        const bool all = peer_.waitFor(
            [&] {
                loopTimer.advance(ZuBMMsgOfflineManager::kPagePause);
                return storedTexts(bob).size() >= texts.size() &&
                       peer::peerPendingCount(peer_, kBob) == 0;
            },
            30s);
        EXPECT_TRUE(all);
        const auto stored = storedTexts(bob);
        EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), texts);
        EXPECT_EQ(stored.size(), texts.size()) << "a text stored twice";
    }

    peer::WirePeer peer_;
    int64_t kAlice = 0;
    int64_t kBob = 0;
    std::filesystem::path statePath_;
    static inline int counter_ = 0;
};

// The answer of the first offline page is held by a stalled link past the request time-out: the
// sign-in hears the time-out while the answer is still held, the page is asked for again from
// the same start on the same link, and once the link moves again every waiting text is stored
// once (the late first answer changes nothing) and nothing waits on the server.
TEST_F(OfflineFaultsTest, AnOfflineAnswerHeldPastTheTimeOutIsAskedAgainAndStoredOnce) {
    const auto texts = waitingTexts(15);
    peer::setMessageServerSettings(peer_, {.offlinePageSize = 10});
    LoopbackProxy proxy(peer_.port());
    ASSERT_NE(proxy.port(), 0);
    // Keep-alives far apart: the stall below holds answers, it is no dead link to give up.
    peer_.setKeepAlive(600, 600, 300);
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser bob(peer_, "bob", nullptr,
                     {.timer = loopTimer, .port = proxy.port(), .requestTimeout = 5s});
    ASSERT_TRUE(bob.ok());
    engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));

    proxy.stall(LoopbackProxy::Way::Down);
    Collected<ErrorPtr> fetched;
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { fetched.add(e); }));
    // The answer reaches the stalled link well within the request time-out, and is held there.
    ASSERT_TRUE(peer_.waitFor([&] { return proxy.held(LoopbackProxy::Way::Down) > 0; }, 20s));
    ASSERT_TRUE(fetched.waitFor(1, 20s)) << "the sign-in waits for the held answer";
    EXPECT_TRUE(fetched.values()[0]);
    // Asked again from the same start while the first answer is still held.
    ASSERT_TRUE(peer_.waitFor(
        [&] { return peer::peerRequestCount(peer_, "get_offline_msg") >= 2; }, 20s));
    EXPECT_TRUE(storedTexts(bob).empty());
    proxy.resume(LoopbackProxy::Way::Down);

    // The second page follows after its pause, then the request past the last page.
    expectEachStoredOnce(bob, *loopTimer, texts);
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 0);
    EXPECT_EQ(fetched.size(), 1u);
}

// Bob signs in while his store takes no writes (a full disk): the sign-in hears at once that
// the offline fetch failed and the user is told once; a text he sends meanwhile fails with the
// store's reason and never reaches the server; a text that comes live meanwhile is not taken.
// Once the store writes again (tried every few seconds), he is told, and every waiting text and
// the live one are stored once without a new sign-in; nothing waits on the server.
TEST_F(OfflineFaultsTest, ASignInWhileTheStoreTakesNoWritesStoresEveryTextOnceItWrites) {
    auto texts = waitingTexts(15);
    peer::setMessageServerSettings(peer_, {.offlinePageSize = 10});
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser bob(peer_, "bob", std::make_shared<ManualRequestTimer>(), {.timer = loopTimer});
    ASSERT_TRUE(bob.ok());
    StoreWriteRefusal::refuse(bob.porch->databasePool()->DBPath());

    Collected<ErrorPtr> fetched;
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { fetched.add(e); }));
    ASSERT_TRUE(fetched.waitFor(1));
    EXPECT_TRUE(fetched.values()[0]);
    ASSERT_TRUE(bob.listener->writesRefused.waitFor(1));

    auto delegate = std::make_shared<RecordingDelegate>();
    auto chat = bob.openChat(kAlice, delegate);
    auto sent = std::make_shared<Collected<SentPart>>();
    sendText(*chat, "typed while full", sent);
    ASSERT_TRUE(sent->waitFor(1));
    const SentPart outcome = sent->values()[0];
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, ZuBMMessageService::kNotStoredCode);
    EXPECT_NE(outcome.error->description.find("full"), std::string::npos)
        << outcome.error->description;
    EXPECT_EQ(outcome.part->status(), ZuBMMessageStatus::Failed);
    EXPECT_TRUE(delegate->newMessages.waitFor(1)) << "the failed text left the chat";

    peer::injectPeerMessage(peer_, kAlice, kBob, "<msg><text c=\"live while full\"/></msg>");
    texts.insert("live while full");
    ASSERT_TRUE(peer_.waitFor([&] { return peer::peerPendingCount(peer_, kBob) == 16; }, 10s));

    EXPECT_EQ(bob.listener->writesRefused.size(), 1u) << "told more than once";
    EXPECT_EQ(bob.listener->writesBack.size(), 0u);
    EXPECT_TRUE(storedTexts(bob).empty());
    for (const auto& m : peer::storedPeerMessages(peer_)) {
        EXPECT_NE(m.from, kBob) << "a text bob's history lacks reached the server";
    }
    EXPECT_GT(StoreWriteRefusal::refused(), 0);

    // Still full at the next try: nothing new is told.
    const int refusedBefore = StoreWriteRefusal::refused();
    loopTimer->advance(ZuBMMessageService::kStoreRetry);
    ASSERT_TRUE(peer_.waitFor([&] { return StoreWriteRefusal::refused() > refusedBefore; }, 10s));
    Collected<int> tried;
    bob.service->serviceQueue()->async([&tried] { tried.add(1); });
    ASSERT_TRUE(tried.waitFor(1));
    EXPECT_EQ(bob.listener->writesBack.size(), 0u);
    EXPECT_EQ(bob.listener->writesRefused.size(), 1u);
    StoreWriteRefusal::allow();
    // The next try writes.
    expectEachStoredOnce(bob, *loopTimer, texts);
    EXPECT_EQ(bob.listener->writesBack.size(), 1u);
    EXPECT_EQ(bob.listener->writesRefused.size(), 1u);
    EXPECT_EQ(fetched.size(), 1u);
    for (const auto& m : peer::storedPeerMessages(peer_)) {
        EXPECT_NE(m.from, kBob);
    }
}

// One received row refused for a reason that passes (the store busy, a table locked) fails its
// whole batch: an offline page is asked for again after a short pause in the same session, and
// a live text is not acknowledged (the server keeps it for that fetch). Every text is stored
// once and nothing waits on the server (before, the row was dropped and its page acknowledged).
class OfflineBusyStoreTest : public OfflineFaultsTest, public ::testing::WithParamInterface<int> {};

TEST_P(OfflineBusyStoreTest, ARowRefusedForAPassingReasonIsAskedAgainInTheSession) {
    const int code = GetParam();
    auto texts = waitingTexts(15);
    peer::setMessageServerSettings(peer_, {.offlinePageSize = 10});
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser bob(peer_, "bob", std::make_shared<ManualRequestTimer>(), {.timer = loopTimer});
    ASSERT_TRUE(bob.ok());
    const std::string insert = "insert into ZUMessage_";

    // The first page: one row refused, the page not taken.
    SqliteDatabase::injectUpdateFailureForTesting(insert, code);
    Collected<ErrorPtr> fetched;
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { fetched.add(e); }));
    ASSERT_TRUE(fetched.waitFor(1));
    ASSERT_TRUE(fetched.values()[0]) << "the page with a refused row was taken";
    EXPECT_EQ(fetched.values()[0]->code & 0xff, code) << fetched.values()[0]->description;
    EXPECT_LT(storedTexts(bob).size(), texts.size());
    EXPECT_EQ(peer::peerPendingCount(peer_, kBob), 15);

    // A live text refused meanwhile is not acknowledged; the next one, stored, shows that the
    // refused one was tried.
    SqliteDatabase::injectUpdateFailureForTesting(insert, code);
    peer::injectPeerMessage(peer_, kAlice, kBob, "<msg><text c=\"live refused\"/></msg>");
    peer::injectPeerMessage(peer_, kAlice, kBob, "<msg><text c=\"live after\"/></msg>");
    texts.insert("live refused");
    texts.insert("live after");
    ASSERT_TRUE(peer_.waitFor([&] { return storedTexts(bob).count("live after") > 0; }, 20s));
    EXPECT_EQ(storedTexts(bob).count("live refused"), 0u);
    EXPECT_GE(peer::peerPendingCount(peer_, kBob), 16) << "a refused live text was acknowledged";
    const int asked = peer::peerRequestCount(peer_, "get_offline_msg");
    EXPECT_EQ(bob.listener->writesRefused.size(), 0u) << "told as a store that takes no writes";

    // After the pause the page is asked for again, without a new sign-in.
    loopTimer->advance(ZuBMMessageService::kStoreBusyRetry);
    ASSERT_TRUE(peer_.waitFor(
        [&] { return peer::peerRequestCount(peer_, "get_offline_msg") > asked; }, 20s));
    expectEachStoredOnce(bob, *loopTimer, texts);
    EXPECT_EQ(fetched.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(BusyAndLocked, OfflineBusyStoreTest,
                         ::testing::Values(5 /* SQLITE_BUSY */, 6 /* SQLITE_LOCKED */));

// A text whose answer comes while the store takes no writes is told sent, but its row cannot
// take the status: the row is written once the store takes writes again, with the server's ids,
// without a new sign-in (before, it read "waiting" for good).
TEST_F(OfflineFaultsTest, ASentStatusTheStoreRefusedIsWrittenOnceItWrites) {
    Collected<std::function<void()>> held;
    peer::holdNextMessageAnswer(peer_, [&held](std::function<void()> send) {
        held.add(std::move(send));
    });
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser alice(peer_, "alice", std::make_shared<ManualRequestTimer>(),
                       {.timer = loopTimer});
    ASSERT_TRUE(alice.ok());
    auto chat = alice.openChat(kBob, std::make_shared<RecordingDelegate>());
    auto sent = std::make_shared<Collected<SentPart>>();
    sendText(*chat, "answered while full", sent);
    // The send manager's turns run on the loop timer.
    ASSERT_TRUE(peer_.waitFor(
        [&] {
            loopTimer->advance(100ms);
            return held.size() >= 1;
        },
        20s));
    const auto row = [&]() -> std::optional<ZuBMDAOMessage> {
        auto rows = MessageDAO(*alice.porch).getLocalMessageList(ZUBMChatType::Person, kBob, 0, 10,
                                                                 true);
        if (!rows.ok() || !*rows || (*rows)->size() != 1)
            return std::nullopt;
        return (**rows)[0];
    };

    StoreWriteRefusal::refuse(alice.porch->databasePool()->DBPath());
    held.values()[0]();
    ASSERT_TRUE(peer_.waitFor(
        [&] {
            loopTimer->advance(100ms);
            return sent->size() >= 1;
        },
        20s));
    ASSERT_FALSE(sent->values()[0].error);
    EXPECT_EQ(sent->values()[0].part->status(), ZuBMMessageStatus::Sent);
    ASSERT_TRUE(alice.listener->writesRefused.waitFor(1));
    ASSERT_TRUE(row());
    EXPECT_NE(row()->status, int32_t(ZuBMMessageStatus::Sent));

    StoreWriteRefusal::allow();
    loopTimer->advance(ZuBMMessageService::kStoreRetry);
    ASSERT_TRUE(alice.listener->writesBack.waitFor(1));
    ASSERT_TRUE(row());
    EXPECT_EQ(row()->status, int32_t(ZuBMMessageStatus::Sent));
    EXPECT_EQ(row()->s_basemsgid, sent->values()[0].part->s_basemsgid());
    EXPECT_NE(row()->s_basemsgid, 0u);
    EXPECT_EQ(alice.listener->writesRefused.size(), 1u);
}

// A server whose offline pages keep saying more follow without moving on would keep the fetch
// asking for ever: one whose mark keeps its id and moves only its time ("forever"), or moves
// both by one ("creep"). The fetch ends with an error, at the page that does not move on or
// past the bound on pages of one connection; the sign-in goes on, and texts sent live
// afterwards arrive.
struct HostileMarkCase {
    const char* name;
    peer::MessageServerSettings settings;
    // The bound on pages of one connection (0: the application's own).
    size_t pageBound;
    // The requests the fetch makes, and the code it ends with.
    int requests;
    int64_t code;
    // The waiting texts its pages carry.
    bool carriesTexts;
};

const HostileMarkCase kHostileMarks[] = {
    {"Forever", {.repeatOfflineMark = true}, 0, 2, -3, true},
    {"Creep", {.creepOfflineMark = true}, 40, 41, -4, false},
};

class HostileOfflineMarkTest : public OfflineFaultsTest,
                               public ::testing::WithParamInterface<HostileMarkCase> {};

TEST_P(HostileOfflineMarkTest, TheFetchEndsAndLiveTextsStillCome) {
    const HostileMarkCase& c = GetParam();
    const auto texts = waitingTexts(3);
    peer::setMessageServerSettings(peer_, c.settings);
    auto loopTimer = std::make_shared<ManualRequestTimer>();
    SignedInUser bob(peer_, "bob", std::make_shared<ManualRequestTimer>(), {.timer = loopTimer});
    ASSERT_TRUE(bob.ok());
    if (c.pageBound != 0) {
        bob.service->offlineManager().setPageBoundForTesting(c.pageBound);
    }
    Collected<ErrorPtr> fetched;
    bob.service->prepareLoginReady(Completion<void>([&](ErrorPtr e) { fetched.add(e); }));
    // Pauses between pages pass at once: a fetch that kept asking would keep asking here.
    const bool ended = peer_.waitFor(
        [&] {
            loopTimer->advance(ZuBMMsgOfflineManager::kPagePause);
            return fetched.size() > 0 ||
                   peer::peerRequestCount(peer_, "get_offline_msg") > c.requests + 5;
        },
        30s);
    ASSERT_TRUE(ended);
    ASSERT_EQ(fetched.size(), 1u) << "the fetch kept asking";
    ASSERT_TRUE(fetched.values()[0]);
    EXPECT_EQ(fetched.values()[0]->code, c.code) << fetched.values()[0]->description;
    EXPECT_EQ(peer::peerRequestCount(peer_, "get_offline_msg"), c.requests);
    const auto stored = storedTexts(bob);
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()),
              c.carriesTexts ? texts : std::set<std::string>{});
    EXPECT_EQ(stored.size(), c.carriesTexts ? texts.size() : 0u) << "a text stored twice";

    peer::injectPeerMessage(peer_, kAlice, kBob, "<msg><text c=\"live after\"/></msg>");
    ASSERT_TRUE(peer_.waitFor(
        [&] {
            for (const auto& [message, source] : bob.listener->received.values()) {
                if (source == ZuBMMessageService::kSourceNotify) {
                    return true;
                }
            }
            return false;
        },
        10s));
    EXPECT_EQ(storedTexts(bob).count("live after"), 1u);
    // Nothing asked since the fetch ended.
    EXPECT_EQ(peer::peerRequestCount(peer_, "get_offline_msg"), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Marks, HostileOfflineMarkTest, ::testing::ValuesIn(kHostileMarks),
                         [](const ::testing::TestParamInfo<HostileMarkCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quenda::test
