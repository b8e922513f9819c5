// The refresh decisions against the wire peer's timestamp answer and a real store, on a clock
// the test sets.
#include <atomic>

#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "runtime/text/DateHelper.h"
#include "model/store/ConfigDAO.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/persons/PersonsTestSupport.h"
#include "tests/support/ResultTesting.h"

namespace quenda::test {
namespace {

struct Checked {
    std::shared_ptr<ZUIMSTimestampResult> answer;
    ErrorPtr error;
};

class RefreshMechanismTest : public PersonsTest {
  protected:
    void SetUp() override {
        PersonsTest::SetUp();
        RefreshMechanismLinks links = refreshLinks();
        links.clock = [this] { return Date{clock_.load()}; };
        mechanism_ = std::make_shared<ZuBMRefreshMechanism>(links);
    }

    void setStamps(const std::string& body, const std::string& code = "200") {
        peer::scriptProtocol(peer_, [&](peer::PeerProtocolScript& s) {
            s.timestampBody = body;
            s.timestampCode = code;
        });
    }

    using Check = void (ZuBMRefreshMechanism::*)(TimestampCallback);
    Checked run(Check check) {
        auto done = std::make_shared<Collected<Checked>>();
        ((*mechanism_).*check)([done](std::shared_ptr<ZUIMSTimestampResult> a, ErrorPtr e) {
            done->add({std::move(a), std::move(e)});
        });
        EXPECT_TRUE(done->waitFor(1));
        return done->values().front();
    }
    std::optional<int64_t> codeOf(Check check) {
        const auto checked = run(check);
        return checked.error ? std::optional(checked.error->code) : std::nullopt;
    }

    std::optional<std::string> stored(const std::string& key) {
        return valueOf(
            ConfigDAO(*porch_).getConfigValueByCharId(kSelf, ZuBMCharacterType::User, key));
    }
    size_t timestampRequests() { return peer::protocolRequests(peer_, "timestamp", "user").size(); }
    void settle() {
        mechanism_->queue()->sync([] {});
    }

