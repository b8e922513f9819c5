/*
 * Exercises the markers that bound the ranges of synced messages, each a bottom (older) or top
 * (newer) end. The fixture opens a fresh user's database, and SyncMessageDAO works on it through
 * the porch built from its pool. Tests plant markers with mark(), change them through the DAO and
 * compare what is left as "id:pos" text, where 1 is a top and 2 a bottom.
 */
#include <gtest/gtest.h>

#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SyncMessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

class SyncRangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int64_t nextUser = 8500;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        dao_ = std::make_unique<SyncMessageDAO>(*porch_);
    }
    // The time is derived as id * 10, so a test can name marker 40 by time 400. A failed assertion
    // here leaves this helper but does not stop the calling test.
    void mark(int64_t id, int32_t pos, int64_t peer = 7, int32_t chat = 2) {
        ASSERT_TRUE(dao_->addSyncMessage({id, peer, chat, id * 10, pos}));
    }
    // "id:pos" of every marker of the chat, ascending.
    std::vector<std::string> markers(int64_t peer = 7) {
        std::vector<std::string> out;
        // Each lookup starts strictly after the last id, so the walk moves forward and ends. It
        // crosses all peers and filters afterwards; two peers sharing one id would show up as a
        // single step, so tests give them different ids.
        for (auto m = test::valueOf(dao_->getFirstSyncMessageAfterId(0)); m;
             m = test::valueOf(dao_->getFirstSyncMessageAfterId(m->s_msgid2))) {
            if (m->oppositeId == peer)
                out.push_back(std::to_string(m->s_msgid2) + ":" + std::to_string(m->messagePos));
        }
        return out;
    }
    // Members are destroyed in reverse order, so dao_ goes before the porch_ it was built on.
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::unique_ptr<SyncMessageDAO> dao_;
};

TEST_F(SyncRangeTest, MarkersRoundTripAndReplace) {
    mark(100, SyncMessageDAO::kTop);
    mark(100, SyncMessageDAO::kTop);  // the same marker again replaces it
    mark(105, SyncMessageDAO::kBottom, 8);
    EXPECT_EQ(markers(), (std::vector<std::string>{"100:1"}));
    // Neighbours are looked up across chats.
    EXPECT_EQ(test::valueOf(dao_->getFirstSyncMessageAfterId(100))->oppositeId, 8);
    EXPECT_EQ(test::valueOf(dao_->getFirstSyncMessageBeforeId(105))->s_msgid2, 100);
    EXPECT_FALSE(test::valueOf(dao_->getFirstSyncMessageBeforeId(100)));
    EXPECT_EQ(test::valueOf(dao_->getMessageTimeById(100, 7, ZUBMChatType::Person)), 1000);
    // The chat type is part of the lookup: the same id and peer under another type finds nothing,
    // which reads as 0.
    EXPECT_EQ(test::valueOf(dao_->getMessageTimeById(100, 7, ZUBMChatType::Group)), 0);
    EXPECT_EQ(test::valueOf(dao_->getMessagePositionById(100, 0, 7, ZUBMChatType::Person)), 1);
    EXPECT_EQ(test::valueOf(dao_->getMessagePositionById(101, 0, 7, ZUBMChatType::Person)), 0);
    // Without a server id the time names the message.
    EXPECT_EQ(test::valueOf(dao_->getMessagePositionById(0, 1000, 7, ZUBMChatType::Person)), 1);
    EXPECT_EQ(test::valueOf(dao_->getMessagePositionById(0, 0, 7, ZUBMChatType::Person)), 0);
}

