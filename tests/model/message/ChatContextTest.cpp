#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "model/message/IChatMessageService.h"
#include "model/message/ZuBMChatContext.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/MessageDAO.h"
#include "model/store/StoreText.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/message/ContentSamples.h"
#include "tests/model/message/MessageServicesForTest.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

// The message service as far as a chat context uses it. Local history comes from the real
// store; sending and the server's history stand in for the protocol client, which is built
// elsewhere: sent parts wait here until the test answers them.
class ChatServiceForTest : public IChatMessageService {
  public:
    explicit ChatServiceForTest(std::shared_ptr<ZuBMDbPorch> porch) : porch_(std::move(porch)) {}

    struct Sent {
        std::shared_ptr<ZuBMMessage> part;
        MsgRequestFields request;
        Completion<MsgRequestAck> answer;
    };

    // Kept as a weak pointer, so being registered does not keep the context alive.
    void addChatListener(const std::shared_ptr<ZuBMChatContext>& context) override {
        std::lock_guard lock(mutex);
        listeners.push_back(context);
    }
    void removeChatListener(const ZuBMChatContext* context) override {
        std::lock_guard lock(mutex);
        // Contexts are compared by address. An entry whose context is gone locks to null and so
        // never matches a live one.
        std::erase_if(listeners, [&](const auto& w) { return w.lock().get() == context; });
    }
    // Holds the completion without calling it, so a test can look at the context while the
    // acknowledgement is still open.
    void syncReadAck(ChatKey chat, Completion<void> done) override {
        std::lock_guard lock(mutex);
        readAckSyncs.push_back(chat.id());
        pendingReadAcks.push_back(std::move(done));
    }
    void sendMessage(const std::shared_ptr<ZuBMMessage>& part,
                     std::optional<SecurityVerification> verification,
                     Completion<MsgRequestAck> answer) override {
        // The verification decides the kind of request: with one the part builds a temporary-chat
        // request, without one a normal one. The request is built at hand-over, so it shows the
        // part as it was then.
        MsgRequestFields request =
            verification ? part->getTempMsgRequestObj(*verification) : part->getMsgRequestObj();
        std::lock_guard lock(mutex);
        sent.push_back({part, std::move(request), std::move(answer)});
        sentCount.fetch_add(1);
    }
    Result<std::vector<ZuBMDAOMessage>> getLocalMessagesBefore(ChatKey chat, MessageId before,
                                                               int64_t count) override {
        QUENDA_TRY_ASSIGN(auto rows, MessageDAO(*porch_).getLocalMessageListBefore(
                                         chat.type(), chat.id(), before, count));
        return rows.value_or(std::vector<ZuBMDAOMessage>{});
    }
    // Takes the first rows older than the given id and does not sort, so serverHistory has to be
    // newest first for the result to be the nearest ones. With ids 30, 20, 10, before = 30 and
    // count = 1, it returns 20: the comparison is strict, so the base message is not repeated. It
    // answers before it returns.
    void fetchServerMessagesBefore(ChatKey, MessageId before, int64_t count, int32_t,
                                   Completion<std::vector<ZuBMDAOMessage>> done) override {
        std::vector<ZuBMDAOMessage> rows;
        for (const auto& row : serverHistory) {
            if (row.s_basemsgid < before.value() && static_cast<int64_t>(rows.size()) < count) {
                rows.push_back(row);
            }
        }
        ++serverFetches;
        done(std::move(rows), nullptr);
    }

    std::mutex mutex;
    std::vector<std::weak_ptr<ZuBMChatContext>> listeners;
    std::vector<int64_t> readAckSyncs;
    std::vector<Completion<void>> pendingReadAcks;
    std::vector<Sent> sent;
    std::atomic<size_t> sentCount{0};
    std::vector<ZuBMDAOMessage> serverHistory;  // newest first
    int serverFetches = 0;

  private:
    std::shared_ptr<ZuBMDbPorch> porch_;
};

class DelegateForTest : public ZuBMChatContextDelegate {
  public:
    struct SyncFinish {
        bool synchronised;
        size_t pageSize;
    };
    bool onNewMessageReceived(const ZuBMMessagePtr& message, int64_t, const std::string&) override {
        received.push_back(message);
        // The context returns this value to its caller, so StartAndClose can tell a delivered
        // message from one that found no delegate.
        return true;
    }
    void onMessageChangedWithMessage(const ZuBMMessagePtr&, const MessageChange& change) override {
        changes.push_back(change);
    }
    void onMessageSyncFinish(bool synchronised, const std::shared_ptr<ZuBMChatContext>&,
                             const ZuBMMessagePtr&, const MessagePage& page, int64_t,
                             Completion<MessagePage> result) override {
        std::lock_guard lock(mutex);
        finishes.push_back({synchronised, page.size()});
        // The completion may be empty; it is called only when the context waits for a page back.
        if (result) {
            result(page, nullptr);  // the window shows the page the server completed
        }
    }
    std::mutex mutex;
    std::vector<ZuBMMessagePtr> received;
    std::vector<MessageChange> changes;
    std::vector<SyncFinish> finishes;
};

class ChatContextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        storeServices_ = std::make_shared<test::RecordingStoreServices>();
        storeServices_->userId = kSelf;
        // Installed before the updater opens the database, so the store code finds these services
        // from its first use.
        StoreServices::install(storeServices_);
        static int64_t nextUser = 9000;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        services_ = std::make_shared<test::MessageServicesForTest>();
        services_->self = kSelf;
        services_->person(kSelf, "Me");
        peer_ = services_->person(kPeer, "Peer");
        service_ = std::make_shared<ChatServiceForTest>(porch_);
        // The context gets the holder and not the service, so a test can still take the service
        // away after the context is built.
        services_->service = service_;
        context_ = std::make_shared<ZuBMChatContext>(services_);
        // Fixes whom the context talks to: requests and read acknowledgements then carry kPeer.
        context_->setChatCharacter(peer_);
        delegate_ = std::make_shared<DelegateForTest>();
        context_->setDelegate(delegate_);
    }
    // The services are uninstalled last, so letting go of the context and the database still runs
    // with them in place.
    void TearDown() override {
        context_.reset();
        porch_.reset();
        updater_.reset();
        StoreServices::install(nullptr);
    }

    // Waits until the context's queue has run what was posted before.
    void drain() {
        std::promise<void> done;
        context_->queue()->async([&] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }

    // Turns the paging callback into a blocking call. A null base asks for the newest messages;
    // otherwise the page starts just before the base.
    MessagePage load(ZuBMMessagePtr base, int64_t num) {
        std::promise<MessagePage> page;
        context_->messageListBeforeBaseMessage(
            base, num, 0, Completion<MessagePage>([&](MessagePage p, ErrorPtr e) {
                EXPECT_EQ(e, nullptr);
                page.set_value(std::move(p));
            }));
        auto future = page.get_future();
        EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
        return future.get();
    }

    void storeFromPeer(int seconds, const std::string& text) {
        ZuBMDAOMessage row;
        row.chatType = static_cast<int32_t>(ZUBMChatType::Person);
        row.from = kPeer;
        row.to = kSelf;
        // The id is derived from the time, so a later second gives a newer message, and paging by
        // id follows the order of time.
        row.s_basemsgid = provisionalBaseMsgId(Date{static_cast<double>(seconds)});
        row.c_basemsgid = row.s_basemsgid;
        row.status = 2;
        row.messageCTime = Date{static_cast<double>(seconds)};
        // The text goes into the attribute as it is, so callers must pass none of the characters
        // that XML escapes.
        row.messageBody = "<msg><text c=\"" + text + "\"/></msg>";
        ASSERT_TRUE(test::valueOf(MessageDAO(*porch_).addMessage(row)));
    }

    static constexpr int64_t kSelf = 1000;
    static constexpr int64_t kPeer = 2002;
    std::shared_ptr<test::RecordingStoreServices> storeServices_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<test::MessageServicesForTest> services_;
    std::shared_ptr<ZuBMBaseCharacter> peer_;
    std::shared_ptr<ChatServiceForTest> service_;
    std::shared_ptr<ZuBMChatContext> context_;
    std::shared_ptr<DelegateForTest> delegate_;
};

// Joins the text pieces without a separator and skips other contents. The result equals the
// original only if splitting neither lost, repeated nor reordered any text.
std::string textOfParts(const std::vector<std::vector<ZuBMMessageContentPtr>>& parts) {
    std::string out;
    for (const auto& part : parts) {
        for (const auto& c : part) {
            if (auto* t = dynamic_cast<ZuBMMessageContentText*>(c.get())) {
                out += t->text;
            }
        }
    }
    return out;
}

