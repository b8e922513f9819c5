#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/contacts/ZuBMFriendRefreshHandler.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMNotify.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "tests/model/persons/PersonsTestSupport.h"

namespace quenda::test {
namespace {

struct ChangeRecorder : ZuBMContactFriendDelegate {
    std::mutex mutex;
    std::vector<std::pair<int64_t, Dictionary>> changes;
    void handleFriendChange(int64_t imid, const Dictionary& change) override {
        std::lock_guard lock(mutex);
        changes.emplace_back(imid, change);
    }
};

// Answers of the handler: one slot per request, filled on the handler's queue. Shared with the
// callbacks, which may still be returning when the test has moved on.
struct Answers : std::enable_shared_from_this<Answers> {
    explicit Answers(size_t n) : expected(n) {}

    std::mutex mutex;
    std::vector<std::pair<DTOPersonPtr, ErrorPtr>> got;
    std::promise<void> all;
    size_t expected = 0;

    FriendTask::Callback callback() {
        return [self = shared_from_this()](DTOPersonPtr person, ErrorPtr error) {
            bool complete = false;
            {
                std::lock_guard lock(self->mutex);
                self->got.emplace_back(std::move(person), std::move(error));
                complete = self->got.size() == self->expected;
            }
            if (complete)
                self->all.set_value();
        };
    }
    void wait() {
        ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
};

// The refresh handler against the wire peer over TCP and a real encrypted store; its gathering
// window runs on a timer the test fires.
class FriendRefreshHandlerTest : public PersonsTest {
  protected:
    static constexpr int64_t kA = kBase + 1;

    void SetUp() override {
        PersonsTest::SetUp();
        ContactSession session;
        session.selfId = kSelf;
        auto mediator = std::make_shared<ZuBMDTOMediator>();
        mediator->setFriendDelegate(recorder_);
        context_ = std::make_shared<ZuBMDTOContext>(
            porch_, session, std::make_shared<ZuBMOnlineStatusController>(), mediator);
        ZuBMFriendRefreshHandler::Links links;
        auto client = client_;
        links.client = [client] { return client; };
        links.friendPersistent = std::make_shared<ZuBMFriendPersistent>(porch_);
        auto context = context_;
        links.dtoContext = [context] { return context; };
        links.scheduler = [this](ZuBMFriendRefreshHandler::Duration delay,
                                 std::function<void()> work) {
            std::lock_guard lock(timerMutex_);
            delays_.push_back(delay);
            timers_.push_back(std::move(work));
        };
        handler_ = ZuBMFriendRefreshHandler::create(std::move(links));
    }

    // Waits until the handler has taken every request posted so far.
    void settle() {
        handler_->queue()->sync([] {});
    }
    // Fires the oldest pending window timer.
    void fireWindow() {
        settle();
        std::function<void()> work;
        {
            std::lock_guard lock(timerMutex_);
            ASSERT_FALSE(timers_.empty());
            work = std::move(timers_.front());
            timers_.erase(timers_.begin());
        }
        work();
    }
    size_t pendingTimers() {
        std::lock_guard lock(timerMutex_);
        return timers_.size();
    }

