// The public-account manager against a real encrypted store, the peer's public-account service
// over HTTP and, for the second login, the wire peer over TCP.
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMMessage.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/PublicAccountProvider.h"
#include "model/publicaccount/PublicAccountSeviceAgent.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"
#include "model/publicaccount/ZUIMSPublicModule.h"
#include "model/publicaccount/ZuBMEditablePubAccount.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "model/store/ConfigDAO.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/PeerFamily.h"
#include "peer/PeerHttpServer.h"
#include "peer/PublicAccountAnswers.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/publicaccount/StoreUsers.h"
#include "tests/support/TrustedCertificate.h"
#include "tests/support/WeakRelease.h"

namespace quenda::test {
namespace {

using nlohmann::json;
using peer::PeerPublicAccounts;

// Turns a collector of tuples into a callback whose parameters follow from the collector's element
// type, so one helper fits completions with different arguments. The callback shares ownership of
// the collector, so an answer may arrive after the test stopped waiting; std::get on the stored
// tuple reads the arguments back by position.
template <class... T>
std::function<void(T...)> into(const std::shared_ptr<Collected<std::tuple<T...>>>& collected) {
    return [collected](T... values) { collected->add(std::make_tuple(std::move(values)...)); };
}

// Passport renewals kept unanswered until the test answers them; they move in and are answered
// where they are held.
class PublicAccountHeldRenewals {
  public:
    void add(Completion<void> answer) {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(answer));
        changed_.notify_all();
    }
    bool waitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return held_.size() >= count; });
    }
    // Answers the latest renewal (outside the lock: the answer may start another renewal).
    void answerLatest(ErrorPtr error) {
        Completion<void> answer;
        {
            std::lock_guard lock(mutex_);
            // Moves the completion out and leaves an emptied element behind, so held_ keeps its
            // length and a later waitFor still counts this renewal. There must be at least one
            // held renewal, since back() on an empty vector is undefined; the test that uses this
            // calls waitFor first.
            answer = std::move(held_.back());
        }
        answer(std::move(error));
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Completion<void>> held_;
};

// Builds on ClientTest because some of the tests need a signed-in connection as well as the HTTP
// service. The store, the user and the server belong to the fixture, and manager_ is merely the
// first manager over them; newManager makes others that share all three.
class PublicAccountManagerTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        // The service is HTTPS only; the client trusts the peer's own certificate.
        ASSERT_TRUE(http_.useTls());
        ASSERT_TRUE(http_.start());
        trusted_.emplace(*http_.certificate());
        ZUIMSPublicModule::setServiceRoot(http_.url("/"));
        updater_ = std::make_unique<KRDatabaseUpdater>(freshStoreUser());
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        user_->setUid(10001);
        user_->setPassportKrsid(std::string("krsid-1"));
        manager_ = newManager();
    }

    // Makes a manager with its own caches over the same user, client and store, so what a second
    // one finds after loadSession was really written to the store. That is how the tests check
    // what would survive a restart. The links are set before loadSession because the store is
    // reached through them.
    std::shared_ptr<PublicAccountManager> newManager() {
        auto manager = std::make_shared<PublicAccountManager>();
        PublicAccountManager::Links links;
        auto client = client_;
        auto user = user_;
        auto porch = porch_;
        links.client = [client] { return client; };
        links.currentUser = [user] { return user; };
        links.porch = [porch] { return porch; };
        // Counts the renewal before deciding what becomes of it, so held and refused renewals are
        // counted too. Unless it is held, it is answered inside the call: success is a null error,
        // refusal an error with code 500.
        links.renewPassport = [this](Completion<void> answer) {
            renewals_.add(1);
            if (holdRenewals_) {
                held_.add(std::move(answer));
                return;
            }
            answer(renewalFails_ ? makeError("passport", 500, "renewal refused") : nullptr);
        };
        manager->setLinks(std::move(links));
        manager->setWaitBound(std::chrono::seconds(20));
        manager->loadSession();
        return manager;
    }

    PeerPublicAccounts& service() { return http_.publicAccounts(); }

    // Runs a synchronisation and answers the two callbacks' results.
    std::pair<std::optional<std::vector<int64_t>>, ErrorPtr> synchronise() {
        std::optional<std::vector<int64_t>> ids;
        ErrorPtr error;
        bool apps = false;
        // The callbacks write to locals by reference, which works because both run before the call
        // returns; the check on apps after it relies on the same. An answer without a list leaves
        // ids empty, which differs from a list of no accounts.
        manager_->retrieveAndCacheLatestServiceIdList(
            true,
            [&](std::optional<std::vector<PublicAccountId>> list, ErrorPtr failure) {
                if (list)
                    ids = plainIds(*list);
                error = std::move(failure);
            },
            [&](auto, auto) { apps = true; });
        EXPECT_TRUE(apps);
        return {ids, error};
    }

    std::optional<std::string> storedMd5() {
        // Reads the store directly, past the manager's copy in memory. No entry and a failed read
        // both come back as nothing.
        auto stored = ConfigDAO(*porch_).getConfigValueByCharId(
            user_->uid(), ZuBMCharacterType::EnterpriseApp, "ZuServiceListMd5");
        return stored.ok() ? stored.value() : std::nullopt;
    }

    // Events of one port as dictionaries.
    std::shared_ptr<Collected<Dictionary>> listen(const std::shared_ptr<EventPort>& port) {
        auto events = std::make_shared<Collected<Dictionary>>();
        port->addEventListener(
            Block_IEventListener::create([events](const EventObject&, const std::any& data) {
                // Data of another type is recorded as an empty dictionary, so the number of events
                // stays right even where their content is not read.
                const auto* dictionary = std::any_cast<Dictionary>(&data);
                events->add(dictionary ? *dictionary : Dictionary{});
            }));
        return events;
    }

    // Declared first: what late answers write into outlives the manager.
    Collected<int> renewals_;
    std::atomic<bool> renewalFails_{false};
    // While set, renewals wait in `held_` for the test to answer them.
    std::atomic<bool> holdRenewals_{false};
    PublicAccountHeldRenewals held_;
    peer::PeerHttpServer http_;
    std::optional<TrustedCertificate> trusted_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ZuBMUser> user_ = std::make_shared<ZuBMUser>();
    std::shared_ptr<PublicAccountManager> manager_;
};

