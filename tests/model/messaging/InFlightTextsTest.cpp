// Texts that went out and whose answer does not come: held on a stalled link past the 600 s a
// text may wait, or cut off with the link before a sign-out. The server may hold such a text,
// so it is never reported failed: it stays in flight, its row too, and goes again (at the next
// connection or sign-in) until the server's answer to it, with the ids it gave first, decides.
// The texts behind it still go, and the friend holds each text once.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "model/messaging/ZuBMMsgSendManager.h"
#include "tests/model/messaging/MessagingTestSupport.h"
#include "tests/support/LoopbackProxy.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;
using Way = LoopbackProxy::Way;

class InFlightTextsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // Users of their own per test: the stores of one test process share its home.
        const int64_t base = 73000 + 100 * counter_;
        kAlice = base + 1;
        kBob = base + 2;
        peer_.setLoginScript(chatAccounts(kAlice, kBob));
        statePath_ = std::filesystem::temp_directory_path() /
                     ("in-flight-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter_++) + ".sqlite");
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
        // Keep-alives far apart: a stalled way holds answers, it is no dead link to give up.
        peer_.setKeepAlive(600, 600, 300);
    }
    void TearDown() override {
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
        std::filesystem::remove(statePath_);
    }

    // Alice over the proxy, her send loop and clock in the test's hands.
    std::unique_ptr<SignedInUser> signInAlice(uint16_t port) {
        return std::make_unique<SignedInUser>(
            peer_, "alice", clientTimer_,
            UserOptions{.timer = loopTimer_, .now = [clock = clock_] { return clock->load(); },
                        .port = port});
    }
    // One turn of alice's send loop, once the loop waits for it.
    void turn() {
        ASSERT_TRUE(peer_.waitFor([&] { return loopTimer_->scheduled() > 0; }, 10s));
        loopTimer_->advance(ZuBMMsgSendManager::kTick);
    }
    // Turns the send loop until `done` holds.
    bool turnUntil(const std::function<bool()>& done) {
        return peer_.waitFor(
            [&] {
                if (done()) {
                    return true;
                }
                if (loopTimer_->scheduled() > 0) {
                    loopTimer_->advance(ZuBMMsgSendManager::kTick);
                }
                return false;
            },
            30s);
    }
    int requests() { return peer::peerRequestCount(peer_, "msg_request"); }
    // The statuses one text went through as its window was told them.
    static std::vector<int32_t> statusesOf(const RecordingDelegate& delegate, uint64_t clientId) {
        std::vector<int32_t> out;
        for (const auto& [id, status] : delegate.statuses.values()) {
            if (id == clientId) {
                out.push_back(status);
            }
        }
        return out;
    }
    // Bob signs in and fetches what waits for him: alice's texts he holds, each as often as he
    // holds it.
    std::map<std::string, int> bobsTexts() {
        SignedInUser bob(peer_, "bob", clientTimer_);
        EXPECT_TRUE(bob.ok());
        if (!bob.ok()) {
            return {};
        }
        EXPECT_FALSE(bob.loginReady());
        std::map<std::string, int> texts;
        for (const auto& row : bob.storedWith(kAlice)) {
            ++texts[row.msgText.value_or("")];
        }
        return texts;
    }

    peer::WirePeer peer_;
    int64_t kAlice = 0;
    int64_t kBob = 0;
    std::filesystem::path statePath_;
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
    std::shared_ptr<ManualRequestTimer> loopTimer_ = std::make_shared<ManualRequestTimer>();
    std::shared_ptr<std::atomic<double>> clock_ =
        std::make_shared<std::atomic<double>>(1'800'000'000.0);
    static inline int counter_ = 0;
};

