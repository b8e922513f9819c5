// The person and friend agents and the person manager against the wire peer and a real store.
#include <any>
#include <set>

#include "model/entity/FriendListEntry.h"
#include "model/entity/PersonDataProvider.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "tests/model/entity/FakeEntityServices.h"
#include "tests/model/persons/PersonsTestSupport.h"
#include "tests/support/ResultTesting.h"

namespace quenda::test {
namespace {

// The data of every event of a port, from any thread.
std::shared_ptr<Collected<std::any>> record(const std::shared_ptr<IEventSource>& port) {
    // The listener's lambda holds its own shared pointer to the collection, so an event that
    // arrives after the caller has dropped its pointer still has a place to go. Events that the
    // port sent before this call are not in the collection.
    auto events = std::make_shared<Collected<std::any>>();
    port->addEventListener(Block_IEventListener::create(
        [events](const EventObject&, const std::any& data) { events->add(data); }));
    return events;
}

// Gives nullopt in two cases: the data is not a Dictionary, or it is one without an int64_t under
// "teamId". Tests that expect nullopt therefore do not tell an event without data from one that
// lacks the id.
std::optional<int64_t> teamIdOf(const std::any& data) {
    const auto* dict = std::any_cast<Dictionary>(&data);
    if (!dict) {
        return std::nullopt;
    }
    const auto* id = dictionaryValue<int64_t>(*dict, "teamId");
    return id ? std::optional(*id) : std::nullopt;
}

class PersonManagerTest : public PersonsTest {};

// Follows a whole session load. Team 5 has 60 members, which the peer lists as pages of 40 and 20,
// and whose persons are fetched in batches of 25, 25 and 10. The page size and the batch size are
// independent, so the page border must not show up in the batch sizes. Team 8 has one member and
// adds a batch of 1.
TEST_F(PersonManagerTest, TeamsLoadInBatchesWithOneEventEach) {
    std::vector<peer::SocialFriend> friends;
    for (int64_t i = 0; i < 60; ++i) {
        // Only the first friend gets a remark, which is later expected as the commentName of the
        // cached person.
        friends.push_back({kBase + i, 5, true, i == 0 ? "remark" : ""});
        addPerson(kBase + i);
    }
    friends.push_back({kBase + 100, 8, true, ""});
    addPerson(kBase + 100);
    social([&](peer::SocialState& s) {
        s.pageSize = 40;  // the member list of team 5 comes in two pages
        s.users[kSelf].friends = friends;
        s.users[kSelf].teams = {{0, "server name"}, {5, "work"}, {8, "family"}};
        return 0;
    });
    auto manager = makeManager();
    auto staffLoaded = std::make_shared<Collected<int>>();
    // The links are copied, changed and set back whole, so those that makeManager filled in are
    // kept. This has to happen before loadSession, or the load could pass the hook before it is
    // set.
    auto links = manager->links();
    links.loadStaffsAfterTeamlisted = [staffLoaded] { staffLoaded->add(1); };
    manager->setLinks(links);
    // Listening starts before the load, since the first expected event is the one raised when the
    // ids are known.
    auto events = record(manager->onTeamMemberListLoaded());

    manager->loadSession();
    // The hook marks the end of the load. By then all six events must have been raised, because
    // they are compared below without a further wait.
    ASSERT_TRUE(staffLoaded->waitFor(1));

    // No data once every team's ids are known, then one event per batch of each team.
    std::vector<std::optional<int64_t>> teams;
    for (const auto& e : events->values()) {
        teams.push_back(teamIdOf(e));
    }
    // Team 0 has no members and so causes no query, yet it still raises one event. Team 5 raises
    // three, one per batch, and team 8 raises one. With the opening event that makes six events
    // against four queries.
    EXPECT_EQ(teams, (std::vector<std::optional<int64_t>>{std::nullopt, 0, 5, 5, 5, 8}));
    EXPECT_EQ(queriedBatchSizes(), (std::vector<size_t>{25, 25, 10, 1}));
    // The peer calls team 0 "server name", but the cached team keeps the default name.
    EXPECT_EQ(manager->getCachedTeamById(TeamId(0))->teamName(), kDefaultTeamName);
    EXPECT_EQ(manager->getCachedTeamById(TeamId(5))->memberIdList().size(), 60u);
    EXPECT_EQ(manager->getPersonTeamId(UserId(kBase + 59)), TeamId(5));
    // Someone who is in no team gives no value, which is different from being in the default team
    // 0.
    EXPECT_EQ(manager->getPersonTeamId(UserId(kBase + 500)), std::nullopt);
    EXPECT_EQ(manager->getCachedPersonById(UserId(kBase))->commentName(), "remark");
    EXPECT_TRUE(manager->isInFriendList(UserId(kBase + 100)));
    EXPECT_EQ(manager->getCachedMembersByTeamId(TeamId(8)).size(), 1u);

    // The fetched persons reach the store under their full ids.
    manager->managerQueue()->sync([] {});
    // The empty block on the manager queue lets the saves queued before it finish. Reading the
    // store without that wait could come too early.
    const auto stored =
        valueOf(CharacterDAO(*porch_).getCharacter(kBase + 59, ZuBMCharacterType::Person));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->characterId, kBase + 59);
}

// Team 0 must be in the list exactly once and in front, under its default name, whether or not the
// server sends it.
TEST_F(PersonManagerTest, TeamListAlwaysHoldsTheDefaultTeam) {
    struct Case {
        std::vector<peer::SocialTeam> server;
        std::vector<int64_t> ids;
    };
    // An empty server list gives just team 0, a list without team 0 gets it put before team 3, and
    // a list that has it under another name gets no second one.
    const Case cases[] = {
        {{}, {0}},
        {{{3, "three"}}, {0, 3}},
        {{{0, "renamed"}, {3, "three"}}, {0, 3}},
    };
    auto manager = makeManager();
    manager->loadSession();
    manager->managerQueue()->sync([] {});
    // One manager serves all the cases, so each pass changes the peer's teams first and then
    // expects the list to follow the new answer.
    for (const auto& c : cases) {
        social([&](peer::SocialState& s) {
            s.users[kSelf].teams = c.server;
            return 0;
        });
        std::vector<int64_t> ids;
        for (const auto& team : manager->retrieveAndCacheTeamList()) {
            ids.push_back(team->teamId());
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(manager->getCachedTeamById(TeamId(0))->teamName(), kDefaultTeamName);
    }
    // A team that is not cached is not asked for.
    const size_t before = sent("friend", "get_multi_friend").size();
    // The request count taken before the call shows that the refusal is made locally, without a
    // round trip.
    EXPECT_FALSE(manager->retrieveAndCacheTeamWithDetailInfo(TeamId(77)));
    EXPECT_EQ(sent("friend", "get_multi_friend").size(), before);
}

// Covers a full batch, one id more than a batch, and several full batches: 25 ids need one query,
// 26 need two and 125 need five, eight in all.
TEST_F(PersonManagerTest, FetchesAreCutIntoBatchesOf25) {
    for (int64_t i = 0; i < 125; ++i) {
        addPerson(kBase + i);
    }
    auto manager = makeManager();
    manager->loadSession();
    manager->managerQueue()->sync([] {});
    // The session load may have sent queries of its own, so only those after this count are
    // judged.
    const size_t before = queriedBatchSizes().size();
    auto ids = [](size_t n) {
        std::vector<UserId> out;
        for (size_t i = 0; i < n; ++i) {
            out.emplace_back(kBase + static_cast<int64_t>(i));
        }
        return out;
    };
    EXPECT_EQ(manager->retrievePersons(ids(25), std::nullopt, std::nullopt)->size(), 25u);
    EXPECT_EQ(manager->retrievePersons(ids(26), std::nullopt, std::nullopt)->size(), 26u);
    const auto all = manager->retrievePersons(ids(125), std::nullopt, std::nullopt);
    ASSERT_TRUE(all);
    // A set drops repeated persons. 125 distinct uids with kBase + 124 as the highest show that
    // joining the batches neither lost nor doubled anyone.
    std::set<int64_t> uids;
    for (const auto& p : *all) {
        uids.insert(p->uid());
    }
    EXPECT_EQ(uids.size(), 125u);
    EXPECT_EQ(*uids.rbegin(), kBase + 124);
    auto sizes = queriedBatchSizes();
    sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(before));
    // The 26: 25 and 1 (either order); the 125: five of 25.
    ASSERT_EQ(sizes.size(), 8u);
    EXPECT_EQ(sizes[0], 25u);
    // The calls run one after another, so the slice of sizes that belongs to each call is known.
    // Within a call the batches may reach the peer in any order, hence the multisets.
    EXPECT_EQ(std::multiset<size_t>(sizes.begin() + 1, sizes.begin() + 3),
              (std::multiset<size_t>{1, 25}));
    EXPECT_EQ(std::multiset<size_t>(sizes.begin() + 3, sizes.end()),
              (std::multiset<size_t>{25, 25, 25, 25, 25}));
    // Nothing is asked for no ids.
    EXPECT_EQ(manager->retrievePersons({}, std::nullopt, std::nullopt)->size(), 0u);
    // Still the eight queries from above: the empty id list gave a present, empty result without
    // adding one.
    EXPECT_EQ(queriedBatchSizes().size(), before + 8);
}

// The stamps go with the ids position by position, so the lengths must match before anything is
// sent. The 26 stamps here would cover the first batch of 25 and run out in the second; the
// unchanged query count shows that not even the first batch went out.
TEST_F(PersonManagerTest, StampListOfAnotherLengthIsRefused) {
    addPerson(kBase);
    auto manager = makeManager();
    manager->loadSession();
    manager->managerQueue()->sync([] {});
    const size_t before = queriedBatchSizes().size();
    std::vector<UserId> ids;
    for (int64_t i = 0; i < 30; ++i) {
        ids.emplace_back(kBase + i);
    }
    EXPECT_FALSE(manager->retrievePersons(ids, std::nullopt, std::vector<int64_t>(26, 1)));
    EXPECT_EQ(queriedBatchSizes().size(), before);
    // One stamp per id is fine.
    EXPECT_TRUE(manager->retrievePersons(ids, std::nullopt, std::vector<int64_t>(30, 1)));
}

// The same refusal is seen at two levels: the service agent throws an exception named after the
// code, while the manager's own methods turn it into an absent result or a null person.
TEST_F(PersonManagerTest, RefusalsRaiseTheAgentExceptions) {
    auto manager = makeManager();
    struct Case {
        int code;
        const char* exception;
    };
    for (const auto& c :
         {Case{401, "AccessDeniedException"}, Case{403, "ServerOperationException"}}) {
        social([&](peer::SocialState& s) {
            // The code stays in force for the rest of the pass, so the manager calls after the try
            // block are refused as well.
            s.codes["contact query"] = c.code;
            return 0;
        });
        try {
            manager->serviceAgent()->batchQueryPersonDetail({kBase}, std::nullopt, std::nullopt);
            // Reached only if the call returns normally. Without it a missing exception would go
            // unnoticed, as the catch block would not run.
            ADD_FAILURE() << "no exception for " << c.code;
        } catch (const Exception& e) {
            EXPECT_EQ(e.name(), c.exception);
        }
        // Through the manager the failed batch gives nothing, and nothing is cached.
        manager->loadSession();
        // A refused fetch gives no result at all, whereas an empty id list gives a present result
        // of size 0. Callers can tell failure from nothing to fetch.
        EXPECT_FALSE(manager->retrievePersons({UserId(kBase)}, std::nullopt, std::nullopt));
        EXPECT_EQ(manager->retrieveAndCachePersonById(UserId(kBase)), nullptr);
    }
}

TEST_F(PersonManagerTest, FetchedPersonsKeepTheirFullValues) {
    // 3000000000 is above 2147483647, the largest signed 32-bit value, so the level survives only
    // if it stays 64 bits wide from the reply to the getter.
    addPerson(kBase, {{"friendly_level", "3000000000"}, {"friend_relation", "3"}});
    addPerson(kSelf, {{"friend_relation", "1"}, {"friendee_relation", "2"}});
    auto manager = makeManager();
    auto services = std::make_shared<FakeEntityServices>();
    services->user = std::make_shared<ZuBMUser>(services);
    services->user->setUid(kSelf);
    auto links = manager->links();
    links.entityServices = services;
    manager->setLinks(links);
    manager->loadSession();
    manager->managerQueue()->sync([] {});
    const auto persons =
        manager->retrievePersons({UserId(kBase), UserId(kSelf)}, std::nullopt, std::nullopt);
    ASSERT_TRUE(persons);
    ASSERT_EQ(persons->size(), 2u);
    // The two persons are picked by uid, so the test does not depend on the order of the result.
    const auto& other = persons->front()->uid() == kBase ? persons->front() : persons->back();
    const auto& self = persons->front()->uid() == kSelf ? persons->front() : persons->back();
    EXPECT_EQ(other->uid(), kBase);
    EXPECT_EQ(other->friendlyLevel(), 3'000'000'000);
    EXPECT_EQ(other->relation(), 2);  // raw 3: a validated friend
    // The signed-in user is always relation 3, whatever the raw values.
    EXPECT_EQ(self->relation(), 3);
    EXPECT_EQ(self->friendee_relation(), 3);
}

// A cached person marked as a friend, but without a friend record to back it, is not trusted and
// is fetched again. Relations 0 and 3 are served from the cache even though no team holds them
// either.
TEST_F(PersonManagerTest, StaleFriendRelationIsFetchedAgain) {
    addPerson(kBase, {{"friend_relation", "1"}});
    addPerson(kBase + 1);
    auto manager = makeManager();
    manager->loadSession();
    manager->managerQueue()->sync([] {});
    // Puts a person straight into the cache, past the server, and returns the pointer so that
    // later checks can compare object identity.
    auto cache = [&](int64_t uid, int32_t relation) {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(uid);
        person->setRelation(relation);
        manager->dataProvider()->cachePerson(person);
        return person;
    };
    const size_t before = queriedBatchSizes().size();
    auto stale = cache(kBase, 2);  // a friend in the store, in no team
    auto fresh = manager->getPersonById(UserId(kBase));
    // Compares pointers, not contents: the caller must get a new object rather than the cached
    // one. Its nickname, which the cached person was never given, shows that the values came from
    // the peer.
    EXPECT_NE(fresh, stale);
    EXPECT_EQ(fresh->nickName(), "p" + std::to_string(kBase));
    EXPECT_EQ(queriedBatchSizes().size(), before + 1);
    // No relation, or the signed-in user: from the cache, nothing asked.
    auto stranger = cache(kBase + 1, 0);
    auto self = cache(kSelf, 3);
    EXPECT_EQ(manager->getPersonById(UserId(kBase + 1)), stranger);
    EXPECT_EQ(manager->getPersonById(UserId(kSelf)), self);
    EXPECT_EQ(queriedBatchSizes().size(), before + 1);
}

// A manager built on a null facade must answer every call with its empty or error value instead of
// blocking on a reply that cannot come.
TEST_F(PersonManagerTest, WithoutAClientNothingWaits) {
    auto manager = std::make_shared<PersonManager>();
    manager->initWithBizFacadeImp(nullptr);
    PersonManagerLinks links;
    // The lambda captures a local copy of the pointer, so the link keeps the store alive by itself
    // and does not reach back into the fixture.
    auto porch = porch_;
    links.porch = [porch] { return porch; };
    manager->setLinks(links);
    manager->loadSession();
    manager->managerQueue()->sync([] {});
    // Having no client gives a present but empty list, unlike a batch refused by the server, which
    // gives no result.
    EXPECT_EQ(manager->retrievePersons({UserId(kBase)}, std::nullopt, std::nullopt)->size(), 0u);
    EXPECT_EQ(manager->getPersonById(UserId(kBase)), nullptr);
    EXPECT_EQ(manager->findFriend("alice", 1), nullptr);
    // 1 is also the outcome that inviteOutcome gives for reply codes 0 and 500.
    EXPECT_EQ(manager->addPersonId(UserId(kBase), "hi", nullptr, TeamId(0)), 1);
    // The asynchronous friend operations call back once, with an error.
    auto outcomes = std::make_shared<Collected<std::pair<int32_t, bool>>>();
    auto collect = [outcomes](int32_t code, ErrorPtr error) {
        outcomes->add({code, error != nullptr});
    };
    manager->friendDeleteWithParam(UserId(kBase), nullptr, collect);
    manager->friendBlockWithParam(UserId(kBase), collect);
    manager->setfriendMonickerWithParam(UserId(kBase), "x", collect);
    ASSERT_TRUE(outcomes->waitFor(3));
    for (const auto& [code, failed] : outcomes->values()) {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(failed);
    }
    EXPECT_EQ(outcomes->size(), 3u);
}

// Account look-up, remark and delete in one session. The steps build on each other: findFriend is
// what brings the person into the cache, and the remark set on that cached person is what the
// delete has to clear.
TEST_F(PersonManagerTest, FriendOperationsReachTheServer) {
    addPerson(kBase, {{"korvaid", "bob"}});
    social([&](peer::SocialState& s) {
        s.accounts["bob"] = kBase;
        return 0;
    });
    auto manager = makeManager();
    manager->loadSession();
    manager->managerQueue()->sync([] {});
    auto found = manager->findFriend("bob", 1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->uid(), kBase);
    // A failed look-up becomes a default UserId, so it shows as a plain mismatch and not as access
    // to a missing value.
    EXPECT_EQ(manager->getUidByZuAccount("bob").valueOr(UserId()), UserId(kBase));
    // An account the server does not know is an error, not user 0.
    EXPECT_TRUE(manager->getUidByZuAccount("nobody").errorOrNull());

    // A remark reaches the server; the delete clears the local remark once answered.
    manager->getCachedPersonById(UserId(kBase))->setCommentName("old");
    auto outcomes = std::make_shared<Collected<int32_t>>();
    manager->setfriendMonickerWithParam(
        UserId(kBase), "new", [outcomes](int32_t code, ErrorPtr) { outcomes->add(code); });
    manager->friendDeleteWithParam(UserId(kBase), nullptr,
                                   [outcomes](int32_t code, ErrorPtr) { outcomes->add(code); });
    ASSERT_TRUE(outcomes->waitFor(2));
    EXPECT_EQ(outcomes->values(), (std::vector<int32_t>{200, 200}));
    // An absent remark and an empty one both count as cleared.
    EXPECT_FALSE(manager->getCachedPersonById(UserId(kBase))->commentName().value_or("").size());
    // Only the remark change may send a "set"; clearing the remark after the delete is local and
    // must not add a second.
    ASSERT_EQ(sent("friend", "set").size(), 1u);
    EXPECT_EQ(sent("friend", "delete").size(), 1u);

    // Deleting a person who is not cached fetches the person once the server answered.
    addPerson(kBase + 3);
    manager->friendDeleteWithParam(UserId(kBase + 3), nullptr,
                                   [outcomes](int32_t code, ErrorPtr) { outcomes->add(code); });
    // The collection already holds two answers, so the third is the one from this delete. The
    // person must be in the cache by the time that callback has run.
    ASSERT_TRUE(outcomes->waitFor(3));
    EXPECT_EQ(outcomes->values().back(), 200);
    EXPECT_NE(manager->getCachedPersonById(UserId(kBase + 3)), nullptr);
}

// Both sides of a friend request, sent without loading a session first.
TEST_F(PersonManagerTest, FriendRequestsAndTheirAnswers) {
    auto manager = makeManager();
    // The request waits for the other's agreement (the server's 401).
    EXPECT_EQ(manager->addPersonId(UserId(kBase), "hi", nullptr, TeamId(5)), 2);
    const auto adds = sent("friend", "add");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_NE(adds[0].getTextContent()->find("team=\"5\""), std::string::npos);
    social([&](peer::SocialState& s) {
        // The peer takes an answer only from someone who was asked. These two entries let the
        // first two answers through, and kBase + 2 is left out so that the third is refused.
        s.users[kSelf].askedBy[kBase] = 1;
        s.users[kSelf].askedBy[kBase + 1] = 1;
        return 0;
    });
    // A refusal carries its reason; an agreement never does.
    manager->friendAddAckImid(UserId(kBase), false, "busy");
    manager->friendAddAckImid(UserId(kBase + 1), true, "ignored");
    const auto acks = sent("friend", "add_ack");
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_NE(acks[0].getTextContent()->find("reject_reason=\"busy\""), std::string::npos);
    EXPECT_EQ(acks[1].getTextContent()->find("reject_reason"), std::string::npos);
    // An answer the server refuses raises.
    try {
        manager->friendAddAckImid(UserId(kBase + 2), true, "");
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "ServerOperationException");
    }
}

// Several small rules share one manager. The session is loaded and its queue drained first, so
// that events and requests from the load do not mix with those checked below.
TEST_F(PersonManagerTest, LookupRules) {
    auto services = std::make_shared<FakeEntityServices>();
    auto user = std::make_shared<ZuBMUser>(services);
    user->setUid(kSelf);
    user->setHeadPic("mine.png");
    auto manager = makeManager();
    auto links = manager->links();
    links.currentUser = [user] { return user; };
    manager->setLinks(links);
    manager->loadSession();
    manager->managerQueue()->sync([] {});

    // The signed-in user's cached person shows the user's own picture.
    auto self = std::make_shared<ZuBMPerson>();
    self->setUid(kSelf);
    self->setHeadPic("old.png");
    manager->dataProvider()->cachePerson(self);
    // The cached object was given "old.png", so the picture has to be taken from the current user
    // during the look-up.
    EXPECT_EQ(manager->getCachedPersonById(UserId(kSelf))->headPic(), "mine.png");

    // Online counts leave out 0, 5 and 6.
    PersonList persons;
    for (int32_t status : {0, 1, 4, 5, 6}) {
        persons.push_back(std::make_shared<ZuBMPerson>());
        persons.back()->setStatusType(status);
    }
    // Of the five statuses only 1 and 4 count, which gives 2.
    EXPECT_EQ(PersonManager::getOnLinePersonCount(persons), 2);

    // A portrait update of a person without a friend record names team -1.
    auto events = record(manager->onPersonChanged());
    manager->notifyPortraitUpdate(UserId(kBase));
    // There is no wait here: the event must have been raised before notifyPortraitUpdate returns.
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(teamIdOf(events->values().front()), -1);

    // Presence comes from the server for the persons asked.
    addPerson(kBase, {{"status", "4"}});
    const auto online = manager->loadOnlineStatus({UserId(kBase)});
    ASSERT_TRUE(online);
    EXPECT_EQ(online->at(UserId(kBase)), 4);
    // The latest contact query must name status as its only field, so a presence check does not
    // pull in whole profiles.
    EXPECT_NE(sent("contact", "query").back().getTextContent()->find("fields=\"status\""),
              std::string::npos);
    // A display look-up of an unknown id gives a bare person that is not cached.
    EXPECT_EQ(manager->getCachedPersonByIdForUIDisplay(UserId(kBase + 77))->uid(), kBase + 77);
    EXPECT_EQ(manager->getCachedPersonById(UserId(kBase + 77)), nullptr);
}

// Several codes share an outcome: 402 and 405 give 4, 410 and 411 give 3. 500 and 0 both give the
// general failure 1, and 401 gives 2, the value addPersonId returns when the other side still has
// to agree.
TEST(FriendInviteOutcomeTest, ReplyCodesMapToOutcomes) {
    const std::pair<int32_t, int32_t> cases[] = {{200, 0}, {204, 5}, {401, 2}, {402, 4}, {405, 4},
                                                 {410, 3}, {411, 3}, {444, 6}, {500, 1}, {0, 1}};
    for (const auto& [code, outcome] : cases) {
        EXPECT_EQ(FriendServiceAgent::inviteOutcome(code), outcome) << code;
    }
}

}  // namespace
}  // namespace quenda::test
