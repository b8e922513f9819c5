// quenda-peer as a program, stopped and started again at once on its state file while a client
// runs: the client read the configuration the peer wrote once (as the application does), so
// its message search and its cloud-file downloads reach the restarted peer only where the peer
// listens as before; the peer's certificate is new, and the client trusts it all the same.
// What its cloud-file services keep on a disk that refuses writes and of uploads that never
// finish; a second peer on the same state file.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/MessageManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/session/CoreServiceHosts.h"
#include "peer/LocalClient.h"
#include "runtime/http/URLRequestOperation.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "runtime/files/FileHelper.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kDemo = 10001;
constexpr int64_t kGroup = 300001;

using nlohmann::json;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PeerRestartServicesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (client_)
            client_->shutdown();
        if (peer_) {
            peer_->signal(SIGTERM);
            peer_->wait();
        }
        URLRequestOperation::setExtraCaFile(std::string());
    }

    // Starts the peer as scripts/run does: on the wire port it had, with its state file.
    void startPeer() {
        peer_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            QUENDA_PEER_BIN, std::to_string(port_), "--config", config_.string(), "--state",
            (dir_.path() / "peer.sqlite").string()});
        const auto port = peer_->waitLine("port ");
        const auto key = peer_->waitLine("root_key ");
        ASSERT_TRUE(port && key);
        port_ = std::stoi(words(*port)[1]);
        key_ = words(*key)[1];
        ASSERT_TRUE(peer_->waitLine("second demo account"));
    }
    void stopPeer() {
        peer_->signal(SIGTERM);
        EXPECT_EQ(peer_->wait(), 0);
        peer_.reset();
    }

    // A client's cloud-file calls, as the application makes them from the configuration the
    // peer wrote, with the passport of the last sign-in.
    std::shared_ptr<app::CloudFileAgent> makeAgent() {
        const std::string text = readText(config_);
        URLRequestOperation::setExtraCaFile(
            CoreServiceHosts::fromCoreConfig(text).tlsCaFileFor(config_.string()));
        app::CloudFileAgent::Links links;
        links.endpoints = app::CloudFileEndpoints::fromCoreConfig(text);
        links.passportKrsid = [krsid = krsid_] { return *krsid; };
        links.serverTime = [] { return std::optional<Date>(); };
        return std::make_shared<app::CloudFileAgent>(links);
    }

    std::string file(const std::string& name, const std::string& bytes) {
        const auto path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    std::filesystem::path state() const { return dir_.path() / "peer.sqlite"; }
    std::filesystem::path cloudFolder() const { return dir_.path() / "peer.sqlite.files" / "cloud"; }
    std::string index() const { return readText(cloudFolder() / "index.json"); }
    // What the index lists (the numbers it keeps left out), or null when it is not whole.
    json indexListing() const {
        json kept = json::parse(index(), nullptr, false);
        if (!kept.is_object())
            return json();
        kept.erase("nextFile");
        kept.erase("nextFid");
        return kept;
    }

    // The stored files of the cloud folder that its index does not list.
    std::set<std::string> unlistedFiles() const {
        const json kept = json::parse(index(), nullptr, false);
        std::set<std::string> listed;
        auto add = [&listed](const json& path) {
            if (path.is_string() && !path.get<std::string>().empty())
                listed.insert(std::filesystem::path(path.get<std::string>()).filename().string());
        };
        if (kept.is_object()) {
            for (const auto& object : kept.value("objects", json::array())) {
                add(object.value("file", json()));
                for (const auto& piece : object.value("pieces", json::array()))
                    add(piece);
            }
            const json velm = kept.value("velm", json::object());
            for (const auto& [path, stored] : velm.items())
                add(stored);
        }
        std::set<std::string> unlisted;
        for (const auto& entry : std::filesystem::directory_iterator(cloudFolder())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("blob-", 0) == 0 && listed.count(name) == 0)
                unlisted.insert(name);
        }
        return unlisted;
    }

    // A group file up through the object storage in one piece, or the error that ended it.
    static std::string uploadGroupFile(app::CloudFileAgent& agent, const std::string& path,
                                       json* sign) {
        const std::string md5 = FileHelper::md5HashOfFileAtPath(path).value_or("");
        const auto granted = agent.cloudFileUploadsign(kGroup, path, md5, "group", nullptr);
        if (!granted || (*granted)["code"] != 0)
            return "no upload sign";
        *sign = *granted;
        return putGroupFile(agent, path, *sign);
    }
    static std::string putGroupFile(app::CloudFileAgent& agent, const std::string& path,
                                    const json& sign) {
        const std::string md5 = FileHelper::md5HashOfFileAtPath(path).value_or("");
        if (!agent.traskUploadFile(sign["url"], path, FileHelper::md5ToBmd5(md5), sign["sign"],
                                   nullptr))
            return "the storage refused the bytes";
        const auto done = agent.cloudFileUploadSuccess(kGroup, sign["fid"], "group", nullptr);
        return done && (*done)["code"] == 0 ? std::string() : "not stored";
    }
    // A group file's bytes, or nothing.
    static std::optional<std::string> downloadGroupFile(app::CloudFileAgent& agent,
                                                        const std::string& fid,
                                                        const std::filesystem::path& target) {
        const auto grant = agent.cloudFileDownloadsign(kGroup, fid, "group", nullptr);
        if (!grant || (*grant)["code"] != 0 ||
            agent.traskDownloadFile((*grant)["url"], target.string(), (*grant)["sign"], nullptr) !=
                target.string())
            return std::nullopt;
        return readText(target);
    }

    // Signs demo in on the wire (again after a restart, as the client's reconnection does):
    // the passport the web services take.
    void signIn() {
        if (client_)
            client_->shutdown();
        client_ = ZUIMSClient::create();
        client_->setConfig(peer::localClientConfig(static_cast<uint16_t>(port_), key_));
        std::string krsid;
        ASSERT_EQ(peer::signInAndWait(*client_, "demo", 30s, &krsid), 200);
        ASSERT_FALSE(krsid.empty());
        *krsid_ = krsid;
    }

    // A search through the cloud-history service: its answer, or the error that ended it.
    std::pair<SearchAnswer, ErrorPtr> searchCloud(MessageManager& manager) {
        Collected<std::pair<SearchAnswer, ErrorPtr>> answers;
        auto into = [&answers] {
            return Completion<SearchAnswer>(
                [&answers](SearchAnswer a, ErrorPtr e) { answers.add({a, e}); });
        };
        manager.searchLimitTime(into());
        EXPECT_TRUE(answers.waitFor(1, 60s));
        manager.searchMessageFromCloud("lunch", "global", 1, 10, "time", into());
        EXPECT_TRUE(answers.waitFor(2, 60s));
        for (const auto& [answer, error] : answers.values())
            if (error || !answer)
                return {answer, error};
        return answers.values().back();
    }

    TempDir dir_{"quenda-peer-restart-services"};
    std::filesystem::path config_ = dir_.path() / "zucore.cfg";
    int port_ = 0;
    std::string key_;
    std::unique_ptr<ChildProcess> peer_;
    std::shared_ptr<ZUIMSClient> client_;
  public:
    // What a call gave, or that it threw.
    template <class F>
    static auto orThrown(F f) -> std::optional<decltype(f())> {
        try {
            return f();
        } catch (...) {
            return std::nullopt;
        }
    }

  protected:
    std::shared_ptr<std::string> krsid_ = std::make_shared<std::string>();
};