// The server holds the text, and every answer to it, its resend's too, is held on the link
// until the text has waited 600 s: it is not failed, it makes way for the text behind it, and
// the resend at the next connection is answered with the ids the server gave first: one row,
// sent once, with those ids.
TEST_F(InFlightTextsTest, ATextWhoseAnswersAreHeldPastItsTimeIsSentOnceWithTheFirstIds) {
    LoopbackProxy proxy(peer_.port());
    ASSERT_NE(proxy.port(), 0);
    auto alice = signInAlice(proxy.port());
    ASSERT_TRUE(alice->ok());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto chat = alice->openChat(kBob, delegate);
    auto sent = std::make_shared<Collected<SentPart>>();

    proxy.stall(Way::Down);
    sendText(*chat, "held", sent);
    ASSERT_NO_FATAL_FAILURE(turn());
    // The server holds it; its answer is held on the link.
    ASSERT_TRUE(peer_.waitFor([&] { return peer::storedPeerMessages(peer_).size() == 1; }, 10s));
    const auto firstIds = peer::storedPeerMessages(peer_)[0];
    ASSERT_TRUE(peer_.waitFor([&] { return proxy.held(Way::Down) > 0; }, 10s));
    // No answer within the reply time-out: it goes again, and that answer is held too.
    clientTimer_->advance(45s);
    ASSERT_NO_FATAL_FAILURE(turn());
    ASSERT_TRUE(peer_.waitFor([&] { return requests() == 2; }, 10s));
    // The text has waited its 600 s when the resend's time-out comes: no failure.
    clock_->store(clock_->load() + ZuBMMsgSendManager::kMaxWaitSeconds);
    clientTimer_->advance(45s);
    ASSERT_NO_FATAL_FAILURE(turn());
    alice->service->serviceQueue()->sync([] {});
    EXPECT_EQ(sent->size(), 0u) << "the text was answered while the server holds it";
    ASSERT_EQ(alice->storedWith(kBob).size(), 1u);
    EXPECT_EQ(alice->storedWith(kBob)[0].status, ZuBMMessageStatus::Sending);

    // The held answers come, to requests nobody waits for; the text behind goes.
    proxy.resume(Way::Down);
    sendText(*chat, "behind", sent);
    ASSERT_TRUE(turnUntil([&] { return sent->size() > 0; }));
    ASSERT_EQ(sent->size(), 1u);
    EXPECT_EQ(sent->values()[0].part->getDAOMessage().msgText, "behind");
    EXPECT_FALSE(sent->values()[0].error);
    EXPECT_EQ(requests(), 3);

    // The next connection sends it again; the server answers with the ids it gave first.
    proxy.cut();
    ASSERT_TRUE(peer_.waitFor([&] { return !alice->client->serverConnected(); }, 10s));
    ASSERT_TRUE(peer_.waitFor([&] { return alice->client->serverConnected(); }, 30s));
    ASSERT_FALSE(alice->loginReady());
    ASSERT_TRUE(turnUntil([&] { return sent->size() > 1; }));
    const auto [part, error] = sent->values()[1];
    EXPECT_EQ(part->getDAOMessage().msgText, "held");
    EXPECT_FALSE(error);
    EXPECT_EQ(part->status(), ZuBMMessageStatus::Sent);
    EXPECT_EQ(part->s_basemsgid(), static_cast<uint64_t>(firstIds.s_basemsgid));
    EXPECT_EQ(part->s_msgid2(), static_cast<uint64_t>(firstIds.s_msgid2));
    EXPECT_EQ(requests(), 4);
    EXPECT_EQ(statusesOf(*delegate, part->c_basemsgid()),
              (std::vector<int32_t>{ZuBMMessageStatus::Waiting, ZuBMMessageStatus::Sending,
                                    ZuBMMessageStatus::Sent}));
    std::map<std::string, std::pair<int32_t, uint64_t>> rows;
    for (const auto& row : alice->storedWith(kBob)) {
        rows.emplace(row.msgText.value_or(""), std::pair(row.status, row.s_basemsgid));
    }
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows["held"], std::pair(ZuBMMessageStatus::Sent,
                                      static_cast<uint64_t>(firstIds.s_basemsgid)));
    EXPECT_EQ(rows["behind"].first, ZuBMMessageStatus::Sent);
    EXPECT_EQ(peer::storedPeerMessages(peer_).size(), 2u);
    alice.reset();

    EXPECT_EQ(bobsTexts(), (std::map<std::string, int>{{"behind", 1}, {"held", 1}}));
}