// --- provider -------------------------------------------------------------------------------

TEST_F(PublicAccountManagerTest, FreshStoreHoldsExactlyTheTwoBuiltInApps) {
    auto provider = manager_->dataProvider();
    std::vector<std::string> keys;
    // Apps are keyed by the text app_organisation, so the two built-in apps of organisation 0 are
    // 1_0 and 2_0, and app 2 of organisation 5 would be a separate entry.
    for (const auto& key : provider->appAccountCache().getDataIdList()) {
        keys.push_back(std::get<std::string>(key));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"1_0", "2_0"}));
    auto todo = provider->getCachedAppById(1, 0);
    auto helper = provider->getCachedAppById(2, 0);
    ASSERT_TRUE(todo && helper);
    EXPECT_EQ(todo->displayName(), "待办");
    EXPECT_EQ(helper->tipCount(), 1);
    EXPECT_TRUE(todo->isExisting() && helper->isExisting());
    EXPECT_FALSE(provider->getCachedAppById(2, 5));

    // A deleted built-in app comes back existing; a deleted account stays out of memory.
    todo->setIsExisting(false);
    auto account = std::make_shared<ZuBMPublicAccount>();
    account->setUid(55);
    account->setIsExisting(false);
    provider->cachePubAccount(account);
    manager_->saveToDB();
    auto reloaded = newManager()->dataProvider();
    ASSERT_TRUE(reloaded->getCachedAppById(1, 0));
    EXPECT_TRUE(reloaded->getCachedAppById(1, 0)->isExisting());
    EXPECT_FALSE(reloaded->getCachedPubById(55));
}

TEST_F(PublicAccountManagerTest, AccountAndAppRowsRoundTrip) {
    auto account = std::make_shared<ZuBMPublicAccount>();
    account->setUid(3950000001);
    account->setCorpId(int64_t{1} << 40);  // beyond 32 bits
    account->setAgentId(9);
    account->setName(std::string("news"));
    account->setDesc(std::string("daily"));
    account->setFuncValue(6);
    account->setScheme(3);
    account->setStatusType(2);
    account->setPic_url(std::string("https://img/1.png"));
    account->setPanelWidth(320);
    auto row = account->toDAOCharacter();
    row.characterType = 3;  // the row's own type and relation do not count
    row.characterRelation = 7;
    ZuBMPublicAccount back;
    back.updateWithDAOCharacter(row);
    EXPECT_EQ(back.pubId(), 3950000001);
    EXPECT_EQ(back.corpId(), int64_t{1} << 40);
    EXPECT_EQ(back.agentId(), 9);
    EXPECT_EQ(back.name(), "news");
    EXPECT_EQ(back.desc(), "daily");
    EXPECT_EQ(back.funcValue(), 6);
    EXPECT_EQ(back.scheme(), 3);
    EXPECT_EQ(back.statusType(), 2);
    EXPECT_TRUE(back.isExisting());
    EXPECT_EQ(back.pic_url(), "https://img/1.png");
    EXPECT_EQ(back.panelWidth(), 320);
    EXPECT_EQ(back.type(), ZuBMCharacterType::PublicAccount);
    EXPECT_EQ(back.relation(), 2);

    ZuBMPublicAccount unnamed;
    unnamed.setUid(123456);
    EXPECT_EQ(unnamed.displayName(), "123456");
    unnamed.setUid(std::numeric_limits<int64_t>::max());
    unnamed.setTimeStamp(5);
    EXPECT_EQ(unnamed.toDAOCharacter().timeStamp, 0);

    ZUBMEPServiceApp app;
    app.setUid(42);
    app.setAgentId(42);
    app.setCorpId(0);
    // Organisation 0 overrides this mark when the row is read. The install type of 4 does not come
    // back and reads as 0, and an app without a name stores its uid as the name.
    app.setIsExisting(false);
    app.setMInstallType(4);
    auto appRow = app.toDAOCharacter();
    EXPECT_EQ((*appRow.data)["name"], "42");
    ZUBMEPServiceApp appBack;
    appBack.updateWithDAOCharacter(appRow);
    EXPECT_TRUE(appBack.isExisting()) << "an app of no organisation always exists";
    EXPECT_EQ(appBack.mInstallType(), 0);
    EXPECT_EQ(appBack.statusType(), 1);
}

