// The server's events and the app-centre documents, against a real store and the peer's
// public-account service.
#include <gtest/gtest.h>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "model/assembly/HomePageLink.h"
#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/PublicAccountProvider.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "model/publicaccount/ZUIMSPublicModule.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/SecurityHelper.h"
#include "model/staff/HomePageManager.h"
#include "model/store/ConfigDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/PeerHttpServer.h"
#include "peer/StaffHttpPeer.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/publicaccount/StoreUsers.h"
#include "tests/support/ResultTesting.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda::test {
namespace {

using nlohmann::json;

ZUIMSEventNotifyObject notice(std::string source, std::string type, std::string key,
                              int64_t mid = 0, int64_t from = 0) {
    ZUIMSEventNotifyObject event;
    event.source = std::move(source);
    event.type = std::move(type);
    event.key = std::move(key);
    event.mid = mid;
    event.fromUID = from;
    return event;
}

class PublicAccountEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The service is HTTPS only; the client trusts the peer's own certificate.
        ASSERT_TRUE(http_.useTls());
        ASSERT_TRUE(http_.start());
        trusted_.emplace(*http_.certificate());
        // Set through a static call, so it is not tied to one manager. It follows start() because
        // the address to hand over is that of the running server.
        ZUIMSPublicModule::setServiceRoot(http_.url("/"));
        updater_ = std::make_unique<KRDatabaseUpdater>(freshStoreUser());
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        user_->setUid(10001);
        user_->setPassportKrsid(std::string("krsid-1"));
        manager_ = std::make_shared<PublicAccountManager>();
        PublicAccountManager::Links links;
        auto user = user_;
        auto porch = porch_;
        // The links hold their own references to the user and the store, not to the fixture, so
        // work the manager finishes late still finds both.
        links.currentUser = [user] { return user; };
        links.porch = [porch] { return porch; };
        links.macAddress = [] { return std::string("aa:bb:cc:dd:ee:ff"); };
        // These three settings decide on upload commands: the sender a command must come from, the
        // host its address must name, and the token that goes into the signature.
        // LogUploadGoesOnlyToTheOperatorsHttpsHosts uses the same values.
        links.logUploadSenderUid = 9;
        links.logUploadHosts = {"logs.quenda.example"};
        links.logUploadToken = "t0k3n-from-settings!";
        // Records the address and parameters where the upload would start, so no log leaves the
        // process in these tests.
        links.uploadLog = [this](const std::string&, const std::string&, int64_t, int64_t,
                                 const std::string& url, const json& params) {
            uploads_.add({url, params});
        };
        manager_->setLinks(std::move(links));
        manager_->setWaitBound(std::chrono::seconds(20));
        // Comes after setLinks, because the manager reaches the user and the store through the
        // links. It also comes before the listeners are added, so events fired while loading are
        // not in the journal.
        manager_->loadSession();
        // Every port into one journal, in firing order.
        const std::pair<std::shared_ptr<EventPort>, std::string> ports[] = {
            {manager_->onPubChanged(), "pubChanged"},
            {manager_->onPubListLoad(), "pubListLoad"},
            {manager_->onAppChanged(), "appChanged"},
            {manager_->onStaffInfoRefreshed(), "staffInfoRefreshed"},
            {manager_->onAuth2Finish(), "auth2Finish"},
            {manager_->onCorpGroupInfoRefreshed(), "corpGroupInfoRefreshed"},
            {manager_->onUpdateHomePage(), "updateHomePage"}};
        for (const auto& [port, name] : ports) {
            port->addEventListener(Block_IEventListener::create(
                [this, name](const EventObject&, const std::any& data) {
                    // The pointer form of any_cast gives null instead of throwing, so events
                    // without a dictionary are journalled too. An appChanged event with type
                    // allLoad becomes "appChanged:allLoad"; one with no dictionary or no type text
                    // becomes the bare port name.
                    const auto* dictionary = std::any_cast<Dictionary>(&data);
                    const auto* type =
                        dictionary ? dictionaryValue<std::string>(*dictionary, "type") : nullptr;
                    journal_.add(type ? name + ":" + *type : name);
                }));
        }
    }
    // Returns what was journalled since the last call. The journal itself is not emptied, taken_
    // just moves up, so waitFor counts from the start of the test: after two entries were taken, a
    // test waits for one more with waitFor(3).
    std::vector<std::string> takeJournal() {
        auto values = journal_.values();
        std::vector<std::string> out(values.begin() + static_cast<std::ptrdiff_t>(taken_),
                                     values.end());
        taken_ = values.size();
        return out;
    }

    // Declared first: what late answers write into outlives the manager.
    Collected<std::string> journal_;
    size_t taken_ = 0;
    Collected<std::pair<std::string, json>> uploads_;
    peer::PeerHttpServer http_;
    std::optional<TrustedCertificate> trusted_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ZuBMUser> user_ = std::make_shared<ZuBMUser>();
    // Declared last and so destroyed first, while the store, the server and the collectors it uses
    // are still there.
    std::shared_ptr<PublicAccountManager> manager_;
};

