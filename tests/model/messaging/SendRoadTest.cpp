#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/messaging/ZuBMMsgSendManager.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "tests/model/messaging/MessagingTestSupport.h"

// The road of the user's own messages as a chat window sees it: every send status change comes
// from the message service's queue, one at a time, in order, once; the stored row is written
// once when the message is sent, once when it first goes out and once when its answer (or its
// failure) comes.

namespace quenda::test {
namespace {

// What a chat window hears of its messages: the status each new message was announced with,
// and every status change with the queue it came on. It also notes a change told while
// another one was still being told.
class StatusRecorder : public ZuBMChatContextDelegate {
  public:
    struct Change {
        uint64_t clientId;
        int32_t status;
        const DispatchQueue* queue;
    };

    bool onNewMessageReceived(const ZuBMMessagePtr& message, int64_t, const std::string&) override {
        announced.add({message->c_basemsgid(), message->status()});
        return true;
    }
    void onMessageChangedWithMessage(const ZuBMMessagePtr& message,
                                     const MessageChange& change) override {
        if (telling_.fetch_add(1) != 0) {
            overlapped = true;
        }
        if (change.has(MessageChange::Status)) {
            changes.add({message->c_basemsgid(), change.status, DispatchQueue::current()});
        }
        telling_.fetch_sub(1);
    }
    void onMessageSyncFinish(bool, const std::shared_ptr<ZuBMChatContext>&, const ZuBMMessagePtr&,
                             const MessagePage&, int64_t, Completion<MessagePage> result) override {
        if (result) {
            result(MessagePage{}, nullptr);
        }
    }

    // The statuses one message went through, in the order it was told them.
    std::vector<int32_t> statusesOf(uint64_t clientId) const {
        std::vector<int32_t> out;
        for (const auto& change : changes.values()) {
            if (change.clientId == clientId) {
                out.push_back(change.status);
            }
        }
        return out;
    }

    Collected<std::pair<uint64_t, int32_t>> announced;
    Collected<Change> changes;
    std::atomic<bool> overlapped{false};

  private:
    std::atomic<int> telling_{0};
};

// Counts, per row of the message tables, the inserts and updates the store's change feed
// reports.
class RowWrites {
  public:
    explicit RowWrites(KRZuDatabasePool& pool)
        : handle_(pool.observeRowChanges([this](const StoreRowChange& change) {
              if (!ZuBMDbPorch::isMessageTableName(change.table)) {
                  return;
              }
              std::lock_guard lock(mutex_);
              auto& [inserts, updates, deletes] = rows_[change.rowId];
              switch (change.kind) {
                  case StoreRowChange::Kind::Insert:
                      ++inserts;
                      break;
                  case StoreRowChange::Kind::Update:
                      ++updates;
                      break;
                  case StoreRowChange::Kind::Delete:
                      ++deletes;
                      break;
              }
          })) {}

    // Inserts, updates and deletes of one row.
    using Counts = std::tuple<int, int, int>;
    std::map<int64_t, Counts> rows() const {
        std::lock_guard lock(mutex_);
        return rows_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<int64_t, Counts> rows_;
    std::shared_ptr<void> handle_;
};

enum class Road {
    // The peer answers every message.
    Answered,
    // The peer takes the message and holds its answer past the 45 s reply time-out: the message
    // goes again and the resend is answered.
    AnsweredLate,
    // The peer goes away while the backlog is being sent and comes back.
    ReconnectMidway,
};

struct SendCase {
    const char* name;
    Road road;
    int messages;
    int32_t finalStatus;
};

const SendCase kCases[] = {
    {"ANormalSend", Road::Answered, 1, ZuBMMessageStatus::Sent},
    {"ASendWhoseAnswerComesLate", Road::AnsweredLate, 1, ZuBMMessageStatus::Sent},
    {"AReconnectInTheMiddleOfABacklogOfTwenty", Road::ReconnectMidway, 20, ZuBMMessageStatus::Sent},
};

class SendRoadTest : public ::testing::TestWithParam<SendCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // Users of their own per test: the stores of one test process share its home.
        const int64_t base = 70000 + 100 * counter_;
        kAlice = base + 1;
        kBob = base + 2;
        peer_.setLoginScript(chatAccounts(kAlice, kBob));
        statePath_ = std::filesystem::temp_directory_path() /
                     ("peer-sendroad-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter_++) + ".sqlite");
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
    }
    void TearDown() override {
        peer_.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
        std::filesystem::remove(statePath_);
    }

