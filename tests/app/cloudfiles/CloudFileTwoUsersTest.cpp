// Two users, two processes: demo, in this process (the application's parts as main() puts them
// together, signed in against the test peer, with the peer's cloud-file services over TLS),
// uploads a file into demo2's chat; demo2 is a second process of this program, with folders,
// a sign-in and a cloud-file manager of its own, that receives the message and downloads the
// file through its cloud-file service. The files are compared by SHA-256. The way a person file
// takes follows the storage switch that the peer's dynamic configuration gives both users.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/services/ChatService.h"
#include "app/services/CloudFileService.h"
#include "runtime/execution/ExecutionHelper.h"
#include "model/session/UtilityManager.h"
#include "peer/CloudFileTokens.h"
#include "peer/PeerCloudFiles.h"
#include "peer/ProtocolAnswers.h"
#include "platform/foundation/MainQueue.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kLongWait = 90000;

std::string hexSha256(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "unreadable";
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        EVP_DigestUpdate(context, buffer, n);
    std::fclose(file);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    EVP_MD_CTX_free(context);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// One way a person file takes, as the storage switch of the dynamic configuration picks it.
struct PersonFileWay {
    const char* name;
    // The dynamic configuration the peer answers both users with.
    const char* dynamicConfig;
    // The switch the signed-in core reads from it.
    int32_t storageSwitch;
    // The message's transfer type and demo2's download type.
    int transType;
    int64_t downloadType;
    // Where demo2's finished download stands (its reports stop short of 100 in the
    // object-storage way, whose grant reports no progress of its own).
    int downloadProgress;
    // Request paths (prefixes) with the number of times each reaches the cloud services.
    std::vector<std::pair<std::string, size_t>> requests;
};

void PrintTo(const PersonFileWay& way, std::ostream* out) { *out << way.name; }

class CloudFileTwoUsersTest : public test::ChatPeerFixture,
                              public ::testing::WithParamInterface<PersonFileWay> {
  protected:
    // Two accounts with ids of their own, each sign-in with a web passport of its own, as
    // `quenda-peer --config` runs (the cloud-file services tell the users apart by it).
    void SetUp() override {
        peer::PeerLoginScript script;
        script.accounts = {{"demo", "10001"}, {"demo2", "10002"}};
        script.unknownAccounts = peer::PeerLoginScript::UnknownAccount::Refuse;
        script.krsidPerSignIn = true;
        wire.setLoginScript(script);
        const std::string config = GetParam().dynamicConfig;
        peer::scriptProtocol(wire, [&config](peer::PeerProtocolScript& s) {
            s.dynamicConfigBody = config;
        });
        test::ChatPeerFixture::SetUp();
    }
    // The cloud-file services under the certificate the configuration already trusts, checking
    // the passports the wire peer gave out.
    std::string adjustConfig(std::string config) override {
        return quenda::test::withPeerCloudFiles(cloud_, wire, services.certificate(), config);
    }
    void TearDown() override {
        test::ChatPeerFixture::TearDown();
        cloud_.stop();
    }
    // What reached the cloud services, for a failure's message.
    std::string requestList() const {
        std::string out;
        for (const auto& r : cloud_.requests())
            out += r.method + " " + r.path + "\n";
        return out;
    }
    size_t requestsTo(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& r : cloud_.requests())
            n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    quenda::test::TempDir storage_{"quenda-cloud-two-users"};
    peer::PeerCloudFiles cloud_{storage_.path().string()};
};

// A person file: demo uploads it the way the switch says and sends the message with that way's
// transfer type; demo2's process gets it and downloads the same bytes into its own folder the
// matching way, with its request done at 100 and one record.
TEST_P(CloudFileTwoUsersTest, APersonFileReachesTheOtherUsersProcess) {
    const PersonFileWay& way = GetParam();
    auto chats = signedIn();
    ASSERT_NE(chats, nullptr);
    auto files = facade.cloudFileManager();
    ASSERT_NE(files, nullptr);
    auto utility = CoreAccess::current().utility;
    ASSERT_NE(utility, nullptr);
    EXPECT_EQ(utility->traskAndvelmSwicth(), way.storageSwitch);

    // demo2's process, with folders of its own and the same configuration.
    const fs::path theirs = home.path() / "demo2";
    fs::create_directories(theirs);
    ::setenv("QUENDA_TEST_HOME", theirs.c_str(), 1);
    quenda::test::ChildProcess demo2({fs::read_symlink("/proc/self/exe").string(),
                                      "--gtest_also_run_disabled_tests",
                                      "--gtest_filter=CloudFileReceiver.DISABLED_Demo2"});
    ::unsetenv("QUENDA_TEST_HOME");
    ASSERT_TRUE(demo2.running());
    auto lineOf = [&demo2](const std::string& prefix) -> std::optional<std::string> {
        std::optional<std::string> found;
        (void)QTest::qWaitFor(
            [&] {
                const auto lines = demo2.linesWith(prefix);
                if (!lines.empty())
                    found = lines.front();
                return found.has_value() || !demo2.linesWith("[==========] 1 test from 1 test suite ran").empty();
            },
            kLongWait);
        return found;
    };
    // What demo2's process said, for a failure's message.
    auto said = [&demo2] {
        std::string all;
        for (const auto& line : demo2.linesWith(""))
            all += line + "\n";
        return all;
    };
    ASSERT_TRUE(lineOf("ready")) << "demo2's process did not sign in:\n" << said();

    const std::string bytes = quenda::test::patternBytes(5 << 20, 71);
    const fs::path path = home.path() / "five.bin";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    auto chat = std::make_shared<CloudFileChat>(test::kFriendUid, ZUBMChatType::Person,
                                                friendCharacter());
    auto request = files->buildUploadFileRequest(
        UploadFileRequest::initWithFilePath(path.string(), *files->env()), chat);
    ASSERT_NE(request, nullptr);
    files->startRequest(request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return request->status() >= kCloudFileCancelled; },
                                kLongWait));
    ASSERT_EQ(request->status(), kCloudFileDone) << request->errorCode() << " after " << requestList();

    // demo2's process: the message, the download, the request and its record.
    const auto received = lineOf("received ");
    ASSERT_TRUE(received) << "demo2's process never got the message:\n" << said();
    const auto got = quenda::test::words(*received);
    ASSERT_EQ(got.size(), 4u) << *received;
    EXPECT_EQ(got[1], std::to_string(test::kDemoUid));
    EXPECT_EQ(got[2], std::to_string(way.transType));
    EXPECT_EQ(got[3], "five.bin");
    const auto downloaded = lineOf("downloaded ");
    ASSERT_TRUE(downloaded) << "demo2's process downloaded nothing:\n" << said();
    const auto done = quenda::test::words(*downloaded);
    ASSERT_EQ(done.size(), 3u) << *downloaded;
    EXPECT_EQ(done[1], hexSha256(path.string()));
    EXPECT_EQ(fs::path(done[2]), theirs / "Downloads" / "five.bin");
    const auto state = lineOf("request ");
    ASSERT_TRUE(state);
    EXPECT_EQ(*state, "request 4 " + std::to_string(way.downloadProgress) + " 1 " +
                          std::to_string(way.downloadType));
    for (const auto& [path, times] : way.requests)
        EXPECT_EQ(requestsTo(path), times) << path;

    demo2.send("quit");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !demo2.linesWith("[==========] 1 test from 1 test suite ran").empty(); },
                                kLongWait));
    EXPECT_EQ(demo2.linesWith("[  PASSED  ] 1 test").size(), 1u)
        << "demo2's process failed:\n" << said();
}

