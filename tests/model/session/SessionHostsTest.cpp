// The web service hosts of the core configuration and what the signed-in session makes over
// them, against the peer over TCP and its HTTP services: the media managers and the resource
// console, the web passport sign-in, the enterprise home page, the message cloud search and
// the removal of a deleted message's local files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMUser.h"
#include "model/media/MediaManager.h"
#include "model/media/ZuBMCloudManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMRequestManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/media/ZuBMVoiceManger.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/MessageManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "runtime/log/LogHelper.h"
#include "runtime/log/RollingFileLogger.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/files/Environment.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "model/session/CoreServiceHosts.h"
#include "model/session/StatisticManager.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuBMUtilConsoleService.h"
#include "model/staff/HomePageManager.h"
#include "model/store/ZuBMDAOMessage.h"
#include "peer/ClientConfig.h"
#include "peer/PeerCertificate.h"
#include "peer/PeerHttpServer.h"
#include "peer/ProfileAnswers.h"
#include "peer/ProtocolAnswers.h"
#include "peer/StaffHttpPeer.h"
#include "tests/model/session/SessionTestSupport.h"
#include "tests/support/ScrambledLog.h"

namespace quenda::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(CoreServiceHostsTest, KeysAreReadFromTheAppSection) {
    struct Case {
        const char* name;
        std::string config;
        std::string passport, cloud, search, corp, corpResource, staff;
    };
    const Case cases[] = {
        {"every key",
         R"({"app": {"passport_service": "https://p.example", "cloud_service": "https://c.example",
             "search_service": "https://s.example:8443", "corp_service": "https://corp.example",
             "corp_resource_service": "file:///res", "staff_service": "https://staff.example"}})",
         "https://p.example", "https://c.example", "https://s.example:8443", "https://corp.example",
         "file:///res", "https://staff.example"},
        {"closing slashes dropped",
         R"({"app": {"passport_service": "https://p.example//", "corp_resource_service": "file:///res/"}})",
         "https://p.example", "", "", "", "file:///res", ""},
        {"values that are not text", R"({"app": {"cloud_service": 5, "staff_service": null}})", "",
         "", "", "", "", ""},
        {"no app section", R"({"host": {"host_name": ["127.0.0.1"]}})", "", "", "", "", "", ""},
        {"app not an object", R"({"app": "https://p.example"})", "", "", "", "", "", ""},
        {"not JSON", "{app", "", "", "", "", "", ""},
        {"empty", "", "", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const auto hosts = CoreServiceHosts::fromCoreConfig(c.config);
        EXPECT_EQ(hosts.passportService, c.passport) << c.name;
        EXPECT_EQ(hosts.cloudService, c.cloud) << c.name;
        EXPECT_EQ(hosts.searchService, c.search) << c.name;
        EXPECT_EQ(hosts.corpService, c.corp) << c.name;
        EXPECT_EQ(hosts.corpResourceService, c.corpResource) << c.name;
        EXPECT_EQ(hosts.staffService, c.staff) << c.name;
    }
}

TEST(CoreServiceHostsTest, ThePeersClientConfigurationCarriesEveryHost) {
    peer::ClientConfigParts parts;
    parts.wirePort = 9;
    parts.passportService = "http://127.0.0.1:1";
    parts.cloudService = "http://127.0.0.1:2";
    parts.searchService = "http://127.0.0.1:3";
    parts.corpService = "http://127.0.0.1:4";
    parts.corpResourceService = "http://127.0.0.1:4/page";
    parts.staffService = "http://127.0.0.1:5";
    const auto hosts = CoreServiceHosts::fromCoreConfig(peer::clientConfig(parts));
    EXPECT_EQ(hosts.passportService, parts.passportService);
    EXPECT_EQ(hosts.cloudService, parts.cloudService);
    EXPECT_EQ(hosts.searchService, parts.searchService);
    EXPECT_EQ(hosts.corpService, parts.corpService);
    EXPECT_EQ(hosts.corpResourceService, parts.corpResourceService);
    EXPECT_EQ(hosts.staffService, parts.staffService);
    // Hosts left out stay "not configured".
    EXPECT_EQ(CoreServiceHosts::fromCoreConfig(peer::clientConfig({})).passportService, "");
}