TEST_F(PublicAccountEventsTest, AuthorisationIsGrantedAndWithdrawnInOrder) {
    // The key has three parts separated by dots: computer address, digest, flag. The address here
    // equals the one the links report, so the event is for this computer and d1g3st becomes the
    // device digest.
    manager_->event_notify(notice("ee", "authed", "aa:bb:cc:dd:ee:ff.d1g3st.true", 501));
    EXPECT_TRUE(user_->authed());
    EXPECT_EQ(user_->deviceMd5(), "d1g3st");
    EXPECT_EQ(test::valueOf(ConfigDAO(*porch_).getConfigValueByCharId(
                  10001, ZuBMCharacterType::User, "ee_device_md5")),
              "d1g3st");
    auto granted = takeJournal();
    ASSERT_GE(granted.size(), 3u);
    EXPECT_EQ(granted.front(), "appChanged:allLoad");
    EXPECT_EQ(granted.back(), "corpGroupInfoRefreshed");
    const auto finish = std::find(granted.begin(), granted.end(), "auth2Finish");
    ASSERT_NE(finish, granted.end());
    // The list load in between fires its own two events, before the authorisation finishes.
    EXPECT_EQ(std::count(granted.begin(), finish, "pubListLoad"), 1);

    // The same authorisation again stores the digest and fires nothing.
    manager_->event_notify(notice("ee", "authed", "all.other.true", 502));
    // The address part "all" addresses whichever computer reads it, so the new digest is taken.
    // The user is authorised already, and with no change of state there is nothing to announce.
    EXPECT_EQ(user_->deviceMd5(), "other");
    EXPECT_TRUE(takeJournal().empty());
    // Another computer's event changes nothing.
    manager_->event_notify(notice("ee", "authed", "11:22:33:44:55:66.x.false", 503));
    EXPECT_TRUE(user_->authed());

    // Withdrawal fires no auth2Finish, and the whole journal is compared, so an extra event or
    // another order fails.
    manager_->event_notify(notice("ee", "authed", "all.d.false", 504));
    EXPECT_FALSE(user_->authed());
    EXPECT_EQ(takeJournal(),
              (std::vector<std::string>{"appChanged:allLoad", "pubListLoad", "staffInfoRefreshed",
                                        "corpGroupInfoRefreshed"}));
    EXPECT_EQ(manager_->getPublicMid(), 504) << "every ee event records its mid";
}

TEST_F(PublicAccountEventsTest, AddedAccountIsFetchedAndAnnounced) {
    http_.publicAccounts().putAccount({.puid = 3950000001, .name = "big", .followed = true});
    http_.publicAccounts().putAccount({.puid = 77, .name = "small", .followed = true});
    // The key lies above 3950000000 and so is itself the account id. One event gives two
    // announcements, hence the wait for 2.
    manager_->event_notify(notice("myPAccount", "add", "3950000001", 600));
    ASSERT_TRUE(journal_.waitFor(2));
    EXPECT_EQ(takeJournal(), (std::vector<std::string>{"pubListLoad:add", "pubListLoad:add"}));
    ASSERT_TRUE(manager_->getCachedPubById(PublicAccountId(3950000001)));
    EXPECT_EQ(manager_->getCachedPubById(PublicAccountId(3950000001))->name(), "big");
    EXPECT_EQ(manager_->serviceListMd5(), "0");

    // A key not above 3950000000 names the sender instead.
    manager_->event_notify(notice("myPAccount", "update", "3950000000", 601, 77));
    // 3950000000 itself is not above the limit, so the account is taken from the sender, 77. The
    // wait counts the two entries already taken, hence 3.
    ASSERT_TRUE(journal_.waitFor(3));
    ASSERT_TRUE(manager_->getCachedPubById(PublicAccountId(77)));
    // No usable uid: refused, the mid is recorded all the same.
    manager_->event_notify(notice("myPAccount", "update", "abc", 602, 0));
    manager_->event_notify(notice("myApp", "update", "5", 603));
    EXPECT_EQ(manager_->getPublicMid(), 603);
}

