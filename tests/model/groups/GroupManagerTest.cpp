// The group manager and its data provider: against the wire peer over TCP and a real encrypted
// store with its scrambled side files.
#include <gtest/gtest.h>
#include <optional>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/CreateGroupParameterInput.h"
#include "model/groups/GroupDataProvider.h"
#include "model/groups/GroupManager.h"
#include "model/groups/GroupServiceAgent.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/protocol/ZUIMSGroupNotices.h"
#include "model/protocol/ZUIMSObject.h"
#include "runtime/base/ExceptionHelper.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "model/store/CharacterDAO.h"
#include "model/store/IStoreServices.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/PeerHttpServer.h"
#include "peer/SocialAnswers.h"
#include "tests/model/groups/GroupsTestSupport.h"
#include "tests/model/message/MessageServicesForTest.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/store/StoreTestSupport.h"
#include "tests/support/TrustedCertificate.h"
#include "tests/support/WeakRelease.h"

namespace quenda::test {
namespace {

// The id the manager is told is the signed-in user's. Tests put it first in a member list to make
// the user the group's owner.
constexpr int64_t kManagerAlice = 10001;

// Events as (port, data) in the order fired.
struct Events {
    // Guards `fired`, because some events come from background work while the test thread reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, Dictionary>> fired;
    // The listener holds a plain pointer to this object, so it has to stay alive for as long as
    // the port may fire. The name is the test's own label, which lets several ports share one
    // list.
    void listen(const std::shared_ptr<IEventSource>& port, std::string name) {
        std::dynamic_pointer_cast<EventPort>(port)->addEventListener(
            Block_IEventListener::create([this, name](const EventObject&, const std::any& data) {
                std::lock_guard lock(mutex);
                const auto* dict = std::any_cast<Dictionary>(&data);
                // Data of another type is recorded as an empty dictionary, so the event still
                // counts even when its content cannot be read.
                fired.emplace_back(name, dict ? *dict : Dictionary{});
            }));
    }
    size_t count(const std::string& name) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count_if(fired.begin(), fired.end(),
                                                 [&](const auto& e) { return e.first == name; }));
    }
};

class GroupManagerTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        // Static, so each test in the process opens the store of a user id not used before it and
        // finds no groups or cards left by an earlier test.
        static int64_t nextUser = 9600;
        store_.open(nextUser++);
        porch_ = store_.porch;
        manager_ = makeManager();
    }
    void TearDown() override {
        // The manager goes first, while the client it talks through and the peer behind that still
        // exist.
        manager_.reset();
        ClientTest::TearDown();
    }
    // Wires a manager by hand in place of the application. Tests call it again for a second
    // manager on the same store, to prove that data was really written. Both managers share the
    // fixture's schedule, persons and fetch list, but not their caches.
    std::shared_ptr<GroupManager> makeManager() {
        auto manager = std::make_shared<GroupManager>();
        manager->initWithBizFacadeImp(nullptr);
        manager->setServiceAgent(
            std::make_shared<GroupServiceAgent>(std::weak_ptr<ZUIMSClient>(client_)));
        // A local copy lets the lambda share ownership of the store and not depend on the fixture.
        auto porch = porch_;
        manager->setPorchSource([porch] { return porch; });
        manager->setCurrentUserIdSource([] { return kManagerAlice; });
        // Delayed work is only queued here, so a test decides when a batch runs and can check the
        // requested delay without waiting for it.
        manager->setScheduler([this](std::chrono::milliseconds delay, UniqueFunction<void()> work) {
            std::lock_guard lock(scheduledMutex_);
            scheduled_.emplace_back(delay, std::move(work));
        });
        manager->setPersonSource(
            {[this](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
                 auto found = persons_.find(uid);
                 return found != persons_.end() ? found->second : nullptr;
             },
             [this](const std::vector<int64_t>& ids, const std::vector<int64_t>&) {
                 // Requests to load persons are noted and not carried out. `persons_` therefore
                 // holds just what a test added, and `fetched_` shows what the manager asked for,
                 // in order.
                 fetched_.insert(fetched_.end(), ids.begin(), ids.end());
             },
             nullptr, nullptr});
        return manager;
    }
    template <typename F>
    auto social(F&& use) {
        // Gives the function the peer's social state and hands back its result. The return type is
        // a plain `auto`, so a returned reference comes back as a copy that later server changes
        // do not touch.
        return peer_.withFamily<peer::SocialState>(std::forward<F>(use));
    }
    int64_t addGroup(std::vector<int64_t> members, std::string name = {}) {
        return social([&](peer::SocialState& s) {
            const int64_t id = s.nextGroupId++;
            auto& group = s.groups[id];
            group.name = name.empty() ? "G" + std::to_string(id) : name;
            // The first member becomes the owner. This must be read before the next statement
            // moves the list away. An empty list gives owner 0.
            group.owner = members.empty() ? 0 : members.front();
            group.members = std::move(members);
            return id;
        });
    }
    void addPerson(int64_t uid) {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(uid);
        persons_[uid] = person;
    }
    // Runs the next scheduled batch; false when none is waiting.
    bool runScheduled(std::chrono::milliseconds* delay = nullptr) {
        UniqueFunction<void()> work;
        {
            // The lock covers only taking the step out of the list. The step itself runs after the
            // block, since it may schedule the next batch, and that takes the same non-recursive
            // mutex and would deadlock.
            std::lock_guard lock(scheduledMutex_);
            if (scheduled_.empty())
                return false;
            if (delay)
                *delay = scheduled_.front().first;
            work = std::move(scheduled_.front().second);
            scheduled_.erase(scheduled_.begin());
        }
        work();
        return true;
    }
    // The member ids the manager fetched for a group (none for a failure or no list).
    std::vector<int64_t> fetchedMemberIds(GroupManager& manager, int64_t gid) {
        auto ids = manager.retrieveAndCacheGroupMemberIdList(GroupId(gid));
        EXPECT_TRUE(ids.ok()) << ids.error()->description;
        return ids.ok() && *ids ? plainIds(**ids) : std::vector<int64_t>{};
    }
    size_t cachedGroupCount(const std::vector<int64_t>& ids) {
        return static_cast<size_t>(std::count_if(ids.begin(), ids.end(), [&](int64_t id) {
            return manager_->getCachedGroupById(GroupId(id)) != nullptr;
        }));
    }

    UserStore store_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<GroupManager> manager_;
    std::mutex scheduledMutex_;
    std::vector<std::pair<std::chrono::milliseconds, UniqueFunction<void()>>> scheduled_;
    std::map<int64_t, std::shared_ptr<ZuBMPerson>> persons_;
    std::vector<int64_t> fetched_;
};

