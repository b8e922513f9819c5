/*
 * Runs the contact manager and its friend, team and block models through asynchronous calls, and
 * compares the answers with the local store, the delegate's record and the requests that reached
 * the peer. Typically a test scripts the peer's social state, seeds the store where an old or
 * missing row matters, waits for a call to complete and then checks the sides against each other.
 * Counts from sent() show whether an answer came from the store or cost another request.
 * FriendRefreshCommands alone needs no fixture, because it works on bare command objects.
 */
#include "model/store/ZuBMDAOCharacter.h"
#include "tests/model/contacts/ContactModelTestSupport.h"

namespace quenda::test {
namespace {

using Topics = ZuBMContactManager::Topics;

TEST_F(ContactManagerTest, TheStagedTopicRefreshReportsChangesAndFillsTheLatestAndTheRest) {
    // The third number is the last activity. With a limit of 2 the values 300 and 200 make kT1 and
    // kT2 the latest, and 0 leaves kT3 to the rest.
    serverTopics({{kT1, "one", 300}, {kT2, "two", 200}, {kT3, "three", 0}});
    storeTopic(kGone, 1, 9, "left long ago");  // listed here, not on the server
    storeTopic(kT3, 1, 4);                     // known with a stamp, not among the latest

    auto all = await<ZuBMContactManager::TopicRefreshAll>(
        [&](auto done) { manager_->refreshAllTopic(std::move(done)); });
    ASSERT_EQ(all.error, nullptr);
    // The refresh compares the server's ids with the listed rows: kT3 is on both sides and shows
    // up in neither list, kT1 and kT2 are new, and kGone is only in the store.
    EXPECT_EQ(idsOf(all.value.added), (std::vector<int64_t>{kT1, kT2}));
    EXPECT_EQ(idsOf(all.value.removed), std::vector<int64_t>{kGone});
    // A removed topic keeps its row and is marked with team -1, so code that walks stored topics
    // has to look at the team before it treats one as joined.
    ASSERT_TRUE(local().topic(kGone));
    EXPECT_EQ(local().topic(kGone)->team, -1);

    // The two most recent topics are the latest; the stamped third one is among the rest.
    auto latest = await<Topics>(
        [&](auto done) { manager_->getTopicListWithRefresh(true, 2, std::move(done)); });
    ASSERT_EQ(latest.error, nullptr);
    EXPECT_EQ(idsOf(latest.value), (std::vector<int64_t>{kT1, kT2}));
    for (const auto& topic : latest.value) {
        EXPECT_EQ(topic->topicName, topic->topicID == kT1 ? "one" : "two");
        EXPECT_EQ(topic->scheme, 3);
        EXPECT_EQ(topic->total, 3);
        EXPECT_EQ(topic->ownerUID, kA);
    }
    // The rest: the stamped topic outside the latest got its details too.
    EXPECT_EQ(local().topic(kT3)->topicName, "three");
    EXPECT_EQ(sent("topic", "get_latest_topics").size(), 1u);
    // The list did not change on the server: the second pass asked for no id list.
    EXPECT_EQ(sent("topic", "get_all_topic_ids").size(), 1u);

    auto owner = await<std::optional<UserId>>(
        [&](auto done) { manager_->getOwnerID(TopicId(kT1), std::move(done)); });
    EXPECT_EQ(owner.value, UserId(kA));
    // An unknown id, here 700009 + 1 = 700010, yields an empty optional, so a caller can tell a
    // missing owner from a user id.
    owner = await<std::optional<UserId>>(
        [&](auto done) { manager_->getOwnerID(TopicId(kGone + 1), std::move(done)); });
    EXPECT_EQ(owner.value, std::nullopt);
}

TEST_F(ContactManagerTest, QuittingClearsTheKeptStampAndRefreshesTheList) {
    serverTopics({{kT1, "one", 300}, {kT2, "two", 200}});
    auto latest =
        await<Topics>([&](auto done) { manager_->getTopicListWithRefresh(true, std::move(done)); });
    ASSERT_EQ(latest.value.size(), 2u);
    ASSERT_NE(local().topic(kT1)->team, -1);

    setTopicStamp("14");  // the server's list stamp moves with the quit
    EXPECT_EQ(awaitDone([&](auto done) { manager_->quitToipic(TopicId(kT1), std::move(done)); }),
              nullptr);
    // The completion only reports the quit. The list refresh that follows may finish later, so the
    // row is polled until its team turns -1.
    EXPECT_TRUE(eventually([&] { return local().topic(kT1)->team == -1; }));
    EXPECT_EQ(sent("topic", "quit").size(), 1u);
    // One id list request came from the first refresh and the second from the quit; kT2 is still
    // on the list and keeps its team.
    EXPECT_EQ(sent("topic", "get_all_topic_ids").size(), 2u);
    EXPECT_NE(local().topic(kT2)->team, -1);
}

TEST_F(ContactManagerTest, ADetailRefreshKeepsTopicsWhoseSchemesFailedAndReportsIt) {
    serverTopics({{kT1, "one", 300}});
    // The row has no name, so the first getTopicByTID goes to the server although its flag is
    // false.
    storeTopic(kT1, 1, 0);
    // Failing only the scheme request splits the refresh in two: the details still arrive and are
    // stored, while the completion carries an error in the scheme domain. An error here therefore
    // does not mean that nothing was saved.
    social([](peer::SocialState& s) {
        s.codes["topic batch_get_msg_scheme"] = 500;
        return 0;
    });
    auto topic = await<std::shared_ptr<ZuBMDTOTopic>>(
        [&](auto done) { manager_->getTopicByTID(TopicId(kT1), false, std::move(done)); });
    ASSERT_NE(topic.error, nullptr);
    EXPECT_EQ(topic.error->domain, ZuBMRemote::kTopicSchemeDomain);
    EXPECT_EQ(local().topic(kT1)->topicName, "one");
    EXPECT_EQ(local().topic(kT1)->total, 3);

    // A stored, named topic is answered from the store.
    social([](peer::SocialState& s) {
        s.codes.clear();
        return 0;
    });
    topic = await<std::shared_ptr<ZuBMDTOTopic>>(
        [&](auto done) { manager_->getTopicByTID(TopicId(kT1), false, std::move(done)); });
    EXPECT_EQ(topic.error, nullptr);
    EXPECT_EQ(sent("topic", "batch_get").size(), 1u);
}

TEST_F(ContactManagerTest, LocalTopicEditsListRenameAndDelete) {
    storeTopic(kT1, 0, 0, "one");
    EXPECT_EQ(awaitDone([&](auto done) { manager_->addTopic(TopicId(kT1), std::move(done)); }),
              nullptr);
    EXPECT_EQ(local().topic(kT1)->team, 1);
    EXPECT_EQ(awaitDone([&](auto done) {
                  manager_->updateTopic(TopicId(kT1),
                                        Dictionary{{"topicName", std::string("renamed")}},
                                        std::move(done));
              }),
              nullptr);
    EXPECT_EQ(local().topic(kT1)->topicName, "renamed");
    manager_->removeTopic(TopicId(kT1));  // no completion is needed
    // Unlike a quit, which leaves a row with team -1, removeTopic deletes the row, so the lookup
    // ends in null.
    EXPECT_TRUE(eventually([&] { return local().topic(kT1) == nullptr; }));
}

TEST_F(ContactManagerTest, LocalTopicSearchFindsStoredTopicsByName) {
    storeTopic(kT1, 1, 5, "周末爬山");
    storeTopic(kT2, 1, 5, "project alpha");
    storeTopic(kT3, 1, 5, "lunch");
    struct Case {
        const char* keyword;
        std::vector<int64_t> found;
    };
    // The keyword zmps finds kT1 through the pinyin initials of its name, zhou mo pa shan, while
    // alpha matches inside a longer name. A keyword without a match gives an empty list and no
    // error.
    for (const Case& c :
         {Case{"alpha", {kT2}}, Case{"zmps", {kT1}}, Case{"nothing", {}}, Case{"", {}}}) {
        SCOPED_TRACE(c.keyword);
        auto hits = await<std::vector<ZuBMDTOSmartTopic>>(
            [&](auto done) { manager_->searchLocalTopicByKeyword(c.keyword, std::move(done)); });
        EXPECT_EQ(hits.error, nullptr);
        std::vector<int64_t> found;
        for (const auto& hit : hits.value) {
            found.push_back(hit.topic->topicID);
            EXPECT_EQ(hit.condName, "topicName");
            EXPECT_FALSE(hit.locations.empty());
        }
        EXPECT_EQ(found, c.found);
    }
}

TEST_F(ContactManagerTest, MembersAreRefreshedStoredInOrderAndChangedOnTheQueue) {
    serverTopics({{kT1, "one", 300}});
    social([](peer::SocialState& s) {
        s.topics[kT1].memberStamp = 41;
        return 0;
    });
    storeTopic(kT1, 1, 0, "one");
    local().updateTopicProperties(kT1, Dictionary{{"ownerUID", kA}});

    auto mates = await<ZuBMContactManager::Mates>([&](auto done) {
        manager_->getTopicMemberListWithTID(TopicId(kT1), false, std::move(done));
    });
    ASSERT_EQ(mates.error, nullptr);
    ASSERT_EQ(mates.value.size(), 3u);
    std::map<int64_t, std::shared_ptr<ZuBMDTOMember>> byId;
    for (const auto& mate : mates.value)
        byId[mate->imid] = mate;
    EXPECT_EQ(byId[kA]->memberOrderValue, 0);  // the position in the server's list
    EXPECT_EQ(byId[kB]->memberOrderValue, 2);
    EXPECT_TRUE(byId[kA]->isOwner);
    EXPECT_FALSE(byId[kB]->isOwner);
    EXPECT_EQ(byId[kB]->nickname, "n" + std::to_string(kB));  // details of the members
    EXPECT_EQ(local().topic(kT1)->matesTimestamp, 41);
    {
        // The braces release the mutex before the calls further down, since the delegate's
        // handlers lock the same mutex and would block while the test held it. One entry with
        // three ids means the members were reported as a single batch.
        std::lock_guard lock(told_->mutex);
        ASSERT_EQ(told_->matesAdded.size(), 1u);
        EXPECT_EQ(told_->matesAdded[0].second.size(), 3u);
    }

    // An add and a delete posted together run in order on the member model's queue. Only the
    // owner removes members: the topic is the user's now.
    social([](peer::SocialState& s) {
        s.topics[kT1].owner = kSelf;
        return 0;
    });
    ZuIMSTopicMemberObject c;
    c.uid = kC;
    // The add is started without waiting, because await would let it finish before the delete is
    // posted and the order on the queue would go untested. Its answer is collected after the
    // delete has completed.
    auto addAnswer = std::make_shared<std::promise<Answer<std::vector<ZuIMSTopicMemberObject>>>>();
    manager_->addMembers({c}, TopicId(kT1),
                         Completion<std::vector<ZuIMSTopicMemberObject>>(
                             [addAnswer](std::vector<ZuIMSTopicMemberObject> added, ErrorPtr e) {
                                 addAnswer->set_value({std::move(added), std::move(e)});
                             }));
    EXPECT_EQ(awaitDone([&](auto done) {
                  manager_->deleteMembers({UserId(kB)}, TopicId(kT1), std::move(done));
              }),
              nullptr);
    auto added = addAnswer->get_future().get();
    // A completed add hands back the added member together with a non-null error object of code
    // 200, so a null check alone does not tell success from failure here.
    ASSERT_NE(added.error, nullptr);
    EXPECT_EQ(added.error->code, 200);
    ASSERT_EQ(added.value.size(), 1u);
    EXPECT_EQ(added.value[0].uid, kC);
    // Start from kA, kSelf, kB, append kC, take out kB: the peer must hold kA, kSelf, kC.
    const auto server = social([](peer::SocialState& s) { return s.topics[kT1].members; });
    EXPECT_EQ(server, (std::vector<int64_t>{kA, kSelf, kC}));
    EXPECT_TRUE(eventually([&] {
        return manager_->mateAbs()->getAll(kT1).size() == 3 &&
               !manager_->mateAbs()->findObject(kB, manager_->mateAbs()->getAll(kT1));
    }));
}

TEST_F(ContactManagerTest, FriendsAddedAndRemovedReachTheStoreAndTheDelegate) {
    manager_->notifyAddFriendWithImID(UserId(kA));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(told_->mutex);
        return !told_->friendsAdded.empty();
    }));
    EXPECT_EQ(told_->friendsAdded[0], std::make_pair(kA, int64_t{0}));
    auto stored = manager_->dtoContext();
    auto person = await<ZuBMContactManager::Person>(
        [&](auto done) { manager_->getPersonByImID(UserId(kA), false, std::move(done)); });
    ASSERT_TRUE(person.value);
    EXPECT_EQ(person.value->nickname, "n" + std::to_string(kA));  // fetched from the peer
    EXPECT_EQ(person.value->team, 0);

    manager_->notifyRemoveFriendWithImID(UserId(kA));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(told_->mutex);
        return !told_->friendsDeleted.empty();
    }));
    EXPECT_EQ(told_->friendsDeleted[0], std::make_pair(kA, int64_t{0}));
    person = await<ZuBMContactManager::Person>(
        [&](auto done) { manager_->getPersonByImID(UserId(kA), false, std::move(done)); });
    ASSERT_TRUE(person.value);
    // Removing a friend keeps the person and marks the team as -1, the same convention as for a
    // topic that was left.
    EXPECT_EQ(person.value->team, -1);
}