TEST_F(ChatContextTest, LongTextsAreSplitBetweenCharactersWithinTheLimit) {
    // Three-byte, four-byte and escaped characters, so cuts fall everywhere.
    std::string longText;
    // One round is 12 bytes in UTF-8: 3 + 4 for the first two characters and 5 single ones. 3000
    // rounds give 36000 bytes, before any escaping.
    for (int i = 0; i < 3000; ++i) {
        longText += "中😀<&\"a\n";
    }
    ASSERT_GT(longText.size(), 3 * ZuBMChatContext::kMaxPartBodyBytes);
    const std::vector<ZuBMMessageContentPtr> contents = {
        test::text("before"), test::picture("m", "jpg", "p"), test::text(longText),
        test::face("微笑", "1")};
    // The elements around an empty text take 23 bytes, so a limit of 40 leaves 17 for escaped
    // text. Such a small room forces a cut every few characters and puts it next to each kind of
    // them.
    for (size_t limit : {ZuBMChatContext::kMaxPartBodyBytes, size_t{100}, size_t{40}}) {
        SCOPED_TRACE(limit);
        const auto parts = ZuBMChatContext::splitIntoParts(contents, limit);
        ASSERT_GT(parts.size(), 1u);
        for (const auto& part : parts) {
            const std::string body = MessageBodyXml::write(part);
            EXPECT_LE(body.size(), limit);
            // Half a character would be removed as invalid, and the two strings would differ.
            EXPECT_EQ(MessageBodyXml::removeInvalidCharacters(body), body);  // no cut character
        }
        EXPECT_EQ(textOfParts(parts), "before" + longText);
        std::vector<int32_t> others;  // the contents that are no text, in order
        for (const auto& part : parts) {
            for (const auto& c : part) {
                if (c->contentType() != ZuBMContentType::Text) {
                    others.push_back(c->contentType());
                }
            }
        }
        EXPECT_EQ(others, (std::vector<int32_t>{ZuBMContentType::Picture, ZuBMContentType::Face}));
        // The face comes after the long text, so it has to end the last part and not move ahead of
        // a piece of text.
        EXPECT_EQ(parts.back().back()->contentType(), ZuBMContentType::Face);
    }
    // A byte that starts a sequence it does not finish is no character: the quote after it
    // still counts as escaped.
    std::string broken;
    for (int i = 0; i < 200; ++i) {
        // 0xC3 announces a two-byte character, but the quote is no continuation byte. Stepping
        // over both as one character would count the quote as a single byte, although it is
        // written escaped and longer, and the part could pass the limit of 64.
        broken += "a\xC3\"b";
    }
    for (const auto& part : ZuBMChatContext::splitIntoParts({test::text(broken)}, 64)) {
        EXPECT_LE(MessageBodyXml::write(part).size(), 64u);
    }
    // A body within the limit stays whole.
    const auto whole = ZuBMChatContext::splitIntoParts({test::text("short"), test::face("a", "1")});
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].size(), 2u);
}

TEST_F(ChatContextTest, PartsAreChainedAndStampedFromTheServerTime) {
    // Each part loses 23 bytes to the elements around its text. Three parts therefore hold at most
    // three limits less 69 bytes, and the rest needs a fourth.
    const std::string longText(3 * ZuBMChatContext::kMaxPartBodyBytes, 'x');
    const auto parts = context_->buildParts({test::text(longText)}, services_->now);
    ASSERT_EQ(parts.size(), 4u);
    // The server time in milliseconds, 1700000000250, sits above 20 low bits. All parts share this
    // base id, and the low bits of c_msgid number them: base, base + 1, base + 2, base + 3.
    const uint64_t base = (1700000000250ull) << 20;
    for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i]->subId(), static_cast<int64_t>(i + 1));
        // Four parts have the sub ids 1, 2, 3, 4 and the next ids 2, 3, 4, 0, where 0 ends the
        // chain.
        EXPECT_EQ(parts[i]->nextSubId(), i + 1 < parts.size() ? static_cast<int64_t>(i + 2) : 0);
        EXPECT_EQ(parts[i]->s_basemsgid(), base);
        EXPECT_EQ(parts[i]->c_basemsgid(), base);
        EXPECT_EQ(parts[i]->c_msgid(), base + i);
        EXPECT_EQ(parts[i]->sendTime(), services_->now);
        EXPECT_EQ(parts[i]->addresser()->uid(), kSelf);
        EXPECT_EQ(parts[i]->addressee(), peer_);
        EXPECT_EQ(parts[i]->chatType(), ZUBMChatType::Person);
    }
    const auto single = context_->buildParts({test::text("hi")}, services_->now);
    ASSERT_EQ(single.size(), 1u);
    // A message of one part is not numbered: 0 in both fields sets it apart from the first part of
    // a chain, which has 1.
    EXPECT_EQ(single[0]->subId(), 0);
    EXPECT_EQ(single[0]->nextSubId(), 0);
}

