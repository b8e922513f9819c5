// quenda-peer as a program: a signed-in client finds its image and resource servers through the
// image and voice server look-ups and transfers through them; the client configuration it writes
// sends the passport and the services that carry it over TLS.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "model/media/KRZuImageWorker.h"
#include "model/media/ResourceManager.h"
#include "model/media/ResourceNetServer.h"
#include "model/media/ResourceProtocol.h"
#include "model/media/WireBytes.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "model/session/CoreServiceHosts.h"
#include "peer/LocalClient.h"
#include "tests/model/media/MediaTestSupport.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

// The second word of a printed "name value" line.
int valueOf(const std::optional<std::string>& line) {
    // A missing line reads as empty text, so nothing is extracted and the result is 0. The callers
    // use that: a port of 0 fails their ASSERT_TRUE.
    std::istringstream in(line.value_or(""));
    std::string name;
    int value = 0;
    in >> name >> value;
    return value;
}

// Pairs a completion with the promise it fulfils, so a test can block on an asynchronous result.
// Both ends share ownership of the promise, which stays alive for a late callback even when the
// test has already left. The completion may run once, since a second set_value would throw.
template <class R>
std::pair<std::shared_ptr<std::promise<std::pair<R, ErrorPtr>>>, Completion<R>> waiter() {
    auto promise = std::make_shared<std::promise<std::pair<R, ErrorPtr>>>();
    return {promise, Completion<R>([promise](R r, ErrorPtr e) {
                promise->set_value({std::move(r), e});
            })};
}

// Collects finished uploads under a mutex for a test waiting on another thread. Failures are not
// recorded, so a failed upload shows up as the waiter's time-out.
struct UploadRecorder : ResourceManagerDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ResourceUploadResult> uploads;
    void handleResourceUploadComplete(const ResourceUploadResult& result) override {
        std::lock_guard lock(mutex);
        uploads.push_back(result);
        changed.notify_all();
    }
    void handleResourceUploadFailed(const std::string&) override {}
    void handleResourceDownloadComplete(const ResourceDownloadResult&,
                                        std::vector<uint8_t>) override {}
};