TEST_F(PeerRestartServicesTest, ARunningClientSearchesAndDownloadsAfterAnImmediateRestart) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // What the client takes from the configuration, once.
    const std::string text = readText(config_);
    const auto hosts = CoreServiceHosts::fromCoreConfig(text);
    ASSERT_FALSE(hosts.searchService.empty());
    URLRequestOperation::setExtraCaFile(hosts.tlsCaFileFor(config_.string()));
    app::CloudFileAgent::Links links;
    links.endpoints = app::CloudFileEndpoints::fromCoreConfig(text);
    links.passportKrsid = [krsid = krsid_] { return *krsid; };
    links.serverTime = [] { return std::optional<Date>(); };
    auto agent = std::make_shared<app::CloudFileAgent>(links);
    HeadlessMessagingSession session(nullptr, kDemo);
    auto manager = std::make_shared<MessageManager>();
    manager->attachMessageService(session.service);
    MessageSearchLinks searchLinks;
    searchLinks.searchBaseURL = hosts.searchService + "/";
    searchLinks.signURL = [](const std::string&) { return std::string("sig"); };
    searchLinks.passportKrsid = [krsid = krsid_] { return *krsid; };
    manager->setSearchLinks(searchLinks);

    ASSERT_NO_FATAL_FAILURE(signIn());
    auto [before, searchError] = searchCloud(*manager);
    ASSERT_FALSE(searchError) << searchError->description;
    const std::string bytes = patternBytes(300000, 3);
    const auto source = dir_.path() / "notes.pdf";
    std::ofstream(source, std::ios::binary) << bytes;
    const std::string stored = agent->uploadCloudFile(source.string(), nullptr);
    ASSERT_FALSE(stored.empty());
    const auto first = dir_.path() / "first.pdf";
    ASSERT_EQ(agent->downloadCloudFile(stored, kDemo, "demo", first.string(), nullptr),
              first.string());
    const std::string firstCertificate = readText(hosts.tlsCaFileFor(config_.string()));

    stopPeer();
    ASSERT_NO_FATAL_FAILURE(startPeer());
    EXPECT_NE(readText(hosts.tlsCaFileFor(config_.string())), firstCertificate);
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto [after, againError] = searchCloud(*manager);
    ASSERT_FALSE(againError) << againError->description;
    EXPECT_EQ((*after)["source"], "cloud") << after->dump();
    const auto second = dir_.path() / "second.pdf";
    ASSERT_EQ(agent->downloadCloudFile(stored, kDemo, "demo", second.string(), nullptr),
              second.string());
    EXPECT_EQ(readText(second), bytes);
}

