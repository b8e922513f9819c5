#include <gtest/gtest.h>
#include <optional>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "model/staff/StaffManager.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/StaffDAO.h"
#include "model/store/ZuBMDAOStaff.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/StaffHttpPeer.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Reply = peer::StaffHttpPeer::Reply;
using Request = peer::StaffHttpPeer::Request;

constexpr int64_t kSelf = 10001;
constexpr int64_t kCorp = 100;

// Counts the events of a port and what they carried; waits for a number of them.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::any> events;

    void listen(const std::shared_ptr<IEventSource>& port) {
        port->addEventListener(
            Block_IEventListener::create([this](const EventObject&, const std::any& data) {
                std::lock_guard lock(mutex);
                events.push_back(data);
                changed.notify_all();
            }));
    }
    bool waitFor(size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return events.size() >= count; });
    }
    size_t size() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

// A one-shot result a callback hands to the test thread.
template <typename T>
struct Awaited {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<T> values;
    void set(T value) {
        std::lock_guard lock(mutex);
        values.push_back(std::move(value));
        changed.notify_all();
    }
    T get() {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return !values.empty(); }));
        return values.empty() ? T{} : values.front();
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return values.size();
    }
};

json params(const Request& request) {
    return json::parse(request.body, nullptr, false).value("param", json::array());
}

class StaffManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory services are HTTPS only; the client trusts the peer's own certificate.
        ASSERT_TRUE(peer_.useTls());
        ASSERT_TRUE(peer_.start());
        trusted_.emplace(*peer_.certificate());
        static int64_t nextStore = 9750;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextStore++);
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        user_->setUid(kSelf);
        user_->setStatusType(1);
        user_->setAuthed(true);
        user_->setCorp_id(kCorp);
        user_->setPassportKrsid("K1");

        manager_->initWithBizFacadeImp(nullptr);
        StaffManagerLinks links;
        auto porch = porch_;
        links.porch = [porch] { return porch; };
        auto user = user_;
        links.currentUser = [user] { return user; };
        links.currentUserId = [] { return kSelf; };
        links.serverTime = [this] { return now_.load(); };
        links.personById = [this](int64_t uid) { return person(uid); };
        links.cachedPersonById = [this](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
            std::lock_guard lock(mutex_);
            auto it = persons_.find(uid);
            return it == persons_.end() ? nullptr : it->second;
        };
        links.personForDisplay = [this](int64_t uid) { return person(uid); };
        links.retrievePersons = [this](const std::vector<int64_t>& ids) {
            std::vector<std::shared_ptr<ZuBMPerson>> out;
            std::lock_guard lock(mutex_);
            refreshed_.push_back(ids);
            for (int64_t id : ids) {
                auto fresh = std::make_shared<ZuBMPerson>();
                fresh->setUid(id);
                fresh->setUserName("acct" + std::to_string(id));
                out.push_back(fresh);
            }
            return out;
        };
        links.friendTeams = [this] {
            std::lock_guard lock(mutex_);
            return teams_;
        };
        links.groupMemberIds = [this](int64_t) {
            std::lock_guard lock(mutex_);
            return groupMembers_;
        };
        links.signURL = [](const std::string& url) { return "sig(" + url + ")"; };
        links.getLoginPassport = [this](Completion<void> done) {
            ++renewals_;
            user_->setPassportKrsid("K2");
            done(renewalError_);
        };
        links.sendStatistic = [this](const std::string& event, const std::string& detail) {
            std::lock_guard lock(mutex_);
            statistics_.emplace_back(event, detail);
        };
        links.scheduleAfter = [this](std::chrono::seconds delay, std::function<void()> block) {
            std::lock_guard lock(mutex_);
            timers_.emplace_back(delay, std::move(block));
        };
        links.directoryBaseURL = peer_.url("/");
        links.searchURL = peer_.url("/search/query");
        manager_->setLinks(links);
    }

    // An answer still on its way when a test ends (the own record each load asks for) reaches
    // this fixture through the links: the manager goes first, and the fixture stays until no
    // answer holds it any more.
    void TearDown() override {
        peer_.stop();
        std::weak_ptr<StaffManager> weak = manager_;
        manager_.reset();
        for (int i = 0; i < 10000 && !weak.expired(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_TRUE(weak.expired());
    }

    std::shared_ptr<ZuBMPerson> person(int64_t uid) {
        std::lock_guard lock(mutex_);
        auto& slot = persons_[uid];
        if (!slot) {
            slot = std::make_shared<ZuBMPerson>();
            slot->setUid(uid);
        }
        return slot;
    }

    void setFriendTeam(const std::vector<int64_t>& ids) {
        auto team = std::make_shared<ZuBMTeam>();
        team->setTeamId(1);
        team->setMemberIdList(ids);
        std::lock_guard lock(mutex_);
        teams_ = {team};
    }

    static json employee(int64_t uid) {
        return {
            {"uid", uid},
            {"data_code", 200},
            {"corp_id", kCorp},
            {"name", "n" + std::to_string(uid)},
            {"email", "e" + std::to_string(uid) + "@corp"},
            {"lm", 7},
            {"department", {{{"name", "D" + std::to_string(uid % 3)}, {"dept_id", uid % 3 + 1}}}}};
    }

    void startLoad() {
        manager_->loadSession();
        manager_->loadStaffsAfterTeamlisted();
        manager_->loadSessionAfterPublicAccountLoginSuccess();
    }

    peer::StaffHttpPeer peer_;
    std::optional<test::TrustedCertificate> trusted_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ZuBMUser> user_ = std::make_shared<ZuBMUser>();
    std::shared_ptr<StaffManager> manager_ = std::make_shared<StaffManager>();
    std::atomic<int64_t> now_{1'800'000'000};
    std::atomic<int> renewals_{0};
    ErrorPtr renewalError_;
    std::mutex mutex_;
    std::map<int64_t, std::shared_ptr<ZuBMPerson>> persons_;
    std::vector<std::shared_ptr<ZuBMTeam>> teams_;
    std::vector<int64_t> groupMembers_;
    std::vector<std::vector<int64_t>> refreshed_;
    std::vector<std::pair<std::string, std::string>> statistics_;
    std::vector<std::pair<std::chrono::seconds, std::function<void()>>> timers_;
};

TEST_F(StaffManagerTest, DirectoryLoadBatchesCodesAndPlaceholders) {
    // Stored records: 1001 and 1011 (answered 304 later), 1002 (answered 403 later) and one
    // of another organisation.
    std::vector<ZuBMDAOStaff> rows;
    for (int64_t uid : {1001, 1011, 1002}) {
        auto detail = employee(uid);
        detail["lm"] = uid;
        rows.push_back({uid, detail, nullptr});
    }
    auto foreign = employee(1004);
    foreign["corp_id"] = kCorp + 1;
    rows.push_back({1004, foreign, nullptr});
    ASSERT_TRUE(StaffDAO(*porch_).updateStaffs(rows));

    std::vector<int64_t> ids;
    for (int64_t i = 0; i < 60; ++i) {
        ids.push_back(1000 + i);
    }
    setFriendTeam(ids);
    // 1001, 1011: 304 (known). 1021: 304 but unknown. 1002: 403. x3: missing from the answer.
    peer_.script("/gecs/employee/get", [](const Request& request) {
        json employees = json::array();
        for (const auto& p : params(request)) {
            const int64_t uid = p["uid"];
            if (uid == 1001 || uid == 1011 || uid == 1021) {
                employees.push_back({{"uid", uid}, {"data_code", 304}});
            } else if (uid == 1002) {
                employees.push_back({{"uid", uid}, {"data_code", 403}});
            } else if (uid % 10 != 3) {
                employees.push_back(employee(uid));
            }
        }
        return Reply{200, json{{"employees", employees}}.dump(), 200};
    });
    EventLog loaded;
    loaded.listen(manager_->onStaffListChange());
    startLoad();
    ASSERT_TRUE(loaded.waitFor(1));

    // The own record is asked for alone after the three batches were started; it may still
    // be on its way.
    std::vector<Request> requests;
    for (const auto& request : peer_.requests("/gecs/employee/get")) {
        if (params(request) != json::array({{{"uid", kSelf}, {"ims", 0}}})) {
            requests.push_back(request);
        }
    }
    std::multiset<size_t> sizes;
    for (const auto& request : requests) {
        sizes.insert(params(request).size());
        EXPECT_EQ(request.header("zuencoding"), "0");
        EXPECT_EQ(request.target.substr(request.target.size() - 4), "?v=1");
        EXPECT_EQ(request.header("zusign"), "sig(" + peer_.url(request.target) + ")");
    }
    EXPECT_EQ(sizes, (std::multiset<size_t>{10, 25, 25}));
    EXPECT_LE(peer_.maxInFlight(), 3);
    EXPECT_EQ(requests.front().header("Cookie"), "KRSID=K1");
    // Versions go back for stored records only.
    for (const auto& request : requests) {
        for (const auto& p : params(request)) {
            const int64_t uid = p["uid"];
            EXPECT_EQ(p["ims"], (uid == 1001 || uid == 1011 || uid == 1002) ? uid : 0) << uid;
        }
    }

    EXPECT_TRUE(manager_->isStaffListLoaded());
    EXPECT_EQ(manager_->getCacheStaffById(UserId(1001))->lastUpdatedTime(), 1001);
    EXPECT_TRUE(manager_->getCacheStaffById(UserId(1005))->isValidStaff());
    EXPECT_EQ(manager_->getCacheStaffById(UserId(1005))->staffName(), "n1005");
    for (int64_t placeholder : {1021, 1003, 1053}) {
        auto staff = manager_->getCacheStaffById(UserId(placeholder));
        ASSERT_TRUE(staff) << placeholder;
        EXPECT_FALSE(staff->isValidStaff());
        EXPECT_EQ(staff->staffDepartmentId(), "-100000");
    }
    EXPECT_FALSE(manager_->getCacheStaffById(UserId(1002))->isValidStaff());
    // The refused record left the store.
    auto stored = StaffDAO(*porch_).getStaffs();
    ASSERT_TRUE(stored);
    for (const auto& row : *stored) {
        EXPECT_NE(row.uid, 1002);
    }
    // One event, once the last batch in flight had ended.
    EXPECT_EQ(loaded.size(), 1u);

    // The team list: departments by size, the fake team last.
    const auto teams = manager_->getAllTeamList();
    ASSERT_FALSE(teams.empty());
    EXPECT_TRUE(StaffDataProvider::isFakeStaffTeam(teams.back()));
}

TEST_F(StaffManagerTest, NoFriendTeamsSendNothingAndFailedBatchesUseTheStore) {
    startLoad();
    EXPECT_FALSE(manager_->isStaffListLoaded());
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(timers_.size(), 1u);
    }

    auto detail = employee(2001);
    ASSERT_TRUE(StaffDAO(*porch_).updateStaff({2001, detail, nullptr}));
    setFriendTeam({2001, 2002});
    // The batch's first answer refuses the passport; the repeat after the renewal fails for
    // good. The own record, asked for by each load (the first one's request may still be on
    // its way), goes the same route and must not take the batch's answers: it always fails.
    const json ownQuery = json::array({{{"uid", kSelf}, {"ims", 0}}});
    std::atomic<int> batchCalls{0};
    peer_.script("/gecs/employee/get", [&batchCalls, ownQuery](const Request& request) {
        if (params(request) == ownQuery) {
            return Reply{500, "{}"};
        }
        return Reply{++batchCalls == 1 ? 403 : 500, "{}"};
    });
    EventLog loaded;
    loaded.listen(manager_->onStaffListChange());
    startLoad();
    ASSERT_TRUE(loaded.waitFor(1));
    EXPECT_EQ(renewals_.load(), 1);
    std::vector<Request> batches;
    for (const auto& request : peer_.requests("/gecs/employee/get")) {
        if (params(request) != ownQuery) {
            batches.push_back(request);
        }
    }
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].header("Cookie"), "KRSID=K1");
    EXPECT_EQ(batches[1].header("Cookie"), "KRSID=K2");
    EXPECT_EQ(manager_->getCacheStaffById(UserId(2001))->staffName(), "n2001");
    EXPECT_FALSE(manager_->getCacheStaffById(UserId(2002))->isValidStaff());
}