TEST_F(ContactManagerTest, PersonsAndTheFriendListComeFromThePeer) {
    auto person = await<ZuBMContactManager::Person>(
        [&](auto done) { manager_->getPersonByImID(UserId(kB), true, std::move(done)); });
    ASSERT_EQ(person.error, nullptr);
    ASSERT_TRUE(person.value);
    EXPECT_EQ(person.value->nickname, "n" + std::to_string(kB));

    social([](peer::SocialState& s) {
        // Three friends at two to a page need two requests, the first with kA and kB and the
        // second with kC.
        s.pageSize = 2;
        s.users[kSelf].friends = {{kA, 0, true, "a"}, {kB, 0, true, "b"}, {kC, 1, true, "c"}};
        return 0;
    });
    auto list = await<ZuBMContactManager::Persons>(
        [&](auto done) { manager_->friendGetFriendListWithCallback(std::move(done)); });
    ASSERT_EQ(list.error, nullptr);
    ASSERT_EQ(list.value.size(), 3u);
    EXPECT_EQ(list.value[2]->imid, kC);
    EXPECT_EQ(sent("friend", "get_friend").size(), 2u);

    social([](peer::SocialState& s) {
        s.codes["friend get_friend"] = 500;
        s.codesAfter["friend get_friend"] = 1;
        return 0;
    });
    list = await<ZuBMContactManager::Persons>(
        [&](auto done) { manager_->friendGetFriendListWithCallback(std::move(done)); });
    // A failed page fails the whole call: the error comes with no persons at all instead of a
    // partial list.
    ASSERT_NE(list.error, nullptr);
    EXPECT_EQ(list.error->domain, "GetFriendListError");
    EXPECT_TRUE(list.value.empty());
}