// The steps are chained: running one loads up to five groups and schedules the next only if groups
// remain. With twelve groups the cache therefore holds 5, 10 and then 12.
TEST_F(GroupManagerTest, TwelveGroupsLoadInBatchesOfFiveFiveAndTwo) {
    signInOk();
    std::vector<int64_t> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(addGroup({kManagerAlice}));
    Events events;
    events.listen(manager_->onGroupListLoaded(), "loaded");

    manager_->loadGroupList();
    EXPECT_EQ(cachedGroupCount(ids), 0u);  // nothing before the first step
    for (const size_t expected : {5u, 10u, 12u}) {
        std::chrono::milliseconds delay{};
        ASSERT_TRUE(runScheduled(&delay));
        EXPECT_EQ(delay, std::chrono::milliseconds(1500));
        EXPECT_EQ(cachedGroupCount(ids), expected);
    }
    EXPECT_FALSE(runScheduled());  // the chain ends without a further step
    // One event for each batch and not one at the end, so a view can show the first five groups
    // before the rest have arrived.
    EXPECT_EQ(events.count("loaded"), 3u);
    EXPECT_EQ(manager_->cachedGroupList().size(), 12u);
    EXPECT_TRUE(manager_->isMyGroup(GroupId(ids[0])));

    // A user without groups: nothing scheduled, nothing fired.
    social([](peer::SocialState& s) { return s.groups.size() + (s.groups.clear(), 0); });
    manager_->loadGroupList();
    EXPECT_FALSE(runScheduled());
    // The empty answer replaces what was known before: both the user's group ids and the cached
    // groups are dropped, not merged with the new list.
    EXPECT_FALSE(manager_->isMyGroup(GroupId(ids[0])));
    EXPECT_TRUE(manager_->cachedGroupList().empty());
    EXPECT_EQ(events.count("loaded"), 3u);
}

TEST_F(GroupManagerTest, DeniedDetailFallsBackAndAMissingGroupIsAPlaceholder) {
    signInOk();
    const int64_t denied = addGroup({kManagerAlice}, "Denied");
    // The server keeps listing the group but refuses its details. The group must still come back
    // with its name and count as existing.
    social([&](peer::SocialState& s) { return s.groups[denied].denyDetail = true; });
    manager_->retrieveAndCacheGroupIdList();
    ASSERT_TRUE(manager_->isMyGroup(GroupId(denied)));
    auto fetched = manager_->getGroupById(GroupId(denied));
    ASSERT_TRUE(fetched.ok()) << fetched.error()->description;
    auto group = *fetched;
    ASSERT_TRUE(group);
    EXPECT_EQ(group->groupName(), "Denied");
    EXPECT_TRUE(group->isExisting());

    // An unknown id is a successful answer that holds a group marked as not existing. Callers must
    // therefore look at isExisting() and not only at whether the result is ok.
    auto fetchedMissing = manager_->getGroupById(GroupId(399999));
    ASSERT_TRUE(fetchedMissing.ok()) << fetchedMissing.error()->description;
    auto missing = *fetchedMissing;
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->uid(), 399999);
    EXPECT_FALSE(missing->isExisting());
    EXPECT_EQ(manager_->getCachedGroupById(GroupId(399999)), missing);
    // The placeholder can be found by its id but stays out of the list, which holds just the one
    // real group.
    EXPECT_EQ(manager_->cachedGroupList().size(), 1u);
}

// Polls the condition for up to five seconds.
bool groupManagerWaitFor(const std::function<bool()>& condition) {
    // The steady clock keeps the limit right when the system time is changed. The condition is
    // checked before the first sleep, so one that already holds costs no wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A message names a group before the group list's load reached it: the look-up answers at once
// with nothing, the group is fetched in the background (once, however often it is asked for
// meanwhile) and "update" tells the views, which then find it named. A group the server does
// not know becomes the placeholder, announced once and not fetched again.
TEST_F(GroupManagerTest, AGroupFirstSeenInAMessageIsFetchedAndAnnounced) {
    signInOk();
    const int64_t gid = addGroup({kManagerAlice, 2}, "项目群 C");
    // Loads only the ids, so the group is known to be the user's while its details are still
    // missing from the cache. That is the state the look-ups below start from.
    manager_->retrieveAndCacheGroupIdList();
    Events events;
    events.listen(manager_->onGroupChanged(), "changed");

    EXPECT_EQ(manager_->getCharacterById(gid, ZUBMChatType::Group), nullptr);
    // Asks again straight away, to see that a fetch already under way is shared and no second one
    // is started.
    manager_->getCharacterById(gid, ZUBMChatType::Group);
    ASSERT_TRUE(groupManagerWaitFor([&] { return events.count("changed") >= 1; }))
        << "the group's fetch was never announced";
    auto group =
        std::dynamic_pointer_cast<ZuBMGroup>(manager_->getCharacterById(gid, ZUBMChatType::Group));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->displayName(), "项目群 C");
    {
        // The block ends before the next count() on purpose: count() takes this same mutex and
        // would deadlock if it were still held.
        std::lock_guard lock(events.mutex);
        EXPECT_EQ(std::any_cast<int64_t>(events.fired.front().second.at("groupId")), gid);
        EXPECT_EQ(std::any_cast<std::string>(events.fired.front().second.at("type")), "update");
    }
    // Time for a surplus fetch to announce itself. Checked at once, the count of 1 could hold
    // merely because the second event had not yet arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.count("changed"), 1u) << "fetched more than once";

    EXPECT_EQ(manager_->getCharacterById(399998, ZUBMChatType::Group), nullptr);
    ASSERT_TRUE(groupManagerWaitFor([&] { return events.count("changed") >= 2; }));
    auto missing = manager_->getCharacterById(399998, ZUBMChatType::Group);
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(std::dynamic_pointer_cast<ZuBMGroup>(missing)->isExisting());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(events.count("changed"), 2u);
}