TEST_F(ChatContextTest, BodyLengthCountsUtf8Bytes) {
    // No contents count as 0, not as the 11 bytes of an empty message element.
    EXPECT_EQ(ZuBMChatContext::getBodyLength({}), 0u);
    // <msg><text c="中"/></msg>
    EXPECT_EQ(ZuBMChatContext::getBodyLength({test::text("中")}), 26u);
    // Counted as written, with the ampersand escaped to five bytes: 5 for the opening element, 9
    // up to the quote, 7 for the text, 3 to close it and 6 for the end, 30 in all.
    EXPECT_EQ(ZuBMChatContext::getBodyLength({test::text("a&b")}), 5u + 9u + 7u + 3u + 6u);
}

TEST_F(ChatContextTest, EachPartIsAnsweredOnceWithItsOutcome) {
    std::mutex m;
    std::vector<std::tuple<ZuBMMessagePtr, MessageId, ErrorPtr>> answers;
    // Ten bytes over the limit before the surrounding elements are counted, so the text needs two
    // parts, and the mention goes into the second.
    const std::string longText(ZuBMChatContext::kMaxPartBodyBytes + 10, 'y');
    context_->sendMessage({test::text(longText), test::mention("Peer", kPeer)},
                          [&](ZuBMMessagePtr part, MessageId id, ErrorPtr error) {
                              std::lock_guard lock(m);
                              answers.emplace_back(part, id, error);
                          });
    drain();
    ASSERT_EQ(service_->sent.size(), 2u);
    for (const auto& s : service_->sent) {
        // Handed over waiting: the service's send manager takes it from there.
        EXPECT_EQ(s.part->status(), ZuBMMessageStatus::Waiting);
        EXPECT_EQ(s.request.toUID, kPeer);
        EXPECT_EQ(s.request.chatType, EChatType::Person);
    }
    EXPECT_EQ(service_->sent[1].request.atUids, std::vector<UserId>{UserId(kPeer)});
    // Read before the answer, so the checks below would notice if the context took over the server
    // id 99 << 20 from the ack.
    const uint64_t provisional = service_->sent[0].part->s_basemsgid();
    service_->sent[0].answer(MsgRequestAck{200, 99ull << 20, 5, 6}, nullptr);
    // The transport reports no error here; the ack code alone makes the context fail this part
    // with 500.
    service_->sent[1].answer(MsgRequestAck{500, 0, 0, 0}, nullptr);
    ASSERT_EQ(answers.size(), 2u);
    // The context passes the outcome on; the part's status and server ids are the service's
    // to write (this stand-in writes none), so the answer is not applied a second time here.
    auto& [first, firstId, firstError] = answers[0];
    EXPECT_EQ(firstError, nullptr);
    EXPECT_EQ(firstId, MessageId(provisional));
    EXPECT_EQ(first->status(), ZuBMMessageStatus::Waiting);
    EXPECT_EQ(first->s_basemsgid(), provisional);
    EXPECT_EQ(first->s_msgid2(), 0u);
    auto& [second, secondId, secondError] = answers[1];
    ASSERT_NE(secondError, nullptr);
    EXPECT_EQ(secondError->code, 500);
    EXPECT_EQ(second->status(), ZuBMMessageStatus::Waiting);

    // A part whose answer never comes (the connection closed) fails too.
    context_->sendMessage({test::text("lost")},
                          [&](ZuBMMessagePtr part, MessageId, ErrorPtr error) {
                              std::lock_guard lock(m);
                              answers.emplace_back(part, MessageId(0), error);
                          });
    drain();
    // Dropping the held completion unanswered is what stands for the lost connection. The part
    // must have reached the service first, hence the drain. The two parts answered before are
    // dropped as well, and a count of 3 shows that they are not reported again.
    service_->sent.clear();
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_NE(std::get<2>(answers[2]), nullptr);
}

TEST_F(ChatContextTest, TemporaryMessagesCarryTheVerification) {
    const SecurityVerification vcode{"http://v", 1, "60", "7788"};
    context_->sendTempMessage({test::text("hello stranger")}, vcode);
    drain();
    ASSERT_EQ(service_->sent.size(), 1u);
    // The chat itself is with a person; it is the verification that turns the request into one to
    // a stranger.
    EXPECT_EQ(service_->sent[0].request.chatType, EChatType::Stranger);
    EXPECT_EQ(service_->sent[0].request.verification, vcode);
    service_->sent[0].answer(MsgRequestAck{200, 1, 2, 3}, nullptr);
    EXPECT_EQ(service_->sent[0].part->status(), ZuBMMessageStatus::Waiting);
}