TEST_F(PublicAccountManagerTest, ServerDictionariesBecomeAccountsAndItems) {
    struct Case {
        const char* dictionary;
        bool followed;
        int32_t scheme;
        bool portrait;
    };
    // Of the values tried, 1 counts as followed; 2 and null do not. A block of 5 becomes scheme 3,
    // while null and a missing entry both give the default 1. A null picture address is the same
    // as none, so neither pic_url nor headPic is set.
    const Case cases[] = {
        {R"({"puid": 5, "followed": 2, "block": 5, "pic_url": "https://p/5.png"})", false, 3, true},
        {R"({"puid": 5, "followed": null, "block": null, "pic_url": null})", false, 1, false},
        {R"({"puid": 5, "followed": 1})", true, 1, false},
    };
    for (const auto& c : cases) {
        const json dictionary = json::parse(c.dictionary);
        auto account = manager_->transferToPubObjWithDicObj(&dictionary);
        ASSERT_TRUE(account);
        EXPECT_EQ(account->isExisting(), c.followed) << c.dictionary;
        EXPECT_EQ(account->scheme(), c.scheme) << c.dictionary;
        EXPECT_EQ(account->pic_url().has_value(), c.portrait) << c.dictionary;
        EXPECT_EQ(account->headPic().has_value(), c.portrait) << c.dictionary;
        EXPECT_EQ(account->pubId(), 5);
    }
    // Organisation ids beyond 32 bits survive.
    const json wide = {{"puid", 6}, {"corp_id", int64_t{1} << 40}};
    EXPECT_EQ(manager_->transferToPubObjWithDicObj(&wide)->corpId(), int64_t{1} << 40);
    // The dictionary has no separate uid for the app; agent_id supplies it. The organisation is 2
    // to the power of 41, again wider than 32 bits, and a null logo leaves the picture unset.
    const json app = {{"agent_id", 7}, {"corp_id", int64_t{1} << 41}, {"logo", nullptr}};
    auto mapped = manager_->transferToAppObjWithDicObj(&app);
    EXPECT_EQ(mapped->corpId(), int64_t{1} << 41);
    EXPECT_EQ(mapped->uid(), 7);
    EXPECT_FALSE(mapped->pic_url());

    const json menu = json::parse(R"([
        {"type": "view", "name": "Site", "url": "https://site", "sub_button": null},
        {"type": "click", "key": "k", "url": "https://ignored",
         "sub_button": [{"type": "other", "name": "x"}]}])");
    // A view item gets type 1 and takes its value from url. A click item gets type 2 and leaves
    // url alone, so its value is empty although an address is present. A type that is not known
    // gives 0. A null sub_button means no list of sub-items.
    auto items = PublicAccountManager::getDynamicMenuItems(&menu);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0]->type, 1);
    EXPECT_EQ((*items)[0]->value_key, "url");
    EXPECT_EQ(*(*items)[0]->value, "https://site");
    EXPECT_FALSE((*items)[0]->subItems);
    EXPECT_EQ((*items)[1]->type, 2);
    EXPECT_FALSE((*items)[1]->value);
    ASSERT_TRUE((*items)[1]->subItems);
    EXPECT_EQ((*(*items)[1]->subItems)[0]->type, 0);
    const json empty = json::array();
    // An empty array gives nothing rather than an empty list, so a caller tests the optional and
    // not the size.
    EXPECT_FALSE(PublicAccountManager::getDynamicMenuItems(&empty));

    const json profile = json::parse(
        R"([{"type": "text", "value": "t"}, {"type": "slider", "value": "s"}, {"type": "checkbox", "checked": true}])");
    auto settings = PublicAccountManager::getDynamicProfileItems(&profile);
    ASSERT_TRUE(settings);
    // Text becomes type 3, and slider gives 0 but keeps its value. For a checkbox the value is
    // read from the entry checked instead of value, and value_key records which one.
    EXPECT_EQ((*settings)[0]->type, 3);
    EXPECT_EQ(*(*settings)[0]->value, "t");
    EXPECT_EQ((*settings)[1]->type, 0);
    EXPECT_EQ(*(*settings)[1]->value, "s");
    EXPECT_EQ((*settings)[2]->value_key, "checked");
}

TEST(EditablePubAccountTest, RecordsRealChangesAndAppliesThemOnSave) {
    auto account = std::make_shared<ZuBMPublicAccount>();
    account->setName(std::string("old"));
    ZuBMEditablePubAccount editable(account);
    editable.setName(std::string("new"));
    // The same value a second time is not a second change. Changes are held per field, so the
    // later nullopt replaces "new" in the entry for name; the entry stays, with no value, and that
    // is how a removed name differs from an untouched one.
    editable.setName(std::string("new"));
    EXPECT_EQ(editable.changes().size(), 1u);
    editable.setName(std::nullopt);
    ASSERT_EQ(editable.changes().count("name"), 1u);
    EXPECT_FALSE(editable.changes().at("name"));
    editable.setHeadUrl(std::string("https://p/1.png"));
    editable.save();
    // save() may leave its work on the editable's queue. The empty block waits until what was
    // queued before it has run, so the account can be read right after.
    editable.queue()->sync([] {});
    EXPECT_FALSE(account->name());
    EXPECT_EQ(account->pic_url(), "https://p/1.png");
}

TEST_F(PublicAccountManagerTest, PublicMidNeverGoesDown) {
    auto provider = manager_->dataProvider();
    EXPECT_EQ(manager_->getPublicMid(), 0);
    struct Step {
        int64_t mid;
        int64_t stored;
    };
    // Lower, zero and negative ids are accepted without an error and leave the stored 107 as it
    // is. A caller thus cannot tell from the result whether the id moved.
    for (const Step step : {Step{107, 107}, Step{105, 107}, Step{0, 107}, Step{-3, 107}}) {
        EXPECT_TRUE(manager_->updatePublicMid(step.mid).ok());
        EXPECT_EQ(manager_->getPublicMid(), step.stored) << step.mid;
    }
    // A new provider that never read the stored id does not lower it either.
    auto fresh = newManager();
    EXPECT_TRUE(fresh->updatePublicMid(100).ok());
    EXPECT_EQ(fresh->getPublicMid(), 107);
}

TEST_F(PublicAccountManagerTest, ListsAndSearchSkipAccountsNoLongerFollowed) {
    auto provider = manager_->dataProvider();
    for (auto [uid, name, followed] : {std::tuple{1, "weather", true}, std::tuple{2, "news", true},
                                       std::tuple{3, "newsletter", false}}) {
        auto account = std::make_shared<ZuBMPublicAccount>();
        account->setUid(uid);
        account->setPubId(uid);
        account->setName(std::string(name));
        account->setIsExisting(followed);
        provider->cachePubAccount(account);
    }
    // The keyword matches "news" and "newsletter"; the second is no longer followed, so one hit is
    // left. The empty keyword, which is part of any name, is answered with no hits instead of the
    // full list.
    auto hits = manager_->searchCachedPublicAccountByKeyword("news");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].publicAccount->uid(), 2);
    EXPECT_TRUE(manager_->searchCachedPublicAccountByKeyword("").empty());
    const auto teams = manager_->cachedTeamList();
    ASSERT_EQ(teams.size(), 1u);
    EXPECT_EQ(teams[0]->teamId(), -100);
    EXPECT_EQ(teams[0]->memberIdList(), (std::vector<int64_t>{2, 1})) << "news before weather";
}

// --- follow, unfollow, scheme ----------------------------------------------------------------

TEST_F(PublicAccountManagerTest, FollowAnswered403OnceRenewsOnceAndRepeatsOnce) {
    service().putAccount({.puid = 77, .name = "seventy-seven"});
    // One scripted 403 is used up by the first request; the repeat after the renewal meets the
    // service's ordinary answer. That makes 2 requests for 1 renewal.
    service().scriptNext("/client_service/add_public_account", {403, "application/json", "{}"});
    auto done =
        std::make_shared<Collected<std::tuple<std::shared_ptr<ZuBMPublicAccount>, ErrorPtr>>>();
    manager_->addPubAccountByID(PublicAccountId(77), true, into(done));
    ASSERT_TRUE(done->waitFor(1));
    auto [account, error] = done->values()[0];
    EXPECT_FALSE(error);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->name(), "seventy-seven");
    EXPECT_TRUE(manager_->isMyPub(PublicAccountId(77)));
    EXPECT_EQ(renewals_.size(), 1u);
    EXPECT_EQ(service().requestsTo("/client_service/add_public_account").size(), 2u);
    EXPECT_FALSE(done->waitFor(2, std::chrono::milliseconds(0)));
}