    std::shared_ptr<ChangeRecorder> recorder_ = std::make_shared<ChangeRecorder>();
    std::shared_ptr<ZuBMDTOContext> context_;
    std::shared_ptr<ZuBMFriendRefreshHandler> handler_;
    std::mutex timerMutex_;
    std::vector<ZuBMFriendRefreshHandler::Duration> delays_;
    std::vector<std::function<void()>> timers_;
};

TEST_F(FriendRefreshHandlerTest, RequestsOfOneWindowShareOneQueryAndAreStored) {
    addPerson(kA, {{"nickname", "alice"}});
    auto answers = std::make_shared<Answers>(10);
    for (int i = 0; i < 10; ++i)
        handler_->loadFriendFromNet(kA, i % 2 == 0, answers->callback());
    settle();
    EXPECT_TRUE(sent("contact", "query").empty());  // the window is still open
    fireWindow();
    answers->wait();

    EXPECT_EQ(queriedBatchSizes(), std::vector<size_t>{1});
    EXPECT_EQ(delays_,
              std::vector<ZuBMFriendRefreshHandler::Duration>{ZuBMFriendRefreshHandler::kWindow});
    for (const auto& [person, error] : answers->got) {
        EXPECT_EQ(error, nullptr);
        ASSERT_TRUE(person);
        EXPECT_EQ(person->imid, kA);
        EXPECT_EQ(person->nickname, "alice");
        EXPECT_EQ(person->team, -1);  // a stranger: it was stored in no team
    }
    ASSERT_TRUE(context_->getPersonByImid(kA));
    std::lock_guard lock(recorder_->mutex);
    ASSERT_EQ(recorder_->changes.size(), 1u);
    EXPECT_EQ(recorder_->changes[0].first, kA);

    // Refreshed since sign-in: a plain request is answered from the store without a query, a
    // request with refresh asks the server again.
    auto plain = std::make_shared<Answers>(1);
    handler_->loadFriendFromNet(kA, false, plain->callback());
    fireWindow();
    plain->wait();
    EXPECT_EQ(plain->got[0].first->nickname, "alice");
    EXPECT_EQ(queriedBatchSizes().size(), 1u);

    auto refreshed = std::make_shared<Answers>(1);
    handler_->loadFriendFromNet(kA, true, refreshed->callback());
    fireWindow();
    refreshed->wait();
    EXPECT_EQ(queriedBatchSizes().size(), 2u);
}

// Requests still gathering in the window when the handler goes are answered "lost", once each,
// instead of never.
TEST_F(FriendRefreshHandlerTest, RequestsStillGatheringWhenTheHandlerGoesHearLost) {
    auto answers = std::make_shared<Answers>(2);
    handler_->loadFriendFromNet(kA, false, answers->callback());
    handler_->loadFriendFromNet(kA, true, answers->callback());
    settle();
    handler_.reset();
    answers->wait();
    std::lock_guard lock(answers->mutex);
    ASSERT_EQ(answers->got.size(), 2u);
    for (const auto& [person, error] : answers->got) {
        EXPECT_FALSE(person);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kCompletionDomain);
        EXPECT_EQ(error->code, kCompletionLostCode);
    }
    EXPECT_TRUE(sent("contact", "query").empty());
}

TEST_F(FriendRefreshHandlerTest, TheTwentyFifthIdStartsTheBatchAtOnce) {
    auto answers = std::make_shared<Answers>(25);
    for (int64_t i = 1; i <= 25; ++i) {
        addPerson(kBase + i);
        handler_->loadFriendFromNet(kBase + i, false, answers->callback());
    }
    answers->wait();  // no window timer was fired
    EXPECT_EQ(queriedBatchSizes(), std::vector<size_t>{25});
    EXPECT_EQ(pendingTimers(), 1u);

    // The 26th opens a new window; the first window's leftover run starts it.
    auto next = std::make_shared<Answers>(1);
    handler_->loadFriendFromNet(kBase + 26, false, next->callback());
    settle();
    EXPECT_EQ(pendingTimers(), 2u);
    fireWindow();
    next->wait();
    EXPECT_EQ(queriedBatchSizes(), (std::vector<size_t>{25, 1}));
    EXPECT_EQ(next->got[0].first, nullptr);  // the server knows no such person
    EXPECT_EQ(next->got[0].second, nullptr);
}

TEST_F(FriendRefreshHandlerTest, AFailedQueryAnswersEveryRequestOnceWithAnError) {
    social([](peer::SocialState& s) {
        s.codes["contact query"] = 500;
        return 0;
    });
    auto answers = std::make_shared<Answers>(4);
    handler_->loadFriendFromNet(kA, false, answers->callback());
    handler_->loadFriendFromNet(kA, true, answers->callback());
    handler_->loadFriendFromNet(kA + 1, true, answers->callback());
    handler_->loadFriendFromNet(kA + 2, false, answers->callback());
    fireWindow();
    answers->wait();
    settle();
    std::lock_guard lock(answers->mutex);
    ASSERT_EQ(answers->got.size(), 4u);
    for (const auto& [person, error] : answers->got) {
        EXPECT_EQ(person, nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, ZuBMFriendRefreshHandler::kQueryErrorCode);
    }
    EXPECT_EQ(context_->getPersonByImid(kA), nullptr);
}

}  // namespace
}  // namespace quenda::test