TEST_F(ContactManagerTest, TheFriendManagerStoresTheBlockListThePeerHolds) {
    FriendManagerLinks links;
    auto client = client_;
    links.client = [client] { return client; };
    links.porch = porch_;
    links.mechanism = mechanism_;
    auto manager = manager_;
    // Hands the friend manager the contact manager's own store context, which is why the stored
    // block list can be read back through manager_ at the end. The lambda owns a copy of the
    // shared pointer and does not depend on the fixture.
    links.dtoContext = [manager] { return manager->dtoContext(); };
    auto friends = std::make_shared<ZuBMFriendManager>(links);

    social([](peer::SocialState& s) {
        s.users[kSelf].blocked = {kB, kC};
        return 0;
    });
    auto blocked = await<ZuBMFriendManager::Persons>(
        [&](auto done) { friends->refreshGadflyList(std::move(done)); });
    ASSERT_EQ(blocked.error, nullptr);
    std::vector<int64_t> ids;
    for (const auto& person : blocked.value) {
        ids.push_back(person->imid);
        EXPECT_EQ(person->team, -1);  // no friend team holds them
        EXPECT_EQ(person->nickname, "n" + std::to_string(person->imid));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int64_t>{kB, kC}));

    // One is unblocked on the server: the stored list follows.
    social([](peer::SocialState& s) {
        s.users[kSelf].blocked = {kC};
        return 0;
    });
    blocked = await<ZuBMFriendManager::Persons>(
        [&](auto done) { friends->refreshGadflyList(std::move(done)); });
    ASSERT_EQ(blocked.value.size(), 1u);
    EXPECT_EQ(blocked.value[0]->imid, kC);
    EXPECT_EQ(manager_->dtoContext()->groupPersistence().imp()->getBlockMembers().size(), 1u);
}