TEST_F(PublicAccountManagerTest, CallsGoThroughTheModuleTheClientRegistered) {
    auto registered = ZUIMSPublicModule::of(*client_);
    ASSERT_TRUE(registered);
    EXPECT_EQ(manager_->serviceAgent().module(), registered);
    service().putAccount({.puid = 77, .name = "seventy-seven"});
    auto done =
        std::make_shared<Collected<std::tuple<std::shared_ptr<ZuBMPublicAccount>, ErrorPtr>>>();
    manager_->addPubAccountByID(PublicAccountId(77), true, into(done));
    ASSERT_TRUE(done->waitFor(1));
    EXPECT_FALSE(std::get<1>(done->values()[0]));
    const auto sent = service().requestsTo("/client_service/add_public_account");
    ASSERT_EQ(sent.size(), 1u);
    // The client's module reads the signed-in user's passport and device digest.
    EXPECT_EQ(sent[0].header("Cookie"), "KRSID=krsid-1");

    // With no client the agent keeps working, on a module of its own.
    auto links = manager_->links();
    // Taking the client link away makes the agent fall back to a module of its own. It is made
    // once and kept: the second call of module() gives the same one.
    links.client = nullptr;
    manager_->setLinks(std::move(links));
    auto own = manager_->serviceAgent().module();
    ASSERT_TRUE(own);
    EXPECT_NE(own, registered);
    EXPECT_EQ(manager_->serviceAgent().module(), own);
}

TEST_F(PublicAccountManagerTest, Follow403CasesCallBackOnce) {
    struct Case {
        bool renewalFails;
        int answers403;
        size_t requests;
    };
    // In the first case the renewal succeeds and the repeat gets 403 again, so it ends after 2
    // requests instead of renewing without end. In the second the renewal is refused and there is
    // no repeat. Both report 403: the renewal's own code 500 does not reach the caller.
    for (const Case c : {Case{false, 2, 2}, Case{true, 1, 1}}) {
        renewalFails_ = c.renewalFails;
        service().clearRequests();
        service().scriptNext("/client_service/add_public_account", {403, "application/json", "{}"},
                             c.answers403);
        auto done =
            std::make_shared<Collected<std::tuple<std::shared_ptr<ZuBMPublicAccount>, ErrorPtr>>>();
        manager_->addPubAccountByID(PublicAccountId(78), true, into(done));
        ASSERT_TRUE(done->waitFor(1));
        auto [account, error] = done->values()[0];
        EXPECT_FALSE(account);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 403);
        EXPECT_EQ(service().requestsTo("/client_service/add_public_account").size(), c.requests);
        EXPECT_FALSE(done->waitFor(2, std::chrono::milliseconds(0)));
    }
}

// A 403 hands the caller's completion to the passport renewal; when the manager is gone before
// the renewal answers, the caller hears "lost" once instead of nothing.
TEST_F(PublicAccountManagerTest, ACallerWaitingOnARenewalHearsLostWhenTheManagerGoes) {
    using Done = Collected<std::tuple<std::shared_ptr<ZuBMPublicAccount>, ErrorPtr>>;
    using Answer = std::function<void(std::shared_ptr<ZuBMPublicAccount>, ErrorPtr)>;
    struct Case {
        const char* name;
        const char* path;
        std::function<void(PublicAccountManager&, Answer)> start;
    };
    const Case cases[] = {
        {"follow", "/client_service/add_public_account",
         [](PublicAccountManager& m, auto done) {
             m.addPubAccountByID(PublicAccountId(81), true, done);
         }},
        {"unfollow", "/client_service/delete_public_account",
         [](PublicAccountManager& m, auto done) {
             m.deleteubAccountByID(PublicAccountId(81), true, done);
         }},
        {"details", "/gecs/public_account/get",
         [](PublicAccountManager& m, auto done) { m.loadPubById(PublicAccountId(81), done); }},
    };
    holdRenewals_ = true;
    size_t renewalsSoFar = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A manager of the case's own, because it has to be released while the fixture stays in
        // use. Held renewals from earlier cases stay counted, so the wait goes up by one per case:
        // 1, 2, 3.
        auto manager = newManager();
        service().scriptNext(c.path, {403, "application/json", "{}"});
        auto done = std::make_shared<Done>();
        c.start(*manager, into(done));
        ASSERT_TRUE(held_.waitFor(++renewalsSoFar));
        ASSERT_TRUE(test::releaseAndWaitGone(manager));
        EXPECT_EQ(done->size(), 0u) << "nothing is answered before the renewal";

        // The renewal succeeds, yet there is no manager left to repeat the request. Dropping the
        // completion silently would leave the caller waiting, so the error with
        // kCompletionLostCode takes the place of an answer.
        held_.answerLatest(nullptr);
        ASSERT_TRUE(done->waitFor(1));
        auto [account, error] = done->values()[0];
        EXPECT_FALSE(account);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kCompletionDomain);
        EXPECT_EQ(error->code, kCompletionLostCode);
        EXPECT_FALSE(done->waitFor(2, std::chrono::milliseconds(200)));
    }
}

TEST_F(PublicAccountManagerTest, UnfollowMarksGoneOnlyOnSuccess) {
    service().putAccount({.puid = 80, .name = "eighty", .followed = true});
    auto account = std::make_shared<ZuBMPublicAccount>();
    account->setUid(80);
    account->setIsExisting(true);
    manager_->dataProvider()->cachePubAccount(account);
    manager_->setServiceListMd5(std::string("m"));

    // With the renewal refused the 403 stays final. The account and the checksum "m" must then be
    // as before, because the unfollow did not take place.
    renewalFails_ = true;
    service().scriptNext("/client_service/delete_public_account", {403, "application/json", "{}"});
    auto failed =
        std::make_shared<Collected<std::tuple<std::shared_ptr<ZuBMPublicAccount>, ErrorPtr>>>();
    manager_->deleteubAccountByID(PublicAccountId(80), true, into(failed));
    ASSERT_TRUE(failed->waitFor(1));
    EXPECT_TRUE(std::get<1>(failed->values()[0]));
    EXPECT_TRUE(account->isExisting());
    EXPECT_EQ(manager_->serviceListMd5(), "m");

    auto done =
        std::make_shared<Collected<std::tuple<std::shared_ptr<ZuBMPublicAccount>, ErrorPtr>>>();
    // No answer is scripted, so the service handles this one itself. On success the account object
    // is marked as gone, and the checksum becomes "0" in memory and in the store, since the list
    // behind "m" is no longer current.
    manager_->deleteubAccountByID(PublicAccountId(80), true, into(done));
    ASSERT_TRUE(done->waitFor(1));
    EXPECT_FALSE(std::get<1>(done->values()[0]));
    EXPECT_FALSE(account->isExisting());
    EXPECT_EQ(manager_->serviceListMd5(), "0");
    EXPECT_EQ(storedMd5(), "0");
}