TEST_F(StaffManagerTest, ReloadTimerWaitsForItsTime) {
    setFriendTeam({3001});
    peer_.script("/gecs/employee/get", [](const Request& request) {
        json employees = json::array();
        for (const auto& p : params(request)) {
            employees.push_back(employee(p["uid"]));
        }
        return Reply{200, json{{"employees", employees}}.dump()};
    });
    EventLog loaded;
    loaded.listen(manager_->onStaffListChange());
    startLoad();
    ASSERT_TRUE(loaded.waitFor(1));
    std::pair<std::chrono::seconds, std::function<void()>> timer;
    {
        std::lock_guard lock(mutex_);
        ASSERT_EQ(timers_.size(), 1u);
        timer = timers_.back();
    }
    EXPECT_GE(timer.first.count(), 13500);
    EXPECT_LE(timer.first.count(), 15299);

    // Something loaded in between: the timer finds its time not come and arms nothing.
    now_ += timer.first.count() - 61;
    timer.second();
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(timers_.size(), 1u);
    }
    // Its time has come: a new load, which arms the next timer.
    now_ += 61;
    timer.second();
    ASSERT_TRUE(loaded.waitFor(2));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(timers_.size(), 2u);
}

TEST_F(StaffManagerTest, MailQueryPagesSkipsOwnIdAndFallsBackToCaches) {
    std::vector<int64_t> members;
    for (int64_t i = 0; i < 450; ++i) {
        members.push_back(i == 300 ? kSelf : 5000 + i);
    }
    {
        std::lock_guard lock(mutex_);
        groupMembers_ = members;
    }
    // A cached record of a member of the second page.
    auto cached = ZuBMStaff::initPerson(person(5250), nullptr);
    cached->setStaffEmail("cached@corp");
    manager_->cacheNotFriendStaff(cached);

    peer_.script("/gecs/employee/get", [](const Request& request) {
        json employees = json::array();
        for (const auto& p : params(request)) {
            employees.push_back({{"uid", p["uid"]}, {"email", "x"}, {"data_code", 200}});
        }
        // The second page (from 5200 on) answers too late.
        const bool second = params(request).front()["uid"] == 5200;
        return Reply{200, json{{"employees", employees}}.dump(), second ? 1500 : 0};
    });
    // A page counts only when its answer comes within its second. On a loaded machine the
    // exchange on a new connection (the TLS set-up reads the system's authorities anew) can
    // take longer than that, and the first or the third page then falls back to the caches
    // too: the query is asked again until both came in time.
    std::shared_ptr<Awaited<std::pair<std::vector<json>, ErrorPtr>>> result;
    std::vector<json> mails;
    ErrorPtr error;
    std::vector<Request> requests;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const size_t before = peer_.requests("/gecs/employee/get").size();
        result = std::make_shared<Awaited<std::pair<std::vector<json>, ErrorPtr>>>();
        manager_->getStaffMailInfoForGroup(GroupId(1),
                                           [result](std::vector<json> got, ErrorPtr failure) {
                                               result->set({std::move(got), failure});
                                           });
        std::tie(mails, error) = result->get();
        const auto sent = peer_.requests("/gecs/employee/get");
        requests.assign(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end());
        const auto fromPeer = std::count_if(mails.begin(), mails.end(), [](const json& m) {
            return m.value("email", "") == "x";
        });
        if (error || fromPeer == 250)
            break;
    }
    EXPECT_FALSE(error);
    // 200 from the first page, the one cached entry for the second, 50 from the third.
    EXPECT_EQ(mails.size(), 251u);
    EXPECT_NE(std::find(mails.begin(), mails.end(), json{{"uid", 5250}, {"email", "cached@corp"}}),
              mails.end());
    ASSERT_EQ(requests.size(), 3u);
    std::vector<size_t> sizes;
    for (const auto& request : requests) {
        sizes.push_back(params(request).size());
        EXPECT_EQ(json::parse(request.body)["result_type"], 1);
        EXPECT_TRUE(params(request).front()["ims"].is_null());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{200, 199, 50}));
    EXPECT_EQ(result->count(), 1u);
}