TEST_F(GroupManagerTest, MemberListsFollowTheServerStampAndTheChangeNotices) {
    signInOk();
    const int64_t gid = addGroup({kManagerAlice, 2, 3});
    // The stamp is the server's version of the member list. The manager keeps it beside the cached
    // ids and uses it to tell whether the list has changed.
    social([&](peer::SocialState& s) { return s.groups[gid].memberStamp = 40; });
    Events events;
    events.listen(manager_->onGroupMembersChanged(), "members");

    EXPECT_EQ(fetchedMemberIds(*manager_, gid), (std::vector<int64_t>{kManagerAlice, 2, 3}));
    EXPECT_EQ(manager_->dataProvider().getTimestampCache(gid)->timestamp, 40);
    // Merged locally: the server's stamp is unchanged, so the cached list stands.
    manager_->handleGroupAddMembers(gid, {3, 4}, false);
    // Member 3 was already listed, so only 4 is appended to the ids, yet both are requested as
    // persons: the notice's ids go to the person fetch unfiltered.
    EXPECT_EQ(fetched_, (std::vector<int64_t>{3, 4}));
    // The server's own list has no 4. Seeing it here proves that the cached list was used, since a
    // fresh list would have dropped it.
    EXPECT_EQ(fetchedMemberIds(*manager_, gid), (std::vector<int64_t>{kManagerAlice, 2, 3, 4}));
    // Every listed member leaves, not only some.
    manager_->handleGroupRemoveMembers(gid, {2, 4});
    EXPECT_EQ(plainIds(*manager_->getGroupMemberIdListFromCache(GroupId(gid))),
              (std::vector<int64_t>{kManagerAlice, 3}));
    // The signed-in user leaves: the group is no longer the user's, its members stay.
    manager_->retrieveAndCacheGroupIdList();
    // The cache holds the user and 3 at this point. Because the user is among those leaving, the
    // group leaves the user's groups and the member list is left alone, hence the count of 2
    // below.
    manager_->handleGroupRemoveMembers(gid, {3, kManagerAlice});
    EXPECT_FALSE(manager_->isMyGroup(GroupId(gid)));
    EXPECT_EQ(manager_->getGroupMemberCount(GroupId(gid)), 2u);
    // One event for the merge and one for each of the two removals. The last carries the ids as
    // the notice gave them, even though the cached list was not changed by it.
    ASSERT_EQ(events.count("members"), 3u);
    EXPECT_EQ(std::any_cast<std::vector<int64_t>>(events.fired.back().second.at("members")),
              (std::vector<int64_t>{3, kManagerAlice}));
    EXPECT_EQ(std::any_cast<std::string>(events.fired.back().second.at("type")), "remove");
    manager_->handleGroupAddMembers(gid, {}, false);  // nothing: no event
    EXPECT_EQ(events.count("members"), 3u);
}