// ctest runs each way in a run of its own: the application makes its cloud-file manager once per
// run, from the configuration of the peer that run started.
INSTANTIATE_TEST_SUITE_P(
    StorageSwitch, CloudFileTwoUsersTest,
    ::testing::Values(
        // No storage element: the switch falls back to 7, the personal cloud.
        PersonFileWay{"PersonalCloud",
                      "<config><groupfile switch=\"1\" /></config>",
                      7,
                      3,
                      DownloadCloudFileRequest::kTypeFile,
                      100,
                      {{"/rest/2.0/velm/file?method=rapidupload", 1},
                       {"/rest/2.0/velm/file?method=upload", 1},
                       {"/velmdl/download", 1},
                       {"/trask/", 0}}},
        // Bit value 8: the object storage, signed for one shot and shared with demo2.
        PersonFileWay{"ObjectStorage",
                      "<config><groupfile switch=\"1\" /><trask switch=\"8\" /></config>",
                      8,
                      9,
                      DownloadCloudFileRequest::kTypePersonTrask,
                      100,
                      {{"/fileshare/user/get/uponeshot", 1},
                       {"/fileshare/user/set/upnotify", 1},
                       {"/trask/", 2},
                       {"/rest/2.0/velm/file", 0},
                       {"/velmdl/download", 0}}}),
    [](const ::testing::TestParamInfo<PersonFileWay>& info) { return std::string(info.param.name); });