TEST_F(StaffManagerTest, MailAnswersThatAreNotObjectsAndTheWhiteList) {
    {
        std::lock_guard lock(mutex_);
        groupMembers_ = {6001};
    }
    peer_.script("/gecs/employee/get", [](const Request&) { return Reply{200, "[1,2]"}; });
    // The answer counts only when it comes within the page's second: on a loaded machine the
    // first exchange with a new peer (the TLS set-up reads the system's authorities anew) can
    // take longer, and the query then ends on what the caches hold, with no error. It is asked
    // again until its answer came in time.
    ErrorPtr mailError;
    for (int attempt = 0; attempt < 5 && !mailError; ++attempt) {
        auto answered = std::make_shared<Awaited<ErrorPtr>>();
        manager_->getStaffMailInfoForGroup(
            GroupId(1), [answered](std::vector<json>, ErrorPtr error) { answered->set(error); });
        mailError = answered->get();
    }
    EXPECT_TRUE(mailError);

    // An empty group answers at once, with nothing sent.
    {
        std::lock_guard lock(mutex_);
        groupMembers_.clear();
    }
    Awaited<size_t> empty;
    manager_->getStaffMailInfoForGroup(
        GroupId(2), [&empty](std::vector<json> mails, ErrorPtr) { empty.set(mails.size()); });
    EXPECT_EQ(empty.count(), 1u);

    struct Row {
        Reply reply;
        std::optional<bool> answer;
        bool error;
    };
    const Row rows[] = {
        {{200, R"({"access_code":"1"})"}, true, false},
        {{200, R"({"access_code":"10"})"}, true, false},
        {{200, R"({"access_code":"0"})"}, false, false},
        {{200, R"({"access_code":""})"}, false, false},
        {{200, R"({})"}, false, false},
        {{200, R"("1")"}, std::nullopt, true},
        {{500, "{}"}, std::nullopt, true},
    };
    for (const auto& row : rows) {
        peer_.script("/gecs/permission/get", [row](const Request&) { return row.reply; });
        Awaited<std::pair<std::optional<bool>, ErrorPtr>> got;
        manager_->isInMailWhitelistWithCallback([&got](std::optional<bool> in, ErrorPtr error) {
            got.set({in, error});
        });
        const auto [in, error] = got.get();
        EXPECT_EQ(in, row.answer) << row.reply.body;
        EXPECT_EQ(error != nullptr, row.error) << row.reply.body;
        if (error && row.reply.status == 500) {
            EXPECT_EQ(error->domain, "get mailwhitelist");
            EXPECT_EQ(error->code, 500);
        }
    }
}