    peer::WirePeer peer_;
    int64_t kAlice = 0;
    int64_t kBob = 0;
    std::filesystem::path statePath_;
    // The protocol client's reply time-outs: they run only when the test moves this clock.
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
    static inline int counter_ = 0;
};

TEST_P(SendRoadTest, StatusesComeFromOneQueueInOrderOnceAndTheRowIsWrittenAtEachStep) {
    const SendCase& c = GetParam();
    if (c.road == Road::AnsweredLate) {
        peer::holdNextMessageAnswer(peer_, [](std::function<void()>) {});
    }
    SignedInUser alice(peer_, "alice", clientTimer_);
    ASSERT_TRUE(alice.ok());
    RowWrites writes(*alice.porch->databasePool());
    auto recorder = std::make_shared<StatusRecorder>();
    auto chat = alice.service->getChatContextByCharacter(person(kBob));
    chat->setDelegate(recorder);
    Collected<ErrorPtr> started;
    chat->start(false, Completion<void>([&](ErrorPtr e) { started.add(e); }));
    ASSERT_TRUE(started.waitFor(1));

    // Each part's answer, with the statuses the window had been told of it by then.
    Collected<std::tuple<ZuBMMessagePtr, ErrorPtr, std::vector<int32_t>>> answers;
    for (int i = 0; i < c.messages; ++i) {
        chat->sendMessage(textContents("m" + std::to_string(i)),
                          [&answers, recorder](ZuBMMessagePtr part, MessageId, ErrorPtr error) {
                              auto told = recorder->statusesOf(part->c_basemsgid());
                              answers.add({std::move(part), std::move(error), std::move(told)});
                          });
    }

    switch (c.road) {
        case Road::Answered:
            break;
        case Road::AnsweredLate:
            ASSERT_TRUE(peer_.waitFor(
                [&] { return peer::peerRequestCount(peer_, "msg_request") == 1; }, 10s));
            clientTimer_->advance(44s);
            EXPECT_EQ(answers.size(), 0u);
            clientTimer_->advance(1s);
            ASSERT_TRUE(peer_.waitFor(
                [&] { return peer::peerRequestCount(peer_, "msg_request") == 2; }, 10s));
            break;
        case Road::ReconnectMidway: {
            ASSERT_TRUE(
                peer_.waitFor([&] { return peer::storedPeerMessages(peer_).size() >= 5; }, 30s));
            const uint16_t port = peer_.port();
            peer_.stop();
            ASSERT_TRUE(peer_.waitFor([&] { return !alice.client->serverConnected(); }, 10s));
            ASSERT_TRUE(peer_.start(port));
            ASSERT_TRUE(peer_.waitFor([&] { return alice.client->serverConnected(); }, 30s));
            // What a reconnect runs; the stored waiting messages are the send manager's already.
            ASSERT_FALSE(alice.loginReady());
            break;
        }
    }
    ASSERT_TRUE(answers.waitFor(static_cast<size_t>(c.messages), 60s));

    const auto serviceQueue = alice.service->serviceQueue();
    std::vector<uint64_t> ids;
    for (const auto& [part, error, told] : answers.values()) {
        ids.push_back(part->c_basemsgid());
        SCOPED_TRACE(part->c_basemsgid());
        EXPECT_EQ(error == nullptr, c.finalStatus == ZuBMMessageStatus::Sent);
        EXPECT_EQ(part->status(), c.finalStatus);
        // The answer comes after the window heard the end of the send.
        EXPECT_EQ(told, (std::vector<int32_t>{ZuBMMessageStatus::Waiting,
                                              ZuBMMessageStatus::Sending, c.finalStatus}));
    }
    // Answered in the order sent: one message per peer at a time.
    ASSERT_EQ(ids.size(), static_cast<size_t>(c.messages));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.end()).size(), ids.size());

    // Every change from the service queue, none told over another, each message 1, -1, then
    // its end, once each; a message goes out only after the one before it ended.
    const auto changes = recorder->changes.values();
    EXPECT_FALSE(recorder->overlapped);
    std::map<uint64_t, size_t> endedAt;
    for (size_t i = 0; i < changes.size(); ++i) {
        EXPECT_EQ(changes[i].queue, serviceQueue.get()) << "change " << i;
        if (changes[i].status == c.finalStatus) {
            endedAt[changes[i].clientId] = i;
        }
    }
    for (size_t m = 0; m < ids.size(); ++m) {
        SCOPED_TRACE(m);
        EXPECT_EQ(recorder->statusesOf(ids[m]),
                  (std::vector<int32_t>{ZuBMMessageStatus::Waiting, ZuBMMessageStatus::Sending,
                                        c.finalStatus}));
        if (m > 0) {
            size_t wentOut = changes.size();
            for (size_t i = 0; i < changes.size(); ++i) {
                if (changes[i].clientId == ids[m] &&
                    changes[i].status == ZuBMMessageStatus::Sending) {
                    wentOut = i;
                }
            }
            EXPECT_GT(wentOut, endedAt[ids[m - 1]]);
        }
    }
    // Each was announced once to the window, waiting.
    std::map<uint64_t, int> announced;
    for (const auto& [id, status] : recorder->announced.values()) {
        EXPECT_EQ(status, ZuBMMessageStatus::Waiting);
        ++announced[id];
    }
    EXPECT_EQ(announced.size(), ids.size());
    for (const auto& [id, times] : announced) {
        EXPECT_EQ(times, 1) << id;
    }

    // The sender's store: one row each, inserted once, updated once as it goes out (even when
    // it went again) and once at its end, with the end status (and, when sent, the server's
    // ids).
    const auto rows = alice.storedWith(kBob);
    ASSERT_EQ(rows.size(), ids.size());
    const auto written = writes.rows();
    EXPECT_EQ(written.size(), rows.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.messageId);
        EXPECT_EQ(row.status, c.finalStatus);
        const auto it = written.find(row.messageId);
        ASSERT_NE(it, written.end());
        EXPECT_EQ(it->second, (RowWrites::Counts{1, 2, 0}));
    }
    const auto answered = answers.values();
    for (const auto& [part, error, told] : answered) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
            return r.messageId == part->messageId();
        });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->s_basemsgid, part->s_basemsgid());
        EXPECT_EQ(row->s_msgid2, part->s_msgid2());
    }

    // The server holds each answered message once, in order.
    const auto held = peer::storedPeerMessages(peer_);
    if (c.finalStatus == ZuBMMessageStatus::Sent) {
        ASSERT_EQ(held.size(), ids.size());
        for (size_t i = 0; i < held.size(); ++i) {
            EXPECT_EQ(static_cast<uint64_t>(held[i].s_basemsgid),
                      std::get<0>(answered[i])->s_basemsgid());
            EXPECT_NE(held[i].body.find("\"m" + std::to_string(i) + "\""), std::string::npos);
        }
    } else {
        EXPECT_TRUE(held.empty());
    }
    EXPECT_EQ(alice.service->sendManager().queuedCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, SendRoadTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SendCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quenda::test