TEST_F(ContactManagerTest, EveryFriendManagerEntryPointAnswersOnce) {
    FriendManagerLinks links;
    auto client = client_;
    links.client = [client] { return client; };
    links.porch = porch_;
    auto friends = std::make_shared<ZuBMFriendManager>(links);

    auto person = await<ZuBMFriendManager::Person>(
        [&](auto done) { friends->loadFriendFromeNetByImid(UserId(kA), std::move(done)); });
    ASSERT_TRUE(person.value);
    EXPECT_EQ(person.value->nickname, "n" + std::to_string(kA));
    // Asking by ids does not fetch: kB is known to the peer, yet it is left out of the answer
    // instead of failing the call.
    auto found = await<ZuBMFriendManager::Persons>([&](auto done) {
        friends->getFriendByIds({UserId(kA), UserId(kB)}, std::move(done));
    });
    ASSERT_EQ(found.value.size(), 1u);  // only kA was fetched and stored
    // The unary plus turns each captureless lambda into a function pointer. Without it the two
    // lambdas have different types and the braced list has no common element type.
    for (auto* start : {+[](ZuBMFriendManager&m, Completion<void> d) {
                            m.addFriendWithImID(UserId(kA), std::move(d));
                        },
                        +[](ZuBMFriendManager&m, Completion<void> d) {
                            m.removeFriendWithImID(UserId(kA), std::move(d));
                        }}) {
        auto error = awaitDone([&](auto done) { start(*friends, std::move(done)); });
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code, ZuBMFriendManager::kNotSupportedCode);
    }
    auto error = awaitDone([&](auto done) {
        // No person with this id was stored, so the update has nothing to change; the error's
        // domain is built with the id and its code is 1.
        friends->updateFriendById(UserId(kBase + 99), {{"nickname", std::string("x")}},
                                  std::move(done));
    });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, "更新" + std::to_string(kBase + 99) + "好友失败");
    EXPECT_EQ(error->code, 1);
}