// While the disk refuses the peer's writes, each kind of cloud upload is answered with an
// error, whether the file's bytes or the index that would list it are refused, and the index
// stays whole and lists what it listed before (a restarted peer still knows every file stored
// before). With space back the same uploads are stored.
TEST_F(PeerRestartServicesTest, AnUploadTheDiskRefusesIsAnErrorAndTheIndexStaysWhole) {
    FileSizeLimit::ignoreSignalInChildren();
    ASSERT_NO_FATAL_FAILURE(startPeer());
    auto agent = makeAgent();
    ASSERT_NO_FATAL_FAILURE(signIn());
    const std::string keptBytes = patternBytes(1000, 1);
    const std::string kept = agent->uploadCloudFile(file("kept.txt", keptBytes), nullptr);
    ASSERT_FALSE(kept.empty());
    const std::string big = file("big.pdf", patternBytes(300000, 2));  // its bytes are refused
    // Its bytes fit under the limit, the index that lists it does not.
    const std::string small = file("small.txt", patternBytes(50, 3));
    const std::string smallPicture = file("small.png", patternBytes(60, 4));
    // Object-storage uploads are granted before the disk fills (the grant itself is refused
    // then, as every answer that hands out a number the index keeps).
    json bigSign, smallSign;
    for (auto [path, sign] : {std::pair{&big, &bigSign}, std::pair{&small, &smallSign}}) {
        const auto granted = agent->cloudFileUploadsign(
            kGroup, *path, FileHelper::md5HashOfFileAtPath(*path).value_or(""), "group", nullptr);
        ASSERT_TRUE(granted && (*granted)["code"] == 0);
        *sign = *granted;
    }
    const std::string before = index();
    const json listed = indexListing();
    ASSERT_TRUE(listed.is_object()) << before;
    ASSERT_GT(before.size(), 100u);

    struct Case {
        const char* what;
        std::function<bool()> stored;  // whether the upload was answered as stored
    };
    const Case cases[] = {
        {"a personal file whose bytes are refused",
         [&] { return !orThrown([&] { return agent->uploadCloudFile(big, nullptr); }).value_or("").empty(); }},
        {"a personal file whose listing is refused",
         [&] { return !orThrown([&] { return agent->uploadCloudFile(small, nullptr); }).value_or("").empty(); }},
        {"a group file whose bytes are refused",
         [&] { return orThrown([&] { return putGroupFile(*agent, big, bigSign); }) == std::string(); }},
        {"a group file whose listing is refused",
         [&] { return orThrown([&] { return putGroupFile(*agent, small, smallSign); }) == std::string(); }},
        {"a group picture whose listing is refused",
         [&] {
             const auto answer = orThrown([&] {
                 return agent->cloudFileImageUpload(
                     kGroup, smallPicture,
                     FileHelper::md5HashOfFileAtPath(smallPicture).value_or(""), "group", nullptr);
             });
             return answer && *answer && (**answer)["code"] == 0;
         }},
    };
    // From now on no file of the peer grows past the size of the index it has.
    ASSERT_TRUE(FileSizeLimit::set(peer_->pid(), before.size()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.stored()) << "answered as stored";
        EXPECT_EQ(indexListing(), listed) << index();
    }
    ASSERT_TRUE(FileSizeLimit::lift(peer_->pid()));
    EXPECT_EQ(indexListing(), listed) << index();
    // Nothing refused is served.
    for (const json* sign : {&bigSign, &smallSign})
        EXPECT_FALSE(downloadGroupFile(*agent, (*sign)["fid"], dir_.path() / "refused.bin"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.stored()) << "not stored with space back";
    }
    EXPECT_EQ(downloadGroupFile(*agent, smallSign["fid"], dir_.path() / "small.back"),
              readText(small));
    stopPeer();
    ASSERT_NO_FATAL_FAILURE(startPeer());
    ASSERT_NO_FATAL_FAILURE(signIn());
    const auto back = dir_.path() / "kept.back";
    ASSERT_EQ(agent->downloadCloudFile(kept, kDemo, "demo", back.string(), nullptr), back.string());
    EXPECT_EQ(readText(back), keptBytes);
    EXPECT_EQ(downloadGroupFile(*agent, bigSign["fid"], dir_.path() / "big.back"), readText(big));
}

