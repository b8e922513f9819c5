/*
 * Covers two tables of the user's store: system messages through SysMessageDAO and notification
 * box rows through BoxDAO. The fixture opens a new user's database for each test, and both DAOs
 * work through the same kind of porch on its pool. Builder functions supply rows with known
 * values, and the tests then follow them through saving, listing, updating and deleting. System
 * messages are added as new rows each time, whereas a box row is replaced when its UUID is saved
 * again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/store/BoxDAO.h"
#include "model/store/BoxMessageRow.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SysMessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda {
namespace {

class SystemTablesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int64_t nextUser = 8300;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextUser++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
    }
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
};

// The values probe the column types: apper does not fit in 32 bits, and the .25 seconds are exact
// in binary, so the time can be compared for equality. requestId stays unset and must come back
// unset.
ZuBMDAOSysMessage sysMessage(uint64_t base, int32_t status) {
    ZuBMDAOSysMessage m;
    m.sysMsgType = 7;
    m.status = status;
    m.result = 1;
    m.s_basemsgid = base;
    m.apper = (int64_t{1} << 40) + 1;
    m.accer = 9;
    m.messageBody = R"({"sysType":7})";
    m.messageCTime = Date{1700000000.25};
    return m;
}

TEST_F(SystemTablesTest, SystemMessagesRoundTripAndList) {
    SysMessageDAO dao(*porch_);
    // A base id above 2^62 would lose its low digits if it passed through a double. It is also
    // larger than the later ones, which keeps this row out of the first 100.
    auto first = sysMessage((uint64_t{1} << 62) + 5, 2);
    ASSERT_TRUE(dao.addSysMessage(first));
    ASSERT_GT(first.messageId, 0);
    // The copy already carries the messageId that the first add filled in, and still must receive
    // a new one.
    auto again = first;
    ASSERT_TRUE(dao.addSysMessage(again));  // never a replace
    EXPECT_NE(again.messageId, first.messageId);
    const auto back = test::valueOf(dao.getSysMessageById(first.messageId));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->s_basemsgid, first.s_basemsgid);
    EXPECT_EQ(back->apper, first.apper);
    EXPECT_EQ(back->messageBody, first.messageBody);
    EXPECT_EQ(back->messageCTime, first.messageCTime);
    EXPECT_FALSE(back->requestId);

    ASSERT_TRUE(dao.updateSysMessageById(first.messageId, {{"STATUS", sqlInt(3)}}));
    EXPECT_EQ(test::valueOf(dao.getSysMessageById(first.messageId))->status, 3);
    // An unknown column name is reported as an error.
    EXPECT_TRUE(test::errorOf(dao.updateSysMessageById(first.messageId, {{"NOPE", sqlInt(3)}})));
    ASSERT_TRUE(dao.deleteSysMessageById(again.messageId));
    EXPECT_FALSE(test::valueOf(dao.getSysMessageById(again.messageId)));

    // 120 more: the list keeps the 100 smallest base ids, ascending; status filters above 0.
    for (uint64_t base = 120; base >= 1; --base) {
        // Adding from 120 down to 1 means the ascending list cannot come from insertion order. Odd
        // bases get status 1, which makes 60 of them.
        auto m = sysMessage(base, base % 2 ? 1 : 2);
        ASSERT_TRUE(dao.addSysMessage(m));
    }
    const auto all = test::valueOf(dao.getAllSysMessageWithError());
    ASSERT_EQ(all.size(), 100u);
    EXPECT_EQ(all.front().s_basemsgid, 1u);
    EXPECT_EQ(all.back().s_basemsgid, 100u);
    // Status 0 means no filter: no row here has status 0, yet the full 100 come back.
    EXPECT_EQ(test::valueOf(dao.getAllSysMessageByStatus(0)).size(), 100u);
    const auto odd = test::valueOf(dao.getAllSysMessageByStatus(1));
    ASSERT_EQ(odd.size(), 60u);
    EXPECT_EQ(odd[1].s_basemsgid, 3u);
}

// The default chat type 6 is what the tests query as FriendNotifyBox, and 5 as GroupNotifyBox.
BoxMessageRow box(const std::string& uuid, double time, int32_t status = 0, uint32_t chat = 6) {
    BoxMessageRow b;
    b.uuid = uuid;
    b.chatType = chat;
    b.s_basemsgid = 5;
    b.sendTime = Date{time};
    b.addresseeUid = 77;
    b.comment = "加个好友";
    b.paramDict = nlohmann::json{{"gid", 3}};
    b.boxStatus = status;
    b.sysType = 12;
    return b;
}

std::vector<std::string> uuids(const std::vector<BoxMessageRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.uuid.value_or(""));
    return out;
}

TEST_F(SystemTablesTest, NotifyBoxHidesIgnoredRowsAndCountsUnread) {
    BoxDAO dao(*porch_);
    ASSERT_TRUE(dao.saveBoxMessage(box("a", 100)));
    ASSERT_TRUE(dao.saveBoxMessage(box("b", 300)));
    ASSERT_TRUE(dao.saveBoxMessage(box("c", 200)));
    ASSERT_TRUE(dao.saveBoxMessage(box("g", 400, 0, 5)));
    // Rows come newest first by send time: 300, 200, 100. Row g at 400 is newer still but belongs
    // to the other box.
    EXPECT_EQ(uuids(dao.queryBoxMessageChatType(ZUBMChatType::FriendNotifyBox)),
              (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(uuids(dao.queryBoxMessageChatType(ZUBMChatType::FriendNotifyBox, 1)),
              (std::vector<std::string>{"b"}));
    EXPECT_EQ(dao.queryBoxMessageUnreadCount(ZUBMChatType::FriendNotifyBox), 3);

    ASSERT_TRUE(dao.updateMessageStatus("b", BoxDAO::kIgnoredStatus));
    EXPECT_EQ(uuids(dao.queryBoxMessageChatType(ZUBMChatType::FriendNotifyBox)),
              (std::vector<std::string>{"c", "a"}));
    // An ignored row leaves the unread count as well as the list, so 3 drops to 2 although b was
    // not read.
    EXPECT_EQ(dao.queryBoxMessageUnreadCount(ZUBMChatType::FriendNotifyBox), 2);
    const auto ignored = dao.queryBoxMessageById("b");  // still in the table
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->uuid, "b");
    EXPECT_EQ(ignored->boxStatus, 500);
    EXPECT_EQ(ignored->paramDict, (nlohmann::json{{"gid", 3}}));
    EXPECT_EQ(ignored->comment, "加个好友");

    ASSERT_TRUE(dao.setBoxMessageReadByChatType(ZUBMChatType::FriendNotifyBox));
    EXPECT_EQ(dao.queryBoxMessageUnreadCount(ZUBMChatType::FriendNotifyBox), 0);
    EXPECT_EQ(dao.queryBoxMessageById("b")->readStatus, 1);  // ignored rows too
    // Marking one box as read leaves the other alone: g is still unread.
    EXPECT_EQ(dao.queryBoxMessageUnreadCount(ZUBMChatType::GroupNotifyBox), 1);
    // Saving the same UUID again replaces the row and makes it unread.
    ASSERT_TRUE(dao.saveBoxMessage(box("a", 500, 1)));
    // Row a now has time 500, so it is the one unread row and moves ahead of c.
    EXPECT_EQ(dao.queryBoxMessageUnreadCount(ZUBMChatType::FriendNotifyBox), 1);
    EXPECT_EQ(uuids(dao.queryBoxMessageChatType(ZUBMChatType::FriendNotifyBox)),
              (std::vector<std::string>{"a", "c"}));

    // An unknown UUID still yields a row, with its uuid unset; callers have to test that field and
    // not the result itself.
    const auto missing = dao.queryBoxMessageById("zzz");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->uuid);
    auto noParam = box("p", 50);
    // An absent paramDict must come back absent, not as an empty JSON value.
    noParam.paramDict.reset();
    ASSERT_TRUE(dao.saveBoxMessage(noParam));
    EXPECT_FALSE(dao.queryBoxMessageById("p")->paramDict);

    // Deletes by chat type, so the friend box is emptied and g survives.
    ASSERT_TRUE(dao.deleteBoxMessageByChatType(ZUBMChatType::FriendNotifyBox));
    EXPECT_TRUE(dao.queryBoxMessageChatType(ZUBMChatType::FriendNotifyBox).empty());
    EXPECT_EQ(uuids(dao.queryBoxMessageChatType(ZUBMChatType::GroupNotifyBox)),
              (std::vector<std::string>{"g"}));
}

}  // namespace
}  // namespace quenda
