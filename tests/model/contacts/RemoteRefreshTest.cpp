/*
 * Runs whole refreshes from a scripted peer into a real store and checks which changes are told.
 * The remote fetches records, the context stores them and fills a dictionary with what differs,
 * and the notifier passes that on to a recorder. A test refreshes once to fill the store, changes
 * the peer's state through social and refreshes again, so that the recorder holds the difference
 * alone. The failure test calls the remote directly and looks at the partial results that come
 * with an error.
 */
#include <gtest/gtest.h>

#include <future>

#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMFriendPersistent.h"
#include "model/contacts/ZuBMRemote.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOCreator.h"
#include "model/entity/ZuBMNotify.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "tests/model/persons/PersonsTestSupport.h"

namespace quenda::test {
namespace {

// Calls are kept in order and not merged by id, so a change told twice shows up as two entries.
struct Recorder : ZuBMContactFriendDelegate {
    std::vector<std::pair<int64_t, Dictionary>> friendChanges;
    std::vector<std::pair<int64_t, Dictionary>> teamChanges;
    void handleFriendChange(int64_t imid, const Dictionary& changes) override {
        friendChanges.emplace_back(imid, changes);
    }
    void handleTeamChange(int64_t tid, const Dictionary& changes) override {
        teamChanges.emplace_back(tid, changes);
    }
};

// The remote refresh against the wire peer over TCP, applied to a real encrypted store through
// the record layer, its changes told through the change notifier.
class RemoteRefreshTest : public PersonsTest {
  protected:
    static constexpr int64_t kA = kBase + 1, kB = kBase + 2, kC = kBase + 3;

    void SetUp() override {
        PersonsTest::SetUp();
        social([](peer::SocialState& s) {
            // Three friends at two to a page make a page of two and a page of one, so a plain
            // refresh already has to join pages.
            s.pageSize = 2;  // the brief list comes in two pages
            auto& me = s.users[kSelf];
            me.teams = {{0, "我的联系人"}, {1, "work"}};
            me.friends = {{kA, 0, true, "a"}, {kB, 0, true, "b"}, {kC, 1, true, "c"}};
            for (int64_t id : {kA, kB, kC}) {
                s.persons[id] = {{"nickname", "nick" + std::to_string(id)},
                                 {"korvaid", "k" + std::to_string(id)}};
            }
            return 0;
        });
        // The local copy lets the callback hold the client itself and not the fixture.
        auto client = client_;
        remote_ = std::make_unique<ZuBMRemote>([client] { return client; }, dto_);
        ContactSession session;
        session.selfId = kSelf;
        session.now = [this] { return now_; };
        // The context gets no mediator, so whatever reaches the recorder has come through notify_.
        context_ = std::make_unique<ZuBMDTOContext>(porch_, session, controller_, nullptr);
        notify_.friendDelegate = recorder_;
    }