TEST_F(PublicAccountEventsTest, LogLevelCommandsFollowTheTable) {
    // The level is taken where it would be set: setting debug output for real would send this
    // process's standard output to the log file.
    auto set = std::make_shared<Collected<std::pair<int64_t, std::string>>>();
    // Works on a copy of the current links, so the user, store and other links set up earlier stay
    // in place when the changed copy is set.
    auto links = manager_->links();
    links.setLogLevel = [set](int64_t level, const std::string& hours) {
        set->add({level, hours});
    };
    manager_->setLinks(links);
    struct Case {
        std::string code;
        std::string plat;
        std::optional<int64_t> level;  // nothing: no change
    };
    // Codes 30 and 40 both give level 3, 20 gives 2, 10 gives 0 and 0 gives 1, so the order of the
    // codes is not the order of the levels. An unknown code such as 99 changes nothing, and a
    // known code for plat 3 is ignored as well.
    for (const Case& c :
         {Case{"10", "4", 0}, Case{"40", "4", 3}, Case{"30", "4", 3}, Case{"20", "4", 2},
          Case{"0", "4", 1}, Case{"99", "4", std::nullopt}, Case{"30", "3", std::nullopt}}) {
        const size_t before = set->size();
        ZUIMSEventRequestObject request;
        request.source = "sysServer";
        request.type = "issue_command";
        request.command = "set_log_level";
        request.plat = c.plat;
        request.log_level = c.code;
        request.duration = "2";
        manager_->event_request(request);
        if (!c.level) {
            EXPECT_EQ(set->size(), before) << c.code << " plat " << c.plat;
            continue;
        }
        ASSERT_EQ(set->size(), before + 1) << c.code;
        EXPECT_EQ(set->values().back(), (std::pair<int64_t, std::string>{*c.level, "2"})) << c.code;
    }
}

TEST_F(PublicAccountEventsTest, LogUploadGoesOnlyToTheOperatorsHttpsHosts) {
    struct Case {
        int64_t from;
        std::string url;
        bool uploads;
    };
    // An upload needs sender 9, the https scheme and the listed host. Case in the host name, a
    // port and a query do not matter. In the last address the text before the @ is user
    // information, so the host is evil.example and the case is refused, though the listed name
    // appears in the address.
    const Case cases[] = {
        {9, "https://logs.quenda.example/upload", true},
        {9, "https://LOGS.quenda.example:8443/upload?x=1", true},
        {8, "https://logs.quenda.example/upload", false},
        {9, "http://logs.quenda.example/upload", false},
        {9, "https://evil.example/upload", false},
        {9, "https://logs.quenda.example@evil.example/upload", false},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        ZUIMSEventRequestObject request;
        request.source = "sysServer";
        request.type = "issue_command";
        request.command = "upload_log";
        request.plat = "4";
        request.fromUID = c.from;
        request.trace_id = "77";
        request.b_tstamp = "1700000000";
        request.e_tstamp = "1700003600";
        request.dst_url = c.url;
        manager_->event_request(request);
        expected += c.uploads ? 1 : 0;
        EXPECT_EQ(uploads_.size(), expected) << c.from << " " << c.url;
    }
    const auto [url, params] = uploads_.values()[0];
    // The signature is rebuilt from the parameters: token, nonce and timestamp are sorted as
    // texts, joined without a separator and hashed with SHA-1. Sorting by text means the order of
    // the three can differ from one nonce to another.
    std::vector<std::string> parts = {"t0k3n-from-settings!", params["nonce"], params["timestamp"]};
    std::sort(parts.begin(), parts.end());
    EXPECT_EQ(params["signature"], SecurityHelper::sha1(parts[0] + parts[1] + parts[2]));
    EXPECT_EQ(params["nonce"].get<std::string>().size(), 16u);
    EXPECT_EQ(params["trace_id"], 77);
    EXPECT_EQ(params.dump().find("t0k3n"), std::string::npos);
}

