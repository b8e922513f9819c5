/*
 * Checks the in-memory table of online statuses: how records are added, updated and counted by
 * team, and what a reset reports. The reset test collects both delegate callbacks in one list, so
 * their relative order is checked too.
 */
#include <gtest/gtest.h>

#include "model/entity/ZuBMOnlineStatusController.h"

namespace quenda {
namespace {

TEST(OnlineStatusController, CountsUpsertsAndLookUps) {
    ZuBMOnlineStatusController c;
    int64_t id = 1;
    // Ids 1 to 8 go into team 7, one for each status, and three of them count as online. Statuses
    // 1 and 2 are among those, as moving person 1 to team 8 shows.
    for (int32_t status : {1, 2, 3, 4, 5, 0, -1, 6}) {
        c.addOnlineStatusListObject({id++, 7, status, 0, 0});
    }
    c.addOnlineStatusListObject({100, 8, 1, 0, 0});
    EXPECT_EQ(c.numberOfOnlineStatusAtTeam(7), 3u);

    // An upsert changes the stored object in place; the given record is never stored.
    auto stored = c.getStatusOfImid(1);
    ZuBMOnlineStatus moved{1, 8, 2, 0, 9};
    c.addOnlineStatusListObject(moved);
    moved.status = 5;
    EXPECT_EQ(c.getStatusOfImid(1), stored);
    EXPECT_EQ(stored->status, 2);
    EXPECT_EQ(c.numberOfOnlineStatusAtTeam(7), 2u);
    EXPECT_EQ(c.numberOfOnlineStatusAtTeam(8), 2u);

    // An unknown id gives a blank record with imid 0, not 555, and asking for it stores nothing.
    auto blank = c.getFlyweightStatusOfImid(555);
    EXPECT_EQ(blank->imid, 0);
    EXPECT_FALSE(c.getStatusOfImid(555));
    c.removeOnlineStatusListObject({555, 0, 0, 0, 0});
    // Nine records were given but four are listed, as many as the two teams' counts add up to.
    EXPECT_EQ(c.allOnlineStatus().size(), 4u);
}

TEST(OnlineStatusController, ResetTellsEachPersonThenEachTeam) {
    ZuBMOnlineStatusController c;
    std::vector<std::string> told;
    c.setDelegate({[&](int64_t count, int64_t team) {
                       told.push_back("team " + std::to_string(team) + "=" + std::to_string(count));
                   },
                   [&](int32_t status, int64_t imid) {
                       told.push_back("person " + std::to_string(imid) + "=" +
                                      std::to_string(status));
                   }});
    // With nothing stored, a reset calls neither callback.
    c.resetAllOnlineStatusListObject();
    EXPECT_TRUE(told.empty());
    c.addOnlineStatusListObject({2, 1, 1, 0, 0});
    c.addOnlineStatusListObject({1, 2, 3, 0, 0});
    c.resetAllOnlineStatusListObject();
    // Persons come in the order they were added, 2 before 1, each with status 5; the teams follow
    // with a count of 0.
    EXPECT_EQ(told, (std::vector<std::string>{"person 2=5", "person 1=5", "team 1=0", "team 2=0"}));
    EXPECT_TRUE(c.allOnlineStatus().empty());
}

}  // namespace
}  // namespace quenda