TEST_F(StaffManagerTest, SearchRenewsThePassportOnceAndRefreshesPersons) {
    const std::string keyword = "a&b=c#d 中文";
    std::atomic<int> calls{0};
    peer_.script("/search/query", [&calls](const Request&) {
        if (++calls == 1) {
            return Reply{200, R"({"code":18000})"};
        }
        json items = json::array({{{"imuid", 7001},
                                   {"name", "<b>acct7001</b>"},
                                   {"realname", "<i>王五</i>"},
                                   {"dept", {"研发"}},
                                   {"completeTelNumber", {"010-1"}},
                                   {"corpid", kCorp},
                                   {"email", "w@corp"}},
                                  {{"imuid", kSelf}, {"name", "me"}}});
        return Reply{200, json{{"code", 0}, {"data", {{"corpuser", {{"items", items}}}}}}.dump()};
    });
    EventLog completed;
    completed.listen(manager_->onSearchStaffInfoCompelte());
    Awaited<std::pair<std::vector<StaffPtr>, ErrorPtr>> result;
    manager_->httpSearchStaff(keyword, 1, [&result](std::vector<StaffPtr> staffs, ErrorPtr e) {
        result.set({std::move(staffs), e});
    });
    const auto [staffs, error] = result.get();
    EXPECT_FALSE(error);
    ASSERT_EQ(staffs.size(), 1u);
    EXPECT_EQ(staffs[0]->staffZuAccountNumber(), "acct7001");
    EXPECT_EQ(staffs[0]->staffName(), "王五");
    EXPECT_EQ(staffs[0]->staffDepartmentName(), "研发");
    EXPECT_EQ(staffs[0]->staffTelphone(), "010-1");
    EXPECT_EQ(renewals_.load(), 1);

    ASSERT_TRUE(completed.waitFor(1));
    EXPECT_EQ(std::any_cast<std::string>(completed.events[0]), keyword);
    // The refresh also asks for the own id; the refreshed person joins the record.
    {
        std::lock_guard lock(mutex_);
        ASSERT_EQ(refreshed_.size(), 1u);
        EXPECT_EQ(refreshed_[0], (std::vector<int64_t>{7001, kSelf}));
    }
    EXPECT_TRUE(staffs[0]->isValidStaff());
    EXPECT_EQ(staffs[0]->userName(), "acct7001");

    // The keyword reaches the server whole, as one query component.
    const auto requests = peer_.requests("/search/query");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[1].target,
              "/search/query?q=a%26b%3Dc%23d%20%E4%B8%AD%E6%96%87&type=corpuser");
    EXPECT_EQ(requests[1].header("Cookie"), "KRSID=K2");
    std::lock_guard lock(mutex_);
    ASSERT_EQ(statistics_.size(), 1u);
    EXPECT_EQ(statistics_[0].first, "http_request");
}