TEST(CoreServiceHostsTest, TheAuthoritiesFileLiesBesideTheConfiguration) {
    struct Case {
        const char* name;
        std::string config;
        std::string written, resolved;
    };
    const Case cases[] = {
        {"relative", R"({"app": {"tls_ca_file": "peer-ca.pem"}})", "peer-ca.pem",
         "/etc/quenda/peer-ca.pem"},
        {"absolute", R"({"app": {"tls_ca_file": "/srv/ca.pem"}})", "/srv/ca.pem", "/srv/ca.pem"},
        {"not set", R"({"app": {}})", "", ""},
        {"not text", R"({"app": {"tls_ca_file": 1}})", "", ""},
    };
    for (const Case& c : cases) {
        const auto hosts = CoreServiceHosts::fromCoreConfig(c.config);
        EXPECT_EQ(hosts.tlsCaFile, c.written) << c.name;
        EXPECT_EQ(hosts.tlsCaFileFor("/etc/quenda/zucore.cfg"), c.resolved) << c.name;
    }
}

class SessionHostsTest : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        ASSERT_TRUE(corp.start());
        useUser(kUser);
    }
    void TearDown() override {
        SessionFixture::TearDown();
        corp.stop();
    }

    // Every host at the peer's HTTP services; the corporate ones at the staff peer.
    void configureHosts() {
        const json app = {{"passport_service", http.url("")},
                          {"cloud_service", http.url("")},
                          {"search_service", http.url("/")},
                          {"corp_service", corp.url("")},
                          {"corp_resource_service", corp.url("/page/")},
                          {"staff_service", corp.url("")}};
        core.setAppSection(app.dump());
    }

    void signInWithHosts() {
        startFacade();
        auto outcome = signIn(alice("secret"));
        ASSERT_TRUE(outcome);
        ASSERT_FALSE(outcome->error && outcome->error->code != 200);
    }

    ErrorPtr fetchPassport() {
        Collected<ErrorPtr> result;
        server()->getLoginPassport(
            [&](ZuServerManager::PassportAnswer, ErrorPtr error) { result.add(error); });
        EXPECT_TRUE(result.waitFor(1));
        return result.values().empty() ? nullptr : result.values()[0];
    }

    // Asks the cloud search for the user's allowance at that search peer; the error the search
    // reported, or nothing when no answer came.
    std::optional<ErrorPtr> askSearchAllowance(peer::PeerHttpServer& search) {
        auto messages = std::dynamic_pointer_cast<MessageManager>(facade->messageManager());
        EXPECT_TRUE(messages);
        if (!messages)
            return std::nullopt;
        search.messageSearch().setLimits(30, 20);
        Collected<ErrorPtr> answered;
        messages->searchLimitTime(
            Completion<SearchAnswer>([&](SearchAnswer, ErrorPtr error) { answered.add(error); }));
        if (!answered.waitFor(1))
            return std::nullopt;
        return answered.values()[0];
    }

    static constexpr int64_t kUser = 30101;
    peer::StaffHttpPeer corp;
};

TEST_F(SessionHostsTest, TheSessionMakesTheMediaManagersAndTheResourceConsole) {
    configureHosts();
    signInWithHosts();
    auto context = server()->loginUserContext();
    ASSERT_TRUE(context);
    auto images = heldManager<ZuBMImageManager>(context, "ZuBMImageManager");
    EXPECT_TRUE(images);
    EXPECT_TRUE(heldManager<ZuBMVoiceManger>(context, "ZuBMVoiceManger"));
    EXPECT_TRUE(heldManager<ZuBMRequestManager>(context, "ZuBMRequestManager"));
    EXPECT_TRUE(heldManager<ZuBMCloudManager>(context, "ZuBMCloudManager"));
    EXPECT_TRUE(heldManager<IZuBMEmoticons>(context, "ZuBMEmontionManager"));
    EXPECT_TRUE(std::dynamic_pointer_cast<ZuBMResourceConsoleService>(server()->resource()));

    // A deleted message's picture leaves the user's image cache through the store services,
    // the media manager and the session's resource console; another picture stays.
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const auto folder =
        ZuBMAppFileManager::initForCacheWithUserId(kUser)->createShareDirectoryIfNotExitsWithPath(
            "/images");
    ASSERT_TRUE(folder);
    std::ofstream(fs::path(*folder) / md5) << "bytes";
    std::ofstream(fs::path(*folder) / "fedcba9876543210fedcba9876543210") << "other";
    ASSERT_EQ(images->getImageResourcePath(md5), (fs::path(*folder) / md5).string());
    auto picture = std::make_shared<ZuBMMessageContentPicture>();
    picture->fileID = md5;
    picture->type = "jpg";
    ZuBMDAOMessage row;
    row.messageId = 7;
    row.messageBody = MessageBodyXml::write({picture});
    server()->deleteLocalResource(ChatKey{ZUBMChatType::Person, 7}, row);
    EXPECT_FALSE(fs::exists(fs::path(*folder) / md5));
    EXPECT_TRUE(fs::exists(fs::path(*folder) / "fedcba9876543210fedcba9876543210"));
}

