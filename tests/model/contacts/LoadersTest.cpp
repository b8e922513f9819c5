/*
 * Runs the loaders that fetch friends, details, online states and block lists against a test peer,
 * and checks paging, the order of results and what a failed page does to the outcome. Each test
 * first sets the peer's state through social(), then starts a loader and waits on a promise that
 * the final callback fulfils. What the peer received, such as batch sizes and headers, is compared
 * as well, so a right result reached with the wrong requests still fails. The last test needs no
 * loader and checks the block cache and the id set.
 */
#include <gtest/gtest.h>

#include <future>

#include "model/contacts/ZuBMContactUpdates.h"
#include "model/contacts/ZuBMFriendLoaders.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/entity/ZuBMDTOCreator.h"
#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "tests/model/persons/PersonsTestSupport.h"

namespace quenda::test {
namespace {

// The loaders against the wire peer over TCP and a real encrypted store.
class LoadersTest : public PersonsTest {
  protected:
    // The returned function holds the client itself, not the fixture.
    ClientSource source() {
        auto client = client_;
        return [client] { return client; };
    }
    // The friends get the ids kBase + first onwards and the nicknames n0, n1 and so on, counted
    // from 0 whatever first is. They are appended, so a second call adds to the first. The page
    // size applies to lists the peer hands out; the batches of a details query are cut by the
    // loader.
    void addFriends(int64_t first, int count, int pageSize = 50) {
        social([&](peer::SocialState& s) {
            s.pageSize = static_cast<size_t>(pageSize);
            for (int i = 0; i < count; ++i) {
                s.users[kSelf].friends.push_back({kBase + first + i, 0, true, "m"});
                s.persons[kBase + first + i] = {{"nickname", "n" + std::to_string(i)}};
            }
            return 0;
        });
    }
    // Lets the given number of requests for the key succeed and answers the following ones with
    // the code. With 1 the first page arrives and later ones fail; with 0 even the first fails.
    void failAfter(const std::string& key, int good, int code = 500) {
        social([&](peer::SocialState& s) {
            s.codes[key] = code;
            s.codesAfter[key] = good;
            return 0;
        });
    }
    static std::vector<int64_t> ids(int64_t first, int count) {
        std::vector<int64_t> out;
        for (int i = 0; i < count; ++i)
            out.push_back(kBase + first + i);
        return out;
    }

    struct Paged {
        std::vector<size_t> pageSizes;
        std::vector<bool> pageFailed;
        ContactResults all;
        ErrorPtr error;
    };
    // Runs one page loader to its end and returns all it reported. The page callback notes each
    // page's size and whether it failed, and the final callback brings the whole list. The result
    // is shared with the callbacks, while the promise is taken by reference and must therefore
    // outlive the wait.
    Paged loadPages(const std::vector<int64_t>& list) {
        auto result = std::make_shared<Paged>();
        std::promise<void> finished;
        auto handler = ZuBMPageFriendListHandler::create(
            source(), porch_, list, std::nullopt,
            [result](const ContactResults& page, ErrorPtr error) {
                result->pageSizes.push_back(page.size());
                result->pageFailed.push_back(error != nullptr);
            },
            [result, &finished](ContactResults all, ErrorPtr error) {
                // The results are stored before the promise is fulfilled, as that is what hands
                // them over to the waiting test. The final callback may come only once, since
                // fulfilling a promise twice throws.
                result->all = std::move(all);
                result->error = std::move(error);
                finished.set_value();
            });
        handler->startRunning();
        EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)),
                  std::future_status::ready);
        return *result;
    }
};

TEST_F(LoadersTest, FiftyOneIdsLoadInPagesOf25_25_1) {
    addFriends(0, 51);
    const auto paged = loadPages(ids(0, 51));
    EXPECT_EQ(paged.error, nullptr);
    EXPECT_EQ(paged.pageSizes, (std::vector<size_t>{25, 25, 1}));
    EXPECT_EQ(paged.all.size(), 51u);
    // The peer saw the same split of 51 into 25, 25 and 1, so each page was one query.
    EXPECT_EQ(queriedBatchSizes(), (std::vector<size_t>{25, 25, 1}));
    EXPECT_EQ(paged.all.front()->imid, kBase);
    EXPECT_EQ(paged.all.front()->nickname, "n0");

    // No ids: an empty list at once, without a request.
    const auto none = loadPages({});
    EXPECT_EQ(none.error, nullptr);
    EXPECT_TRUE(none.all.empty());
    EXPECT_EQ(queriedBatchSizes().size(), 3u);
}