// The server holds the text and the link is cut before its answer came; the user signs out.
// The text is not failed: its answer says it is undecided and its row stays in flight. The
// next sign-in, more than 600 s after it was typed, sends it again, and it is marked sent once.
TEST_F(InFlightTextsTest, ATextCutOffBeforeItsAnswerStaysInFlightAndGoesAtTheNextSignIn) {
    LoopbackProxy proxy(peer_.port());
    ASSERT_NE(proxy.port(), 0);
    auto sent = std::make_shared<Collected<SentPart>>();
    auto delegate = std::make_shared<RecordingDelegate>();
    {
        auto alice = signInAlice(proxy.port());
        ASSERT_TRUE(alice->ok());
        auto chat = alice->openChat(kBob, delegate);
        proxy.stall(Way::Down);
        sendText(*chat, "cut off", sent);
        ASSERT_NO_FATAL_FAILURE(turn());
        ASSERT_TRUE(
            peer_.waitFor([&] { return peer::storedPeerMessages(peer_).size() == 1; }, 10s));
        ASSERT_TRUE(peer_.waitFor([&] { return proxy.held(Way::Down) > 0; }, 10s));
        proxy.cut();
        ASSERT_TRUE(peer_.waitFor([&] { return !alice->client->serverConnected(); }, 10s));
        // Its row says it went out.
        EXPECT_TRUE(peer_.waitFor(
            [&] {
                const auto rows = alice->storedWith(kBob);
                return rows.size() == 1 && rows[0].status == ZuBMMessageStatus::Sending;
            },
            10s));
        // The held answer went with the link. Its request is given up (if the cut did not end
        // it already): the text waits in its queue to go again.
        proxy.resume(Way::Down);
        clientTimer_->advance(45s);
        ASSERT_TRUE(peer_.waitFor([&] { return loopTimer_->scheduled() > 0; }, 10s));
        // Signs out.
        alice->service->logout();
        alice->service->serviceQueue()->sync([] {});
        ASSERT_EQ(sent->size(), 1u);
    }
    EXPECT_TRUE(ZuBMMsgSendManager::isUndecided(sent->values()[0].error))
        << (sent->values()[0].error ? sent->values()[0].error->description : "no error");
    EXPECT_EQ(sent->values()[0].part->status(), ZuBMMessageStatus::Sending);
    const uint64_t clientId = sent->values()[0].part->c_basemsgid();
    EXPECT_EQ(statusesOf(*delegate, clientId),
              (std::vector<int32_t>{ZuBMMessageStatus::Waiting, ZuBMMessageStatus::Sending}));
    const auto firstIds = peer::storedPeerMessages(peer_)[0];

    clock_->store(clock_->load() + ZuBMMsgSendManager::kMaxWaitSeconds + 60);
    auto alice = signInAlice(proxy.port());
    ASSERT_TRUE(alice->ok());
    ASSERT_EQ(alice->storedWith(kBob).size(), 1u);
    EXPECT_EQ(alice->storedWith(kBob)[0].status, ZuBMMessageStatus::Sending);
    auto again = std::make_shared<RecordingDelegate>();
    auto chat = alice->openChat(kBob, again);
    ASSERT_FALSE(alice->loginReady());
    ASSERT_TRUE(turnUntil([&] {
        const auto rows = alice->storedWith(kBob);
        return rows.size() == 1 && rows[0].status != ZuBMMessageStatus::Sending;
    }));
    alice->service->serviceQueue()->sync([] {});
    const auto rows = alice->storedWith(kBob);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, ZuBMMessageStatus::Sent);
    EXPECT_EQ(rows[0].s_basemsgid, static_cast<uint64_t>(firstIds.s_basemsgid));
    EXPECT_EQ(rows[0].s_msgid2, static_cast<uint64_t>(firstIds.s_msgid2));
    EXPECT_EQ(statusesOf(*again, clientId), (std::vector<int32_t>{ZuBMMessageStatus::Sent}));
    EXPECT_EQ(requests(), 2);
    EXPECT_EQ(peer::storedPeerMessages(peer_).size(), 1u);
    EXPECT_EQ(alice->service->sendManager().queuedCount(), 0u);
    alice.reset();

    EXPECT_EQ(bobsTexts(), (std::map<std::string, int>{{"cut off", 1}}));
}

}  // namespace
}  // namespace quenda::test