TEST_F(GroupManagerTest, AtListsAndCandidates) {
    // Recent "@" targets: a repeated one moves to the front, at most ten are kept.
    for (int64_t id = 1; id <= 10; ++id)
        manager_->addNewAtPerson(UserId(id), GroupId(7));
    // After ten additions the list runs from 10 down to 1. Naming 4 again lifts it to the front
    // without growing the list, while adding 11 afterwards pushes out the oldest, 1.
    manager_->addNewAtPerson(UserId(4), GroupId(7));
    EXPECT_EQ(manager_->dataProvider().getLastAt(7),
              (std::vector<int64_t>{4, 10, 9, 8, 7, 6, 5, 3, 2, 1}));
    manager_->addNewAtPerson(UserId(11), GroupId(7));
    EXPECT_EQ(manager_->dataProvider().getLastAt(7),
              (std::vector<int64_t>{11, 4, 10, 9, 8, 7, 6, 5, 3, 2}));

    auto uids = [](const std::vector<std::shared_ptr<ZuBMPerson>>& persons) {
        std::vector<int64_t> out;
        for (const auto& p : persons)
            out.push_back(p->uid());
        return out;
    };
    // Every member used in the rows needs a person here, since the candidates are returned as
    // persons and the source answers null for an id it does not know.
    for (int64_t id : {kManagerAlice, int64_t{21}, int64_t{22}, int64_t{23}, int64_t{24},
                       int64_t{25}, int64_t{26}, int64_t{27}, int64_t{28}})
        addPerson(id);
    struct Case {
        std::vector<int64_t> members;
        // An empty optional means that no recent targets are kept for the group, which differs
        // from a list whose people have all left. Both end in the group's first members.
        std::optional<std::vector<int64_t>> recent;
        std::vector<int64_t> expected;
    };
    const std::vector<Case> cases = {
        // no recent targets: the first five members but the user
        {{kManagerAlice, 21, 22, 23, 24, 25, 26, 27, 28}, std::nullopt, {21, 22, 23, 24, 25}},
        {{21, kManagerAlice, 22, 23}, std::nullopt, {21, 22, 23}},
        // recent targets who are still members, in recent order
        {{21, 22, 23, 24}, std::vector<int64_t>{99, 23, 98, 21}, {23, 21}},
        // none of them still a member: back to the first members
        {{21, 22}, std::vector<int64_t>{99}, {21, 22}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Each row has a group of its own, so the member list and recent targets cached for one
        // row cannot leak into the next.
        const int64_t gid = 100 + static_cast<int64_t>(i);
        manager_->dataProvider().cacheGroupMemberIdList(gid, cases[i].members);
        manager_->dataProvider().cacheLastAt(cases[i].recent, gid);
        // In the third row 99 and 98 are no longer members, which leaves 23 and 21 in the order of
        // the recent list and not of the member list. The signed-in user is skipped wherever it
        // stands in the members.
        EXPECT_EQ(uids(manager_->getAtMembers(GroupId(gid), "")), cases[i].expected);
    }
}

TEST_F(GroupManagerTest, CardsEditAndSurviveInTheStore) {
    signInOk();
    const int64_t gid = addGroup({kManagerAlice, 2, 3});
    social([&](peer::SocialState& s) {
        // The server keeps each card as a small XML text, which the manager turns into JSON with
        // the member's id beside the attributes.
        s.groups[gid].cards = {{2, R"(<card name="Bob"/>)"}, {3, R"(<card name="Cy"/>)"}};
        return s.groups[gid].cardStamp = 55;
    });
    manager_->retrieveAndCacheGroupCardIdList(GroupId(gid));
    EXPECT_EQ(manager_->getCachedUserGroupCardInfoById(GroupId(gid), UserId(2), "name"), "Bob");
    // An empty key names no attribute, so the answer is nothing and not the whole card.
    EXPECT_EQ(manager_->getCachedUserGroupCardInfoById(GroupId(gid), UserId(2), ""), std::nullopt);
    EXPECT_EQ(manager_->dataProvider().getGroupCardStampTime(gid), 55);

    // An edited card moves to the end; a member without one gets a new card.
    manager_->modifyCachedUserGroupCardInfoById(GroupId(gid), UserId(2),
                                                {{"name", "Robert"}, {"phone", "5"}});
    manager_->modifyCachedUserGroupCardInfoById(GroupId(gid), UserId(9), {{"remark", "new"}});
    // Array order counts in this comparison, key order within a card does not. Card 2 has moved
    // behind 3 and keeps its id, with the name replaced and the phone added. Member 9 had no card
    // and now has one with only the remark.
    const nlohmann::json expected = nlohmann::json::parse(
        R"([{"uid":3,"name":"Cy"},{"uid":2,"name":"Robert","phone":"5"},{"uid":9,"remark":"new"}])");
    EXPECT_EQ(manager_->dataProvider().getCachedCardIdListByGroup(gid), expected);

    // A second manager on the same store reads the cards back.
    auto again = makeManager();
    again->dataProvider().loadGroupCardFromDB();
    EXPECT_EQ(again->dataProvider().getCachedCardIdListByGroup(gid), expected);
    EXPECT_EQ(again->getCachedUserGroupCardInfoById(GroupId(gid), UserId(2), "name"), "Robert");
}

TEST_F(GroupManagerTest, GroupsMembersAndAtListsSurviveInTheStoreAndSideFiles) {
    signInOk();
    const int64_t gid = addGroup({kManagerAlice, 2}, "Kept");
    social([&](peer::SocialState& s) { return s.groups[gid].memberStamp = 31; });
    manager_->retrieveAndCacheGroupIdList();
    ASSERT_TRUE(manager_->retrieveAndCacheGroupById(GroupId(gid)).ok());
    ASSERT_TRUE(manager_->retrieveAndCacheGroupMemberIdList(GroupId(gid)).ok());
    manager_->addNewAtPerson(UserId(2), GroupId(gid));
    // Groups, members, stamps and recent targets are read back below by a manager that shares only
    // the store, so whatever this call fails to write shows up as missing there.
    manager_->saveToDB();

    auto again = makeManager();
    again->dataProvider().loadFromDB();
    auto group = again->getCachedGroupById(GroupId(gid));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->groupName(), "Kept");
    EXPECT_EQ(plainIds(*again->getGroupMemberIdListFromCache(GroupId(gid))),
              (std::vector<int64_t>{kManagerAlice, 2}));
    // The stamp has to be stored with the ids. Without it the new manager could not tell the
    // server which version of the list it already has.
    EXPECT_EQ(again->dataProvider().getTimestampCache(gid)->timestamp, 31);
    EXPECT_EQ(again->dataProvider().getLastAt(gid), (std::vector<int64_t>{2}));
    // The stored stamp is sent: an unchanged list is not fetched again.
    social([](peer::SocialState& s) { return s.requests.size() + (s.requests.clear(), 0); });
    EXPECT_EQ(fetchedMemberIds(*again, gid), (std::vector<int64_t>{kManagerAlice, 2}));
}

}  // namespace
}  // namespace quenda::test