// Uploads that never finish leave nothing for good: a group file cut after its first 10 MB
// part and a personal upload cut after its first fragment are gone after the next start; a
// finished personal upload drops its fragments once its file is made; files finished before
// stay and are served.
TEST_F(PeerRestartServicesTest, PiecesOfUploadsThatNeverFinishGoAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    auto agent = makeAgent();
    ASSERT_NO_FATAL_FAILURE(signIn());
    // Finished: a group file (shared with the group) and a personal file made of fragments.
    const std::string shared = file("shared.pdf", patternBytes(300000, 5));
    json sharedSign;
    ASSERT_EQ(uploadGroupFile(*agent, shared, &sharedSign), "");
    const std::string deckBytes = patternBytes(600000, 6);
    const std::string deck = file("deck.pptx", deckBytes);
    const std::string first = agent->uploadCloudFileFragment(deck, 0, 300000, nullptr);
    const std::string second = agent->uploadCloudFileFragment(deck, 300000, 300000, nullptr);
    const std::string merged = agent->mergeCloudFileWithFragments({first, second}, "deck.pptx", nullptr);
    ASSERT_FALSE(merged.empty());
    EXPECT_EQ(unlistedFiles(), std::set<std::string>()) << "a finished upload keeps its fragments";

    // Cut: a 25 MB group file after its first 10 MB part, a personal upload after its first
    // fragment.
    constexpr size_t kPart = 10 << 20;
    const std::string big = patternBytes(25 << 20, 7);
    const std::string bigPath = file("big.iso", big);
    const auto init = agent->cloudFileInitMultiUpload(
        kGroup, bigPath, FileHelper::md5HashOfFileAtPath(bigPath).value_or(""), "group", nullptr);
    ASSERT_TRUE(init && (*init)["code"] == 0);
    const Bytes part(big.begin(), big.begin() + kPart);
    const std::string bmd5 = FileHelper::md5ToBmd5(FileHelper::md5(part));
    const auto sign = agent->cloudFileUploadPartSign(kGroup, (*init)["fid"], (*init)["upid"], bmd5,
                                                     1, "group", nullptr);
    ASSERT_TRUE(sign && (*sign)["code"] == 0);
    ASSERT_TRUE(agent->traskUploadPartFile((*init)["url"], part, bmd5, 1, (*init)["upid"],
                                           (*sign)["signs"][0]["sign"], nullptr));
    const std::string movie = file("movie.mkv", patternBytes(900000, 8));
    ASSERT_FALSE(agent->uploadCloudFileFragment(movie, 0, 300000, nullptr).empty());
    EXPECT_EQ(unlistedFiles().size(), 2u) << "the cut uploads' part and fragment";

    stopPeer();
    ASSERT_NO_FATAL_FAILURE(startPeer());
    EXPECT_EQ(unlistedFiles(), std::set<std::string>());
    ASSERT_NO_FATAL_FAILURE(signIn());
    EXPECT_EQ(downloadGroupFile(*agent, sharedSign["fid"], dir_.path() / "shared.back"),
              readText(shared));
    const auto back = dir_.path() / "deck.back";
    ASSERT_EQ(agent->downloadCloudFile(merged, kDemo, "demo", back.string(), nullptr), back.string());
    EXPECT_EQ(readText(back), deckBytes);
}

// One peer to a state file: a second one on it, with or without a configuration, stops with a
// message that names the file before it reads or writes any of it.
TEST_F(PeerRestartServicesTest, ASecondPeerOnTheStateFileStopsBeforeItTouchesIt) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    const std::vector<std::filesystem::path> kept = {
        state(), state().string() + ".ports", state().string() + ".rootkey", config_};
    std::vector<std::string> before;
    for (const auto& path : kept)
        before.push_back(readText(path));
    for (bool withConfig : {true, false}) {
        SCOPED_TRACE(withConfig ? "with --config" : "without --config");
        std::vector<std::string> argv = {QUENDA_PEER_BIN, "0", "--state", state().string()};
        if (withConfig)
            argv.insert(argv.end(), {"--config", config_.string()});
        ChildProcess second(argv, true);
        const auto refused = second.waitLine("quenda-peer: the state file " + state().string() +
                                             " is in use by another quenda-peer");
        EXPECT_TRUE(refused);
        if (!refused)
            second.signal(SIGKILL);  // it runs on the state file
        EXPECT_EQ(second.wait(), 1);
        for (size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(readText(kept[i]), before[i]) << kept[i] << " changed";
    }
    // The first peer still serves its clients.
    ASSERT_NO_FATAL_FAILURE(signIn());
}

}  // namespace
}  // namespace quenda::test