    template <class Start>
    std::pair<ObjectResults, ErrorPtr> await(Start start) {
        // Shared with the completion, which keeps the promise alive for as long as the remote
        // holds on to it. The completion must run only once, as a second set_value would throw.
        auto promise = std::make_shared<std::promise<std::pair<ObjectResults, ErrorPtr>>>();
        start(Completion<ObjectResults>([promise](ObjectResults records, ErrorPtr error) {
            promise->set_value({std::move(records), std::move(error)});
        }));
        auto future = promise->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    // Gives null for a null record and for an object that is not a person; store then fails the
    // test on it.
    static DTOPersonPtr personOf(const std::shared_ptr<ObjectResult>& record) {
        return record ? std::dynamic_pointer_cast<ZuBMDTOPerson>(record->object) : nullptr;
    }

    // Stores one record as the refresh step calls for and hands the resulting changes to the
    // notifier, whether or not there are any. The fatal checks leave this function only, so the
    // refresh goes on to the next record.
    void store(const DTOPersonPtr& person, bool blocked = false) {
        ASSERT_TRUE(person);
        Dictionary changes;
        if (blocked) {
            // The mark is set here, before the save, so that the person is written as blocked.
            person->setIsBlock(1);
            ASSERT_EQ(context_->saveBlockPerson(person, &changes), nullptr);
        } else {
            ASSERT_EQ(context_->updatePerson(person, &changes), nullptr);
        }
        notify_.notifyContactChange(person->imid, changes);
    }

    // One whole refresh: teams, the brief list, every friend's details, the block list.
    void refresh() {
        // The steps depend on each other: the brief list supplies the ids whose details are asked
        // for, and the block list is applied last, to persons whose rows are by then up to date.
        auto [teams, teamError] =
            await([&](auto done) { remote_->refreshTeamList(std::move(done)); });
        ASSERT_EQ(teamError, nullptr);
        for (const auto& record : teams) {
            auto team = std::dynamic_pointer_cast<ZuBMDTOTeam>(record->object);
            Dictionary changes;
            ASSERT_EQ(context_->proxyUpdateTeam(team, &changes), nullptr);
            changes.erase("online");  // a live count, never stored
            // With the online count taken out, a team that is otherwise the same has nothing left
            // to tell, so the recorder sees only real team changes.
            if (!changes.empty())
                notify_.notifyTeamChange(team->tid, changes);
        }
        auto [briefs, briefError] =
            await([&](auto done) { remote_->refreshAllBriefContact(std::move(done)); });
        ASSERT_EQ(briefError, nullptr);
        std::vector<DetailPersonParam> params;
        for (const auto& record : briefs) {
            // Stored and told before the details are asked for, so a team move is reported from
            // the brief record and a new nickname from the detailed one.
            store(personOf(record));
            params.push_back({personOf(record)->imid, 0, 0});
        }
        auto [details, detailError] =
            await([&](auto done) { remote_->refreshDetailContacts(params, {}, std::move(done)); });
        ASSERT_EQ(detailError, nullptr);
        for (const auto& record : details)
            store(personOf(record));
        auto [blocks, blockError] =
            await([&](auto done) { remote_->refreshAllBlock(std::move(done)); });
        ASSERT_EQ(blockError, nullptr);
        for (const auto& record : blocks)
            store(personOf(record), true);
    }

    // In seconds, and standing still unless a test moves it, so the refreshes of one test all
    // happen at the same moment.
    double now_ = 1'700'000'000;
    std::shared_ptr<ZuBMDTOCreator> dto_ = std::make_shared<ZuBMDTOCreator>();
    std::shared_ptr<ZuBMOnlineStatusController> controller_ =
        std::make_shared<ZuBMOnlineStatusController>();
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    ZuBMNotify notify_;
    std::unique_ptr<ZuBMRemote> remote_;
    std::unique_ptr<ZuBMDTOContext> context_;
};

TEST_F(RemoteRefreshTest, NicknameTeamMoveAndBlockAreExactlyTheChangesReported) {
    refresh();
    EXPECT_EQ(context_->getFriends().size(), 3u);
    EXPECT_EQ(context_->getTeams().size(), 2u);
    // The first refresh tells everything as new; clearing leaves only what the second one reports.
    recorder_->friendChanges.clear();
    recorder_->teamChanges.clear();

    social([](peer::SocialState& s) {
        s.persons[kA]["nickname"] = "renamed";
        // Index 1 is kB, following the order of the list in SetUp. Each friend gets one kind of
        // change: a nickname for kA, a team for kB and a block for kC.
        s.users[kSelf].friends[1].team = 1;
        s.users[kSelf].blocked.insert(kC);
        return 0;
    });
    refresh();

    ASSERT_EQ(recorder_->friendChanges.size(), 3u);
    // Building a map drops repeated ids, so the two size checks together prove three notifications
    // for three different friends.
    std::map<int64_t, Dictionary> told(recorder_->friendChanges.begin(),
                                       recorder_->friendChanges.end());
    ASSERT_EQ(told.size(), 3u);
    ASSERT_EQ(told[kA].size(), 1u);
    EXPECT_EQ(*dictionaryValue<std::string>(told[kA], "nickname"), "renamed");
    ASSERT_EQ(told[kB].size(), 1u);
    EXPECT_EQ(*dictionaryValue<int64_t>(told[kB], "teamid"), 1);
    ASSERT_EQ(told[kC].size(), 1u);
    EXPECT_EQ(*dictionaryValue<int64_t>(told[kC], "isBlock"), 1);
    // The move shows in the two teams' totals, and only there.
    ASSERT_EQ(recorder_->teamChanges.size(), 2u);
    for (const auto& [tid, changes] : recorder_->teamChanges) {
        EXPECT_EQ(changes.size(), 1u);
        // Moving kB takes team 0 from 2 friends to 1 and team 1 from 1 to 2.
        EXPECT_EQ(*dictionaryValue<int64_t>(changes, "total"), tid == 0 ? 1 : 2);
    }

    EXPECT_EQ(context_->getPersonByImid(kA)->nickname, "renamed");
    EXPECT_EQ(context_->getPersonByImid(kB)->team, 1);
    EXPECT_TRUE(context_->getPersonByImid(kC)->isBlock());

    // Nothing changed on the server: the next refresh reports nothing, and the brief list, which
    // leaves the block flag unset, does not unblock.
    recorder_->friendChanges.clear();
    refresh();
    EXPECT_TRUE(recorder_->friendChanges.empty());
    // Reads kC's row straight from the store, since the block list cached in the context could not
    // show whether the row itself kept its mark.
    EXPECT_TRUE(ZuBMDTOPersonCreator::createWithCharacter(
                    *ZuBMFriendPersistent(porch_).getFriendCharacterById(kC))
                    ->isBlock());

    // The block list read before the block is kept for 10 s; after that the blocked person shows.
    EXPECT_TRUE(context_->getBlockPersons().empty());
    // Eleven seconds take the list past its 10 s limit, so the next read goes to the store and
    // finds kC.
    now_ += 11;
    ASSERT_EQ(context_->getBlockPersons().size(), 1u);
    EXPECT_EQ(context_->getBlockPersons()[0]->imid, kC);
}

TEST_F(RemoteRefreshTest, FailedPagesAreErrors) {
    // A refused second page of the brief list is an error with the first page's records.
    social([](peer::SocialState& s) {
        s.codes["friend get_friend"] = 500;
        // Lets one request through before the code applies, so the first page succeeds and the
        // second is refused.
        s.codesAfter["friend get_friend"] = 1;
        s.codes["contact query"] = 500;
        s.codesAfter["contact query"] = 1;
        return 0;
    });
    auto [briefs, briefError] =
        await([&](auto done) { remote_->refreshAllBriefContact(std::move(done)); });
    // With two friends to a page, these are the records of the first page. The caller gets them
    // together with the error and must not take them for the whole list.
    EXPECT_EQ(briefs.size(), 2u);
    ASSERT_NE(briefError, nullptr);

    // 60 persons, the queries refused from the second on: all three are still sent, and the first
    // page's 25 records come with the error code 8.
    std::vector<DetailPersonParam> params;
    // The codes set above stay in force; this step only adds the persons whose details are asked
    // for.
    social([&](peer::SocialState& s) {
        for (int i = 0; i < 60; ++i)
            s.persons[kBase + 100 + i] = {{"nickname", "x"}};
        return 0;
    });
    for (int i = 0; i < 60; ++i)
        params.push_back({kBase + 100 + i, 0, 0});
    auto [details, detailError] =
        await([&](auto done) { remote_->refreshDetailContacts(params, {}, std::move(done)); });
    EXPECT_EQ(details.size(), 25u);
    ASSERT_NE(detailError, nullptr);
    EXPECT_EQ(detailError->code, ZuBMRemote::kDetailErrorCode);
    // The 60 ids are cut into batches of at most 25, so 25 + 25 + 10. The sizes show that a
    // refused batch does not stop the ones after it.
    EXPECT_EQ(queriedBatchSizes(), (std::vector<size_t>{25, 25, 10}));
}

}  // namespace
}  // namespace quenda::test