namespace quenda::test {
namespace {

TEST_F(GroupManagerTest, JoinAnswersMapToTheDialogsResults) {
    signInOk();
    // The user is not a member, so joining makes sense. The peer is then told which code to answer
    // in each row.
    const int64_t gid = addGroup({10002});
    // Several server codes may share one result, as 410 and 411 both give 3. A code without a
    // meaning of its own ends in the general failure 1, as 999 and 500 do.
    const std::vector<std::pair<int, int32_t>> cases = {{200, 0}, {201, 2}, {410, 3}, {411, 3},
                                                        {481, 4}, {452, 5}, {457, 6}, {402, 7},
                                                        {453, 8}, {999, 1}, {500, 1}};
    for (const auto& [code, result] : cases) {
        SCOPED_TRACE(code);
        social([&](peer::SocialState& s) { return s.joinCode = code; });
        const Result<int32_t> joined = manager_->joinGroup(GroupId(gid), std::string("hello"));
        // Even a refused join is an ok result here. The refusal is the number inside it, so a
        // caller that tests only ok() would take it for success.
        ASSERT_TRUE(joined.ok()) << joined.error()->description;
        EXPECT_EQ(*joined, result);
    }
}

// The user's operations answer what stopped them as an error, the server's refusal by its code
// and a refusal made here in the exception domain with code 0 (what the windows' texts and codes
// are looked up by), instead of raising.
TEST_F(GroupManagerTest, OperationsAnswerTheirFailureAsAnError) {
    signInOk();
    const int64_t gid = addGroup({kManagerAlice, 10002, 10003});
    const int64_t missing = 399999;
    // The rows work on the same group in order. The first removal succeeds and the later calls are
    // refused, so the member list read at the end must lack 10003 and nobody else.
    expectOperationAnswers({
        {"remove a member",
         [&] { return manager_->removeGroupMember(GroupId(gid), UserId(10003)).errorOrNull(); }, "",
         0, ""},
        {"remove the owner",
         [&] {
             // The user is the owner because addGroup() takes the first member as owner. The
             // server refuses to remove the owner, and its code 403 is passed on as it is.
             return manager_->removeGroupMember(GroupId(gid), UserId(kManagerAlice)).errorOrNull();
         },
         "", 403, ""},
        {"remove from a missing group",
         [&] { return manager_->removeGroupMember(GroupId(missing), UserId(10002)).errorOrNull(); },
         "", 404, ""},
        {"quit without a verification",
         [&] { return manager_->quitGroup(GroupId(gid), nullptr).errorOrNull(); },
         kExceptionErrorDomain, 0, "InvalidArgumentException: securityResult cannot be empty."},
        {"create without an input", [&] { return manager_->createGroup(nullptr).errorOrNull(); },
         kExceptionErrorDomain, 0, "InvalidArgumentException: input cannot be empty."},
    });
    const auto members = social([&](peer::SocialState& s) { return s.groups[gid].members; });
    EXPECT_EQ(members, (std::vector<int64_t>{kManagerAlice, 10002}));
}

// The look-ups that ask the server answer what stopped them as an error instead of raising, and
// a group they could not fetch is not cached.
TEST_F(GroupManagerTest, LookUpsAnswerWhatStoppedThemAsAnError) {
    // No protocol client to ask.
    manager_->setServiceAgent(std::make_shared<GroupServiceAgent>(std::weak_ptr<ZUIMSClient>()));
    const int64_t gid = 321;
    expectLookUpsFailWithoutAServer({
        {"cached or fetched", [&] { return manager_->getGroupById(GroupId(gid)).errorOrNull(); }},
        {"fetched anew", [&] { return manager_->loadGroupById(GroupId(gid)).errorOrNull(); }},
        {"a list fetched anew",
         [&] { return manager_->retrieveAndCacheGroupsByIdList({GroupId(gid)}).errorOrNull(); }},
    });
    // A failed fetch must not leave a placeholder behind. One in the cache would hide the real
    // group once a client is available again.
    EXPECT_FALSE(manager_->getCachedGroupById(GroupId(gid)));
}

// The notify box's writes answer an error of their own before the user's store is open.
TEST(GroupBoxStore, WritesWithoutAStoreAnswerAnError) {
    // The porch source answers null, as it would before a user's store is open. The provider is
    // built directly because none of this needs a manager or a peer.
    GroupDataProvider provider({}, [] { return std::shared_ptr<ZuBMDbPorch>(); });
    ZuBMSysMessage message;
    // The writes run while this array is filled, one after another. The loop afterwards only
    // examines the answers they left.
    const struct {
        const char* what;
        Result<void> answer;
    } cases[] = {
        {"save", provider.saveBoxMessage(message)},
        {"status", provider.updateMessageStatus("u-1", 2)},
        {"read", provider.setBoxMessageReadByChatType(ZUBMChatType::GroupNotifyBox)},
        {"delete", provider.deleteBoxMessageByChatType(ZUBMChatType::GroupNotifyBox)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.answer.ok());
        EXPECT_EQ(c.answer.error()->domain, "GroupDataProvider");
        EXPECT_EQ(c.answer.error()->code, -1);
    }
}

TEST_F(GroupManagerTest, CreateAnnouncesTheNewGroupBeforeAnsweringIt) {
    signInOk();
    Events events;
    events.listen(manager_->onGroupChanged(), "changed");
    CreateGroupParameterInput input;
    input.name = "Fresh";
    // Creating a group needs the creator's name, which here comes from a replaceable source so
    // that the test does not depend on a signed-in user object.
    manager_->serviceAgent().setCreatorNameSource([] { return std::string("Alice"); });
    auto created = manager_->createGroup(&input);
    ASSERT_TRUE(created.ok()) << created.error()->description;
    auto group = *created;
    ASSERT_TRUE(group);
    EXPECT_EQ(group->groupName(), "Fresh");
    // Holds without asking the server for the group list again: a successful creation adds the id
    // to the user's groups itself.
    EXPECT_TRUE(manager_->isMyGroup(GroupId(group->uid())));
    // Read with no wait after createGroup() returned, so the event must have fired before the
    // answer was given. A view that opens the new group then already finds it announced.
    ASSERT_EQ(events.count("changed"), 1u);
    EXPECT_EQ(std::any_cast<std::string>(events.fired[0].second.at("type")), "add");
    EXPECT_EQ(std::any_cast<int64_t>(events.fired[0].second.at("groupId")), group->uid());
}

class CorpInfoTest : public GroupManagerTest {
  protected:
    void SetUp() override {
        // The base set-up comes first because it creates the manager that the lines below
        // configure.
        GroupManagerTest::SetUp();
        // The corporate service is HTTPS only; the client trusts the peer's own certificate.
        ASSERT_TRUE(http_.useTls());
        ASSERT_TRUE(http_.start());
        // The peer's certificate is made known before the first request. Without that, the client
        // would refuse the HTTPS connection and the tests would see a connection error in place of
        // the scripted answers.
        trusted_.emplace(*http_.certificate());
        manager_->setCorporateBaseURL(http_.url("/scripted/corporate/"));
        user_->setUserName("alice smith");
        user_->setPassportToken("tok-1");
        manager_->setUserSource([this] { return user_; });
        manager_->setURLSigner(
            [](const std::string& url) { return "sig:" + std::to_string(url.size()); });
    }
    void answer(int status, const std::string& body) {
        // Sets the answer for this one path until it is set again, so the same call can first
        // refuse a request and later let the repeat through.
        http_.setScriptedResponse(kPath, {status, "application/json", body, {}});
    }
    static constexpr const char* kPath = "corporate/get/groupcorpinfo";
    peer::PeerHttpServer http_;
    std::optional<test::TrustedCertificate> trusted_;
    std::shared_ptr<ZuBMUser> user_ = std::make_shared<ZuBMUser>();
};

TEST_F(CorpInfoTest, ExpiredPassportIsRenewedOnceAndTheRetrySetsTheCorpId) {
    signInOk();
    const int64_t gid = addGroup({kManagerAlice});
    manager_->retrieveAndCacheGroupIdList();
    // The group has to be in the cache, because the corp id is written to the cached group.
    ASSERT_TRUE(manager_->retrieveAndCacheGroupById(GroupId(gid)).ok());
    auto changed = std::make_shared<Collected<Dictionary>>();
    std::dynamic_pointer_cast<EventPort>(manager_->onGroupChanged())
        ->addEventListener(
            Block_IEventListener::create([changed](const EventObject&, const std::any& data) {
                changed->add(std::any_cast<Dictionary>(data));
            }));
    int renewals = 0;
    // The new token and the successful answer are both in place before `done` is called, since
    // that call releases the repeated request. The other way round, the repeat could go out with
    // the old token or meet the old refusal.
    manager_->setPassportRenewal([&](Completion<void> done) {
        ++renewals;
        user_->setPassportToken("tok-2");
        // The answer also names group 399999, which the user does not have. It must be passed over
        // without disturbing the entry that does match.
        answer(200, R"({"corpinfo": [{"gid": )" + std::to_string(gid) +
                        R"(, "corpid": 77}, {"gid": 399999, "corpid": 5}]})");
        done(nullptr);
    });
    answer(403, "<html>expired</html>");
    manager_->getCorpInfobyGroupIds();
    ASSERT_TRUE(changed->waitFor(1));
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(manager_->getCachedGroupById(GroupId(gid))->corpID(), 77);
    EXPECT_EQ(std::any_cast<std::string>(changed->values()[0].at("type")), "update");

    const auto sent = http_.scriptedRequests();
    // The refused request and its repeat. The body is the same in both, while the cookie carries
    // the token current at the time of sending, tok-1 and then tok-2.
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& request : sent) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(nlohmann::json::parse(request.body), (nlohmann::json{{"gids", {gid}}}));
        EXPECT_EQ(request.headers.find("zuencoding")->second, "0");
        EXPECT_EQ(request.headers.find("zusign")->second.rfind("sig:", 0), 0u);
    }
    EXPECT_EQ(sent[0].headers.find("Cookie")->second, "KRSID=tok-1");
    EXPECT_EQ(sent[1].headers.find("Cookie")->second, "KRSID=tok-2");

