/*
 * Wires a contact manager to a refresh mechanism and a recording delegate, and gives the tests
 * helpers that seed the peer, seed the store and wait for work on other threads. Told collects
 * delegate calls under its mutex. await and awaitDone turn a completion into a value the test
 * thread can read, and eventually covers effects that have no completion of their own.
 * serverTopics and storeTopic fill the two sides whose differences a refresh has to settle, and
 * idsOf reduces the results to ids that compare easily.
 */
#pragma once

// The contact manager's contact model against the wire peer over TCP and a real encrypted
// store: the fixture its tests share.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "model/contacts/ZuBMContactUpdates.h"
#include "model/contacts/ZuBMDTOContext.h"
#include "model/contacts/ZuBMFriendManager.h"
#include "model/contacts/ZuBMFriendRefreshCommand.h"
#include "model/contacts/ZuBMMateModel.h"
#include "model/contacts/ZuBMTeamModels.h"
#include "model/contacts/ZuBMTopicModel.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOSmartTopic.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMDTOTopicMember.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuBMNotify.h"
#include "model/entity/ZuBMTopicInfo.h"
#include "model/persons/ZuBMContactManager.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "model/protocol/ZUIMSTopicModule.h"
#include "peer/ProtocolAnswers.h"
#include "tests/model/persons/PersonsTestSupport.h"