// A shared link's picture is fetched by the session's picture loader; each fetch, found or
// not, reaches the server as one "http" statistics record with its address and status.
TEST_F(SessionHostsTest, SharedPictureFetchesReachTheServerAsHttpStatisticsRecords) {
    configureHosts();
    signInWithHosts();
    auto console = std::dynamic_pointer_cast<ZuBMResourceConsoleService>(server()->resource());
    ASSERT_TRUE(console);
    // The records of the URL that name that status.
    auto records = [&](const std::string& url, int status) {
        int found = 0;
        for (const auto& request : peer::protocolRequests(peer, "log", "LocalLog")) {
            ZUIMSPacket line;
            const std::string text =
                line.parseFromBuffer(request) ? line.getTextContent().value_or("") : "";
            if (text.starts_with("op=http url=" + url + " ") &&
                text.find(" res_code=" + std::to_string(status) + " ") != std::string::npos) {
                ++found;
            }
        }
        return found;
    };
    struct Case {
        std::string path;
        int status;
    };
    for (const Case& c : {Case{"/bytes/700", 200}, Case{"/status/404", 404}}) {
        const std::string url = http.url(c.path);
        auto share = std::make_shared<ZuBMMessageContentShareMsg>();
        share->picUrl = url;
        Collected<ErrorPtr> loaded;
        EXPECT_FALSE(console->loadResourceWithMessage(
            share, UserId(kUser), UserId(kUser), true, nullptr,
            ZuBMResourceConsoleService::FinishBlock(
                [&](std::optional<std::string>, ErrorPtr error) { loaded.add(error); })));
        ASSERT_TRUE(loaded.waitFor(1)) << url;
        EXPECT_EQ(static_cast<bool>(loaded.values()[0]), c.status != 200) << url;
        // The exchange's records went out before the answer; a record sent now arrives after
        // them.
        const std::string mark = "after=" + c.path;
        facade->statisticManager()->sendStatisticData("mark", mark);
        EXPECT_TRUE(peer.waitFor(
            [&] {
                for (const auto& request : peer::protocolRequests(peer, "log", "LocalLog")) {
                    if (request.find("op=mark " + mark + " ") != std::string::npos)
                        return true;
                }
                return false;
            },
            std::chrono::seconds(10)));
        // One exchange, one record.
        EXPECT_EQ(records(url, c.status), 1) << url;
    }
}

TEST_F(SessionHostsTest, TheUtilityConsolePassesEmoticonsThroughToTheUsersManager) {
    signInWithHosts();
    auto util = std::dynamic_pointer_cast<ZuBMUtilConsoleService>(server()->util());
    ASSERT_TRUE(util);
    ASSERT_TRUE(util->emontionManager());
    EXPECT_EQ(util->emtionsCount(), 0);
    const std::string folder = util->getEmotionPath();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder, util->emontionManager()->getEmotionPath());

    const auto gif = dir.path() / "face.gif";
    std::ofstream(gif) << "GIF89a-face";
    std::vector<std::string> deleted;
    const auto added = util->addToCustonEmotions(
        gif.string(), [&](const std::string& md5) { deleted.push_back(md5); });
    ASSERT_TRUE(added);
    EXPECT_EQ(util->emtionsCount(), 1);
    const auto list = util->emotionListWithType(4);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);  // the add button and the face
    EXPECT_FALSE(util->emotionListWithType(3));

    // The console's delete always removes the picture too (the manager's answer is passed on
    // as it is).
    const std::string stored = (*added)["path"].get<std::string>();
    ASSERT_TRUE(fs::exists(stored));
    util->deleteEmotion(stored, [&](const std::string& md5) { deleted.push_back(md5); });
    EXPECT_EQ(deleted, std::vector<std::string>{(*added)["md5"].get<std::string>()});
    EXPECT_FALSE(fs::exists(stored));
    EXPECT_EQ(util->emtionsCount(), 0);
}