TEST(FriendRefreshCommands, EqualityAndResults) {
    // Derived adds nothing, so only its dynamic type differs. It still has to compare unequal at
    // the same imid 7, which keeps commands of different kinds from being merged.
    struct Derived : ZuBMFriendRefreshCommand {};
    ZuBMFriendRefreshCommand seven, otherSeven, eight;
    seven.imid = otherSeven.imid = 7;
    eight.imid = 8;
    Derived derived;
    derived.imid = 7;
    EXPECT_TRUE(seven.isSameTo(otherSeven));
    EXPECT_FALSE(seven.isSameTo(eight));
    EXPECT_FALSE(seven.isSameTo(derived));

    EXPECT_EQ(ZuBMBatchFriendRefreshCommand::createOneCommandWith({}), nullptr);
    std::vector<std::shared_ptr<ZuBMFriendRefreshCommand>> done;
    // Only command 1 succeeds, 2 and 3 carry errors. The combined command has person 1 and no
    // error, so the later failures do not spoil the result.
    for (int64_t id : {1, 2, 3}) {
        auto command = std::make_shared<ZuBMFriendRefreshCommand>();
        command->person = std::make_shared<ZuBMDTOPerson>();
        command->person->imid = id;
        command->resultError = id == 1 ? nullptr : makeError("x", id);
        done.push_back(command);
    }
    const auto result = ZuBMBatchFriendRefreshCommand::createOneCommandWith(done);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->person->imid, 1);
    EXPECT_EQ(result->resultError, nullptr);
}