TEST(PeerProgram, ClientsTransferThroughTheMediaServersTheLookUpsName) {
    // Port 0 lets the program choose a free port, which it then prints. The printed lines are how
    // the test learns the ports and the key.
    test::ChildProcess program({QUENDA_PEER_BIN, "0", "--user", "tester=20001"});
    const int port = valueOf(program.waitLine("port "));
    const auto keyLine = program.waitLine("root_key ");
    const int imagePort = valueOf(program.waitLine("image_server "));
    const int resourcePort = valueOf(program.waitLine("resource_server "));
    ASSERT_TRUE(port && keyLine && imagePort && resourcePort);

    auto client = ZUIMSClient::create();
    // substr(9) drops the nine characters of "root_key " and leaves the key. The ASSERT above has
    // made sure that the line is there.
    client->setConfig(peer::localClientConfig(static_cast<uint16_t>(port), keyLine->substr(9)));
    ASSERT_EQ(peer::signInAndWait(*client, "tester"), 200);

    // A chat picture up and down again through the image server the look-up names.
    auto [image, imageDone] = waiter<std::shared_ptr<ZuIMSImageSvr>>();
    client->imageSvrModule().imageSvrWithResult(std::move(imageDone));
    const auto [imageServer, imageError] = image->get_future().get();
    ASSERT_FALSE(imageError);
    ASSERT_TRUE(imageServer && imageServer->host);
    EXPECT_EQ(*imageServer->host, "127.0.0.1");
    EXPECT_EQ(imageServer->port, imagePort);

    // The runner carries out the transfers, so it is installed before the first upload.
    client->imageSvrModule().setTaskRunner(KRZuImageWorker::taskRunner({}));
    const auto picture = test::patternBytes(5000, 9);
    const std::string md5 = test::md5Lower(picture);
    auto [uploaded, uploadDone] = waiter<std::vector<uint8_t>>();
    client->imageSvrModule().uploadImage(picture, 1, md5, std::move(uploadDone));
    const auto [answer, uploadError] = uploaded->get_future().get();
    ASSERT_FALSE(uploadError) << uploadError->description;
    // The answer is the MD5 as text. Its letters are lowered first, so the comparison does not
    // depend on the case the server uses.
    EXPECT_EQ(wire::lowerCase(std::string(answer.begin(), answer.end())), md5);
    auto [downloaded, downloadDone] = waiter<std::vector<uint8_t>>();
    client->imageSvrModule().downloadImage(md5, 1, md5, std::move(downloadDone));
    const auto [bytes, downloadError] = downloaded->get_future().get();
    ASSERT_FALSE(downloadError) << downloadError->description;
    EXPECT_EQ(bytes, picture);

    // A voice clip through the resource server the voice look-up names.
    ResourceNetServer::resetRetryCount();
    ResourceManager::Dependencies deps;
    // The id the program was told to give tester, so the voice transfer acts for the same user as
    // the signed-in client.
    deps.currentUserId = [] { return int64_t{20001}; };
    std::shared_ptr<ZuIMSVoiceSvr> voiceServer;
    // Passes the look-up on to the signed-in client and keeps a copy of the server it names for
    // the port check at the end. voiceServer is captured by reference and declared before the
    // manager, so it is destroyed after it.
    deps.voiceServerLookup = [&client,
                              &voiceServer](Completion<std::shared_ptr<ZuIMSVoiceSvr>> done) {
        // Holding done through a shared pointer keeps the inner lambda copyable even if a
        // completion can only be moved.
        client->voiceSvrModule().voiceSvrWithResult(Completion<std::shared_ptr<ZuIMSVoiceSvr>>(
            [&voiceServer, done = std::make_shared<decltype(done)>(std::move(done))](
                std::shared_ptr<ZuIMSVoiceSvr> server, ErrorPtr error) mutable {
                // Stored before the manager is told, so the value is in place by the time an
                // upload can finish.
                voiceServer = server;
                (*done)(server, error);
            }));
    };
    auto voices = ResourceManager::create(std::move(deps));
    auto recorder = std::make_shared<UploadRecorder>();
    voices->addManagerDelegate(recorder);
    const auto clip = test::patternBytes(2000, 4);
    // The 2000 bytes go in two pieces of 1536 and 464, and the last argument marks the final one.
    // The MD5 checked below is that of the whole clip, so both pieces must have been joined in
    // order.
    voices->sendUploadData({clip.begin(), clip.begin() + 1536}, UserId(20002), "clip", 1, 1, false);
    voices->sendUploadData({clip.begin() + 1536, clip.end()}, UserId(20002), "clip", 1, 1, true);
    {
        std::unique_lock lock(recorder->mutex);
        // The predicate is tested under the lock before sleeping, so an upload that finished
        // earlier is seen and its notification is not missed.
        ASSERT_TRUE(
            recorder->changed.wait_for(lock, 60s, [&] { return !recorder->uploads.empty(); }));
        EXPECT_EQ(recorder->uploads[0].md5, test::md5Upper(clip));
    }
    ASSERT_TRUE(voiceServer && voiceServer->host);
    EXPECT_EQ(voiceServer->port, resourcePort);

    // The program has to end by itself on SIGTERM with status 0, not merely be killed by the
    // signal.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

// A voice clip sent whole to a resource server over a connection of its own, in segments of the
// client's size: the state of the upload the server answers its query with (3: stored).
int16_t sendVoiceClip(const std::string& host, uint16_t port, uint32_t token,
                      const std::vector<uint8_t>& clip, uint32_t seq) {
    namespace asio = boost::asio;
    // All socket calls here block the calling thread. They are the throwing forms, so a refused or
    // closed connection ends the test with an exception and not with -1.
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address(host), port});
    // A message is a header carrying the service type and the user id, followed directly by the
    // request's own bytes.
    auto send = [&socket](const ResourceProtocolReqBase& request) {
        std::vector<uint8_t> message = resourceHeader(request.resourceServType, 20001, 0);
        const auto body = request.createDataFromProtocol();
        message.insert(message.end(), body.begin(), body.end());
        asio::write(socket, asio::buffer(message));
    };
    send(ResourceAuthReqProtocol(0, token));
    // asio::read waits until the whole buffer is full. The size must therefore be exactly the
    // header plus the 26-byte answer: a larger one would block, a smaller one would leave bytes in
    // front of the next answer.
    std::vector<uint8_t> authAnswer(kResourceHeaderLength + 26);
    asio::read(socket, asio::buffer(authAnswer));
    const auto auth = ResourceAuthRespProtocol::initProtocolFromData(
        {authAnswer.begin() + kResourceHeaderLength, authAnswer.end()});
    // -1 stands for an unreadable or refused authentication and differs from the states 3 and 4
    // the test compares with.
    if (!auth || auth->result != 0)
        return -1;
    constexpr size_t kSegment = 1536;
    // The 4000-byte clip gives segments 0, 1 and 2 at offsets 0, 1536 and 3072, the last one 928
    // bytes long and flagged as final because its end equals the clip's size. An empty clip would
    // send no segment and so no final flag.
    for (size_t at = 0, n = 0; at < clip.size(); at += kSegment, ++n) {
        ResourceUploadReqProtocol segment(auth->session);
        const size_t end = std::min(clip.size(), at + kSegment);
        segment.insertData({clip.begin() + static_cast<long>(at), clip.begin() + static_cast<long>(end)},
                           seq, static_cast<uint16_t>(n), 1, 1, static_cast<uint32_t>(at),
                           end == clip.size());
        send(segment);
    }
    // The query follows the segments on the same connection, so it reaches the server after them.
    // Nothing was read in between, and the next bytes are taken as the answer to this query.
    send(ResourceUploadQueryReqProtocol(auth->session, seq));
    std::vector<uint8_t> answer(kResourceHeaderLength + 54);
    asio::read(socket, asio::buffer(answer));
    const auto query = ResourceUploadQueryRespProtocol::initProtocolFromData(
        {answer.begin() + kResourceHeaderLength, answer.end()});
    return query ? query->nStatus : -1;
}