TEST_F(StaffManagerTest, SearchFailures) {
    struct Row {
        std::string body;
        int status;
        int retries;
        int64_t code;  // of the error; 0: no error
        size_t requests;
    };
    const Row rows[] = {
        {R"({"code":18000})", 200, 1, -1, 2},
        {R"({"code":5})", 200, 1, -1, 1},
        {R"([])", 200, 1, -1, 1},
        {R"(not json)", 200, 1, -1, 1},
        {R"({"code":0})", 200, 1, 0, 1},
    };
    for (const auto& row : rows) {
        peer::StaffHttpPeer peer;
        ASSERT_TRUE(peer.useTls(peer_.certificate()));
        ASSERT_TRUE(peer.start());
        peer.script("/search/query", [row](const Request&) { return Reply{row.status, row.body}; });
        auto links = manager_->links();
        links.searchURL = peer.url("/search/query");
        manager_->setLinks(links);
        Awaited<std::pair<size_t, ErrorPtr>> result;
        manager_->httpSearchStaff("k", row.retries, [&result](std::vector<StaffPtr> s, ErrorPtr e) {
            result.set({s.size(), e});
        });
        const auto [count, error] = result.get();
        EXPECT_EQ(count, 0u) << row.body;
        EXPECT_EQ(error ? error->code : 0, row.code) << row.body;
        if (error) {
            EXPECT_EQ(error->domain, "search staff") << row.body;
        }
        EXPECT_EQ(peer.requests("/search/query").size(), row.requests) << row.body;
    }
    {
        std::lock_guard lock(mutex_);
        // Two for the double 18000, one for code 5.
        EXPECT_EQ(statistics_.size(), 3u);
    }
    // Not bound: answered at once with no records and no error.
    user_->setAuthed(false);
    bool answered = false;
    manager_->httpSearchStaff(
        "k", 1, [&answered](std::vector<StaffPtr> s, ErrorPtr e) { answered = s.empty() && !e; });
    EXPECT_TRUE(answered);
}

TEST_F(StaffManagerTest, SingleRecordLookupsAndNotFriendBatches) {
    peer_.script("/gecs/employee/get", [](const Request& request) {
        json employees = json::array();
        for (const auto& p : params(request)) {
            const int64_t uid = p["uid"];
            if (uid != 4002) {
                employees.push_back(employee(uid));
            }
        }
        return Reply{200, json{{"employees", employees}}.dump()};
    });
    EventLog loaded;
    loaded.listen(manager_->onNotFriendStaffLoadChange());

    // A not-friend is loaded, its person learns the name, the event carries the record.
    person(4001)->setStaffName("old");
    Awaited<StaffPtr> first;
    manager_->getStaffNotFreindById(UserId(4001), [&first](StaffPtr s, ErrorPtr) { first.set(s); });
    const auto staff = first.get();
    ASSERT_TRUE(staff);
    EXPECT_EQ(staff->person(), person(4001));
    EXPECT_EQ(staff->displayName(), "n4001");
    EXPECT_EQ(manager_->getNotFriendStaffFromCache(UserId(4001)), staff);
    ASSERT_TRUE(loaded.waitFor(1));
    EXPECT_EQ(std::any_cast<StaffPtr>(loaded.events[0]), staff);

    // Nothing for the id: none, and the event still fires (with none).
    Awaited<StaffPtr> missing;
    manager_->getStaffNotFreindById(UserId(4002),
                                    [&missing](StaffPtr s, ErrorPtr) { missing.set(s); });
    EXPECT_FALSE(missing.get());
    ASSERT_TRUE(loaded.waitFor(2));
    EXPECT_FALSE(std::any_cast<StaffPtr>(loaded.events[1]));

    // Offline: the cache answers at once, nothing is sent.
    user_->setStatusType(5);
    const size_t before = peer_.requests("/gecs/employee/get").size();
    Awaited<StaffPtr> offline;
    manager_->queryStaffById(UserId(4001), [&offline](StaffPtr s, ErrorPtr) { offline.set(s); });
    ASSERT_EQ(offline.count(), 1u);
    EXPECT_EQ(offline.get(), staff);
    EXPECT_EQ(peer_.requests("/gecs/employee/get").size(), before);
    user_->setStatusType(1);

    // A friend added joins the live cache.
    Awaited<StaffPtr> added;
    manager_->addStaff(UserId(4003), [&added](StaffPtr s, ErrorPtr) { added.set(s); });
    ASSERT_TRUE(added.get());
    EXPECT_EQ(manager_->getCacheStaffById(UserId(4003)), added.get());

    // Sixty unknown ids go in batches of 25, 25 and 10 into the not-friend cache.
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < 60; ++i) {
        ids.push_back(4100 + i);
    }
    manager_->loadStaffWithstaffsInfo(strongIds<UserId>(ids));
    // One id of each batch.
    auto allIn = [this] {
        return manager_->getNotFriendStaffFromCache(UserId(4100)) &&
               manager_->getNotFriendStaffFromCache(UserId(4125)) &&
               manager_->getNotFriendStaffFromCache(UserId(4159));
    };
    for (int i = 0; i < 2000 && !allIn(); ++i) {
        std::this_thread::sleep_for(5ms);
    }
    std::multiset<size_t> sizes;
    for (const auto& request : peer_.requests("/gecs/employee/get")) {
        if (params(request).front()["uid"] >= 4100) {
            sizes.insert(params(request).size());
        }
    }
    EXPECT_EQ(sizes, (std::multiset<size_t>{10, 25, 25}));
}