TEST_F(SessionHostsTest, TheSavedAccountTakesTheHeadImageOfTheUsersPortrait) {
    // The profile names the portrait; its picture is in the user's head cache already.
    peer.withFamily<peer::PeerProfileState>([](peer::PeerProfileState& s) {
        s.profiles[kUser]["head"] = "face0001;x";
        return 0;
    });
    const auto heads =
        ZuBMAppFileManager::initForCacheWithUserId(kUser)->createShareDirectoryIfNotExitsWithPath(
            "/heads");
    ASSERT_TRUE(heads);
    std::ofstream(fs::path(*heads) / "face0001") << "head-bytes";
    signInWithHosts();
    EXPECT_EQ(server()->loginUser()->headPic(), "face0001");
    ZuBMAppUserPtr saved;
    ASSERT_TRUE(eventually([&] {
        saved = ZuBMAppUserManager::sharedManager().getAppUserByUsername("alice");
        return saved && !saved->headPath.empty();
    }));
    // A copy beside the saved accounts, not the cache file itself.
    EXPECT_NE(saved->headPath, (fs::path(*heads) / "face0001").string());
    std::ifstream copy(saved->headPath);
    std::string bytes((std::istreambuf_iterator<char>(copy)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "head-bytes");
}

TEST_F(SessionHostsTest, ThePassportSignInIsInstalledAndRefusedOverPlainHttp) {
    // Without a configured host the request manager has nowhere to go: a clean error.
    signInWithHosts();
    auto unconfigured = fetchPassport();
    ASSERT_TRUE(unconfigured);
    EXPECT_EQ(unconfigured->code, -2);
    stopFacade();

    // The peer's passport is plain HTTP: the password never leaves, nothing reaches the route.
    configureHosts();
    signInWithHosts();
    auto refused = fetchPassport();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, -2);
    EXPECT_TRUE(http.passportRequests().empty());
}

TEST_F(SessionHostsTest, ThePassportSignsInOverHttpsAndItsTokenTravelsWithTheCloudSearch) {
    // The passport, cloud and search hosts over TLS, as `quenda-peer --config` writes them; the
    // core itself trusts the certificate the configuration names beside it.
    peer::PeerHttpServer tls;
    ASSERT_TRUE(tls.useTls());
    ASSERT_TRUE(tls.start());
    ASSERT_TRUE(tls.certificate()->writePem((dir.path() / "peer-ca.pem").string()));
    const json app = {{"passport_service", tls.url("")},
                      {"cloud_service", tls.url("")},
                      {"search_service", tls.url("")},
                      {"tls_ca_file", "peer-ca.pem"}};
    core.setAppSection(app.dump());
    struct ForgetAuthorities {
        ~ForgetAuthorities() { URLRequestOperation::setExtraCaFile({}); }
    } forget;
    signInWithHosts();
    EXPECT_EQ(URLRequestOperation::extraCaFile(), (dir.path() / "peer-ca.pem").string());

    EXPECT_EQ(fetchPassport(), nullptr);
    const auto passport = tls.passportRequests();
    ASSERT_EQ(passport.size(), 1u);
    EXPECT_EQ(passport[0].path, "/v2/sapi/login");
    EXPECT_NE(passport[0].body.find("username=alice&"), std::string::npos);
    EXPECT_EQ(server()->loginUser()->passportKrsid(),
              std::string(peer::PeerHttpServer::kPassportKrsid));

    ASSERT_EQ(askSearchAllowance(tls), std::optional<ErrorPtr>(nullptr));
    const auto requests = tls.messageSearch().requestsTo("/search/limit");
    const std::string cookie = std::string("KRSID=") + peer::PeerHttpServer::kPassportKrsid;
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
        return request.header("Cookie").find(cookie) != std::string::npos;
    }));
    stopFacade();
}