TEST_F(PublicAccountManagerTest, SchemeAcceptsAny2xxAndAnnouncesTheChange) {
    auto changes = listen(manager_->onPubChanged());
    auto account = std::make_shared<ZuBMPublicAccount>();
    account->setUid(90);
    account->setScheme(1);
    manager_->dataProvider()->cachePubAccount(account);
    service().scriptNext("/client_service/block_public_account_set",
                         {201, "application/json", "{}"});
    auto done = std::make_shared<Collected<std::tuple<std::optional<int64_t>, ErrorPtr>>>();
    manager_->setPubAccountMessageSchemeByID(PublicAccountId(90), 3, into(done));
    ASSERT_TRUE(done->waitFor(1));
    // The caller gets the HTTP status as it came, 201 and not a rewritten 200. The request sends
    // another number than the account keeps: scheme 3 goes out as type 1.
    EXPECT_EQ(std::get<0>(done->values()[0]), 201);
    EXPECT_EQ(account->scheme(), 3);
    EXPECT_EQ(json::parse(
                  service().requestsTo("/client_service/block_public_account_set")[0].body)["type"],
              1);
    ASSERT_EQ(changes->size(), 1u);
    EXPECT_EQ(*dictionaryValue<int64_t>(changes->values()[0], "personId"), 90);
}

// --- service agent loops -----------------------------------------------------------------------

TEST_F(PublicAccountManagerTest, FollowedListTakesOneRequestPerTwentyAccounts) {
    // A page of fewer than 20 accounts is the last one. With exactly 20 the client cannot tell
    // whether more follow, so it asks again: 19 accounts take 1 request, 20 take 2. The second
    // round puts the first 19 accounts once more and adds one.
    for (auto [count, requests] : {std::pair{19, 1u}, std::pair{20, 2u}}) {
        service().clearRequests();
        for (int i = 0; i < count; ++i) {
            service().putAccount({.puid = 1000 + i, .name = "a", .followed = true});
        }
        std::optional<std::vector<PublicAccountId>> ids;
        manager_->retrieveAndCacheLatestPubIdList(true, [&](auto list, ErrorPtr error) {
            EXPECT_FALSE(error);
            ids = list;
        });
        ASSERT_TRUE(ids);
        EXPECT_EQ(ids->size(), static_cast<size_t>(count));
        EXPECT_EQ(service().requestsTo("/gecs/get_my_public_account").size(), requests);
    }
}

TEST_F(PublicAccountManagerTest, ServiceListPagesKeepTheLastChecksumAndMapErrors) {
    auto& agent = manager_->serviceAgent();
    // Code 210 announces a further page and 200 ends the list. The accounts and apps of both pages
    // are joined, and as the second page has no md5 the "first" of page one is kept; it is also
    // sent along with the request for page 2.
    service().scriptNext(
        "/gecs/app/list",
        {200, "application/json", R"({"code":210,"md5":"first","apps":[{"type":1,"puid":1}]})"});
    service().scriptNext("/gecs/app/list", {200, "application/json",
                                            R"({"code":200,"apps":[{"type":2,"agent_id":5}]})"});
    std::optional<std::string> md5;
    size_t accounts = 0, apps = 0;
    agent.batchQueryServiceInfo(std::nullopt, [&](auto list, ErrorPtr error) {
        EXPECT_FALSE(error);
        accounts = list.accounts.size();
        apps = list.apps.size();
        md5 = list.md5;
    });
    EXPECT_EQ(md5, "first");
    EXPECT_EQ(accounts, 1u);
    EXPECT_EQ(apps, 1u);
    auto pages = service().requestsTo("/gecs/app/list");
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(json::parse(pages[1].body)["md5"], "first");
    EXPECT_EQ(json::parse(pages[1].body)["current_page"], 2);

    service().scriptNext("/gecs/app/list", {403, "application/json", "{}"});
    ErrorPtr krsid;
    agent.batchQueryServiceInfo(std::string("x"), [&](auto, ErrorPtr error) { krsid = error; });
    ASSERT_TRUE(krsid);
    EXPECT_EQ(krsid->code, 403);
    EXPECT_EQ(krsid->description, PublicAccountSeviceAgent::kKrsidType);
}

TEST_F(PublicAccountManagerTest, DetailsInGroupsOfFifteen) {
    using Agent = PublicAccountSeviceAgent;
    struct Case {
        size_t count;
        std::vector<size_t> groups;
    };
    // 31 ids split into 15, 15 and 1, and exactly 15 give a single group with no empty one after
    // it. No ids at all give one empty group, not zero groups, so a loop over the groups still
    // runs once.
    for (const auto& c : {Case{31, {15, 15, 1}}, Case{15, {15}}, Case{0, {0}}}) {
        std::vector<int64_t> ids(c.count, 1);
        std::vector<size_t> sizes;
        for (const auto& group : Agent::splitPubAccounts(ids, 15))
            sizes.push_back(group.size());
        EXPECT_EQ(sizes, c.groups) << c.count;
    }

    std::vector<int64_t> uids;
    for (int64_t i = 0; i < 31; ++i) {
        service().putAccount({.puid = 500 + i, .name = "d"});
        uids.push_back(500 + i);
    }
    auto answers = std::make_shared<Collected<size_t>>();
    manager_->serviceAgent().refreshDetailPubAccounts(
        uids, [answers](auto contacts, ErrorPtr error) {
            EXPECT_FALSE(error);
            answers->add(contacts ? contacts->size() : 0);
        });
    ASSERT_TRUE(answers->waitFor(3));
    // The callback runs more than once for one call, and the last answer holds the 31 accounts of
    // the three groups together. A caller must not add the answers up.
    EXPECT_EQ(answers->values().back(), 31u);
    EXPECT_EQ(service().requestsTo("/gecs/get_public_account_info").size(), 3u);

    // A profile setting without a value is sent with the empty text.
    auto sent = std::make_shared<Collected<ErrorPtr>>();
    ZuBMProfileItem item;
    item.key = "mute";
    manager_->serviceAgent().sendDynamicProfileEventToPubAccount(
        500, item, [sent](ErrorPtr e) { sent->add(e); });
    ASSERT_TRUE(sent->waitFor(1));
    EXPECT_EQ(
        json::parse(service().requestsTo("/client_service/put_setting_of_public_account")[0].body),
        json::parse(R"({"puid":500,"key":"mute","value":""})"));
}