namespace quenda::test {

// What the contact model told its delegates, for checks from the test thread.
struct Told : ZuBMContactFriendDelegate, ZuBMContactTopicDelegate {
    // Guards the vectors below. Handlers may run on the model's threads while the test reads from
    // its own, so a reader takes this lock too and keeps it short; std::mutex is not recursive,
    // and a handler called under it on the same thread would deadlock.
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> friendsAdded, friendsDeleted;
    std::vector<std::pair<int64_t, std::vector<int64_t>>> matesAdded;
    std::vector<std::pair<int64_t, Dictionary>> teamChanges, friendChanges;
    void handleFriendChange(int64_t imid, const Dictionary& changes) override {
        std::lock_guard lock(mutex);
        friendChanges.emplace_back(imid, changes);
    }
    void handleTeamChange(int64_t tid, const Dictionary& changes) override {
        std::lock_guard lock(mutex);
        teamChanges.emplace_back(tid, changes);
    }
    void handleFriendAdd(int64_t imid, int64_t tid) override {
        std::lock_guard lock(mutex);
        friendsAdded.emplace_back(imid, tid);
    }
    void handleFriendDelete(int64_t imid, int64_t tid) override {
        std::lock_guard lock(mutex);
        friendsDeleted.emplace_back(imid, tid);
    }
    void handleTopicAddMembers(int64_t topicId, const std::vector<int64_t>& ids) override {
        std::lock_guard lock(mutex);
        matesAdded.emplace_back(topicId, ids);
    }
};

template <class R>
struct Answer {
    R value{};
    ErrorPtr error;
};

// Waits for a condition that work on other queues makes true.
inline bool eventually(const std::function<bool()>& condition) {
    // Polls every 5 ms for up to 10 seconds. The last check after the loop catches a condition
    // that came true during the final sleep. The condition runs on the calling thread and has to
    // take its own locks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The contact manager's contact model against the wire peer over TCP and a real encrypted
// store, with the refresh mechanism of the signed-in user.
class ContactManagerTest : public PersonsTest {
  protected:
    static constexpr int64_t kT1 = 700001, kT2 = 700002, kT3 = 700003, kGone = 700009;
    static constexpr int64_t kA = kBase + 1, kB = kBase + 2, kC = kBase + 3;

    void SetUp() override {
        // The base has to run first: refreshLinks, client_ and porch_ are read right after it.
        PersonsTest::SetUp();
        RefreshMechanismLinks links = refreshLinks();
        auto client = client_;
        mechanism_ = std::make_shared<ZuBMRefreshMechanism>(links);
        manager_ = std::make_shared<ZuBMContactManager>([client] { return client; });
        ContactModelSources sources;
        sources.porch = porch_;
        sources.mechanism = mechanism_;
        sources.selfId = kSelf;
        // The gathering window closes at once: these tests are about what the manager does.
        sources.scheduler = [](std::chrono::nanoseconds, std::function<void()> work) { work(); };
        manager_->buildContactModel(sources);
        manager_->setFriendDelegate(told_);
        manager_->setTopicDelegate(told_);
        // A nickname is n plus the id, so a test can work out the expected text from the id alone.
        for (int64_t id : {kA, kB, kC})
            addPerson(id, {{"nickname", "n" + std::to_string(id)}});
    }

    template <class R, class Start>
    Answer<R> await(Start start) {
        // The promise is shared because the callback may run on another thread and outlive this
        // frame. An answer given inside start, before the future is taken, is kept by the promise
        // and not lost.
        auto promise = std::make_shared<std::promise<Answer<R>>>();
        start(Completion<R>([promise](R value, ErrorPtr error) {
            promise->set_value({std::move(value), std::move(error)});
        }));
        auto future = promise->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }
    template <class Start>
    ErrorPtr awaitDone(Start start) {
        auto promise = std::make_shared<std::promise<ErrorPtr>>();
        start(Completion<void>([promise](ErrorPtr error) { promise->set_value(error); }));
        auto future = promise->get_future();
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    // Topics on the peer with the user as a member: (id, name, last activity).
    void serverTopics(std::vector<std::tuple<int64_t, std::string, int64_t>> topics) {
        social([&](peer::SocialState& s) {
            for (const auto& [id, name, active] : topics) {
                peer::SocialTopic topic;
                topic.name = name;
                topic.owner = kA;
                // The order counts: members get their order value from this list, so kA is 0,
                // kSelf 1 and kB 2.
                topic.members = {kA, kSelf, kB};
                topic.lastActive = active;
                topic.scheme = 3;
                s.topics[id] = topic;
            }
            // social returns what the callback returns, so a callback that only writes hands back
            // an unused 0.
            return 0;
        });
    }
    void setTopicStamp(const std::string& stamp) {
        peer::scriptProtocol(peer_, [&](peer::PeerProtocolScript& s) {
            s.timestampBody = "<timestamp topic_get_list=\"" + stamp + "\"/>";
        });
    }
    // An empty name leaves topicName unset, which is how a test stores a topic that still needs
    // its details.
    void storeTopic(int64_t id, int64_t team, int64_t timestamp, const std::string& name = "") {
        auto topic = std::make_shared<ZuBMDTOTopic>();
        topic->topicID = id;
        topic->team = team;
        topic->timestamp = timestamp;
        topic->lastActiveTime = 50;  // the store lists topics with some activity only
        if (!name.empty())
            topic->topicName = name;
        ASSERT_EQ(local().updateTopic(topic), nullptr);
    }
    ZuBMLocal& local() { return *manager_->topicAbs()->links().localImp; }
    // Sorts the ids, so a test does not depend on the order of a refresh's lists; an absent list
    // gives no ids.
    static std::vector<int64_t> idsOf(
        const std::optional<std::vector<std::shared_ptr<ZuBMObject>>>& objects) {
        std::vector<int64_t> ids;
        for (const auto& object : objects.value_or(std::vector<std::shared_ptr<ZuBMObject>>{}))
            ids.push_back(std::dynamic_pointer_cast<ZuBMDTOTopic>(object)->topicID);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // Keeps the given order, so a test can also check that the more recent topic comes first.
    static std::vector<int64_t> idsOf(const std::vector<std::shared_ptr<ZuBMDTOTopic>>& topics) {
        std::vector<int64_t> ids;
        for (const auto& topic : topics)
            ids.push_back(topic->topicID);
        return ids;
    }

    std::shared_ptr<Told> told_ = std::make_shared<Told>();
    std::shared_ptr<ZuBMRefreshMechanism> mechanism_;
    std::shared_ptr<ZuBMContactManager> manager_;
};

}  // namespace quenda::test