TEST_F(PublicAccountEventsTest, AppCentreNoticesTouchOnlyCachedApps) {
    auto provider = manager_->dataProvider();
    auto todo = provider->getCachedAppById(1, 0);
    ZUIMSEventAppCenterObjects notices;
    // App 1 of organisation 0 is one of the built-in apps; app 99 of organisation 35 is not
    // cached. Two entries therefore give one tip event, and the lookup of 99 stays empty
    // afterwards.
    notices.AppCenters = {{1, 0, 500}, {99, 35, 500}};
    manager_->appcenter_notify(notices);
    EXPECT_EQ(takeJournal(), (std::vector<std::string>{"appChanged:tip"}));
    EXPECT_EQ(todo->tipCount(), 1);
    EXPECT_TRUE(manager_->isRedPointDisplay());
    EXPECT_FALSE(provider->getCachedAppById(99, 35)) << "no made-up app";
    manager_->appcenter_notify(notices);
    EXPECT_EQ(todo->tipCount(), 0) << "the first notice moved the read time up";

    // As the protocol client raises it.
    ZUIMSEventAppCenterObjects later;
    later.AppCenters = {{1, 0, 600}};
    EXPECT_TRUE(
        manager_->handleServerEvent(ZUIMSEventImpl("appcenter", "appcenter_notify", later)));
    EXPECT_EQ(todo->tipCount(), 1);
    // The return value says whether the event was recognised: the same source and data with
    // another method name are declined.
    EXPECT_FALSE(manager_->handleServerEvent(ZUIMSEventImpl("appcenter", "other", later)));

    ZUIMSEventAppCenterReadAckObjects acks;
    // The app's latest event is put at 700 and the acknowledgement reads up to 700, so nothing
    // stays unread: the tip goes from 1 to 0 and no update is needed.
    todo->setLastEventUpdate(700);
    acks.AppCenters = {{1, 0, 0, 700}};
    manager_->appcenter_read_ack_notify(acks);
    EXPECT_EQ(todo->tipCount(), 0);
    EXPECT_EQ(todo->lastEventRead(), 700);
    EXPECT_FALSE(manager_->needUpdateTipEventByappId(1, 0));
    EXPECT_FALSE(manager_->needUpdateTipEventByappId(99, 35));
}

TEST_F(PublicAccountEventsTest, AppListDocumentsFollowTheUsersOrganisation) {
    const auto fresh = json::parse(manager_->getJsonFromAppCachData().value_or("null"));
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0]["name"], "待办");
    EXPECT_EQ(fresh[0]["path"], "./todo_appcenter.png");
    EXPECT_EQ(fresh[1]["name"], "文件互传助手");
    EXPECT_EQ(fresh[1]["tip_count"], 1);
    EXPECT_TRUE(manager_->isRedPoint());

    auto provider = manager_->dataProvider();
    auto corpApp = [&](int64_t agent, int64_t corp, int32_t tips) {
        auto app = std::make_shared<ZUBMEPServiceApp>();
        app->setUid(agent);
        app->setAgentId(agent);
        app->setCorpId(corp);
        app->setOrderValue(10 + agent);
        app->setWebUrl(std::string("https://app/") + std::to_string(agent));
        app->setTipCount(tips);
        app->setIsExisting(true);
        provider->cacheAppAccount(app);
    };
    corpApp(7, 35, 0);
    corpApp(8, 36, 0);
    auto names = [&] {
        std::vector<int64_t> ids;
        for (const auto& entry : json::parse(manager_->getJsonFromAppCachData().value_or("[]"))) {
            ids.push_back(entry["appId"]);
        }
        return ids;
    };
    EXPECT_EQ(names(), (std::vector<int64_t>{1, 2}));
    // Both conditions are set before the list is read again: an authorised user sees the apps of
    // the user's own organisation. App 8 belongs to 36 and stays out.
    user_->setAuthed(true);
    user_->setCorp_id(35);
    EXPECT_EQ(names(), (std::vector<int64_t>{1, 2, 7}));

    // With an event name the entries are wrapped in an object under that name, without one the
    // document is a bare array. This call takes the organisation before the app, 36 then 8, while
    // deleteAppInCacheById takes the app first.
    const auto added =
        json::parse(*manager_->getJsonFromAppCachDataWithEvent(std::string("add"), 36, 8));
    ASSERT_EQ(added["add"].size(), 1u);
    EXPECT_TRUE(
        json::parse(*manager_->getJsonFromAppCachDataWithEvent(std::nullopt, 36, 8)).is_array());
    EXPECT_EQ(manager_->getObjFromAppCachWithTipCount(0, 36, 8), "https://app/8");
    EXPECT_FALSE(manager_->needUpdateTipEventByappId(8, 36));
    manager_->deleteAppInCacheById(8, 36);
    EXPECT_FALSE(manager_->getJsonFromAppCachDataWithEvent(std::string("add"), 36, 8));
    EXPECT_EQ(manager_->getObjFromAppCachWithTipCount(0, 36, 8), "");
    // Deleting marks the cached app as gone but leaves the object in the cache, so code that looks
    // an app up has to check isExisting.
    EXPECT_FALSE(provider->getCachedAppById(8, 36)->isExisting());
}