// What the other user hears of its chat with demo.
class Demo2Chat : public IChatObserver {
  public:
    std::function<void(const ZuBMMessagePtr&)> onMessage;
    void onNewMessage(const ZuBMMessagePtr& message) override {
        if (onMessage)
            onMessage(message);
    }
    void onMessageChange(const ZuBMMessagePtr&, const MessageChange&) override {}
};

// demo2's side, run by the test above as a process of its own (its HOME and XDG folders come
// from the test): signs demo2 in with the configuration the test wrote, and downloads every
// cloud file demo sends through the session's cloud-file service; ends on "quit".
TEST(CloudFileReceiver, DISABLED_Demo2) {
    const fs::path home = std::getenv("HOME");
    ::setenv("XDG_DOWNLOAD_DIR", (home / "Downloads").c_str(), 1);
    auto delegate = test::launchAndSignIn("demo2");
    ASSERT_NE(delegate, nullptr);
    Facade& facade = Facade::sharedInstance();
    std::shared_ptr<ZuBMBaseCharacter> demo;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto persons = CoreAccess::current().persons;
            auto person = persons ? persons->getCachedPersonById(UserId(test::kDemoUid)) : nullptr;
            if (person && person->relation() == 2)
                demo = person;
            return demo && facade.sessionServices();
        },
        kLongWait))
        << "demo2 did not sign in";
    auto session = facade.sessionServices();
    ASSERT_TRUE(session->chat() && session->cloudFiles());

    std::atomic<bool> quit{false};
    std::thread([&quit] {
        for (std::string line; std::getline(std::cin, line);)
            if (line == "quit")
                break;
        quit = true;
    }).detach();

    auto observer = std::make_shared<Demo2Chat>();
    auto transfers = facade.cloudFileManager();
    observer->onMessage = [session, demo, transfers](const ZuBMMessagePtr& message) {
        auto content = CloudFileManager::getCloudMessageContentFromMessage(message);
        const auto from = message ? message->addresser() : nullptr;
        if (!content || !from || from->uid() != test::kDemoUid)
            return;
        MainQueue::post([session, demo, transfers, message, content, from] {
            say("received " + std::to_string(from->uid()) + " " +
                std::to_string(content->transType) + " " + content->name + content->type);
            session->cloudFiles()->download(
                message, demo, nullptr,
                Completion<std::string>([transfers, message, content](std::string path,
                                                                      ErrorPtr error) {
                    if (error) {
                        say("failed " + std::to_string(error->code) + " " + error->description);
                        return;
                    }
                    say("downloaded " + hexSha256(path) + " " + path);
                    auto request = transfers->getRequestById(message->s_basemsgid(),
                                                             CloudFileManager::Kind::Download);
                    auto download = std::dynamic_pointer_cast<DownloadCloudFileRequest>(request);
                    const bool recorded =
                        !transfers->queryCloudFileBookmarkData(content->fileID).is_null();
                    say("request " + std::to_string(request ? request->status() : -1) + " " +
                        std::to_string(request ? static_cast<int>(request->progress()) : -1) +
                        " " + (recorded ? "1" : "0") + " " +
                        std::to_string(download ? download->downloadType() : -1));
                }));
        });
    };
    auto chat = session->chat()->openChat(demo, observer);
    ASSERT_NE(chat, nullptr);
    say("ready");
    EXPECT_TRUE(QTest::qWaitFor([&] { return quit.load(); }, 5 * kLongWait));
    chat.reset();
    delegate->appWillTerminate();
}

}  // namespace
}  // namespace quenda::app