TEST_F(SyncRangeTest, DeletingBetweenJoinsTouchingRanges) {
    struct Case {
        int64_t top, bottom;
        std::vector<std::string> left;
    };
    // Three ranges, each as its bottom (older) and top (newer) marker: 10-20, 30-40, 50-60.
    for (const auto& c :
         {Case{50, 20, {"10:2", "60:1"}},  // touches both: all three join
          Case{35, 25, {"10:2", "20:1", "40:1", "50:2", "60:1"}},
          Case{30, 40, {"10:2", "20:1", "30:2", "40:1", "50:2", "60:1"}},  // T not above B
          Case{45, 40, {"10:2", "20:1", "30:2", "50:2", "60:1"}}}) {
        // Runs again for each case to get a new user and an empty database, so markers left by one
        // case cannot reach the next.
        SetUp();
        // 10, 30 and 50 become bottoms, 20, 40 and 60 tops.
        for (int64_t id = 10; id <= 60; id += 10)
            mark(id, id % 20 == 10 ? SyncMessageDAO::kBottom : SyncMessageDAO::kTop);
        mark(35, SyncMessageDAO::kTop, 8);  // another peer: untouched
        // Both ends are included: 50..20 removes 20, 30, 40 and 50, leaving one range 10-60, while
        // 35..25 removes just 30. With top 30 below bottom 40 the call succeeds and removes
        // nothing.
        ASSERT_TRUE(dao_->deleteMessagesBetweenId(c.top, c.bottom, 7, ZUBMChatType::Person));
        EXPECT_EQ(markers(), c.left) << c.top << ".." << c.bottom;
        EXPECT_EQ(markers(8), (std::vector<std::string>{"35:1"}));
    }
}

TEST_F(SyncRangeTest, NeighbourMarkersAndSingleDeletes) {
    for (int64_t id : {10, 30, 50})
        mark(id, SyncMessageDAO::kBottom);
    mark(20, SyncMessageDAO::kTop);
    mark(40, SyncMessageDAO::kTop);
    EXPECT_EQ(test::valueOf(dao_->getFirstOlderMessageById(45, 0, SyncMessageDAO::kTop, 7,
                                                           ZUBMChatType::Person))
                  ->s_msgid2,
              40);
    EXPECT_EQ(test::valueOf(dao_->getFirstOlderMessageById(45, 0, SyncMessageDAO::kBottom, 7,
                                                           ZUBMChatType::Person))
                  ->s_msgid2,
              30);
    EXPECT_FALSE(test::valueOf(
        dao_->getFirstOlderMessageById(15, 0, SyncMessageDAO::kTop, 7, ZUBMChatType::Person)));
    // The newest bottom marker above the message, not the nearest.
    EXPECT_EQ(test::valueOf(dao_->getFirstNewerBottomMessageById(15, 0, 7, ZUBMChatType::Person))
                  ->s_msgid2,
              50);
    // The message's own marker does not count as newer, so nothing lies above 50.
    EXPECT_FALSE(
        test::valueOf(dao_->getFirstNewerBottomMessageById(50, 0, 7, ZUBMChatType::Person)));
    // With id 0 the time decides: the newest top before 450 is marker 40, at time 400.
    EXPECT_EQ(test::valueOf(dao_->getFirstOlderMessageById(0, 450, SyncMessageDAO::kTop, 7,
                                                           ZUBMChatType::Person))
                  ->s_msgid2,
              40);

    // Marker 30 is a bottom, so asking for a top matches nothing, yet the call still succeeds.
    ASSERT_TRUE(dao_->deleteMessageById(30, 0, 7, SyncMessageDAO::kTop));  // wrong position
    // Position 0 puts no limit on the kind: time 400 removes marker 40 although it is a top.
    ASSERT_TRUE(dao_->deleteMessageById(0, 400, 7, 0));                    // by time
    EXPECT_EQ(markers(), (std::vector<std::string>{"10:2", "20:1", "30:2", "50:2"}));
    // A message named by neither would match every marker of the peer: nothing is deleted.
    EXPECT_TRUE(test::errorOf(dao_->deleteMessageById(0, 0, 7, 0)));
    EXPECT_EQ(markers().size(), 4u);
}

}  // namespace
}  // namespace quenda