// The image and resource servers keep what they are given in the folder beside the state file;
// while the disk refuses its bytes a picture's upload fails and a voice clip's query says nothing
// usable came (4), and neither is served; with space again both are stored.
TEST(PeerProgram, APictureOrVoiceClipTheDiskRefusesIsAnErrorAndNeverServed) {
    // Writing past a file size limit raises SIGXFSZ, which by default kills the process. When the
    // signal is ignored the write fails with an error instead, which is what this test needs. The
    // setting is inherited at start, so it has to come before the program is launched.
    test::FileSizeLimit::ignoreSignalInChildren();
    test::TempDir folder("quenda-peer-media-full");
    const std::string state = (folder.path() / "peer.sqlite").string();
    test::ChildProcess program({QUENDA_PEER_BIN, "0", "--user", "tester=20001", "--state", state});
    const int port = valueOf(program.waitLine("port "));
    const auto keyLine = program.waitLine("root_key ");
    ASSERT_TRUE(port && keyLine && program.waitLine("resource_server "));
    auto client = ZUIMSClient::create();
    client->setConfig(peer::localClientConfig(static_cast<uint16_t>(port), keyLine->substr(9)));
    ASSERT_EQ(peer::signInAndWait(*client, "tester"), 200);
    client->imageSvrModule().setTaskRunner(KRZuImageWorker::taskRunner({}));
    // The look-up is done once, before the limit is set. Its host, port and token then serve both
    // clip uploads.
    auto [voice, voiceDone] = waiter<std::shared_ptr<ZuIMSVoiceSvr>>();
    client->voiceSvrModule().voiceSvrWithResult(std::move(voiceDone));
    const auto [voiceServer, voiceError] = voice->get_future().get();
    ASSERT_FALSE(voiceError);
    ASSERT_TRUE(voiceServer && voiceServer->host);

    const auto picture = test::patternBytes(5000, 5);
    const std::string md5 = test::md5Lower(picture);
    // A fresh waiter is made for each call because its promise can be fulfilled just once. The
    // result is the error alone, null on success.
    auto upload = [&] {
        auto [uploaded, done] = waiter<std::vector<uint8_t>>();
        client->imageSvrModule().uploadImage(picture, 1, md5, std::move(done));
        return uploaded->get_future().get().second;
    };
    auto download = [&] {
        auto [downloaded, done] = waiter<std::vector<uint8_t>>();
        client->imageSvrModule().downloadImage(md5, 1, md5, std::move(done));
        return downloaded->get_future().get();
    };
    const auto clip = test::patternBytes(4000, 6);
    // The query names an upload by its sequence number. The second attempt takes a new one, so its
    // state cannot be confused with the refused upload's.
    auto sendClip = [&](uint32_t seq) {
        return sendVoiceClip(*voiceServer->host, voiceServer->port, voiceServer->token, clip, seq);
    };

    // No file of the peer grows past 1000 bytes: both files are refused.
    ASSERT_TRUE(test::FileSizeLimit::set(program.pid(), 1000));
    EXPECT_NE(upload(), nullptr) << "a picture that was not kept is answered as stored";
    EXPECT_NE(download().second, nullptr) << "a picture that was not kept is served";
    EXPECT_EQ(sendClip(1), 4);
    ASSERT_TRUE(test::FileSizeLimit::lift(program.pid()));
    std::error_code ec;
    // With an error code passed in, a folder that was never created gives an empty walk instead of
    // an exception. Directories may remain, but no regular file, not even a partly written one.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(state + ".files", ec))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " is left of a refused write";

    // The same picture under the same MD5 as before: the refused attempt must not stand in the way
    // of a later one.
    const auto error = upload();
    ASSERT_FALSE(error) << error->description;
    const auto [bytes, downloadError] = download();
    ASSERT_FALSE(downloadError) << downloadError->description;
    EXPECT_EQ(bytes, picture);
    EXPECT_EQ(sendClip(2), 3);
    client->shutdown();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);
}