TEST_F(ContactManagerTest, EqualRefreshCommandsShareOneLoad) {
    FriendManagerLinks links;
    auto client = client_;
    links.client = [client] { return client; };
    links.porch = porch_;
    auto friends = std::make_shared<ZuBMFriendManager>(links);
    // Loads are held until the test lets them run, so that every command joins while one runs.
    std::vector<std::pair<int64_t, ZuBMFriendRefreshCommand::Callback>> held;
    // The loader only stores the id and the callback. Because it does not answer by itself, the
    // first load is still running when the other four equal commands are submitted, and they must
    // not start a second one.
    auto commands = std::make_shared<BatchCommandManager>(
        [&held](int64_t imid, ZuBMFriendRefreshCommand::Callback done) {
            held.emplace_back(imid, std::move(done));
        });
    auto answered = std::make_shared<std::promise<void>>();
    auto got = std::make_shared<std::vector<DTOPersonPtr>>();
    for (int i = 0; i < 5; ++i) {
        auto command = std::make_shared<ZuBMFriendRefreshCommand>();
        command->imid = kA;
        command->callback = [got, answered](DTOPersonPtr person, ErrorPtr) {
            got->push_back(std::move(person));
            // A promise can be set once, so the fifth callback alone sets it; by then all five
            // answers have been collected.
            if (got->size() == 5)
                answered->set_value();
        };
        commands->submit(command);
    }
    ASSERT_EQ(held.size(), 1u);
    // Runs the one held load through the real friend manager and passes the held callback on, so a
    // single answer has to reach all five commands.
    friends->refreshFriendById(UserId(held[0].first), std::move(held[0].second));
    ASSERT_EQ(answered->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(queriedBatchSizes(), std::vector<size_t>{1});
    for (const auto& person : *got) {
        ASSERT_TRUE(person);
        EXPECT_EQ(person->nickname, "n" + std::to_string(kA));
    }
}

TEST_F(ContactManagerTest, TeamRefreshAddsAndDeletesTeamsAndCountsLive) {
    social([](peer::SocialState& s) {
        auto& me = s.users[kSelf];
        me.teams = {{0, "我的联系人"}, {1, "work"}};
        me.friends = {{kA, 0, true, "a"}, {kB, 1, true, "b"}};
        return 0;
    });
    const auto links = manager_->topicAbs()->links();
    auto teams = manager_->teamAbs();
    // The store starts with teams 0 and 9 and the peer has 0 and 1, so the refresh has to add 1,
    // delete 9 and report 0 in neither list.
    for (auto [tid, name] : {std::pair<int64_t, const char*>{0, "我的联系人"}, {9, "old"}}) {
        auto team = std::make_shared<ZuBMDTOTeam>();
        team->tid = tid;
        team->name = name;
        ASSERT_EQ(links.localImp->updateTeam(team), nullptr);
    }
    const auto held = teams->getAllTeam();
    ASSERT_EQ(held.size(), 2u);

    auto all = await<ZuBMRefreshAllResult>(
        [&](auto done) { teams->refreshAllTeam(held, std::move(done)); });
    ASSERT_EQ(all.error, nullptr);
    auto tids = [](const std::optional<std::vector<std::shared_ptr<ZuBMObject>>>& objects) {
        std::vector<int64_t> out;
        for (const auto& object : objects.value_or(std::vector<std::shared_ptr<ZuBMObject>>{}))
            out.push_back(std::dynamic_pointer_cast<ZuBMDTOTeam>(object)->tid);
        return out;
    };
    EXPECT_EQ(tids(all.value.added), std::vector<int64_t>{1});
    EXPECT_EQ(tids(all.value.removed), std::vector<int64_t>{9});
    // A removed team is gone from the lookup, unlike a removed topic, whose row stays with team
    // -1.
    EXPECT_EQ(teams->getTeamById(9), nullptr);
    ASSERT_TRUE(teams->getTeamById(1));
    EXPECT_EQ(teams->getTeamById(1)->name, "work");

    // Counts are read live: a stored contact of the team counts.
    auto b = std::make_shared<ZuBMDTOPerson>();
    b->imid = kB;
    b->team = 1;
    ASSERT_EQ(links.localImp->updateContact(b), nullptr);
    EXPECT_EQ(teams->getTeamById(1)->total, 1);
    EXPECT_EQ(teams->getTeamByImid(kB)->tid, 1);
    EXPECT_EQ(teams->getTeamByImid(kC), nullptr);
    teams->notifyTeamOnlineChange(1);
    // The lock comes after the notification because the delegate's handler takes the same
    // non-recursive mutex. The record is then read without polling, so the notification has to
    // reach the delegate before it returns.
    std::lock_guard lock(told_->mutex);
    ASSERT_FALSE(told_->teamChanges.empty());
    EXPECT_EQ(told_->teamChanges.back().first, 1);
    EXPECT_EQ(told_->teamChanges.back().second.size(), 1u);
    EXPECT_TRUE(told_->teamChanges.back().second.count("online"));
}

TEST_F(ContactManagerTest, BlockModelReadsTheCacheAndFollowsTheServer) {
    const auto links = manager_->topicAbs()->links();
    auto cache = std::make_shared<ZuBMCache>(links.localImp, links.dtoImp);
    auto blocks = std::make_shared<ZuBMBlockModel>(links, cache, std::weak_ptr<ZuBMPersonAbs>());
    ASSERT_EQ(cache->updateBlockMember(kC), nullptr);
    auto held = blocks->getAllBlock();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0]->imid, kC);
    EXPECT_EQ(held[0]->team, -1);
    EXPECT_TRUE(blocks->isBlockPerson(kC));

    social([](peer::SocialState& s) {
        // The peer blocks kA while the held list has kC, so the refresh must add the one and drop
        // the other.
        s.users[kSelf].blocked = {kA};
        return 0;
    });
    auto all = await<ZuBMRefreshAllResult>(
        [&](auto done) { blocks->refreshAllBlock(held, std::move(done)); });
    ASSERT_EQ(all.error, nullptr);
    EXPECT_TRUE(blocks->isBlockPerson(kA));
    EXPECT_FALSE(blocks->isBlockPerson(kC));
    ASSERT_EQ(all.value.removed->size(), 1u);
}

}  // namespace
}  // namespace quenda::test