// --- service list synchronisation ----------------------------------------------------------------

TEST_F(PublicAccountManagerTest, FirstSynchronisationFetchesEveryAccountAndNewApps) {
    for (int64_t puid : {11, 12})
        service().putAccount({.puid = puid, .name = "p", .followed = true, .lm = 5});
    // 45 apps are enough to fill two requests of 20 and leave one of 5; the two accounts fit in
    // one request. App 145 is the last of them, so finding it shows that the short final batch was
    // taken in too.
    for (int64_t agent = 1; agent <= 45; ++agent) {
        service().putApp({.agentId = 100 + agent, .corpId = 35, .name = "app", .lm = 9});
    }
    // A cached account with the same time is fetched all the same while no md5 is stored.
    auto cached = std::make_shared<ZuBMPublicAccount>();
    cached->setUid(11);
    cached->setTimeStamp(5);
    manager_->dataProvider()->cachePubAccount(cached);

    auto [ids, error] = synchronise();
    EXPECT_FALSE(error);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), 2u);
    auto accountFetches = service().requestsTo("/gecs/public_account/get");
    ASSERT_EQ(accountFetches.size(), 1u);
    EXPECT_EQ(json::parse(accountFetches[0].body)["param"].size(), 2u);
    std::vector<size_t> appBatches;
    for (const auto& request : service().requestsTo("/gecs/app/get")) {
        appBatches.push_back(json::parse(request.body)["param"].size());
    }
    EXPECT_EQ(appBatches, (std::vector<size_t>{20, 20, 5}));
    EXPECT_TRUE(manager_->dataProvider()->getCachedAppById(145, 35));
    // The checksum is kept once the details are in, and it is what lets the second synchronisation
    // get the short answer.
    EXPECT_EQ(manager_->serviceListMd5(), service().serviceListMd5());
    EXPECT_EQ(storedMd5(), service().serviceListMd5());

    // Unchanged now: 304 keeps the cached ids and the md5, and fetches nothing.
    service().clearRequests();
    auto [again, againError] = synchronise();
    EXPECT_FALSE(againError);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 2u);
    EXPECT_TRUE(service().requestsTo("/gecs/public_account/get").empty());
    EXPECT_EQ(storedMd5(), service().serviceListMd5());
}

TEST_F(PublicAccountManagerTest, SecondDetailBatchAnswered403TwiceEndsTheFetch) {
    for (int64_t i = 0; i < 45; ++i) {
        service().putAccount({.puid = 2000 + i, .name = "n", .followed = true, .lm = 1});
    }
    const PeerPublicAccounts::Answer forbidden{403, "application/json", "{}"};
    // Status 0 leaves the first batch to the service's ordinary answer; the 403 that follows is
    // scripted twice, for the second batch and for its repeat after the renewal. So there are 3
    // requests: batch one, batch two, batch two again.
    service().scriptNext("/gecs/public_account/get", {0});
    service().scriptNext("/gecs/public_account/get", forbidden, 2);
    auto [ids, error] = synchronise();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 403);
    EXPECT_EQ(error->domain, "getAccountDetailService");
    EXPECT_EQ(renewals_.size(), 1u);
    EXPECT_EQ(service().requestsTo("/gecs/public_account/get").size(), 3u) << "no third batch";
    EXPECT_TRUE(manager_->getCachedPubById(PublicAccountId(2000))) << "the first batch is kept";
    EXPECT_FALSE(manager_->getCachedPubById(PublicAccountId(2044)));
    EXPECT_FALSE(storedMd5()) << "an incomplete list leaves no checksum";
}

TEST_F(PublicAccountManagerTest, AccountMissingFromTheListIsRemovedOnce) {
    service().putAccount({.puid = 21, .name = "stays", .followed = true, .lm = 1});
    // Both accounts are cached as followed, but the service knows 21 alone, so 22 is the one to be
    // removed. A removal found this way is announced as deleteSilent.
    for (int64_t puid : {21, 22}) {
        auto account = std::make_shared<ZuBMPublicAccount>();
        account->setUid(puid);
        account->setIsExisting(true);
        manager_->dataProvider()->cachePubAccount(account);
    }
    auto events = listen(manager_->onPubListLoad());
    synchronise();
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(*dictionaryValue<int64_t>(events->values()[0], "pubId"), 22);
    EXPECT_EQ(*dictionaryValue<std::string>(events->values()[0], "type"), "deleteSilent");
    EXPECT_FALSE(manager_->isMyPub(PublicAccountId(22)));
    EXPECT_TRUE(manager_->isMyPub(PublicAccountId(21)));

    // A changed list is needed here: with the checksum unchanged the service would answer 304 and
    // the comparison with the cache would not be run a second time.
    service().putAccount({.puid = 23, .name = "new", .followed = true, .lm = 1});  // md5 moves
    synchronise();
    EXPECT_EQ(events->size(), 1u) << "an account already gone is not announced again";
}