    // Saved (right after the event): a new manager on the same store reads the corp id back.
    int64_t stored = 0;
    // The event comes before the save, so the store may lag behind it. Each attempt builds a new
    // manager and reads again, because one that loaded too early would keep the old value.
    EXPECT_TRUE(waitPeer([&] {
        auto again = makeManager();
        again->dataProvider().loadFromDB();
        auto group = again->getCachedGroupById(GroupId(gid));
        stored = group ? group->corpID() : 0;
        return stored == 77;
    }));
}

// After a refusal the repeat owns the caller's completion; a manager gone before the renewal
// ends drops it, and the caller hears "lost" once instead of nothing.
TEST_F(CorpInfoTest, ACallerWaitingOnTheRenewalHearsLostWhenTheManagerGoes) {
    signInOk();
    answer(403, "{}");
    // The renewal's completion is held here until the manager is gone.
    struct HeldRenewal {
        std::mutex mutex;
        std::optional<Completion<void>> done;
    };
    // Shared between the test and the renewal callback, which the manager stores. The test can
    // therefore still reach the completion after the manager and its callback are gone.
    auto held = std::make_shared<HeldRenewal>();
    auto asked = std::make_shared<Collected<bool>>();
    manager_->setPassportRenewal([held, asked](Completion<void> done) {
        {
            std::lock_guard lock(held->mutex);
            held->done.emplace(std::move(done));
        }
        // Signals only after the completion is stored, so once the wait below returns, `done` is
        // certain to hold a value.
        asked->add(true);
    });
    auto outcome = std::make_shared<Collected<ErrorPtr>>();
    manager_->loadCorpIDByInfo(
        {GroupId(5)}, true,
        [outcome](std::optional<nlohmann::json>, ErrorPtr e) { outcome->add(e); });
    ASSERT_TRUE(asked->waitFor(1));
    // Waits until the manager is really destroyed and not merely released by the test, since
    // background work may hold it a little longer.
    ASSERT_TRUE(test::releaseAndWaitGone(manager_));
    // Still silent: the caller's completion lives on inside the renewal's completion, which the
    // test is holding.
    EXPECT_EQ(outcome->size(), 0u);

    // The completion is moved out under the lock and called after it, so whatever it sets off does
    // not run with the mutex held.
    Completion<void> renewed = [&] {
        std::lock_guard lock(held->mutex);
        return std::move(*held->done);
    }();
    // Reports a successful renewal. With no manager left there is nothing to repeat the request,
    // so the caller's completion is dropped and answers "lost" as it goes.
    renewed(nullptr);
    ASSERT_TRUE(outcome->waitFor(1));
    ASSERT_TRUE(outcome->values()[0]);
    EXPECT_EQ(outcome->values()[0]->domain, kCompletionDomain);
    EXPECT_EQ(outcome->values()[0]->code, kCompletionLostCode);
    // Gives a second answer a short time to appear, as the completion must be answered exactly
    // once. The single request checked after it shows that no repeat was sent.
    EXPECT_FALSE(outcome->waitFor(2, std::chrono::milliseconds(200)));
    EXPECT_EQ(http_.scriptedRequests().size(), 1u);
}