TEST_F(LoadersTest, AFailedPageIsAnErrorNeverACompleteList) {
    addFriends(0, 51);
    failAfter("contact query", 1);
    const auto paged = loadPages(ids(0, 51));
    ASSERT_NE(paged.error, nullptr);
    EXPECT_EQ(paged.error->code, 500);
    // The first query succeeds and the other two fail. The loader does not stop at the failed
    // second page but still tries the third, and the final callback brings both the 25 persons
    // that did load and the error.
    EXPECT_EQ(paged.pageFailed, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(paged.all.size(), 25u);
}

TEST_F(LoadersTest, FriendListPagesAndAFailedPageIsReportedAsAnError) {
    addFriends(0, 5, 2);  // pages of 2, 2 and 1
    auto load = [&] {
        std::promise<std::pair<size_t, ErrorPtr>> finished;
        // The test does not keep the handler, whose pointer is gone at the end of this statement.
        // The handler has to stay alive by itself until it has answered.
        ZuBMFriendRootHandler::create(source(), [&](auto friends, ErrorPtr error) {
            finished.set_value({friends.size(), error});
        })->startRunning();
        auto future = finished.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    };
    auto [all, error] = load();
    EXPECT_EQ(all, 5u);
    EXPECT_EQ(error, nullptr);

    // The one good answer is counted from here on and not from the load above, which already took
    // three requests. The second load therefore gets one page of 2 friends before it fails.
    failAfter("friend get_friend", 1);
    auto [partial, failure] = load();
    EXPECT_EQ(partial, 2u);
    ASSERT_NE(failure, nullptr);
}

TEST_F(LoadersTest, OneByOneSkipsUnknownPersonsAndFetchesAnIdOnce) {
    addFriends(0, 2);
    std::vector<bool> told;
    std::promise<std::pair<ContactResults, ErrorPtr>> finished;
    // Four ids go in: two known persons, one the peer does not know, and the first id once more.
    // Each distinct id takes a query of its own. The unknown person is told as null details and
    // left out of the list without making it an error, and the repeated id is neither asked for
    // nor told again.
    ZuBMFriendListHandler::create(
        source(), porch_, {kBase, kBase + 99, kBase + 1, kBase},
        [&](const std::shared_ptr<ZuIMSContactResult>& details) {
            told.push_back(details != nullptr);
        },
        [&](ContactResults all, ErrorPtr error) {
            finished.set_value({std::move(all), error});
        })
        ->startRunning();
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [all, error] = future.get();
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]->imid, kBase);
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(queriedBatchSizes(), (std::vector<size_t>{1, 1, 1}));
}

TEST_F(LoadersTest, OnlineQueryAnchorsAtSortedPositions0_20_40) {
    addFriends(0, 41);
    social([&](peer::SocialState& s) {
        s.online = {kBase + 3, kBase + 25, kBase + 40};
        return 0;
    });
    auto list = ids(0, 41);
    // The ids are handed over in descending order to show that the handler sorts them itself
    // before it picks the anchors.
    std::reverse(list.begin(), list.end());
    std::promise<std::pair<std::vector<int64_t>, ErrorPtr>> finished;
    auto handler = ZuBMFriendStatusHandler::create(source(), list, [&](auto online, ErrorPtr e) {
        finished.set_value({std::move(online), e});
    });
    // For 41 sorted ids the anchors stand at positions 0, 20 and 40. They are kept highest first,
    // but the requests below go out lowest first, so they are used up from the end.
    EXPECT_EQ(handler->lastIds(), (std::vector<int64_t>{kBase + 40, kBase + 20, kBase}));
    handler->startRunning();
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [online, error] = future.get();
    EXPECT_EQ(error, nullptr);
    // The three answers are joined into one ascending list, with each online person in it once.
    EXPECT_EQ(online, (std::vector<int64_t>{kBase + 3, kBase + 25, kBase + 40}));
    std::vector<std::string> anchors;
    for (const auto& packet : sent("contact", "queryonline")) {
        anchors.push_back(packet.getStringHeader("lastid", ""));
    }
    EXPECT_EQ(anchors, (std::vector<std::string>{std::to_string(kBase), std::to_string(kBase + 20),
                                                 std::to_string(kBase + 40)}));
}