// After a sign-in over the TLS passport and a cloud search (which signs its address), the
// log, read back from its scrambled files, names none of the passport's secrets.
TEST_F(SessionHostsTest, TheLogKeepsNoneOfThePassportsSecrets) {
    auto& logger = LogHelper::fileLogger();
    const fs::path logs = dir.path() / "logs";
    LogHelper::logQueue()->sync([] {});
    logger.flushLog();
    struct Restore {
        RollingFileLogger& logger;
        std::string documents = logger.documentsDirectory();
        std::string last = logger.lastFolder();
        ~Restore() {
            logger.setDocumentsDirectory(documents);
            logger.setLastFolder(last);
        }
    } restore{logger};
    // Whoever is signed in when the records are written, they land under `logs`.
    logger.setDocumentsDirectory(logs.string());
    logger.setLastFolder((logs / "nobody").string());

    peer::PeerHttpServer tls;
    ASSERT_TRUE(tls.useTls());
    ASSERT_TRUE(tls.start());
    ASSERT_TRUE(tls.certificate()->writePem((dir.path() / "peer-ca.pem").string()));
    const json app = {{"passport_service", tls.url("")},
                      {"cloud_service", tls.url("")},
                      {"search_service", tls.url("")},
                      {"tls_ca_file", "peer-ca.pem"}};
    core.setAppSection(app.dump());
    struct ForgetAuthorities {
        ~ForgetAuthorities() { URLRequestOperation::setExtraCaFile({}); }
    } forget;
    signInWithHosts();
    EXPECT_EQ(fetchPassport(), nullptr);
    ASSERT_EQ(server()->loginUser()->passportKrsid(),
              std::string(peer::PeerHttpServer::kPassportKrsid));
    const auto searched = askSearchAllowance(tls);
    ASSERT_TRUE(searched);
    EXPECT_EQ(*searched, nullptr);
    const auto sent = tls.messageSearch().requestsTo("/search/limit");
    ASSERT_FALSE(sent.empty());
    const std::string zusign = sent.back().header("zusign");
    ASSERT_FALSE(zusign.empty());
    stopFacade();
    LogHelper::logQueue()->sync([] {});
    logger.flushLog();

    const auto lines = scrambledLogLinesUnder(logs);
    ASSERT_FALSE(lines.empty());
    // The passport's sign-in went through the log (its form, with the secrets left out).
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("passport Request postData:") != std::string::npos;
    }));
    const std::string secrets[] = {peer::PeerHttpServer::kPassportKrsid, "peer-stoken",
                                   "peer-ptoken", zusign, zusign.substr(4)};
    // A named secret with a value that is not the redaction mark.
    const std::regex named(R"re((krsid|sig|vcodestr|zusign)"?\s*[=:]\s*"?([^"<&\s;]+))re",
                           std::regex::icase);
    for (const std::string& line : lines) {
        for (const std::string& secret : secrets) {
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
        }
        std::smatch match;
        EXPECT_FALSE(std::regex_search(line, match, named)) << match.str(0) << " in: " << line;
    }
}

TEST_F(SessionHostsTest, TheCloudSearchGoesToTheSearchHostWithThePassport) {
    configureHosts();
    signInWithHosts();
    // The web session token of the sign-in.
    const std::string krsid = server()->loginUser()->passportKrsid().value_or("");
    ASSERT_FALSE(krsid.empty());
    ASSERT_TRUE(askSearchAllowance(http));
    // The public-account login may have asked for the allowance too; each carries the cookie.
    const auto requests = http.messageSearch().requestsTo("/search/limit");
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_NE(request.header("Cookie").find("KRSID=" + krsid), std::string::npos)
            << request.header("Cookie");
    }
}

TEST_F(SessionHostsTest, TheHomePageIsMadeWithTheCorporateHostsAndReloadedOnCommand) {
    configureHosts();
    corp.script(HomePageManager::kDescriptionPath, [this](const peer::StaffHttpPeer::Request&) {
        const json page = {{"pageurl", corp.url("/page/preview")},
                           {"preview", 1},
                           {"starttime", 0},
                           {"endtime", "0"},
                           {"updatetime", 0}};
        return peer::StaffHttpPeer::Reply{200, json{{"code", 0}, {"items", {page}}}.dump()};
    });
    corp.script("/page/preview", [](const peer::StaffHttpPeer::Request&) {
        return peer::StaffHttpPeer::Reply{200, "<p>preview</p>", 0, "text/html"};
    });
    // The default page is a file of the application's resource folder, by file URL (never an
    // address of the corporate hosts, which have no such page).
    Environment::setApplicationResourceFolder("/opt/quenda app/resources");
    signInWithHosts();
    Environment::setApplicationResourceFolder({});
    auto home = heldManager<HomePageManager>(server()->loginUserContext(), "HomePageManager");
    ASSERT_TRUE(home);
    EXPECT_EQ(home->defaultPath(), "file:///opt/quenda%20app/resources/ZuHomePage.html");

    // The server's "loadpage" command reaches the page through the public-account manager.
    auto accounts = std::dynamic_pointer_cast<PublicAccountManager>(facade->publicAccountManager());
    ASSERT_TRUE(accounts);
    Collected<int32_t> outcome;
    accounts->downloadHomePageHtml(true, [&](int32_t code) { outcome.add(code); });
    ASSERT_TRUE(outcome.waitFor(1));
    EXPECT_EQ(outcome.values()[0], 0);
    EXPECT_EQ(corp.requests(HomePageManager::kDescriptionPath).size(), 1u);
    EXPECT_EQ(home->getHomePageUrl(), home->previewPath() + "?type=mac");
}

}  // namespace
}  // namespace quenda::test