// The manager's home-page operations reach the user's home-page manager: the server's
// "loadpage" command downloads the published page from the corporate host over HTTPS (with the
// passport) and fires onUpdateHomePage; the page address and the preview follow that manager.
TEST_F(PublicAccountEventsTest, HomePageOperationsAndLoadpageReachTheHomePageManager) {
    const auto loadpage = [] {
        ZUIMSEventRequestObject request;
        request.source = "sysServer";
        request.type = "loadpage";
        return request;
    };
    // Without a home page: nothing is downloaded, fired or shown.
    manager_->event_request(loadpage());
    EXPECT_EQ(manager_->getHomePageUrl(), "");
    manager_->deletePreviewPageHtml();

    peer::StaffHttpPeer corporate;
    // Started with the first server's certificate, so the client's existing trust covers this host
    // too.
    ASSERT_TRUE(corporate.useTls(http_.certificate()));
    ASSERT_TRUE(corporate.start());
    std::atomic<int> preview{0};
    corporate.script(HomePageManager::kDescriptionPath, [&](const peer::StaffHttpPeer::Request&) {
        const std::string name = preview.load() ? "preview" : "custom";
        // Which page is described depends on preview at the time of the request, so one handler
        // serves both phases. The server time of 1000 given below lies between starttime 900 and
        // endtime 1100, so the page is current.
        const json page = {{"pageurl", corporate.url("/page/" + name)},
                           {"preview", preview.load()},
                           {"starttime", 900},
                           {"endtime", 1100},
                           {"updatetime", 5}};
        return peer::StaffHttpPeer::Reply{200, json{{"code", 0}, {"items", {page}}}.dump()};
    });
    for (const char* name : {"custom", "preview"}) {
        corporate.script(std::string("/page/") + name, [name](const peer::StaffHttpPeer::Request&) {
            return peer::StaffHttpPeer::Reply{200, std::string("<p>") + name + "</p>", 0,
                                              "text/html"};
        });
    }
    TempDir folder("homepage");
    HomePageLinks links;
    links.currentUserId = [] { return int64_t{10001}; };
    links.passportKrsid = [user = user_] { return user->passportKrsid().value_or(""); };
    links.serverTime = [] { return 1000.0; };
    links.corporateBaseURL = corporate.url("");
    links.resourceFolderURL = "file:///app/resources/";
    links.homePageFolder = [path = folder.path().string()] { return path; };
    auto homePage = HomePageManager::initHomePageInfo(links);
    linkHomePage(*manager_, homePage);
    // Nothing has been downloaded, so the address is the page in the resource folder; the query is
    // added to this and to the downloaded pages alike.
    EXPECT_EQ(manager_->getHomePageUrl(), "file:///app/resources/ZuHomePage.html?type=mac");

    takeJournal();
    manager_->event_request(loadpage());
    ASSERT_TRUE(journal_.waitFor(journal_.size() + 1));
    EXPECT_EQ(takeJournal(), (std::vector<std::string>{"updateHomePage"}));
    EXPECT_EQ(manager_->getHomePageUrl(), homePage->customPath() + "?type=mac");
    const auto pages = corporate.requests("/page/custom");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header("Cookie"), "KRSID=krsid-1");

    // A preview, downloaded through the forward, shows until it is dropped through it.
    preview = 1;
    Collected<int32_t> outcomes;
    manager_->downloadHomePageHtml(true, [&outcomes](int32_t outcome) { outcomes.add(outcome); });
    ASSERT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.values()[0], 0);
    EXPECT_EQ(manager_->getHomePageUrl(), homePage->previewPath() + "?type=mac");
    manager_->deletePreviewPageHtml();
    EXPECT_EQ(manager_->getHomePageUrl(), homePage->customPath() + "?type=mac");

    // Once the home-page manager is gone the operations do nothing (the link holds it weakly;
    // the work of its last download may keep it a moment longer).
    const std::weak_ptr<HomePageManager> gone = homePage;
    homePage.reset();
    for (int i = 0; i < 2000 && !gone.expired(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(gone.expired());
    EXPECT_EQ(manager_->getHomePageUrl(), "");
    // The handlers refer to preview, which is destroyed before corporate because it is declared
    // after it, so the server is stopped while both still exist.
    corporate.stop();
}

}  // namespace
}  // namespace quenda::test