    std::atomic<double> clock_{1'700'000'000};
    std::shared_ptr<ZuBMRefreshMechanism> mechanism_;
};

TEST_F(RefreshMechanismTest, FirstCheckThenTheDailyRule) {
    const Check check = &ZuBMRefreshMechanism::checkUserInfoChanging;
    // Nothing stored: both the key and the date report; the date key now holds the time.
    EXPECT_EQ(codeOf(check), ZuBMRefreshMechanism::kListChanged);
    EXPECT_EQ(stored("DateUserInfoTimeStamp"),
              DateHelper::stringWithFormat(Date{clock_.load()}, "yyyy-MM-dd HH:mm:ss"));
    // The list was fetched: its stamp is kept, and the same stamp within the day needs nothing.
    mechanism_->updateUserInfoChangingWithTimeStamp(run(check).answer, nullptr);
    settle();
    EXPECT_EQ(stored("UserInfoTimeStamp"), "11");
    clock_ = clock_ + 86399;
    EXPECT_EQ(codeOf(check), std::nullopt);
    // A day after the last check the list is due again, although its stamp is the same.
    clock_ = clock_ + 86400;
    EXPECT_EQ(codeOf(check), ZuBMRefreshMechanism::kListChanged);
    EXPECT_EQ(codeOf(check), std::nullopt);
    // One request served every check.
    EXPECT_EQ(timestampRequests(), 1u);
    // After clear the server is asked again.
    mechanism_->clear();
    EXPECT_EQ(codeOf(check), std::nullopt);
    EXPECT_EQ(timestampRequests(), 2u);
}

TEST_F(RefreshMechanismTest, FriendListWatchesBothStamps) {
    setStamps("<timestamp friend_get_friend=\"5\" friend_get_team=\"6\"/>");
    const Check check = &ZuBMRefreshMechanism::checkAllFriendChanging;
    const auto first = run(check);
    auto done = std::make_shared<Collected<ErrorPtr>>();
    mechanism_->updateAllFriendChangingWithTimeStamp(first.answer,
                                                     [done](ErrorPtr e) { done->add(e); });
    ASSERT_TRUE(done->waitFor(1));
    EXPECT_EQ(done->values().front(), nullptr);
    EXPECT_EQ(codeOf(check), std::nullopt);
    // Same friend stamp, another team stamp: the list must be fetched.
    setStamps("<timestamp friend_get_friend=\"5\" friend_get_team=\"7\"/>");
    mechanism_->clear();
    EXPECT_EQ(codeOf(check), ZuBMRefreshMechanism::kListChanged);
}

TEST_F(RefreshMechanismTest, MissingServerStampCountsAsChangedAndIsNotStored) {
    setStamps("<timestamp group_get_list=\"9\"/>");  // no stamp of the block list
    const auto answer = run(&ZuBMRefreshMechanism::checkAllGadflyChanging).answer;
    ASSERT_TRUE(answer);
    EXPECT_EQ(mechanism_->checkKey("AllGadflyTimeStamp", *answer)->code,
              ZuBMRefreshMechanism::kKeyChanged);
    EXPECT_TRUE(mechanism_->updateKey("AllGadflyTimeStamp", *answer));
    EXPECT_EQ(stored("AllGadflyTimeStamp"), std::nullopt);
    // A key outside the table neither reports nor writes.
    EXPECT_EQ(mechanism_->checkKey("NoSuchKey", *answer), nullptr);
    EXPECT_FALSE(mechanism_->updateKey("NoSuchKey", *answer));
    mechanism_->updateGroupListTimeStamp(answer);
    EXPECT_EQ(stored("AllGroupTimeStamp"), "9");
}

TEST_F(RefreshMechanismTest, AFailedAnswerIsNotKeptForTheSession) {
    setStamps("<timestamp user_query=\"11\"/>", "404");
    const auto failed = run(&ZuBMRefreshMechanism::checkUserInfoChanging);
    ASSERT_TRUE(failed.answer);
    EXPECT_EQ(failed.answer->ackCode, 404);
    EXPECT_EQ(failed.error, nullptr);
    EXPECT_EQ(stored("DateUserInfoTimeStamp"), std::nullopt);  // nothing checked
    // The next check asks again and now sees the list's state.
    setStamps("<timestamp user_query=\"11\"/>");
    EXPECT_EQ(codeOf(&ZuBMRefreshMechanism::checkUserInfoChanging),
              ZuBMRefreshMechanism::kListChanged);
    EXPECT_EQ(timestampRequests(), 2u);
}

TEST_F(RefreshMechanismTest, WithoutAClientTheCheckHearsAnError) {
    RefreshMechanismLinks links;
    auto porch = porch_;
    links.porch = [porch] { return porch; };
    links.userId = [] { return kSelf; };
    mechanism_ = std::make_shared<ZuBMRefreshMechanism>(links);
    const auto checked = run(&ZuBMRefreshMechanism::checkAllTopicChanging);
    EXPECT_EQ(checked.answer, nullptr);
    EXPECT_NE(checked.error, nullptr);
}

TEST_F(RefreshMechanismTest, MemberListsAreDueAfterAMinute) {
    EXPECT_EQ(mechanism_->checkMembersNeedRefresh(7)->code, ZuBMRefreshMechanism::kMembersDue);
    EXPECT_EQ(mechanism_->checkMatesNeedRefresh(7)->domain, "刷新讨论组成员列表吧");
    mechanism_->updateMembersRefresh(7);
    mechanism_->updateMatesRefresh(7);
    clock_ = clock_ + 60;
    EXPECT_EQ(mechanism_->checkMembersNeedRefresh(7), nullptr);
    EXPECT_EQ(mechanism_->checkMatesNeedRefresh(7), nullptr);
    EXPECT_NE(mechanism_->checkMembersNeedRefresh(8), nullptr);  // another group
    clock_ = clock_ + 0.5;
    EXPECT_NE(mechanism_->checkMembersNeedRefresh(7), nullptr);
    EXPECT_NE(mechanism_->checkMatesNeedRefresh(7), nullptr);
    // The latest topic time lives in the store.
    EXPECT_EQ(mechanism_->getLatestTopicTime(), std::nullopt);
    mechanism_->updateLatestTopicTime("1700000123");
    EXPECT_EQ(mechanism_->getLatestTopicTime(), "1700000123");
}

}  // namespace
}  // namespace quenda::test