TEST_F(ChatContextTest, StartAndClose) {
    bool started = false;
    // Without the read sync, start finishes before it returns and only registers the context as a
    // listener.
    context_->start(false, Completion<void>([&](ErrorPtr e) { started = !e; }));
    EXPECT_TRUE(started);
    EXPECT_TRUE(service_->readAckSyncs.empty());
    ASSERT_EQ(service_->listeners.size(), 1u);

    started = false;
    context_->start(true, Completion<void>([&](ErrorPtr e) { started = !e; }));
    EXPECT_FALSE(started);  // waits for the read acknowledgements
    ASSERT_EQ(service_->readAckSyncs, std::vector<int64_t>{kPeer});
    service_->pendingReadAcks[0](nullptr);
    EXPECT_TRUE(started);

    // The service delivers new messages to the delegate synchronously.
    auto message = std::make_shared<ZuBMMessage>(services_);
    EXPECT_TRUE(context_->onNewMessageReceived(message, 0, "live"));
    EXPECT_EQ(delegate_->received.size(), 1u);

    // Closing sends the read acknowledgement once more, hence two syncs, leaves the service's
    // listeners and lets go of the delegate. A message that arrives later is therefore refused.
    context_->close();
    EXPECT_EQ(context_->delegate(), nullptr);
    EXPECT_EQ(service_->readAckSyncs.size(), 2u);
    EXPECT_TRUE(service_->listeners.empty());
    EXPECT_FALSE(context_->onNewMessageReceived(message, 0, "live"));
    // Drops the completion that close left waiting, while the fixture is still whole.
    service_->pendingReadAcks.clear();
}

TEST_F(ChatContextTest, PagesComeFromTheStoreAndTheServerFillsTheGap) {
    for (int i = 1; i <= 5; ++i) {
        storeFromPeer(1600000000 + i, "m" + std::to_string(i));
    }
    // The server holds two older messages.
    for (int i = 0; i < 2; ++i) {
        ZuBMDAOMessage row;
        row.chatType = 2;
        row.from = kPeer;
        row.to = kSelf;
        // Both are older than every stored message, and the second is a second older than the
        // first, which keeps the list newest first.
        row.s_basemsgid = provisionalBaseMsgId(Date{1500000000.0 - i});
        row.messageBody = "<msg><text c=\"old\"/></msg>";
        service_->serverHistory.push_back(row);
    }

    // The page holds m5, m4 and m3, newest first. The store can fill it alone, so the server is
    // not asked.
    const MessagePage first = load(nullptr, 3);
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(static_cast<const ZuBMMessageContentText&>(*first[0]->contents()[0]).text, "m5");
    EXPECT_EQ(first[0]->addresser(), peer_);
    EXPECT_EQ(service_->serverFetches, 0);

    // Before m3 the store has only m2 and m1, so the third place goes to the newer of the two
    // server messages.
    const MessagePage second = load(first.back(), 3);  // two local, then the server
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(service_->serverFetches, 1);
    EXPECT_EQ(static_cast<const ZuBMMessageContentText&>(*second[2]->contents()[0]).text, "old");
    {
        std::lock_guard lock(delegate_->mutex);
        ASSERT_EQ(delegate_->finishes.size(), 2u);
        EXPECT_FALSE(delegate_->finishes[0].synchronised);
        EXPECT_TRUE(delegate_->finishes[1].synchronised);
    }

    // Synchronised once: the server is not asked again until the flags are reset.
    EXPECT_EQ(load(first.back(), 3).size(), 2u);
    EXPECT_EQ(service_->serverFetches, 1);
    context_->resetSyncFlags();
    EXPECT_EQ(load(first.back(), 3).size(), 3u);
    EXPECT_EQ(service_->serverFetches, 2);
}

TEST_F(ChatContextTest, WithoutAMessageServiceEveryCallFails) {
    // Taken away after the context was built, so the context has to notice it when it is called.
    services_->service = nullptr;
    ErrorPtr startError;
    context_->start(true, Completion<void>([&](ErrorPtr e) { startError = e; }));
    // Read right after the call, so start has to fail before it returns, while the error of a send
    // may come later and is waited for.
    EXPECT_NE(startError, nullptr);
    std::promise<ErrorPtr> sendError;
    context_->sendMessage({test::text("x")},
                          [&](ZuBMMessagePtr, MessageId, ErrorPtr e) { sendError.set_value(e); });
    auto future = sendError.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_NE(future.get(), nullptr);
}

}  // namespace
}  // namespace quenda