TEST_F(StaffManagerTest, ALookupTheDirectoryFailsAnswersNoRecordWithTheFailure) {
    peer_.script("/gecs/employee/get", [](const Request&) { return Reply{500, "{}"}; });
    // The lookups that pass the directory's answer on give its error with no record.
    Awaited<std::pair<StaffPtr, ErrorPtr>> notFriend;
    manager_->getStaffNotFreindById(UserId(4500), [&notFriend](StaffPtr s, ErrorPtr e) {
        notFriend.set({std::move(s), std::move(e)});
    });
    EXPECT_FALSE(notFriend.get().first);
    EXPECT_TRUE(notFriend.get().second);
    Awaited<std::pair<StaffPtr, ErrorPtr>> got;
    manager_->getStaffById(UserId(4500), [&got](StaffPtr s, ErrorPtr e) {
        got.set({std::move(s), std::move(e)});
    });
    EXPECT_FALSE(got.get().first);
    EXPECT_TRUE(got.get().second);
    // The query falls back on the caches instead: none there, and no error.
    Awaited<std::pair<StaffPtr, ErrorPtr>> queried;
    manager_->queryStaffById(UserId(4500), [&queried](StaffPtr s, ErrorPtr e) {
        queried.set({std::move(s), std::move(e)});
    });
    EXPECT_FALSE(queried.get().first);
    EXPECT_FALSE(queried.get().second);
    EXPECT_EQ(notFriend.count() + got.count() + queried.count(), 3u);
}

TEST_F(StaffManagerTest, LookupsWithoutTheServer) {
    // An unbound device gets a placeholder, not cached, without a request.
    user_->setAuthed(false);
    Awaited<StaffPtr> got;
    manager_->getStaffById(UserId(8001), [&got](StaffPtr staff, ErrorPtr) { got.set(staff); });
    ASSERT_EQ(got.count(), 1u);
    EXPECT_EQ(got.get()->staffDepartmentId(), "-100000");
    EXPECT_FALSE(manager_->getCacheStaffById(UserId(8001)));
    EXPECT_FALSE(manager_->getStaffForDisplayById(UserId(8999)));

    // Team order: by size, then by pinyin of the name; the fake team last.
    auto stored = manager_->staffDataProviderDb();
    int64_t uid = 9000;
    for (const auto& [name, size] :
         std::vector<std::pair<std::string, int>>{{"Zhang", 5}, {"Li", 9}, {"An", 5}}) {
        for (int i = 0; i < size; ++i) {
            auto staff = ZuBMStaff::initPerson(person(++uid), nullptr);
            staff->setStaffDepartmentName(name);
            staff->setStaffDepartmentId(std::to_string(name.size() * 10 + name[0]));
            stored->cacheStaff(staff);
        }
    }
    stored->cacheStaff(StaffDataProvider::createFakeStaff(person(++uid)));
    std::vector<std::string> names;
    for (const auto& team : manager_->getAllTeamList()) {
        names.push_back(team->teamName().value_or(""));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Li", "An", "Zhang", "非同事"}));
}

}  // namespace
}  // namespace quenda