TEST_F(LoadersTest, BlockListPages) {
    social([&](peer::SocialState& s) {
        // Three blocked ids with pages of 2 take two pages, and the result must keep the order of
        // the ids across them.
        s.pageSize = 2;
        s.users[kSelf].blocked = {kBase + 1, kBase + 2, kBase + 3};
        return 0;
    });
    std::promise<std::pair<std::vector<int64_t>, ErrorPtr>> finished;
    ZuBMGadflyRootHandler::create(source(), [&](auto ids, ErrorPtr e) {
        finished.set_value({std::move(ids), e});
    })->startRunning();
    auto future = finished.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [blocked, error] = future.get();
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(blocked, (std::vector<int64_t>{kBase + 1, kBase + 2, kBase + 3}));
}

TEST_F(LoadersTest, BlockedAndStrangerUpdatesLoadDetails) {
    addFriends(0, 3);
    // Both updates are started with the same arguments and the same kind of final callback, so one
    // lambda can run either. Only the number of persons and the error are passed on.
    auto run = [&](auto start) {
        std::promise<std::pair<size_t, ErrorPtr>> finished;
        start(source(), porch_, nullptr, [&](ContactResults all, ErrorPtr error) {
            finished.set_value({all.size(), error});
        });
        auto future = finished.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    };
    // An empty block list: an empty result without a details request.
    EXPECT_EQ(run(ZuBMAllGadflyUpdate::start).first, 0u);
    // Has to be checked before the next run, because the peer's record of queries grows through
    // the whole test.
    EXPECT_TRUE(queriedBatchSizes().empty());

    social([&](peer::SocialState& s) {
        s.users[kSelf].blocked = {kBase, kBase + 1};
        return 0;
    });
    EXPECT_EQ(run(ZuBMAllGadflyUpdate::start), (std::pair<size_t, ErrorPtr>{2u, nullptr}));

    // A block list that failed is an error even though its details loaded.
    failAfter("friend get_block", 0);
    EXPECT_NE(run(ZuBMAllGadflyUpdate::start).second, nullptr);

    // Strangers are the stored persons of relation 1.
    ZuBMFriendPersistent store(porch_);
    for (auto [offset, relation] : {std::pair{0, 1u}, {1, 2u}, {2, 1u}}) {
        ZuIMSContactResult details;
        details.imid = kBase + offset;
        details.friend_relation = relation;
        ASSERT_TRUE(store.addNetDetailFriend(details));
    }
    // Offsets 0 and 2 have relation 1, which gives two persons. The block list still answers with
    // an error at this point, and the stranger update is not affected by it.
    EXPECT_EQ(run(ZuBMAllStrangerUpdate::start), (std::pair<size_t, ErrorPtr>{2u, nullptr}));
}

TEST_F(LoadersTest, BlockCacheAndIdSet) {
    auto dto = std::make_shared<ZuBMDTOCreator>();
    auto local = std::make_shared<ZuBMLocal>(porch_, dto, nullptr);
    ZuBMCache cache(local, dto);
    EXPECT_FALSE(cache.blockMember(5));
    EXPECT_TRUE(cache.allBlockMember().empty());
    ASSERT_EQ(cache.updateBlockMember(5), nullptr);
    ASSERT_TRUE(cache.blockMember(5));
    // The member is already held. Adding it again must not make a second entry.
    cache.addBlockMember(dto->createDTOBlockMember(5));
    EXPECT_EQ(cache.allBlockMember().size(), 1u);
    // A member stored behind the cache is found through the store.
    ASSERT_EQ(local->updateMember(dto->createDTOBlockMember(6)), nullptr);
    EXPECT_TRUE(cache.blockMember(6));
    // Removing has to reach the store as well. Otherwise the lookup that falls back to the store
    // would find the member again.
    ASSERT_EQ(cache.removeBlockMember(5), nullptr);
    EXPECT_FALSE(cache.blockMember(5));

    // Ids keep the order in which they first came, so 3, 1, 3, 2 is held as 3, 1, 2. reduceCount
    // takes up to the given number from the front and removes them: 0 takes nothing, 2 takes 3 and
    // 1, and 9 takes just the 2 that is left.
    FriendImids set;
    for (int64_t id : {3, 1, 3, 2})
        set.addImid(id);
    EXPECT_EQ(set.imids(), (std::vector<int64_t>{3, 1, 2}));
    EXPECT_TRUE(set.reduceCount(0).empty());
    EXPECT_EQ(set.reduceCount(2), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(set.reduceCount(9), std::vector<int64_t>{2});
    EXPECT_TRUE(set.imids().empty());
}

}  // namespace
}  // namespace quenda::test