TEST_F(PublicAccountManagerTest, ChecksumStaysWhenTheListOrADetailFails) {
    service().putAccount({.puid = 31, .name = "x", .followed = true, .lm = 1});
    auto account = std::make_shared<ZuBMPublicAccount>();
    account->setUid(31);
    account->setIsExisting(true);
    manager_->dataProvider()->cachePubAccount(account);
    manager_->dataProvider()->saveServiceListMd5(std::string("old"));

    // An answer with a code the client does not know marks nothing and keeps the md5.
    service().scriptNext("/gecs/app/list", {200, "application/json", R"({"code":500})"});
    auto [ids, error] = synchronise();
    // The answer is HTTP 200 without a list; taken as an empty list it would mark account 31 as no
    // longer followed.
    EXPECT_TRUE(manager_->isMyPub(PublicAccountId(31)));
    EXPECT_EQ(storedMd5(), "old");

    // A failed detail fetch keeps the old md5 so that the next list fetches again.
    service().scriptNext("/gecs/public_account/get", {500, "application/json", "{}"});
    auto [ids2, fetchError] = synchronise();
    ASSERT_TRUE(fetchError);
    EXPECT_EQ(storedMd5(), "old");
    // Nothing is scripted any more. As "old" was kept, the service sees a difference and sends the
    // list again, the detail is fetched, and now the checksum moves.
    synchronise();
    EXPECT_EQ(storedMd5(), service().serviceListMd5());
}

TEST_F(PublicAccountManagerTest, ListAnswered403RenewsAndRunsOnceMore) {
    service().putAccount({.puid = 41, .name = "y", .followed = true, .lm = 1});
    service().scriptNext("/gecs/app/list", {403, "application/json", "{}"});
    auto [ids, error] = synchronise();
    EXPECT_EQ(renewals_.size(), 1u);
    EXPECT_FALSE(error);
    EXPECT_TRUE(manager_->isMyPub(PublicAccountId(41)));
    EXPECT_EQ(service().requestsTo("/gecs/app/list").size(), 2u);
}

TEST_F(PublicAccountManagerTest, AppStatusChangesOnlyCachedApps) {
    // Built with the client signed in: the status query goes over the connection.
    signInOk();
    auto events = listen(manager_->onAppChanged());
    manager_->dataProvider()->getCachedAppById(1, 0)->setTipCount(0);
    auto done = std::make_shared<
        Collected<std::tuple<std::optional<std::vector<JsonValuePtr>>, ErrorPtr>>>();
    manager_->getAppStatus(into(done));
    ASSERT_TRUE(done->waitFor(1));
    ASSERT_TRUE(events->waitFor(1));
    const auto list = json::parse(*dictionaryValue<std::string>(events->values()[0], "datalist"));
    for (const auto& entry : list) {
        EXPECT_NE(entry["appId"], 0) << "no made-up entry for an app that is not cached";
    }
}

// --- the second login
// ------------------------------------------------------------------------------

TEST_F(PublicAccountManagerTest, SecondLoginLoadsTheListsAndRefreshesStaffOnlyOnSuccess) {
    // The refusing turn comes second because the misbehaviour is set on the shared peer and is not
    // taken back. Each turn signs in anew, builds its own manager and disconnects at the end, so
    // the second sign-in starts without a connection.
    for (bool refused : {false, true}) {
        if (refused)
            peer_.setMisbehaviour(peer::WireMisbehaviour::RefusePublicAccount);
        signInOk();
        auto manager = newManager();
        auto links = manager->links();
        auto staffRefreshes = std::make_shared<Collected<int>>();
        links.refreshStaffInfo = [staffRefreshes](Completion<void> answer) {
            staffRefreshes->add(1);
            answer(nullptr);
        };
        links.mailWhitelist = [](Completion<std::optional<bool>> answer) { answer(true, nullptr); };
        auto delays = std::make_shared<Collected<std::chrono::seconds>>();
        // Records the delay and drops the action, so the test does not wait half a minute and no
        // connection report is sent from here.
        links.scheduleAfter = [delays](std::chrono::seconds delay, std::function<void()>) {
            delays->add(delay);
        };
        manager->setLinks(links);
        auto groupInfo = listen(manager->onCorpGroupInfoRefreshed());
        auto appsLoaded = listen(manager->onAppChanged());
        auto loginAnswer = std::make_shared<Collected<ErrorPtr>>();
        manager->loginPublicAccountWithResult([loginAnswer](ErrorPtr e) { loginAnswer->add(e); });
        ASSERT_TRUE(loginAnswer->waitFor(1));
        if (refused) {
            ASSERT_TRUE(loginAnswer->values()[0]);
            EXPECT_EQ(loginAnswer->values()[0]->code, kPublicAccountLoginFailed);
            EXPECT_EQ(staffRefreshes->size(), 0u);
        } else {
            EXPECT_FALSE(loginAnswer->values()[0]);
            EXPECT_EQ(staffRefreshes->size(), 1u);
        }
        EXPECT_EQ(user_->deviceMd5(), "");

        service().clearRequests();
        // Runs after a refused login too: the lists come over HTTP and do not depend on the second
        // login, so both turns expect the group event, the loaded apps and a list request.
        manager->loadDelaySession();
        ASSERT_TRUE(groupInfo->waitFor(1));
        EXPECT_TRUE(manager->isCurrentUserInMailWhite());
        ASSERT_TRUE(appsLoaded->waitFor(1));
        EXPECT_FALSE(service().requestsTo("/gecs/app/list").empty());
        // One connection report per second login, 30 to 39 s after its answer.
        ASSERT_EQ(delays->size(), 1u);
        EXPECT_GE(delays->values()[0].count(), 30);
        EXPECT_LE(delays->values()[0].count(), 39);
        client_->disconnect();
    }
}

}  // namespace
}  // namespace quenda::test

namespace quenda::test {
namespace {

// Stores what it is handed, as the message service would, except the mids it is told to fail.
class RecordingSink : public IPublicAccountMessageSink {
  public:
    // What the sink saw at the moment of hand-over. The read flag is copied then, since the
    // message is shared and may change afterwards.
    struct Seen {
        int64_t mid;
        bool readAtHandOver;
        bool received;  // the receive path, not the synchronisation path
    };
    explicit RecordingSink(std::set<int64_t> failing = {}) : failing_(std::move(failing)) {}
    void receivedMessage(const std::shared_ptr<ZuBMMessage>& message, Done done) override {
        take(message, true, std::move(done));
    }
    void syncMessage(const std::shared_ptr<ZuBMMessage>& message, Done done) override {
        take(message, false, std::move(done));
    }
    Collected<Seen> seen;