TEST(PeerProgram, TheWrittenConfigurationReachesThePassportAndItsServicesOverTls) {
    test::TempDir folder("quenda-peer-config");
    const std::string path = (folder.path() / "zucore.cfg").string();
    test::ChildProcess program({QUENDA_PEER_BIN, "0", "--config", path});
    // The program announces the configuration with this line, so the file is opened only after it.
    ASSERT_TRUE(program.waitLine("config "));
    std::ifstream in(path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto hosts = CoreServiceHosts::fromCoreConfig(text);
    // rfind with position 0 can match at the very start alone, which makes it a prefix test. The
    // port after the colon is left open.
    for (const std::string& host : {hosts.passportService, hosts.cloudService, hosts.searchService})
        EXPECT_EQ(host.rfind("https://127.0.0.1:", 0), 0u) << host;
    // The certificate the client must trust is written beside the configuration.
    const std::string ca = hosts.tlsCaFileFor(path);
    ASSERT_FALSE(ca.empty());
    std::ifstream pem(ca);
    std::string first;
    // Looks at the PEM header line alone. Whether the rest is a valid certificate is not tested
    // here.
    std::getline(pem, first);
    EXPECT_EQ(first, "-----BEGIN CERTIFICATE-----");
}

// Signs a client of the program in as `account`: the answer's code and the id it was given.
std::pair<int64_t, int64_t> signInAs(test::ChildProcess& program, int port, const std::string& key,
                                     const std::string& account) {
    auto client = ZUIMSClient::create();
    client->setConfig(peer::localClientConfig(static_cast<uint16_t>(port), key));
    // Shared with the callback, because the wait below can give up while the sign-in is still
    // pending and the callback may yet fulfil the promise.
    auto done = std::make_shared<std::promise<std::pair<int64_t, int64_t>>>();
    client->connectWithUsername(
        account, "secret", std::nullopt, 0, std::nullopt,
        Completion<ZuIMSLoginAnswer>([done](ZuIMSLoginAnswer login, ErrorPtr e) {
            // An answer without account details gives id 0, and a sign-in without an error counts
            // as code 200. Refusals keep the error's own code.
            const int64_t uid = login.info ? login.info->imid.value() : 0;
            done->set_value({e ? e->code : 200, uid});
        }));
    auto future = done->get_future();
    // No answer within 30 seconds becomes -1, which equals none of the expected codes, so the
    // caller's check fails instead of hanging.
    if (future.wait_for(30s) != std::future_status::ready)
        return {-1, 0};
    const auto answer = future.get();
    client->shutdown();
    (void)program;
    return answer;
}

TEST(PeerProgram, AnUnknownAccountIsRefusedOrCreatedButNeverSignedInAsSomebodyElse) {
    test::TempDir folder("quenda-peer-accounts");
    const std::string config = (folder.path() / "zucore.cfg").string();
    const std::string state = (folder.path() / "peer.sqlite").string();
    struct Case {
        const char* account;
        int64_t code;  // with --user only; with --config an unknown name is created
        int64_t configCode;
    };
    // The names with spaces around them are refused in both modes. Were they trimmed, they would
    // sign in as demo2 and demo, which is somebody else's account. Just "nobody" changes between
    // the modes, from refused to created.
    const Case cases[] = {{"tester", 200, 200},
                          {"demo", 200, 200},
                          {"nobody", 401, 200},
                          {" demo2 ", 401, 401},
                          {"demo ", 401, 401}};
    {
        // This program lives in a block of its own, so it is gone before the runs with a
        // configuration begin.
        test::ChildProcess program({QUENDA_PEER_BIN, "0", "--user", "tester=20001"});
        const int port = valueOf(program.waitLine("port "));
        const auto keyLine = program.waitLine("root_key ");
        ASSERT_TRUE(port && keyLine);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("'") + c.account + "'");
            EXPECT_EQ(signInAs(program, port, keyLine->substr(9), c.account).first, c.code);
        }
    }
    int64_t carol = 0;
    int port = 0;
    // Port 0 in the first run means a free one. The port it prints is kept in the variable outside
    // the loop and passed to the second run. "nobody" is created in the first run and must still
    // be accepted in the second.
    for (int run = 0; run < 2; ++run) {
        // The second run listens on the first one's port with the same state file.
        test::ChildProcess program({QUENDA_PEER_BIN, std::to_string(port), "--user", "tester=20001",
                                    "--config", config, "--state", state});
        port = valueOf(program.waitLine("port "));
        const auto keyLine = program.waitLine("root_key ");
        ASSERT_TRUE(port && keyLine && program.waitLine("second demo account"));
        const std::string key = keyLine->substr(9);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("'") + c.account + "'");
            EXPECT_EQ(signInAs(program, port, key, c.account).first, c.configCode);
        }
        const auto [code, uid] = signInAs(program, port, key, "carol");
        EXPECT_EQ(code, 200);
        EXPECT_NE(uid, 0);
        // A newly created account must not receive an id already in use: 20001 is tester's, and
        // 10002 is demo2's, as checked below.
        for (int64_t taken : {10001, 10002, 20001})
            EXPECT_NE(uid, taken);
        // The same name gets the same id, also from the restarted peer.
        if (run == 0)
            carol = uid;
        // In the first run this compares the id with itself. It gains its meaning in the second,
        // where the id must have come back from the state file.
        EXPECT_EQ(uid, carol);
        EXPECT_EQ(signInAs(program, port, key, "demo2").second, 10002);
        // The peer has to be fully gone before the next turn, which reuses both its port and its
        // state file.
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
}

}  // namespace
}  // namespace quenda
