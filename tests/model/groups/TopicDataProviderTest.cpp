// The topic data provider on a real encrypted store with its scrambled side files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMTopic.h"
#include "model/groups/TopicDataProvider.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

// Checks the provider's caches first in memory alone, then through a save and a load. SetUp opens
// a database for a new user id and wraps its pool in a porch, which the providers of one test
// share. A second provider on that porch has to find topics, member lists, stamps and recent
// mentions through loadFromDB, so the checks on it show what was stored and not what the first one
// still holds.
class TopicDataProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The counter outlives the fixture, so tests in one process get different users (9700,
        // then 9701) and do not meet each other's rows.
        static int64_t nextUser = 9700;
        services_->userId = nextUser++;
        StoreServices::install(services_);
        updater_ = std::make_unique<KRDatabaseUpdater>(services_->userId);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    void TearDown() override { StoreServices::install(nullptr); }
    std::unique_ptr<TopicDataProvider> provider() {
        // The lambda holds its own shared reference, so the porch lives at least as long as the
        // provider.
        auto porch = porch_;
        return std::make_unique<TopicDataProvider>(std::weak_ptr<IEntityServices>(),
                                                   [porch] { return porch; });
    }
    std::shared_ptr<test::RecordingStoreServices> services_ =
        std::make_shared<test::RecordingStoreServices>();
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

TEST_F(TopicDataProviderTest, StampsNeedMembersAndDroppedTopicsLoseTheirLists) {
    auto p = provider();
    p->cacheTimestamp({1, 10, {5, 6}}, 1);
    p->cacheTimestamp({1, 11, {}}, 1);  // no ids: the previous entry stays
    EXPECT_EQ(p->getTimestampCache(1)->timestamp, 10);
    p->cacheTimestamp({2, 20, {7}}, 2);
    p->cacheTopicMemberIdList(1, std::vector<int64_t>{5, 6});
    p->cacheTopicMemberIdList(2, std::vector<int64_t>{7});
    // Of the two topics just this one is cached as an object, to show below that pruning takes its
    // list and stamp but leaves the topic itself.
    auto topic = std::make_shared<ZuBMTopic>();
    topic->setUid(1);
    p->cacheTopic(topic);

    p->deleteMemberListCache({});  // nothing to keep named: nothing dropped
    EXPECT_TRUE(p->getCachedMemberIdListByTopicId(1));
    // The argument names the topics to keep, so {2} drops what is held for topic 1.
    p->deleteMemberListCache({2});
    EXPECT_FALSE(p->getCachedMemberIdListByTopicId(1));
    EXPECT_FALSE(p->getTimestampCache(1));
    EXPECT_EQ(p->getCachedMemberIdListByTopicId(2), (std::vector<int64_t>{7}));
    EXPECT_EQ(p->getTimestampCache(2)->timestamp, 20);
    EXPECT_EQ(p->getCachedTopicById(1), topic);

    auto dummy = TopicDataProvider::createDummyTopic(9);
    EXPECT_EQ(dummy->uid(), 9);
    EXPECT_FALSE(dummy->isExisting());
    EXPECT_FALSE(p->getCachedTopicById(9));
}

TEST_F(TopicDataProviderTest, TopicsListsAndAtListsSurviveInTheStoreAndSideFiles) {
    auto p = provider();
    auto topic = std::make_shared<ZuBMTopic>();
    topic->setUid(500001);
    topic->setTopicName("Plan");
    topic->setOwner(10001);
    topic->setIsAutoName(true);
    topic->setOrderValue(1700000100);
    p->cacheTopic(topic);
    p->cacheTimestamp({500001, 3, {10001, 10002}}, 500001);
    p->cacheTopicMemberIdList(500001, std::vector<int64_t>{10001, 10002});
    // The ids come first and the topic second, the reverse of cacheTopicMemberIdList.
    p->cacheLastAt(std::vector<int64_t>{10002}, 500001);
    p->saveToDB();

    auto again = provider();
    again->loadFromDB();
    auto loaded = again->getCachedTopicById(500001);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->topicName(), "Plan");
    EXPECT_EQ(loaded->owner(), 10001);
    EXPECT_TRUE(loaded->isAutoName());
    // Not set above, yet a topic read back must count as existing, unlike the dummy in the
    // previous test.
    EXPECT_TRUE(loaded->isExisting());
    EXPECT_EQ(loaded->orderValue(), 1700000100);
    EXPECT_EQ(again->getCachedMemberIdListByTopicId(500001), (std::vector<int64_t>{10001, 10002}));
    EXPECT_EQ(again->getTimestampCache(500001)->timestamp, 3);
    EXPECT_EQ(again->getLastAt(500001), (std::vector<int64_t>{10002}));

    // An entry without ids keeps no stamp; an empty id list is cached as such.
    const nlohmann::json members{
        {"7", {{"uid", 7}, {"timestamp", 4}, {"memberIds", nlohmann::json::array()}}},
        {"8", {{"uid", 8}, {"timestamp", 5}}}};
    // loadFromDB takes member entries from this file, so writing it by hand feeds the next
    // provider shapes the calls above did not produce.
    ASSERT_TRUE(again->saveDictionary(&members, "tm.dat"));
    auto third = provider();
    third->loadFromDB();
    EXPECT_FALSE(third->getTimestampCache(7));
    // A present but empty list is not the same as no list: topic 7 answers the first, topic 8 the
    // second.
    EXPECT_EQ(third->getCachedMemberIdListByTopicId(7), std::vector<int64_t>{});
    EXPECT_FALSE(third->getTimestampCache(8));
    EXPECT_FALSE(third->getCachedMemberIdListByTopicId(8));
}

}  // namespace
}  // namespace quenda