  private:
    void take(const std::shared_ptr<ZuBMMessage>& message, bool received, Done done) {
        // Recorded before done is called, because done may at once bring in the next message. A
        // mid in failing_ is answered with false, meaning not stored; it is still recorded as
        // seen.
        seen.add({message->mid(), message->isReadPubOffline(), received});
        done(failing_.count(message->mid()) == 0);
    }
    std::set<int64_t> failing_;
};

// Two of the values steer the tests: s_basemsgid, which is compared with a read position, and
// unreceived, where 0 sends the message down the synchronisation path and 1 down the receive path.
std::string messagePacket(int64_t mid, int64_t from, uint64_t sBase, int unreceived = 0) {
    return peer::textPacket("msg 1.0 N 1", {{"method", "msg_notify"},
                                            {"type", "7"},
                                            {"from", std::to_string(from)},
                                            {"to", "10001"},
                                            {"mid", std::to_string(mid)},
                                            {"s_basemsgid", std::to_string(sBase)},
                                            {"unreceived", std::to_string(unreceived)}});
}

// The key holds three values separated by commas; in "x,42,1000" the second is the account and the
// third the base id up to which it was read.
std::string seenPacket(int64_t mid, const std::string& key) {
    return peer::textPacket(
        "event 1.0 N 2", {{"method", "event_request"}, {"type", "7"}, {"mid", std::to_string(mid)}},
        R"(<event source="pachat" type="seen" key=")" + key + R"("/>)");
}

class PublicOfflineTest : public PublicAccountManagerTest {
  protected:
    void SetUp() override {
        PublicAccountManagerTest::SetUp();
        signInOk();
        auto login = std::make_shared<Collected<ErrorPtr>>();
        manager_->loginPublicAccountWithResult([login](ErrorPtr e) { login->add(e); });
        ASSERT_TRUE(login->waitFor(1));
        ASSERT_FALSE(login->values()[0]);
        // Puts the stored mid at 104, so retrieval begins with 105, the next one.
        ASSERT_TRUE(manager_->updatePublicMid(104).ok());
        // Two pages, keyed by the mid that asks for them. Page 105 answers 210 and points to 108,
        // page 108 answers 200 and ends the run. The seen event comes after message 105 within its
        // page, yet has to count for it.
        peer::setPublicOfflinePages(peer_,
                                    {{105,
                                      {{messagePacket(105, 42, 900), seenPacket(106, "x,42,1000"),
                                        messagePacket(107, 43, 800)},
                                       210,
                                       108}},
                                     {108, {{messagePacket(109, 42, 1200, 1)}, 200, 0}}});
    }
    // Changes just the sink in the manager's links, so the login made in SetUp stays in use, and
    // returns the error of the whole retrieval, null on success.
    ErrorPtr retrieve(const std::shared_ptr<RecordingSink>& sink) {
        auto links = manager_->links();
        links.messageSink = sink;
        manager_->setLinks(links);
        auto done = std::make_shared<Collected<ErrorPtr>>();
        manager_->getPublicOfflineMsg([done](ErrorPtr e) { done->add(e); });
        EXPECT_TRUE(done->waitFor(1));
        return done->values().empty() ? nullptr : done->values()[0];
    }
};

TEST_F(PublicOfflineTest, PagesReachTheMessageServiceReadAndRaiseTheMid) {
    auto sink = std::make_shared<RecordingSink>();
    EXPECT_FALSE(retrieve(sink));
    EXPECT_EQ(peer::publicOfflineRequests(peer_), (std::vector<int64_t>{105, 108}));
    const auto seen = sink->seen.values();
    // Four packets arrive and three are messages; the seen event 106 is applied and not handed
    // over. It follows 105 in the page, so the page's events must be evaluated before its messages
    // are delivered, or 105 would arrive unread.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].mid, 105);
    EXPECT_TRUE(seen[0].readAtHandOver) << "account 42, base id 900 <= 1000";
    EXPECT_FALSE(seen[1].readAtHandOver) << "another account";
    EXPECT_FALSE(seen[1].received);
    // Message 109 is from account 42 again, but its base id 1200 lies above the 1000 read so far,
    // and unreceived is 1, which takes it to the receive path.
    EXPECT_EQ(seen[2].mid, 109);
    EXPECT_FALSE(seen[2].readAtHandOver) << "a later page";
    EXPECT_TRUE(seen[2].received);
    EXPECT_EQ(manager_->getPublicMid(), 109);
    // The next sign-in starts after it.
    EXPECT_EQ(newManager()->getPublicMid(), 109);
}

TEST_F(PublicOfflineTest, TheMidStopsBeforeAMessageThatWasNotStored) {
    auto sink = std::make_shared<RecordingSink>(std::set<int64_t>{107});
    EXPECT_TRUE(retrieve(sink));
    // 105 was stored and 106 is an event, so the mid may rise to 106. Going past 107 would skip it
    // for good, because the next retrieval starts behind the recorded mid; the second page is not
    // requested for the same reason.
    EXPECT_EQ(manager_->getPublicMid(), 106);
    EXPECT_EQ(peer::publicOfflineRequests(peer_), (std::vector<int64_t>{105}));
}

TEST_F(PublicOfflineTest, ClickEventsWithoutAKeyAreRefusedLocally) {
    auto results = std::make_shared<Collected<ErrorPtr>>();
    auto collect = [results](std::shared_ptr<ZUIMSPacket>, ErrorPtr e) { results->add(e); };
    // The link is the prefix pa:se: followed by a key. With nothing behind the prefix, or with a
    // menu item that has no key, there is nothing to send, and the error -1 is given before the
    // call returns.
    manager_->sendHrefEventWithLinkId(std::string("pa:se:"), PublicAccountId(42), collect);
    manager_->sendMenuEvent(ZuBMMenuItem{}, PublicAccountId(42), collect);
    ASSERT_EQ(results->size(), 2u);
    for (const auto& error : results->values()) {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, -1);
    }
    manager_->sendHrefEventWithLinkId(std::string("pa:se:abc"), PublicAccountId(42), collect);
    ASSERT_TRUE(results->waitFor(3));
    const auto sent = peer::protocolRequests(peer_, "event");
    ASSERT_FALSE(sent.empty());
    // The prefix is cut off: the packet carries the key abc and not the link text.
    EXPECT_NE(sent.back().find("abc"), std::string::npos);
    EXPECT_EQ(sent.back().find("pa:se:"), std::string::npos);
}

}  // namespace
}  // namespace quenda::test
