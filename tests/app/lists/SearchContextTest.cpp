// The search engine over sources that answer from fixed entities: which lists each answer
// carries, for which keyword, and when. The engine runs on its real queue; the network searches
// answer when the test says so.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "app/lists/SearchContext.h"
#include "model/entity/ZuBMSmartFriend.h"
#include "model/staff/ZuBMStaff.h"
#include "platform/foundation/OperationQueue.h"
#include "tests/app/lists/ListFixtures.h"

namespace quenda::app {
namespace {

using namespace std::chrono_literals;

// Keeps one delivered answer together with its keyword. The result is shared with the engine and
// not copied, so an answer stays readable after later answers have arrived.
struct Answer {
    std::shared_ptr<const SearchResult> result;
    std::string keyword;
};

// Collects answers in the order they arrive, so answers()[n] is the (n+1)-th delivery since the
// recorder was set. Deliveries can come from a queue thread while the test thread reads, which is
// why each access to answers_ takes mutex_.
class Recorder : public ISearchContextDelegate {
  public:
    void showSearchResult(const std::shared_ptr<const SearchResult>& result,
                          const std::string& keyword) override {
        std::lock_guard lock(mutex_);
        answers_.push_back({result, keyword});
        changed_.notify_all();
    }
    // Waits (at most 5 s) until `count` answers came; false when they did not.
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex_);
        // The count is cumulative, not counted from the previous wait. The predicate is checked
        // before sleeping, so answers that came earlier satisfy the wait at once, and the >= lets
        // it pass when more than `count` have come.
        return changed_.wait_for(lock, 5s, [&] { return answers_.size() >= count; });
    }
    // Returns a copy taken under the lock, so a caller can index or iterate it while further
    // answers are being appended.
    std::vector<Answer> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    // Lets a test check that no extra answer came, which waitFor cannot show because it accepts
    // any number from `count` upwards.
    size_t count() {
        std::lock_guard lock(mutex_);
        return answers_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Answer> answers_;
};

std::shared_ptr<ZuBMSmartFriend> friendHit(std::shared_ptr<ZuBMPerson> person) {
    auto hit = std::make_shared<ZuBMSmartFriend>();
    hit->person = std::move(person);
    return hit;
}

// Builds a staff entry around a newly made person. Even when the uid equals that of a directory
// friend, the person object is a different one, and the first test relies on this to tell which
// object the engine kept.
std::shared_ptr<ZuBMStaff> colleague(int64_t uid, const std::string& name) {
    auto staff = ZuBMStaff::initWithPerson(test::makePerson(uid, name, 1, 0, 0));
    staff->setStaffName(name);
    return staff;
}

// A directory: friends 张三 (1) and 张小 (2), friend 李四 (3) whom the local search does not
// find, group 项目群 (100), discussion group 讨论组 (200) found by name and by member, and
// discussion group 闲聊 (201) by member only; the network searches wait for the test.
class Directory {
  public:
    Directory() {
        // The tests address these by index: persons[0] is uid 1, persons[1] is uid 2 and
        // persons[2] is uid 3. The friends source returns the first two; uid 3 can be reached
        // through friendById alone.
        persons = {test::makePerson(1, "张三"), test::makePerson(2, "张小"),
                   test::makePerson(3, "李四")};
        group = test::makeGroup(100, "项目群", 1);
        topic = test::makeTopic(200, "讨论组", 1);
        chat = test::makeTopic(201, "闲聊", 1);
        pub = test::makePub(300, "服务号", 1);
    }
    // Builds the set of callbacks the engine searches through. The lambdas capture this, so the
    // directory must outlive the context; the tests get that by declaring the directory first. The
    // set is returned by value, so a test can replace single callbacks before it creates the
    // context.
    SearchSources sources() {
        SearchSources s;
        // Any keyword starting with "z" matches, so "zs", "zsa" and "zha" all give uids 1 and 2,
        // and a test can change the keyword without changing the local hits. The call is logged
        // before the match is tried, so a search without hits is logged too.
        s.friends = [this](const std::string& keyword) {
            calls("friends:" + keyword);
            std::vector<std::shared_ptr<ZuBMSmartFriend>> hits;
            if (keyword.starts_with("z")) {
                hits = {friendHit(persons[0]), friendHit(persons[1])};
            }
            return hits;
        };
        s.groups = [this](const std::string& keyword) {
            calls("groups:" + keyword);
            return keyword.starts_with("z") ? std::vector<ZuBMSmartGroup>{{group, "name", {}}}
                                            : std::vector<ZuBMSmartGroup>{};
        };
        // Returns the same topic as topicsByMember but with the property "name", so a test can see
        // which of the two hits survived the merge.
        s.topicsByName = [this](const std::string& keyword) {
            return keyword.starts_with("z") ? std::vector<ZuBMSmartTopic>{{topic, "name", {}, {}}}
                                            : std::vector<ZuBMSmartTopic>{};
        };
        s.topicsByMember = [this](const std::string& keyword) {
            return keyword.starts_with("z")
                       ? std::vector<ZuBMSmartTopic>{{topic, "", {}, {}}, {chat, "", {}, {}}}
                       : std::vector<ZuBMSmartTopic>{};
        };
        s.publicAccounts = [this](const std::string& keyword) {
            using Hit = PublicAccountManager::ZuBMSmartPublicAccount;
            return keyword.starts_with("z") ? std::vector<Hit>{{pub, "name", {}}}
                                            : std::vector<Hit>{};
        };
        // Stores the reply function and returns without answering. The network result comes when
        // the test calls that function, so the test decides the order of local and network
        // answers.
        s.staff = [this](const std::string& keyword,
                         std::function<void(SearchSources::StaffList)> reply) {
            std::lock_guard lock(mutex);
            staffReplies.emplace_back(keyword, std::move(reply));
        };
        s.cloud = [this](const std::string& keyword,
                         std::function<void(std::shared_ptr<const nlohmann::json>, bool)> reply) {
            std::lock_guard lock(mutex);
            cloudReplies.emplace_back(keyword, std::move(reply));
        };
        s.friendById = [this](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
            for (auto& person : persons)
                if (person->uid() == uid) return person;
            return nullptr;
        };
        // Cloud chats with a person are resolved through this lookup. It knows the three friends,
        // so a chat id such as 77 yields null.
        s.cachedPerson = [this](int64_t uid) -> std::shared_ptr<ZuBMBaseCharacter> {
            return friendById(uid);
        };
        s.cachedGroup = [this](int64_t uid) -> std::shared_ptr<ZuBMBaseCharacter> {
            // Knows uid 100 alone. A group chat with id 1 stays unresolved although a person with
            // uid 1 exists, which shows that chat ids are looked up per chat type.
            return uid == group->uid() ? group : nullptr;
        };
        s.cachedTopic = [this](int64_t uid) -> std::shared_ptr<ZuBMBaseCharacter> {
            return uid == topic->uid() ? topic : nullptr;
        };
        return s;
    }
    std::shared_ptr<ZuBMPerson> friendById(int64_t uid) {
        for (auto& person : persons)
            if (person->uid() == uid) return person;
        return nullptr;
    }
    void calls(const std::string& what) {
        std::lock_guard lock(mutex);
        sourceCalls.push_back(what);
    }
    // The reply function of the n-th network request (waits up to 5 s for it).
    template <class Reply>
    Reply replyOf(std::vector<std::pair<std::string, Reply>>& replies, size_t n,
                  std::string* keyword = nullptr) {
        // Polls 500 times with a 10 ms sleep, about 5 s in total. The lock is taken inside the
        // inner block and released before the sleep; otherwise the staff and cloud sources could
        // not append the request being waited for.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex);
                if (replies.size() > n) {
                    if (keyword) *keyword = replies[n].first;
                    // Returns a copy and leaves the entry in place. Index n therefore keeps
                    // meaning the same request, and a test can fetch and call the reply of an old
                    // request again later.
                    return replies[n].second;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        // An empty function marks the timeout. Calling it would throw std::bad_function_call, so a
        // caller that wants a clear failure asserts on it first.
        return nullptr;
    }

    std::vector<std::shared_ptr<ZuBMPerson>> persons;
    std::shared_ptr<ZuBMGroup> group;
    std::shared_ptr<ZuBMTopic> topic;
    std::shared_ptr<ZuBMTopic> chat;
    std::shared_ptr<ZuBMPublicAccount> pub;
    // Guards the three logs below, which are written from the source callbacks and read by the
    // test. The entities above are set in the constructor and then only read, so they are used
    // without it.
    std::mutex mutex;
    // Holds "source:keyword" entries from the friends and groups searches; the other sources do
    // not log here.
    std::vector<std::string> sourceCalls;
    std::vector<std::pair<std::string, std::function<void(SearchSources::StaffList)>>>
        staffReplies;
    std::vector<std::pair<std::string,
                          std::function<void(std::shared_ptr<const nlohmann::json>, bool)>>>
        cloudReplies;
};

// Builds a cloud search reply. The total is given separately from the chats because a server may
// report more matches than it lists, and the engine's more entry depends on the total.
std::shared_ptr<const nlohmann::json> cloudReply(int64_t total,
                                                 std::vector<std::pair<int, int64_t>> chats) {
    auto reply = std::make_shared<nlohmann::json>();
    (*reply)["total"] = total;
    (*reply)["msgArray"] = nlohmann::json::array();
    for (auto [type, id] : chats) {
        (*reply)["msgArray"].push_back({{"chatType", type}, {"chatId", id}, {"count", 7}});
    }
    return reply;
}

// Reduces hits to their uids in list order, so that one comparison checks both content and order.
// An entry without a character, such as the more entry, appears as 0.
std::vector<int64_t> uidsOf(const std::vector<SmartHit>& hits) {
    std::vector<int64_t> uids;
    for (const auto& hit : hits) uids.push_back(ZuBMSmartObjectWrapper(hit).uid());
    return uids;
}

TEST(SearchContextTest, OneKeywordIsAnsweredAfterTheLocalSearchesAndAfterEachNetworkReply) {
    Directory directory;
    auto context = SearchContext::create(directory.sources());
    auto recorder = std::make_shared<Recorder>();
    context->setDelegate(recorder);
    EXPECT_EQ(context->searchQueue()->name(), "SearchContext");
    EXPECT_EQ(context->searchQueue()->maxConcurrentOperationCount(), 4);

    context->searchWithKeyword("zs");
    ASSERT_TRUE(recorder->waitFor(1));
    Answer local = recorder->answers()[0];
    EXPECT_EQ(local.keyword, "zs");
    // The section numbers for hits() are 0 friends, 1 discussion groups, 2 groups, 3 staff, 4
    // public accounts and 5 cloud chats.
    EXPECT_EQ(uidsOf(local.result->hits(0)), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(uidsOf(local.result->hits(2)), (std::vector<int64_t>{100}));
    // The discussion group found by name and by member is listed once, as its name hit.
    EXPECT_EQ(uidsOf(local.result->hits(1)), (std::vector<int64_t>{200, 201}));
    EXPECT_EQ(local.result->topics[0]->property, "name");
    EXPECT_EQ(uidsOf(local.result->hits(4)), (std::vector<int64_t>{300}));
    // Both network requests are still held by the directory, so the first answer cannot contain
    // anything from them.
    EXPECT_TRUE(local.result->staffs.empty());
    EXPECT_TRUE(local.result->cloudmessage.empty());

    // Staff: one already among the friend hits (dropped), one a friend the local search did
    // not find (added to the friends), one a colleague only (staff).
    std::string asked;
    auto staffReply = directory.replyOf(directory.staffReplies, 0, &asked);
    ASSERT_TRUE(staffReply);
    EXPECT_EQ(asked, "zs");
    // Uid 1 is already a friend hit and is dropped. Uid 3 is not a hit, but friendById finds it,
    // so it joins the friends, giving {1, 2, 3}. Uid 9 is no friend and becomes the single staff
    // hit.
    staffReply({colleague(1, "张三"), colleague(3, "李四"), colleague(9, "张九")});
    ASSERT_TRUE(recorder->waitFor(2));
    Answer staffed = recorder->answers()[1];
    EXPECT_EQ(uidsOf(staffed.result->hits(0)), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(uidsOf(staffed.result->hits(3)), (std::vector<int64_t>{9}));
    // Compares pointers, not uids. The reply carried its own person object for uid 3, so equality
    // shows that the friend hit uses the object returned by friendById.
    EXPECT_EQ(staffed.result->friends[2]->person, directory.persons[2]);

    // Cloud: the chats and the more entry; the staff lists stay in this answer.
    auto cloud = directory.replyOf(directory.cloudReplies, 0, &asked);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(asked, "zs");
    // The first three chats resolve to person 1, group 100 and topic 200 and fill the three
    // places. The fourth, person 2, is left out although it resolves, and as the total 5 exceeds 3
    // the more entry follows.
    cloud(cloudReply(5, {{2, 1}, {3, 100}, {4, 200}, {2, 2}}), false);
    ASSERT_TRUE(recorder->waitFor(3));
    Answer clouded = recorder->answers()[2];
    ASSERT_EQ(clouded.result->cloudmessage.size(), 4u);
    EXPECT_EQ(uidsOf(clouded.result->hits(5)), (std::vector<int64_t>{1, 100, 200, 0}));
    EXPECT_FALSE(clouded.result->cloudmessage[3]->character);
    EXPECT_EQ(uidsOf(clouded.result->hits(3)), (std::vector<int64_t>{9}));
}

// The local sub-searches of one keyword run side by side: each of the friends, the discussion
// groups by member and the groups waits (at most 5 s) until all three have started, and the
// answer comes once all are done, with the lists of all of them.
TEST(SearchContextTest, TheLocalSearchesRunSideBySide) {
    Directory directory;
    SearchSources sources = directory.sources();
    // The state shared with the replaced sources is captured by reference, so it is declared
    // before the context and is destroyed after it.
    std::mutex mutex;
    std::condition_variable started;
    int running = 0;
    bool allMet = true;
    // A meeting point for three searches. The first two callers sleep, and the third raises
    // running to 3 and wakes them. If the searches ran one after another, the first would wait out
    // its 5 s alone and allMet would become false.
    const auto meet = [&] {
        std::unique_lock lock(mutex);
        ++running;
        started.notify_all();
        // The wait stands on the left of && so that it runs even when allMet is already false.
        // Combining with the old value keeps an earlier timeout from being overwritten by a later
        // success.
        allMet = started.wait_for(lock, 5s, [&] { return running >= 3; }) && allMet;
    };
    // Copies the original callback before it is replaced. The new lambda holds the copy by value;
    // if it called sources.friends instead, it would call itself.
    const auto friends = sources.friends;
    sources.friends = [&, friends](const std::string& keyword) {
        meet();
        return friends(keyword);
    };
    const auto members = sources.topicsByMember;
    sources.topicsByMember = [&, members](const std::string& keyword) {
        meet();
        return members(keyword);
    };
    const auto groups = sources.groups;
    sources.groups = [&, groups](const std::string& keyword) {
        meet();
        return groups(keyword);
    };
    auto context = SearchContext::create(std::move(sources));
    auto recorder = std::make_shared<Recorder>();
    context->setDelegate(recorder);
    const auto asked = std::chrono::steady_clock::now();
    context->searchWithKeyword("zs");
    ASSERT_TRUE(recorder->waitFor(1));
    // The limit lies below the 5 s timeout of meet(), so an answer that came after a search had
    // waited in vain would miss it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 4s);
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(allMet);
    }
    const Answer answer = recorder->answers()[0];
    EXPECT_EQ(uidsOf(answer.result->hits(0)), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(uidsOf(answer.result->hits(1)), (std::vector<int64_t>{200, 201}));
    EXPECT_EQ(uidsOf(answer.result->hits(2)), (std::vector<int64_t>{100}));
}

TEST(SearchContextTest, CloudChatsKeepThreeResolvableChatsAndTheMoreEntryByTotal) {
    struct Case {
        const char* name;
        int64_t total;
        std::vector<std::pair<int, int64_t>> chats;
        std::vector<int64_t> uids;  // 0: the more entry
    };
    // The third and fourth cases need a trace. With total 10, person 77 and group 1 do not resolve
    // and person 1 does, so the list is 1 and then the more entry. With total 2, type 9 is skipped
    // and person 2 is kept, without a more entry. Totals 3 and 4 mark the boundary at which that
    // entry appears.
    const std::vector<Case> cases = {
        {"three of three", 3, {{2, 1}, {3, 100}, {4, 200}}, {1, 100, 200}},
        {"four: the more entry", 4, {{2, 1}, {3, 100}, {4, 200}, {2, 2}}, {1, 100, 200, 0}},
        {"ten, one resolvable", 10, {{2, 77}, {3, 1}, {2, 1}}, {1, 0}},
        {"unknown type skipped", 2, {{9, 1}, {2, 2}}, {2}},
        {"nothing", 0, {}, {}},
    };
    Directory directory;
    auto context = SearchContext::create(directory.sources());
    for (const Case& c : cases) {
        auto reply = cloudReply(c.total, c.chats);
        std::vector<SmartHit> hits;
        // cloudChats is called directly with the reply, so no search, queue or delegate takes part
        // and the cases cannot affect each other through answers.
        for (auto& chat : context->cloudChats(*reply)) hits.emplace_back(chat);
        EXPECT_EQ(uidsOf(hits), c.uids) << c.name;
    }
    // Numbers written as text are read as numbers; a reply that is not an object lists nothing.
    nlohmann::json texts = {{"total", "4"},
                            {"msgArray", {{{"chatType", "2"}, {"chatId", "1"}, {"count", "3"}}}}};
    auto chats = context->cloudChats(texts);
    // Chat type "2" and id "1" resolve to person 1, and total "4" exceeds 3, so the list is that
    // chat plus the more entry.
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0]->count, 3);
    EXPECT_TRUE(context->cloudChats(nlohmann::json::array()).empty());
}

TEST(SearchContextTest, AnAnswerCarriesOnlyListsOfItsOwnKeyword) {
    Directory directory;
    auto context = SearchContext::create(directory.sources());
    auto recorder = std::make_shared<Recorder>();
    context->setDelegate(recorder);

    // The first keyword is answered fully, with staff and cloud chats in place. Without that, the
    // empty lists checked for the next keyword would prove nothing.
    context->searchWithKeyword("zs");
    ASSERT_TRUE(recorder->waitFor(1));
    directory.replyOf(directory.staffReplies, 0)({colleague(9, "张九")});
    ASSERT_TRUE(recorder->waitFor(2));
    directory.replyOf(directory.cloudReplies, 0)(cloudReply(1, {{2, 1}}), false);
    ASSERT_TRUE(recorder->waitFor(3));

    // A new keyword: its first answer has none of the old keyword's staff or cloud chats.
    context->searchWithKeyword("zsa");
    ASSERT_TRUE(recorder->waitFor(4));
    Answer first = recorder->answers()[3];
    EXPECT_EQ(first.keyword, "zsa");
    EXPECT_EQ(uidsOf(first.result->hits(0)), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(first.result->staffs.empty());
    EXPECT_TRUE(first.result->cloudmessage.empty());

    // A reply of the old keyword's requests arriving now is dropped; a nil cloud reply of the
    // old keyword does not empty the current keyword's cloud chats.
    auto oldStaff = directory.replyOf(directory.staffReplies, 0);
    auto newCloud = directory.replyOf(directory.cloudReplies, 1);
    ASSERT_TRUE(newCloud);
    // Gives the current keyword a cloud chat first, so that the old keyword's nil reply below has
    // something it could wrongly empty.
    newCloud(cloudReply(1, {{3, 100}}), false);
    ASSERT_TRUE(recorder->waitFor(5));
    oldStaff({colleague(8, "张八")});
    directory.replyOf(directory.cloudReplies, 0)(nullptr, false);
    // An empty staff list for the current keyword still brings an answer. It serves as the marker:
    // it comes after both stale replies, so the sixth answer shows the state they left behind.
    directory.replyOf(directory.staffReplies, 1)({});
    ASSERT_TRUE(recorder->waitFor(6));
    Answer last = recorder->answers()[5];
    EXPECT_EQ(last.keyword, "zsa");
    EXPECT_TRUE(last.result->staffs.empty());
    EXPECT_EQ(uidsOf(last.result->hits(5)), (std::vector<int64_t>{100}));
    // The local search, the cloud reply and the staff reply of "zsa" account for answers 4 to 6. A
    // seventh would mean that a stale reply had been answered.
    EXPECT_EQ(recorder->count(), 6u);

    // A nil cloud reply for the current keyword empties its chats and answers nothing.
    auto cloudNow = directory.replyOf(directory.cloudReplies, 1);
    cloudNow(nullptr, false);
    // The nil reply brings no answer of its own, so one is requested here to make the emptied list
    // visible.
    context->notifyAllSearchResult("zsa");
    ASSERT_TRUE(recorder->waitFor(7));
    EXPECT_TRUE(recorder->answers()[6].result->cloudmessage.empty());

    // A failed cloud search for the current keyword is answered at once with its failed line in
    // place of the chats.
    cloudNow(nullptr, true);
    ASSERT_TRUE(recorder->waitFor(8));
    // The copied vector is gone after this statement, but the recorder's own list still shares the
    // result, so the reference stays valid.
    const auto& failed = recorder->answers()[7].result->cloudmessage;
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0]->failed);
    EXPECT_FALSE(failed[0]->character);
    // The failed line and the more entry both lack a character, so the wrapper must tell them
    // apart by the failed flag.
    ZuBMSmartObjectWrapper row(failed[0]);
    EXPECT_TRUE(row.isFailedEntry());
    EXPECT_FALSE(row.isMoreEntry());
}

TEST(SearchContextTest, AQueuedJobOfAnOlderKeywordRunsNoSearchButStillAnswersItsKeyword) {
    Directory directory;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    SearchSources sources = directory.sources();
    auto friends = sources.friends;
    // Holds back the friend search of "z" alone; other keywords pass straight through. After 5 s
    // the search goes on even if the gate is still closed, so a failing test cannot hang here.
    sources.friends = [&, friends](const std::string& keyword) {
        if (keyword == "z") {
            std::unique_lock lock(gateMutex);
            gateChanged.wait_for(lock, 5s, [&] { return open; });
        }
        return friends(keyword);
    };
    auto context = SearchContext::create(sources);
    // With one operation at a time, the jobs for "zh" and "zha" stay queued while "z" is held. It
    // also fixes the order of the answers compared below.
    context->searchQueue()->setMaxConcurrentOperationCount(1);
    auto recorder = std::make_shared<Recorder>();
    context->setDelegate(recorder);

    context->searchWithKeyword("z");  // runs, held at its friend search
    // Waits for the staff request of "z", so that the newer keywords arrive after this search has
    // got under way.
    ASSERT_TRUE(directory.replyOf(directory.staffReplies, 0));
    context->searchWithKeyword("zh");   // queued, then cancelled by the next keyword
    context->searchWithKeyword("zha");  // queued
    {
        // The flag is changed under the mutex the gate waits with. Otherwise the change and its
        // notification could fall between the waiter's check and its sleep, and the wait would run
        // to its timeout.
        std::lock_guard lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    ASSERT_TRUE(recorder->waitFor(3));
    std::vector<std::string> keywords;
    for (auto& answer : recorder->answers()) keywords.push_back(answer.keyword);
    EXPECT_EQ(keywords, (std::vector<std::string>{"z", "zh", "zha"}));
    // The running job of "z" stored nothing for the newer keyword, and its answer is empty.
    EXPECT_TRUE(recorder->answers()[0].result->friends.empty());
    // The cancelled job still delivers, with no hits in any section, so a delegate gets one answer
    // for each keyword.
    EXPECT_EQ(recorder->answers()[1].result->size(), 0u);
    EXPECT_EQ(uidsOf(recorder->answers()[2].result->hits(0)), (std::vector<int64_t>{1, 2}));
    std::lock_guard lock(directory.mutex);
    // The friends and groups sources log their calls, so a missing entry proves the search was
    // skipped, not just that its hits were thrown away.
    EXPECT_EQ(std::count(directory.sourceCalls.begin(), directory.sourceCalls.end(), "friends:zh"),
              0);
    EXPECT_EQ(std::count(directory.sourceCalls.begin(), directory.sourceCalls.end(), "groups:zh"),
              0);
}

TEST(SearchContextTest, PersonSearchAsksFriendsAndStaffOnlyAndNoDelegateHearsNothing) {
    Directory directory;
    auto context = SearchContext::create(directory.sources());
    auto recorder = std::make_shared<Recorder>();
    context->setDelegate(recorder);

    // The flag decides whether staff are asked. With false, the friend search gives the one answer
    // and no network request is made.
    context->searchPersonWithKeyword("zs", false);
    ASSERT_TRUE(recorder->waitFor(1));
    Answer answer = recorder->answers()[0];
    EXPECT_EQ(uidsOf(answer.result->hits(0)), (std::vector<int64_t>{1, 2}));
    EXPECT_TRUE(answer.result->groups.empty());
    EXPECT_TRUE(answer.result->topics.empty());
    EXPECT_TRUE(answer.result->publicAccounts.empty());
    EXPECT_TRUE(answer.result->cloudmessage.empty());
    {
        std::lock_guard lock(directory.mutex);
        EXPECT_TRUE(directory.staffReplies.empty());
        EXPECT_TRUE(directory.cloudReplies.empty());
    }

    context->searchPersonWithKeyword("zs", true);
    ASSERT_TRUE(recorder->waitFor(2));
    // Index 0 is the request of the second search, since the first one sent none.
    directory.replyOf(directory.staffReplies, 0)({colleague(9, "张九")});
    ASSERT_TRUE(recorder->waitFor(3));
    EXPECT_EQ(uidsOf(recorder->answers()[2].result->hits(3)), (std::vector<int64_t>{9}));

    // Without a delegate nothing is delivered.
    context->setDelegate({});
    context->searchWithKeyword("zx");
    // Waits for the queue to drain before counting. Without this, the count could be read before
    // the job had run, and the check would pass even if it delivered later.
    context->searchQueue()->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(recorder->count(), 3u);
}

TEST(SearchContextTest, WrappersTellTheKindCharacterAndUidOfEveryHit) {
    Directory directory;
    auto staff = colleague(9, "张九");
    struct Case {
        const char* name;
        SmartHit hit;
        int64_t type;
        int64_t uid;
    };
    using Pub = PublicAccountManager::ZuBMSmartPublicAccount;
    // type() does not follow the section numbers of hits(). Friends, staff and service accounts
    // all give 0, topics 1, groups 2 and cloud entries 3, whereas hits() keeps staff, public
    // accounts and cloud chats under 3, 4 and 5.
    const std::vector<Case> cases = {
        {"friend", SmartFriendPtr(friendHit(directory.persons[0])), 0, 1},
        {"topic", std::make_shared<const ZuBMSmartTopic>(ZuBMSmartTopic{directory.topic, "", {}, {}}), 1, 200},
        {"group", std::make_shared<const ZuBMSmartGroup>(ZuBMSmartGroup{directory.group, "", {}}), 2, 100},
        {"staff", std::make_shared<const ZuBMSmartStaff>(ZuBMSmartStaff{staff}), 0, 9},
        {"service account", std::make_shared<const Pub>(Pub{directory.pub, "", {}}), 0, 300},
        {"cloud chat", std::make_shared<const ZuBMSmartData>(ZuBMSmartData{2, directory.persons[1], 4, ""}), 3, 2},
        {"more entry", std::make_shared<const ZuBMSmartData>(), 3, 0},
    };
    for (const Case& c : cases) {
        ZuBMSmartObjectWrapper wrapper(c.hit);
        EXPECT_EQ(wrapper.type(), c.type) << c.name;
        EXPECT_EQ(wrapper.uid(), c.uid) << c.name;
        // Converts the name to std::string so that text is compared and not pointers. Every case
        // is checked, so a kind wrongly reported as the more entry fails as well.
        EXPECT_EQ(wrapper.isMoreEntry(), std::string(c.name) == "more entry") << c.name;
    }
    EXPECT_EQ(ZuBMSmartObjectWrapper(cases[3].hit).staff(), staff);
    EXPECT_EQ(ZuBMSmartObjectWrapper(cases[3].hit).person(), staff->person());
    // Types 0 to 5 are the sections that hits() serves, and each must have a key; 6 is the first
    // number beyond them.
    for (int64_t type = 0; type <= 5; ++type) {
        EXPECT_STRNE(SearchResult::keyForSectionType(type), "");
    }
    EXPECT_STREQ(SearchResult::keyForSectionType(6), "");
}

}  // namespace
}  // namespace quenda::app