TEST_F(CorpInfoTest, ASecondRefusalEndsInTheServicesError) {
    signInOk();
    answer(403, "{}");
    int renewals = 0;
    // The renewal reports success but the peer goes on refusing. The manager must stop after one
    // renewal and two requests, or it would renew and repeat without end.
    manager_->setPassportRenewal([&](Completion<void> done) {
        ++renewals;
        done(nullptr);
    });
    auto outcome = std::make_shared<Collected<ErrorPtr>>();
    manager_->loadCorpIDByInfo(
        {GroupId(5)}, true,
        [outcome](std::optional<nlohmann::json>, ErrorPtr e) { outcome->add(e); });
    ASSERT_TRUE(outcome->waitFor(1));
    ASSERT_TRUE(outcome->values()[0]);
    EXPECT_EQ(outcome->values()[0]->domain, "loadCorpIDByInfo");
    EXPECT_EQ(outcome->values()[0]->code, -1);
    EXPECT_EQ(renewals, 1);
    EXPECT_EQ(http_.scriptedRequests().size(), 2u);
    // No groups: nothing is asked.
    manager_->getCorpInfobyGroupIds();
    EXPECT_EQ(http_.scriptedRequests().size(), 2u);
}

}  // namespace
}  // namespace quenda::test

namespace quenda::test {
namespace {

std::shared_ptr<ZuBMMessageContentSys> sysOf(const ZuBMMessage& m) {
    // A box message carries its system content in a member of its own, while an ordinary message
    // has it as its first content. The result is null when there are no contents or the first is
    // of another kind.
    if (const auto* box = dynamic_cast<const ZuBMSysMessage*>(&m))
        return box->contentSys();
    return m.contents().empty() ? nullptr
                                : std::dynamic_pointer_cast<ZuBMMessageContentSys>(m.contents()[0]);
}

TEST_F(GroupManagerTest, EveryGroupNoticeUpdatesTheCachesAndDeliversItsMessage) {
    signInOk();
    auto messages = std::make_shared<MessageServicesForTest>();
    messages->self = kManagerAlice;
    manager_->setMessageServices(messages);
    std::vector<std::shared_ptr<ZuBMMessage>> delivered;
    // The sink keeps every message the manager hands over, in order. The list is a local captured
    // by reference and is shared by all rows.
    manager_->setMessageSink(
        [&](const std::shared_ptr<ZuBMMessage>& m) { delivered.push_back(m); });
    Events events;
    events.listen(manager_->onGroupChanged(), "changed");
    events.listen(manager_->onGroupMembersChanged(), "members");
    // Only this user has a person with a name, so the rows can compare a resolved display name,
    // "Bob", with the id used as text when no person is found.
    addPerson(10002);
    persons_[10002]->setNickName("Bob");

    struct Case {
        std::string name;
        std::function<void(int64_t gid)> run;
        std::optional<int32_t> type;  // none: no message
        // True when the message must be of the notify box's type, as for a join request the user
        // has to decide on. Otherwise an ordinary chat message is expected.
        bool box = false;
        int32_t ack = 0;
        nlohmann::json param;  // the notice's own keys ("version", "groupId" come on top)
        int64_t baseId = 0;    // 0: the builder's own
        std::function<void(int64_t gid)> check;
    };
    const std::vector<Case> cases = {
        {"members added, the user among them",
         [&](int64_t g) {
             ZuIMSGroupAddMemberNotifyObject n;
             n.gid = g;
             n.manager = 10002;
             // The user's own id in the list is what sends this notice to the notify box. The next
             // row differs in naming only another member, and its message goes to the chat.
             n.members = {kManagerAlice, 10003};
             n.s_basemsgid = 88;
             manager_->add_member_notify(&n);
         },
         225,
         true,
         0,
         {{"managerId", 10002},
          {"memberIdList", {kManagerAlice, 10003}},
          {"needIdList", {kManagerAlice, 10003}},
          {"isQuiet", false},
          {"type", 0}},
         88,
         [&](int64_t g) { EXPECT_TRUE(manager_->isMyGroup(GroupId(g))); }},
        {"members added by others",
         [&](int64_t g) {
             ZuIMSGroupAddMemberNotifyObject n;
             n.gid = g;
             n.manager = 10002;
             n.members = {10004};
             manager_->add_member_notify(&n);
         },
         225,
         false,
         0,
         {{"managerId", 10002},
          {"memberIdList", {10004}},
          {"needIdList", {10004}},
          {"isQuiet", false},
          {"type", 0}},
         0,
         [&](int64_t g) {
             // The new member is appended to the cached ids directly from the notice, so it is the
             // last one, with no fetch in between.
             EXPECT_EQ(manager_->getGroupMemberIdListFromCache(GroupId(g))->back().value(), 10004);
         }},
        {"members removed, the user among them",
         [&](int64_t g) {
             ZuIMSGroupDeleteMemberNotifyObject n;
             n.gid = g;
             n.manager = 10002;
             n.members = {kManagerAlice};
             manager_->delete_member_notify(&n);
         },
         226,
         true,
         0,
         {{"managerId", 10002}, {"needIdList", {kManagerAlice}}, {"memberIdList", {kManagerAlice}}},
         0,
         [&](int64_t g) { EXPECT_FALSE(manager_->isMyGroup(GroupId(g))); }},
        {"join request with a note",
         [&](int64_t g) {
             ZuIMSGroupJoinNotifyObject n;
             n.gid = g;
             n.applicant = 10002;
             n.reqSeqID = 5;
             n.time = 1600000000;
             n.requestNote = "let me in";
             manager_->join_notify(&n);
         },
         200,
         true,
         0,
         {{"applicantId", 10002},
          {"needIdList", {10002}},
          {"applicantDisplayName", "Bob"},
          {"reqSeqID", 5},
          {"requestNote", "let me in"}},
         0,
         nullptr},
        {"join answer: the group let the applicant in without the managers",
         [&](int64_t g) {
             ZuIMSGroupJoinAckNotifyObject n;
             n.gid = g;
             n.applicant = 10009;  // no person answers: the id stands for the name
             // Automatic entry counts as agreement even though `agree` is false: the message
             // reports agreeValue true with manager 0, and the applicant joins the cached members.
             n.autoJoin = true;
             n.agree = false;
             manager_->join_ack_notify(&n);
         },
         201,
         false,
         1,
         {{"agreeValue", true},
          {"applicantId", 10009},
          {"applicantDisplayName", "10009"},
          {"needIdList", {10009}},
          {"managerId", 0}},
         0,
         [&](int64_t g) {
             EXPECT_EQ(manager_->getGroupMemberIdListFromCache(GroupId(g))->back().value(), 10009);
         }},
        {"another user's refused join request",
         [&](int64_t g) {
             // Neither agreed nor automatic, and the applicant is someone else, so the refusal
             // does not concern the signed-in user and no message is made.
             ZuIMSGroupJoinAckNotifyObject n;
             n.gid = g;
             n.applicant = 10002;
             n.manager = 10003;
             manager_->join_ack_notify(&n);
         },
         std::nullopt,
         false,
         0,
         {},
         0,
         nullptr},
        {"transfer request: the owner from the cached group",
         [&](int64_t g) {
             // The notice names no owner. The cached group supplies it, and that is the user, as
             // first in the member list given to addGroup(). The row would fail if the group were
             // not cached beforehand.
             ZuIMSGroupTransferNotifyObject n;
             n.gid = g;
             n.reqSeqID = 6;
             manager_->transfer_notify(&n);
         },
         230,
         true,
         0,
         {{"ownerId", kManagerAlice}, {"needIdList", {kManagerAlice}}, {"reqSeqID", 6}},
         0,
         nullptr},
        {"a member left",
         [&](int64_t g) {
             ZuIMSGroupQuitNotifyObject n;
             n.gid = g;
             n.imid = 10002;
             manager_->quit_notify(&n);
         },
         210,
         false,
         0,
         {{"needIdList", {10002}}, {"memberId", 10002}},
         0,
         nullptr},
        {"disbanded without a name",
         [&](int64_t g) {
             // A missing name still gives a "name" key with an empty text, so a reader of the
             // message can rely on the key being there.
             ZuIMSGroupDisbandNotifyObject n;
             n.gid = g;
             manager_->disband_notify(&n);
         },
         240,
         true,
         0,
         {{"name", ""}},
         0,
         nullptr},
        {"managers added by the user as owner",
         [&](int64_t g) {
             ZuIMSGroupManagerNotifyObject n;
             n.gid = g;
             // The user made this change, so a message telling the user about it is not delivered.
             n.owner = kManagerAlice;
             n.managers = {10002};
             manager_->add_manager_notify(&n);
         },
         std::nullopt,
         false,
         0,
         {},
         0,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new group for each row, with ids, details and members all cached, so that every notice
        // meets filled caches and no row sees the changes of another.
        const int64_t gid = addGroup({kManagerAlice, 10002, 10003}, "Crew");
        manager_->retrieveAndCacheGroupIdList();
        ASSERT_TRUE(manager_->retrieveAndCacheGroupById(GroupId(gid)).ok());
        ASSERT_TRUE(manager_->retrieveAndCacheGroupMemberIdList(GroupId(gid)).ok());
        delivered.clear();
        c.run(gid);
        // Rows without a type end here. Their `check` would not be run, so such a row can only
        // state that nothing was delivered.
        if (!c.type) {
            EXPECT_TRUE(delivered.empty());
            continue;
        }
        ASSERT_EQ(delivered.size(), 1u);
        const auto& m = *delivered[0];
        EXPECT_EQ(dynamic_cast<const ZuBMSysMessage*>(&m) != nullptr, c.box);
        // Box messages and chat messages alike carry the group chat type, so the type cannot be
        // used to tell the two apart.
        EXPECT_EQ(m.chatType(), ZUBMChatType::Group);
        auto sys = sysOf(m);
        ASSERT_TRUE(sys);
        EXPECT_EQ(sys->sysType, *c.type);
        EXPECT_EQ(sys->ack, c.ack);
        nlohmann::json expected = c.param;
        // Both keys belong to every notice, and the group id is not known until the row runs, so
        // they are added here and left out of the table.
        expected["version"] = 1;
        expected["groupId"] = gid;
        nlohmann::json got = sys->param();
        // The group's name is left out of the comparison, so the rows say nothing about it. All
        // other keys must match exactly, and an extra one fails the row.
        got.erase("groupName");
        EXPECT_EQ(got, expected);
        // Checked only where the notice brought an id of its own, as the first row does with 88.
        // Elsewhere the id is the builder's choice and has no fixed value to compare with.
        if (c.baseId != 0) {
            EXPECT_EQ(m.s_basemsgid(), static_cast<uint64_t>(c.baseId));
        }
        if (c.check)
            c.check(gid);
    }
}

}  // namespace
}  // namespace quenda::test
