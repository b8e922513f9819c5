/*
 * Runs whole uploads and downloads through a CloudFileManager against services listening in this
 * process, and checks both ends: the request's status, path and error code, and the requests and
 * bytes the peer recorded. The fixture links the manager to shared state, so a test can change the
 * storage switch, replace the passport or count renewals while the manager is in use. A test
 * builds a request, starts it, waits in the Qt event loop until it has ended and then reads the
 * results. Downloads start from content that an upload sent to the RecordingChatLink, or from
 * files put straight into the peer. Scripted answers are used up by the next matching requests, so
 * they are set just before the transfer meant to meet them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/CloudFileTransferService.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/base/Utf16Text.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventObject.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/execution/Block_IExceptionHandler.h"
#include "runtime/execution/EasyAsyncTask.h"
#include "runtime/execution/GlobalExceptionHandler.h"
#include "runtime/files/FileHelper.h"
#include "runtime/http/HttpHelper.h"
#include "model/media/CloudFileDataProvider.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/PeerHttpServer.h"
#include "platform/ui/StringTable.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/app/cloudfiles/RecordingChatLink.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

using nlohmann::json;
using test::patternBytes;
using test::readFile;
using test::sha256Of;
using test::writeFile;
namespace fs = std::filesystem;

// Upper bound in milliseconds for a wait. QTest::qWaitFor returns as soon as its condition holds,
// so a large value costs time in a failing run and not in a passing one.
constexpr int kWait = 60000;
// kDemo is the signed-in user who uploads; kDemo2 is the person at the other end of the person
// chat. The group and the topic have ids of their own, so the four never meet in a lookup by id.
constexpr int64_t kDemo = 10001;
constexpr int64_t kDemo2 = 10002;
constexpr int64_t kGroup = 300;
constexpr int64_t kTopic = 400;

// Returns copies in the order the peer recorded them. The recorded path includes the query, so a
// prefix can pick one method of a shared endpoint: "...file?method=upload" also takes
// "...file?method=upload&type=tmpfile", while the longer prefix takes the pieces alone.
std::vector<peer::PeerCloudFiles::Recorded> transferRequestsTo(peer::PeerCloudFiles& peer,
                                                               const std::string& prefix) {
    std::vector<peer::PeerCloudFiles::Recorded> out;
    for (auto& r : peer.requests())
        if (r.path.rfind(prefix, 0) == 0)
            out.push_back(r);
    return out;
}

std::string transferHeader(const peer::PeerCloudFiles::Recorded& r, const std::string& name) {
    for (const auto& [key, value] : r.headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return "<none>";
}

// The recorded PUT of part `pn`: two parts go up at once, so they may be recorded out of turn.
std::optional<peer::PeerCloudFiles::Recorded> transferPartPut(peer::PeerCloudFiles& peer, int pn) {
    // The "?" before and the "&" after the number make the match exact: a search for part 1 does
    // not take part 11. The result is empty when no such part was put, so callers check it before
    // they read the body size.
    for (auto& r : transferRequestsTo(peer, "/trask/"))
        if (r.path.find("?partNumber=" + std::to_string(pn) + "&") != std::string::npos)
            return r;
    return std::nullopt;
}

// Waiting and transferring do not count as ended, so a request that was never started keeps a wait
// going until its deadline.
bool ended(const CloudFileRequest& request) {
    const int64_t s = request.status();
    return s == kCloudFileCancelled || s == kCloudFileFailed || s == kCloudFileDone;
}

// One signed-in user's side of the transfers: the manager over the peer's services, a real
// encrypted record store, the passport renewed at the peer's passport service.
class CloudFileTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile strings(QStringLiteral(QUENDA_STRINGS_DIR "/en.json"));
        ASSERT_TRUE(strings.open(QIODevice::ReadOnly));
        ASSERT_TRUE(ui::StringTable::main().loadJson(strings.readAll()));
        // The passport service takes the certificate of the cloud peer, which this process already
        // trusts, and takes it before it starts. With another certificate the renewal call would
        // fail in the TLS handshake.
        ASSERT_TRUE(passport_.useTls(cloud_.certificate()));
        ASSERT_TRUE(passport_.start());
        // A static counter gives each test run in this process a record store of its own, so the
        // records of one test are not found by the next. The numbers start at 9850, which leaves
        // 9849 to the test that opens a second store for the receiver.
        static int64_t nextStore = 9850;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextStore++);
        // The pool has to exist before the porch is built on it; the assertion ends the set-up
        // when the store did not open.
        ASSERT_TRUE(updater_->databasePool());
        porch_ = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        me_->setUid(kDemo);
        me_->setUserName(std::string("demo"));
        demo2_->setUid(kDemo2);
        demo2_->setUserName(std::string("demo2"));
        group_->setUid(kGroup);
        topic_->setUid(kTopic);
        // Comes last, because makeManager falls back to porch_ and takes the agent from the
        // running peer.
        manager_ = makeManager();
    }

    std::shared_ptr<CloudFileManager> makeManager(std::shared_ptr<ZuBMDbPorch> porch = nullptr,
                                                  const std::string& folder = "Downloads") {
        // Each call builds a separate environment and agent, but the chat link, the id counter,
        // the storage switch, the statistics and the renewal count are shared with the other
        // managers of the test. Passing another porch and folder gives a second user's side with
        // its own records and files.
        auto env = std::make_shared<CloudFileEnv>();
        env->agent = cloud_.agent();
        env->chats = link_;
        // The fallback has to be settled before the next lines, since the lambda copies porch as
        // it is at that moment.
        if (!porch)
            porch = porch_;
        env->records = [porch] { return std::make_shared<CloudFileDataProvider>(porch); };
        auto me = me_;
        env->currentUser = [me] { return me; };
        // The links capture copies of shared pointers and not the fixture, so a call from a thread
        // that outlasts the test body still finds its counter or switch alive.
        auto next = nextId_;
        // The counter is atomic, so two calls cannot be given the same id. The shift keeps the low
        // 20 bits zero: the first value, 1000, becomes 1048576000. The tests write their own ids
        // in the same form, such as 77 << 20, far below that start.
        env->newBaseMsgId = [next] { return std::optional<uint64_t>((*next)++ << 20); };
        auto storage = storageSwitch_;
        // Read at each call and not once, so a test can store another value between two requests
        // on the same manager.
        env->storageSwitch = [storage] { return storage->load(); };
        env->maxPicSize = [] { return int64_t{1024 * 1024}; };
        env->videoFolder = (home_.path() / "Videos").string();
        // Limits how long an upload waits for the chat's answer to its message. The test with a
        // silent chat sits this wait out, so a larger value makes that test slower.
        env->messageSendWaitSeconds = 5;
        CloudFileManager::Links links;
        auto krsid = cloud_.krsid();
        const std::string passportUrl = passport_.url("/v2/sapi/login");
        auto renewals = renewals_;
        links.renewPassport = [krsid, passportUrl, renewals](Completion<void> done) {
            // Counted when the renewal is asked for, before its outcome is known, so a renewal
            // that fails is counted as well.
            ++*renewals;
            // A real renewal at the peer's passport service, on a thread of its own.
            std::thread([krsid, passportUrl, done = std::move(done)]() mutable {
                // An exception leaving the thread function would end the whole process, so a
                // failed call is turned into an error handed to done.
                try {
                    const auto answer = HttpHelper::sendRequestForJSONResult(
                        passportUrl, "POST", HeaderFields{}, Bytes{}, nullptr);
                    *krsid = (*answer)["krsid"].get<std::string>();
                    done(nullptr);
                } catch (const std::exception& e) {
                    done(makeError("test", -1, e.what()));
                }
            }).detach();
        };
        auto stats = stats_;
        // Joins type and detail with a space, so a test can compare the whole statistics line as
        // one string.
        links.sendStatistic = [stats](const std::string& type, const std::string& detail) {
            stats->push_back(type + " " + detail);
        };
        return CloudFileManager::create(env, links, (home_.path() / folder).string());
    }

    CloudFileChatPtr personChat() {
        return std::make_shared<CloudFileChat>(kDemo2, ZUBMChatType::Person, demo2_);
    }
    // Each call makes a new object for the same chat. The pane test still finds its requests
    // through a second groupChat(), so chats are told apart by what they hold and not by the
    // pointer.
    CloudFileChatPtr groupChat() {
        return std::make_shared<CloudFileChat>(kGroup, ZUBMChatType::Group, group_);
    }
    CloudFileChatPtr topicChat() {
        return std::make_shared<CloudFileChat>(kTopic, ZUBMChatType::Topic, topic_);
    }
    // Upload sources go under "out", apart from the download folders, so a listing of a download
    // folder shows just what the downloads left there.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = (home_.path() / "out" / name).string();
        fs::create_directories(home_.path() / "out");
        writeFile(path, bytes);
        return path;
    }
    // A file of that size whose content differs per seed, written in pieces.
    std::string bigFile(const std::string& name, uint64_t size, uint32_t seed) {
        const std::string path = (home_.path() / "out" / name).string();
        fs::create_directories(home_.path() / "out");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // One block of 1 MiB is written again and again, which keeps memory small for files over
        // 100 MiB. The content therefore repeats each MiB, and the seed is what sets two files
        // apart.
        const std::string block = patternBytes(1 << 20, seed);
        // The last write is cut to what is left: a size of 2 MiB + 1 makes two whole blocks and a
        // single byte. The stream is flushed and closed when the function returns, before the
        // caller can read the file.
        for (uint64_t left = size; left > 0;) {
            const uint64_t n = std::min<uint64_t>(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return path;
    }
    // Builds the record against the environment of manager_ and returns a request that is not
    // started yet; run() or startRequest() does that.
    std::shared_ptr<UploadCloudFileRequest> upload(const std::string& path, CloudFileChatPtr chat) {
        auto record = UploadFileRequest::initWithFilePath(path, *manager_->env());
        return manager_->buildUploadFileRequest(record, std::move(chat));
    }
    // Starts the request and waits up to `deadline` ms for its end.
    ::testing::AssertionResult run(const std::shared_ptr<CloudFileRequest>& request,
                                   int deadline = kWait) {
        // Success means that the request ended, not that it worked: a cancelled or failed one
        // passes too, so callers check the status next. The wait keeps processing events, which
        // lets work queued for this thread run, and gives up with the status and progress in the
        // failure text.
        manager_->startRequest(request);
        if (QTest::qWaitFor([&] { return ended(*request); }, deadline))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "not ended after " << deadline << " ms: status "
                                             << request->status() << ", progress "
                                             << request->progress();
    }
    // The message demo2 receives for an upload.
    std::shared_ptr<ZuBMMessage> messageFor(const std::shared_ptr<ZuBMMessageContent>& content,
                                            uint64_t id) {
        auto message = std::make_shared<ZuBMMessage>();
        // The manager finds a request again by this id, so two messages built with the same id
        // lead to the same download. Tests that want a fresh request have to pass an id they have
        // not used yet.
        message->setS_basemsgid(id);
        message->setAddresser(me_);
        message->setContents({content});
        return message;
    }
    // Counts from the last clear() of the link. The result is null when fewer messages were sent
    // or when the one at that index holds no cloud file, so a test that goes on to read it checks
    // it first.
    std::shared_ptr<ZuBMMessageContentCloud> sentContent(size_t index = 0) {
        const auto sent = link_->sent();
        return index < sent.size() ? std::dynamic_pointer_cast<ZuBMMessageContentCloud>(sent[index])
                                   : nullptr;
    }

    // Members are destroyed in reverse order: the manager goes first, then the store and the
    // services it talks to, and the temporary folder last, when the members below no longer need
    // it.
    test::TempDir home_{"quenda-cloud-transfer"};
    test::CloudFilePeer cloud_;
    peer::PeerHttpServer passport_;
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    std::shared_ptr<ZuBMUser> me_ = std::make_shared<ZuBMUser>();
    std::shared_ptr<ZuBMPerson> demo2_ = std::make_shared<ZuBMPerson>();
    std::shared_ptr<ZuBMGroup> group_ = std::make_shared<ZuBMGroup>();
    std::shared_ptr<ZuBMTopic> topic_ = std::make_shared<ZuBMTopic>();
    std::shared_ptr<test::RecordingChatLink> link_ = std::make_shared<test::RecordingChatLink>();
    std::shared_ptr<std::atomic<uint64_t>> nextId_ = std::make_shared<std::atomic<uint64_t>>(1000);
    std::shared_ptr<std::atomic<int32_t>> storageSwitch_ = std::make_shared<std::atomic<int32_t>>(0);
    std::shared_ptr<std::atomic<int>> renewals_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::vector<std::string>> stats_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<CloudFileManager> manager_;
};

TEST_F(CloudFileTransferTest, PersonFileThroughThePersonalCloudReachesTheReceiver) {
    // 5 << 20 is 5242880 bytes, the figure that comes back below as "5.00MB" in the message text
    // and as file_size in the statistics line.
    const std::string bytes = patternBytes(5 << 20, 11);
    const std::string path = file("five.bin", bytes);
    auto request = upload(path, personChat());
    ASSERT_TRUE(run(request));
    ASSERT_EQ(request->status(), kCloudFileDone) << request->errorCode();
    // Rapid upload was asked and refused, then the bytes went up once.
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/rest/2.0/velm/file?method=rapidupload").size(),
              1u);
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/rest/2.0/velm/file?method=upload").size(), 1u);
    auto content = sentContent();
    ASSERT_TRUE(content);
    // The content records the way the file took. It is 3 here; the tests below expect 9 for a
    // person's file in the object storage, 5 for a group and 7 for a topic.
    EXPECT_EQ(content->transType, 3);
    EXPECT_EQ(content->cPath, "/apps/KorvaZu/其他/five.bin");
    EXPECT_EQ(content->md5, request->fileMd5());
    EXPECT_EQ(content->customDec, "Sent the cloud file five.bin (5.00MB)");
    // The finished upload leaves a record under the file's id in the sender's own store.
    EXPECT_FALSE(manager_->queryCloudFileBookmarkData(request->fileId()).is_null());
    EXPECT_EQ(stats_->back(), "kpi_fileshare code=0 trans_type=upload file_size=5242880 chattype=1 "
                              "svr_err=0 gfs_err=0");

    // demo2 downloads it into its folder, with a record store of its own.
    auto theirs = std::make_unique<KRDatabaseUpdater>(9849);
    ASSERT_TRUE(theirs->databasePool());
    auto receiver = makeManager(std::make_shared<ZuBMDbPorch>(theirs->databasePool()), "Theirs");
    auto download = receiver->buildDownloadFileRequest(messageFor(content, 77 << 20), personChat());
    EXPECT_EQ(receiver->buildDownloadFileRequest(messageFor(content, 77 << 20), personChat()),
              download);  // the existing request
    // run() would start the request at manager_, the sender's side, so the receiver's start and
    // wait are written out here.
    receiver->startRequest(download);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended(*download); }, kWait));
    ASSERT_EQ(download->status(), kCloudFileDone) << download->errorCode();
    EXPECT_EQ(download->progress(), 100);
    EXPECT_EQ(download->localFilePath(), receiver->downloadFolder() + "/five.bin");
    EXPECT_EQ(sha256Of(readFile(download->localFilePath())), sha256Of(bytes));
    const json record = receiver->queryCloudFileBookmarkData(content->fileID);
    ASSERT_FALSE(record.is_null());
    // The record has to name the final path. The bytes are first written under a temporary name,
    // which is gone once the download is done.
    EXPECT_EQ(record["LOCALPATH"], download->localFilePath());
    // Only the final file is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(receiver->downloadFolder()),
                            fs::directory_iterator()),
              1);
}

TEST_F(CloudFileTransferTest, PersonFileThroughTheObjectStorageWithSwitchBit8) {
    // From here on a person's files go to the object storage instead of the personal cloud; the
    // switch is read while the upload runs, so it is set before.
    storageSwitch_->store(8);
    const std::string bytes = patternBytes(300000, 12);
    auto request = upload(file("deck.pdf", bytes), personChat());
    ASSERT_TRUE(run(request));
    ASSERT_EQ(request->status(), kCloudFileDone) << request->errorCode();
    const auto query = transferRequestsTo(cloud_.peer(), "/fileshare/user/get/query");
    ASSERT_EQ(query.size(), 2u);
    // Both sides are compared as parsed JSON, so the order of keys and the spacing of the body do
    // not matter.
    EXPECT_EQ(json::parse(query[0].body), json({{"what", "traskpub"}}));
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/fileshare/user/get/uponeshot").size(), 1u);
    const auto put = transferRequestsTo(cloud_.peer(), "/trask/");
    // One signed PUT carries the whole file. Its Content-Md5 is the request's own checksum in the
    // form md5ToBmd5 gives, which ties the stored bytes to the file that was read.
    ASSERT_EQ(put.size(), 1u);
    EXPECT_NE(transferHeader(put[0], "Authorization"), "<none>");
    EXPECT_NE(transferHeader(put[0], "Date"), "<none>");
    EXPECT_EQ(transferHeader(put[0], "Content-Md5"), FileHelper::md5ToBmd5(request->fileMd5()));
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/fileshare/user/set/upnotify").size(), 1u);
    EXPECT_EQ(cloud_.peer().sharedWith(kDemo2).size(), 1u);
    auto content = sentContent();
    ASSERT_TRUE(content);
    EXPECT_EQ(content->transType, 9);
    EXPECT_EQ(request->fileUpTime(), "1700000000");

    auto download = manager_->buildDownloadFileRequest(messageFor(content, 78 << 20), personChat());
    // The content sent by the upload is enough for the manager to choose the object-storage way
    // for the download; nothing else tells the receiver where the file lies.
    EXPECT_EQ(download->downloadType(), DownloadCloudFileRequest::kTypePersonTrask);
    ASSERT_TRUE(run(download));
    ASSERT_EQ(download->status(), kCloudFileDone) << download->errorCode();
    EXPECT_EQ(readFile(download->localFilePath()), bytes);

    // The file helper's account: category 256, shared with nobody.
    cloud_.peer().clearRequests();
    auto helper = std::make_shared<ZuBMPerson>();
    helper->setUid(UploadCloudFileRequest::kFileHelperUid);
    auto toHelper = upload(file("mine.txt", patternBytes(1000, 13)),
                           std::make_shared<CloudFileChat>(UploadCloudFileRequest::kFileHelperUid,
                                                           ZUBMChatType::Person, helper));
    ASSERT_TRUE(run(toHelper));
    EXPECT_EQ(toHelper->status(), kCloudFileDone);
    // Index 0 is the helper's request because the record was cleared above. Without that it would
    // be the first upload's, which had a receiver.
    EXPECT_EQ(
        json::parse(
            transferRequestsTo(cloud_.peer(), "/fileshare/user/get/uponeshot")[0].body)["category"],
        256);
    EXPECT_TRUE(transferRequestsTo(cloud_.peer(), "/fileshare/user/set/share").empty());
}

TEST_F(CloudFileTransferTest, AFileTheStorageHoldsSendsNoBytes) {
    const std::string bytes = patternBytes(400000, 14);
    // The same bytes are put into both storages, so the loop finds them whichever way the switch
    // selects. The uploads go by other names, such as held-0.bin, which shows that a held file is
    // recognised by its content.
    cloud_.peer().putObject(bytes, "held.bin");
    cloud_.peer().putVelmFile("/apps/KorvaZu/其他/held.bin", bytes);
    // 0 sends a person's file through the personal cloud and 8 through the object storage. Both
    // have to end as done without a byte of the file going up.
    for (int bit : {0, 8}) {
        SCOPED_TRACE(bit);
        storageSwitch_->store(bit);
        cloud_.peer().clearRequests();
        auto request = upload(file("held-" + std::to_string(bit) + ".bin", bytes), personChat());
        ASSERT_TRUE(run(request));
        EXPECT_EQ(request->status(), kCloudFileDone) << request->errorCode();
        EXPECT_EQ(cloud_.peer().bodyBytesReceived(), 0u);
    }
    cloud_.peer().clearRequests();
    auto group = upload(file("held-group.bin", bytes), groupChat());
    ASSERT_TRUE(run(group));
    EXPECT_EQ(group->status(), kCloudFileDone);
    EXPECT_EQ(cloud_.peer().bodyBytesReceived(), 0u);
    // A group upload that had to send bytes reports them with this call, as the next test shows.
    // With nothing sent, there is nothing to report.
    EXPECT_TRUE(transferRequestsTo(cloud_.peer(), "/fileshare/group/set/uploadsuccess").empty());
}

TEST_F(CloudFileTransferTest, GroupFilesSingleOrInPartsPicturesQuotaAndTopics) {
    // Exactly the threshold: one PUT and the success call.
    auto single = upload(bigFile("ten.bin", UploadCloudFileRequest::kGroupThreshold, 21), groupChat());
    ASSERT_TRUE(run(single));
    ASSERT_EQ(single->status(), kCloudFileDone) << single->errorCode();
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/trask/").size(), 1u);
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/fileshare/group/set/uploadsuccess").size(), 1u);
    EXPECT_EQ(sentContent()->transType, 5);
    EXPECT_EQ(readFile(*cloud_.peer().objectFile(single->cPath())), readFile(single->localFilePath()));

    // One byte more: two parts and the completion.
    cloud_.peer().clearRequests();
    // The first part holds the threshold's worth of bytes and the second the one byte left over,
    // which is why part 2 is expected with a body of 1.
    auto parts = upload(bigFile("ten1.bin", UploadCloudFileRequest::kGroupThreshold + 1, 22),
                        groupChat());
    ASSERT_TRUE(run(parts));
    ASSERT_EQ(parts->status(), kCloudFileDone) << parts->errorCode();
    const auto puts = transferRequestsTo(cloud_.peer(), "/trask/");
    ASSERT_EQ(puts.size(), 2u);
    ASSERT_TRUE(transferPartPut(cloud_.peer(), 2));
    EXPECT_EQ(transferPartPut(cloud_.peer(), 2)->bodySize, 1u);
    EXPECT_EQ(
        transferRequestsTo(cloud_.peer(), "/fileshare/group/set/completemultipartupload").size(),
        1u);
    // Reading the object back at the peer shows that the parts were joined in the right order,
    // whichever of them arrived first.
    EXPECT_EQ(readFile(*cloud_.peer().objectFile(parts->cPath())), readFile(parts->localFilePath()));

    // A picture goes the picture way with a thumbnail.
    cloud_.peer().clearRequests();
    QImage image(64, 32, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The extension is in capitals on purpose: a picture is recognised by it all the same. The
    // folder exists already because bigFile made it for the uploads above; QImage::save does not
    // create folders.
    const std::string png = (home_.path() / "out" / "shot.PNG").string();
    ASSERT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    auto picture = upload(png, groupChat());
    ASSERT_TRUE(run(picture));
    ASSERT_EQ(picture->status(), kCloudFileDone) << picture->errorCode();
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/fileshare/group/put/pic").size(), 1u);
    // Index 2 because the link still holds the two uploads before this one, ten.bin at 0 and
    // ten1.bin at 1. The topic's file below is at 3 for the same reason.
    EXPECT_FALSE(sentContent(2)->thumbData.empty());

    // A topic asks no quota; its files go under "topic".
    cloud_.peer().clearRequests();
    auto topic = upload(file("t.txt", "topic file"), topicChat());
    ASSERT_TRUE(run(topic));
    EXPECT_EQ(topic->status(), kCloudFileDone);
    EXPECT_TRUE(transferRequestsTo(cloud_.peer(), "/fileshare/topic/get/quota").empty());
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/fileshare/topic/get/uploadsign").size(), 1u);
    EXPECT_EQ(sentContent(3)->transType, 7);

    // A small group quota: the tip line, failed, the statistics line.
    cloud_.peer().setGroupQuota(kGroup, 1000, 990);
    // The sent messages, tips and statistics of the four uploads above are dropped, so the counts
    // below belong to the refused upload alone.
    link_->clear();
    stats_->clear();
    auto over = upload(file("over.txt", patternBytes(100, 23)), groupChat());
    ASSERT_TRUE(run(over));
    EXPECT_EQ(over->status(), kCloudFileFailed);
    ASSERT_EQ(link_->tips().size(), 1u);
    // Just the start of the tip is compared, because figures follow after the opening bracket.
    EXPECT_EQ(link_->tips()[0].first.rfind(
                  "“\u2068over.txt\u2069” could not be transferred: the group's file space is full (", 0),
              0u)
        << link_->tips()[0].first;
    EXPECT_EQ(link_->tips()[0].second, 2);
    ASSERT_EQ(stats_->size(), 1u);
    // A refused quota is still reported to the statistics, with code=2, the size of the file and
    // chattype=2 for a group; the person upload further up has code=0 and chattype=1.
    EXPECT_EQ(stats_->front(), "kpi_fileshare code=2 trans_type=upload file_size=100 chattype=2 "
                               "svr_err=0 gfs_err=0");
    // The upload ended before a message could go out, so the chat is not told of a file that the
    // storage does not hold.
    EXPECT_TRUE(link_->sent().empty());
}

TEST_F(CloudFileTransferTest, PersonFilesAboveOneHundredMebibytesGoInPieces) {
    // Over 100 MiB through the personal cloud: the whole file is read for its checksums, then
    // each piece goes up over TLS to the peer in this process, which takes the piece whole
    // before it stores it. On a machine loaded with a whole test run that took over a minute
    // (a quarter of one in a lighter load, where the object storage's ten streamed parts below
    // took three seconds).
    constexpr int kBigUpload = kWait * 3;
    // One byte over the threshold is the smallest size that leaves the single upload, so both ways
    // below have to split the file.
    const std::string path = bigFile("big.bin", UploadCloudFileRequest::kPersonThreshold + 1, 31);
    auto velm = upload(path, personChat());
    ASSERT_TRUE(run(velm, kBigUpload));
    ASSERT_EQ(velm->status(), kCloudFileDone) << velm->errorCode();
    // Two pieces go up as temporary files and one createsuperfile call joins them. The longer
    // prefix with type=tmpfile keeps a plain upload from being counted.
    EXPECT_EQ(
        transferRequestsTo(cloud_.peer(), "/rest/2.0/velm/file?method=upload&type=tmpfile").size(),
        2u);
    EXPECT_EQ(
        transferRequestsTo(cloud_.peer(), "/rest/2.0/velm/file?method=createsuperfile").size(), 1u);
    // Checksums are compared instead of the contents: a mismatch then prints two short strings and
    // not two files of more than 100 MiB.
    EXPECT_EQ(sha256Of(readFile(*cloud_.peer().velmFile(sentContent()->cPath))),
              sha256Of(readFile(path)));

    storageSwitch_->store(8);
    cloud_.peer().clearRequests();
    // A new seed gives content that the first half did not send, and the new name keeps the two
    // sources apart on disk.
    const std::string other = bigFile("big2.bin", UploadCloudFileRequest::kPersonThreshold + 1, 32);
    auto trask = upload(other, personChat());
    ASSERT_TRUE(run(trask, kBigUpload));
    ASSERT_EQ(trask->status(), kCloudFileDone) << trask->errorCode();
    // The last of the eleven parts holds one byte, so the ten before it add up to exactly the
    // threshold.
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/trask/").size(), 11u);
    ASSERT_TRUE(transferPartPut(cloud_.peer(), 11));
    EXPECT_EQ(transferPartPut(cloud_.peer(), 11)->bodySize, 1u);
    EXPECT_EQ(sha256Of(readFile(*cloud_.peer().objectFile(trask->cPath()))),
              sha256Of(readFile(other)));
}

TEST_F(CloudFileTransferTest, ARejectedPassportIsRenewedOnceAndRetried) {
    // Answered 401 once: renewed at the peer, retried, done.
    cloud_.peer().scriptNext("/rest/2.0/velm/quota", {401, "application/json", "{}", false}, 1);
    *cloud_.krsid() = "stale";
    // The peer is told to accept "stale", so the refusal comes from the scripted 401 and not from
    // the peer's own check of the passport.
    cloud_.peer().addPassport("stale");
    auto once = upload(file("a.txt", "hello"), personChat());
    ASSERT_TRUE(run(once));
    EXPECT_EQ(once->status(), kCloudFileDone) << once->errorCode();
    EXPECT_EQ(*renewals_, 1);
    EXPECT_EQ(passport_.passportRequests().size(), 1u);
    // The upload went on with the passport the service handed out, which the renewal stored in the
    // shared string in place of "stale".
    EXPECT_EQ(*cloud_.krsid(), peer::PeerHttpServer::kPassportKrsid);
    EXPECT_TRUE(link_->tips().empty());

    // Answered 401 always: one renewal only, then failed with the tip line.
    cloud_.peer().scriptNext("/rest/2.0/velm/quota", {401, "application/json", "{}", false}, 2);
    auto always = upload(file("b.txt", "hello again"), personChat());
    ASSERT_TRUE(run(always));
    EXPECT_EQ(always->status(), kCloudFileFailed);
    // The counter runs on through the test: one renewal from the first upload and one from this
    // one make 2.
    EXPECT_EQ(*renewals_, 2);
    ASSERT_EQ(link_->tips().size(), 1u);
    EXPECT_EQ(link_->tips()[0].first, "“\u2068b.txt\u2069” could not be transferred. Please try again.");
    EXPECT_EQ(always->errorCode(), -3);

    // A quota code in the answer gives the quota tip, without retry or statistics line.
    link_->clear();
    stats_->clear();
    // The status is again 401, but the body names a quota error, and the body decides: the count
    // of renewals below stays at 2.
    cloud_.peer().scriptNext("/rest/2.0/velm/quota",
                             {401, "application/json", R"({"error_code": 31065})", false}, 1);
    auto full = upload(file("c.txt", "x"), personChat());
    ASSERT_TRUE(run(full));
    EXPECT_EQ(full->status(), kCloudFileFailed);
    EXPECT_EQ(*renewals_, 2);
    ASSERT_EQ(link_->tips().size(), 1u);
    EXPECT_EQ(link_->tips()[0].first, "“\u2068c.txt\u2069” could not be transferred: Your cloud storage is full.");
    // The other failures of an upload leave a statistics line; this one, like the sent messages of
    // a failed upload, leaves none.
    EXPECT_TRUE(stats_->empty());
}

// The renewal fails and the report of the failure throws in a listener: the exception goes to
// the exception handler, and the request still ends failed.
TEST_F(CloudFileTransferTest, AFailureWhileAFailedRenewalIsReportedGoesToTheExceptionHandler) {
    std::vector<std::string> failures;
    // Collects the names of the exceptions handed over, so the test can tell both that one arrived
    // and how many there were.
    auto handler = Block_IExceptionHandler::exceptionHandlerWithBlock(
        [&failures](const ExceptionPtr& exception) { failures.push_back(exception->name()); });
    // The handler belongs to the whole process and holds a reference to the local vector above, so
    // the former one is kept here to be put back before this function can return.
    const auto saved = GlobalExceptionHandler::sharedInstance()->handler();
    GlobalExceptionHandler::sharedInstance()->setHandler(handler);
    passport_.stop();  // the renewal finds no passport service
    cloud_.peer().scriptNext("/rest/2.0/velm/quota", {401, "application/json", "{}", false}, 1);
    auto up = upload(file("renew.txt", "renew"), personChat());
    // The event carries a pointer to the base type, and std::any_cast matches the exact type, so
    // the request is held as that type for the comparison.
    const std::shared_ptr<CloudFileRequest> watched = up;
    ResourceHost listener;
    manager_->onRequestStatusUpdate()->bindEventListener(
        Block_IEventListener::create([watched](const EventObject&, const std::any& data) {
            // The pointer form of any_cast yields null for data of another type instead of
            // throwing, so other payloads are passed over.
            const auto* request = std::any_cast<std::shared_ptr<CloudFileRequest>>(&data);
            if (request && *request == watched && watched->status() == kCloudFileFailed)
                throw Exception("ListenerException", "the failure's listener broke");
        }),
        &listener);
    // The two outcomes are kept as plain values and asserted further down. An ASSERT here would
    // leave the function early, with the listener still bound and the process-wide handler
    // pointing at a vector that is gone.
    const bool ended = run(up);
    // Waited for separately, since the request reaching its final status does not say that the
    // handler has been called yet.
    const bool handed = QTest::qWaitFor([&] { return !failures.empty(); }, kWait);
    listener.disposeResources();
    GlobalExceptionHandler::sharedInstance()->setHandler(saved);
    ASSERT_TRUE(ended);
    EXPECT_EQ(up->status(), kCloudFileFailed);
    EXPECT_EQ(*renewals_, 1);
    ASSERT_TRUE(handed) << "the exception was only logged";
    // The listener's exception arrives wrapped: the name handed over is BlockOperationException
    // and not ListenerException, and it arrives once.
    EXPECT_EQ(failures, std::vector<std::string>{"BlockOperationException"});
}

TEST_F(CloudFileTransferTest, DownloadsCancelMoveToAFreeNameAndStayInTheirFolder) {
    const std::string bytes = patternBytes(200000, 41);
    cloud_.peer().putVelmFile("/apps/KorvaZu/文档/report.pdf", bytes);
    auto content = std::make_shared<ZuBMMessageContentCloud>();
    content->name = "report";
    content->type = ".pdf";
    content->fileID = "FID-R";
    content->size = static_cast<int64_t>(bytes.size());
    content->cPath = "/apps/KorvaZu/文档/report.pdf";
    const std::string folder = manager_->downloadFolder();
    fs::create_directories(folder);
    // The name the download would take is occupied by a file of the user's, which has to keep its
    // content while the download moves on to report-0.pdf.
    writeFile(folder + "/report.pdf", "mine");
    auto first = manager_->buildDownloadFileRequest(messageFor(content, 90 << 20), personChat());
    ASSERT_TRUE(run(first));
    ASSERT_EQ(first->status(), kCloudFileDone) << first->errorCode();
    EXPECT_EQ(first->localFilePath(), folder + "/report-0.pdf");
    EXPECT_EQ(readFile(folder + "/report.pdf"), "mine");

    // Cancelling a download that hangs: no temporary file, no final file, cancelled. The cancel
    // comes once the peer holds this download's own request (the first download's is there
    // already): the transfer then waits on the hanging answer. A cancel before that would leave
    // the hanging answer to the next download.
    cloud_.peer().scriptNext("/velmdl/download", {200, "application/json", "", true}, 1);
    const size_t downloadsBefore = transferRequestsTo(cloud_.peer(), "/velmdl/download").size();
    auto hang = manager_->buildDownloadFileRequest(messageFor(content, 91 << 20), personChat());
    manager_->startRequest(hang);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return transferRequestsTo(cloud_.peer(), "/velmdl/download").size() > downloadsBefore &&
                   hang->status() == 1;
        },
        kWait));
    manager_->cancelRequest(hang);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended(*hang); }, kWait));
    EXPECT_EQ(hang->status(), kCloudFileCancelled);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    // The whole listing is compared, so a leftover under any name shows up and not just one with
    // the temporary suffix.
    EXPECT_EQ(names, (std::set<std::string>{"report.pdf", "report-0.pdf"}));

    // A name from a message that tries to leave the folder.
    auto evil = std::make_shared<ZuBMMessageContentCloud>(*content);
    // The saved name is the cleaned form ___.._evil.__sh. The checks below look at the parent
    // folder as well as at the places the raw name would have led to.
    evil->name = "../../evil";
    evil->type = "/.sh";
    evil->fileID = "FID-E";
    auto escape = manager_->buildDownloadFileRequest(messageFor(evil, 92 << 20), personChat());
    ASSERT_TRUE(run(escape));
    ASSERT_EQ(escape->status(), kCloudFileDone) << escape->errorCode();
    EXPECT_EQ(fs::path(escape->localFilePath()).parent_path(), fs::path(folder));
    EXPECT_EQ(fs::path(escape->localFilePath()).filename(), "___.._evil.__sh");
    EXPECT_FALSE(fs::exists(home_.path() / "evil.sh"));
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path().parent_path() / "evil"));

    // A planted link at the temporary name is never followed.
    const std::string victim = (home_.path() / "victim.txt").string();
    writeFile(victim, "keep");
    // The temporary name is built from the message id: 93 << 20 is 97517568, so the link is
    // planted at file-97517568.download, right where this download is going to write.
    ASSERT_EQ(::symlink(victim.c_str(), (folder + "/file-" + std::to_string(93 << 20) + ".download").c_str()), 0);
    auto planted = std::make_shared<ZuBMMessageContentCloud>(*content);
    planted->fileID = "FID-P";
    auto linked = manager_->buildDownloadFileRequest(messageFor(planted, 93 << 20), personChat());
    ASSERT_TRUE(run(linked));
    EXPECT_EQ(linked->status(), kCloudFileDone) << linked->errorCode();
    // The download ended as done and the link's target kept its text, so the bytes went into a
    // file of their own and not through the link.
    EXPECT_EQ(readFile(victim), "keep");

    // A long name of CJK characters is cut before a whole character: the saved name is valid
    // UTF-8 within 200 bytes and keeps its extension, also with the number that keeps a second
    // copy apart from the first.
    std::string longName;
    // The character takes three bytes in UTF-8, so a hundred of them make 300, well over the 200
    // allowed. A cut at a fixed byte count could fall inside a character.
    for (int i = 0; i < 100; ++i)
        longName += "文";
    auto named = std::make_shared<ZuBMMessageContentCloud>(*content);
    named->name = longName;
    named->type = ".txt";
    for (uint64_t i = 0; i < 2; ++i) {
        named->fileID = "FID-L" + std::to_string(i);
        auto saved =
            manager_->buildDownloadFileRequest(messageFor(named, (94 + i) << 20), personChat());
        ASSERT_TRUE(run(saved));
        ASSERT_EQ(saved->status(), kCloudFileDone) << saved->errorCode();
        const fs::path path(saved->localFilePath());
        const std::string name = path.filename().string();
        EXPECT_EQ(path.parent_path(), fs::path(folder));
        EXPECT_LE(name.size(), 200u) << name;
        EXPECT_TRUE(Utf16Text::isValidUtf8(name)) << name;
        // Both rounds ask for the same name. The first file is still there in the second round, so
        // that one gets -0 before the extension, and the length limit holds with the number
        // included.
        EXPECT_TRUE(name.ends_with(i == 0 ? "文.txt" : "文-0.txt")) << name;
        EXPECT_EQ(readFile(path.string()), bytes);
    }
}

// Every failed download ends with its temporary file removed: an error body, a damaged body,
// a server failure and a move that fails (every name the file could take is taken).
TEST_F(CloudFileTransferTest, FailedDownloadsLeaveNothingBehind) {
    auto content = std::make_shared<ZuBMMessageContentCloud>();
    content->name = "gone";
    content->type = ".txt";
    content->size = 5000;
    content->cPath = "/apps/KorvaZu/文档/gone.txt";
    const std::string folder = manager_->downloadFolder();
    const std::string tipPrefix = "“\u2068gone.txt\u2069” could not be ";
    // An empty tip marks a row where the code and the sentence are not compared; the failed
    // status, the count of tips and the clean folder are checked for each row.
    struct Case {
        const char* name;
        peer::PeerCloudFiles::Answer answer;
        bool namesTaken;
        std::string tip;
        int64_t errorCode;
    };
    // Exactly the 5000 bytes the message announces, so in the last row the download itself
    // succeeds and the move is the step that fails.
    const std::string good(5000, 'g');
    // A status of 200 is not enough for success: the first three rows come with it and fail
    // because of their body. Error code 31066 becomes -2 with the sentence about a deleted file,
    // while text that is not JSON and an unknown error code both end as -3.
    const std::vector<Case> cases = {
        {"not found", {200, "text/plain", R"({"error_code": 31066, "error_msg": "file does not exist"})", false},
         false, tipPrefix + "downloaded: the file may have been deleted.", -2},
        {"damaged", {200, "text/plain", "this is not json", false}, false,
         tipPrefix + "transferred. Please try again.", -3},
        {"error object", {200, "text/plain", R"({"error_code": 1})", false}, false,
         tipPrefix + "transferred. Please try again.", -3},
        {"server failure", {500, "text/plain", "boom", false}, false, {}, 0},
        {"move fails", {200, "application/octet-stream", good, false}, true, {}, 0},
    };
    uint64_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link_->clear();
        if (c.namesTaken) {
            fs::create_directories(folder);
            writeFile(folder + "/gone.txt", "mine");
            // Together with gone.txt this takes gone-0.txt to gone-999.txt, the whole range of
            // names the search for a free path goes through.
            for (int i = 0; i <= 999; ++i)
                writeFile(folder + "/gone-" + std::to_string(i) + ".txt", "mine");
        }
        cloud_.peer().scriptNext("/velmdl/download", c.answer, 1);
        // The id is raised for each row; with a repeated one the manager would hand back the ended
        // request of the row before.
        auto download =
            manager_->buildDownloadFileRequest(messageFor(content, ++id << 20), personChat());
        ASSERT_TRUE(run(download));
        EXPECT_EQ(download->status(), kCloudFileFailed);
        ASSERT_EQ(link_->tips().size(), 1u);
        if (!c.tip.empty()) {
            EXPECT_EQ(download->errorCode(), c.errorCode);
            EXPECT_EQ(link_->tips()[0].first, c.tip);
        }
        std::vector<std::string> leftovers;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            // Looks for the suffix of the temporary files, since in the last row the folder is
            // full of other files that belong there.
            if (name.ends_with(".download"))
                leftovers.push_back(name);
        }
        EXPECT_TRUE(leftovers.empty()) << leftovers.front();
        if (c.namesTaken) {
            // With the range used up, the search gives out gone-999.txt although it is taken. So
            // the move has to refuse an existing file, and this one shows that it did.
            EXPECT_EQ(readFile(folder + "/gone-999.txt"), "mine");
        } else {
            EXPECT_FALSE(fs::exists(folder + "/gone.txt"));
        }
    }
}

TEST_F(CloudFileTransferTest, VideosLandInTheVideosFolderOrStoreWhyNot) {
    const std::string bytes = patternBytes(70000, 51);
    const std::string fid = cloud_.peer().putObject(bytes, "clip.mp4");
    auto video = std::make_shared<ZuBMMessageContentVideo>();
    // putObject returns the id under which the peer keeps the bytes, and the video names its file
    // by that id instead of by a path.
    video->fid = fid;
    video->name = "clip";
    video->type = ".mp4";
    video->size = static_cast<int64_t>(bytes.size());
    video->fileID = "VID-1";
    auto download = manager_->buildDownloadFileRequest(messageFor(video, 200 << 20), groupChat());
    ASSERT_TRUE(run(download));
    ASSERT_EQ(download->status(), kCloudFileDone) << download->errorCode();
    // The file goes to the environment's video folder and not to the manager's download folder,
    // although it came with a group message.
    EXPECT_EQ(download->localFilePath(), (home_.path() / "Videos" / "clip.mp4").string());
    EXPECT_EQ(readFile(download->localFilePath()), bytes);

    // The scripted path is the user service's, and the answer reaches the download of a video in a
    // group chat: videos are asked for there whichever chat they came in.
    cloud_.peer().scriptNext("/fileshare/user/get/download",
                             {200, "application/json", R"({"code": 30024})", false}, 1);
    // The same video in a message with another id is a new request, so the finished one above does
    // not answer for it.
    auto expired = manager_->buildDownloadFileRequest(messageFor(video, 201 << 20), groupChat());
    ASSERT_TRUE(run(expired));
    EXPECT_EQ(expired->status(), kCloudFileFailed);
    EXPECT_EQ(expired->errorCode(), 30024);
    // The reason is stored under the message id written as a decimal number, here "210763776". It
    // takes the place of a tip line in the chat.
    const auto info = manager_->getVideoInfo(std::to_string(201 << 20));
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["cannotdownreason"], 1);
    EXPECT_TRUE(link_->tips().empty());
}

// The object-storage ways give part of their share to the grant or sign calls, whose answers
// report no progress, so the reports of a transfer stop short of 100; a finished transfer shows
// 100 all the same, and a failed one keeps where it stopped.
TEST_F(CloudFileTransferTest, AFinishedTransferShowsOneHundredPercent) {
    struct Case {
        const char* name;
        int32_t storageSwitch;
        bool group;
    };
    // Serves as message id and as seed. It is raised inside the loop, so the second upload has
    // other bytes than the first and is not taken for a file the storage already holds.
    uint64_t id = 300;
    for (const Case& c : {Case{"group file", 0, true}, Case{"person file, object storage", 8, false}}) {
        SCOPED_TRACE(c.name);
        storageSwitch_->store(c.storageSwitch);
        const auto chat = c.group ? groupChat() : personChat();
        auto up = upload(file(std::string(c.group ? "g" : "p") + "-done.bin",
                              patternBytes(200000, static_cast<uint32_t>(id))),
                         chat);
        ASSERT_TRUE(run(up));
        ASSERT_EQ(up->status(), kCloudFileDone) << up->errorCode();
        EXPECT_EQ(up->progress(), 100);

        // The link is not cleared between the rows, so the last message sent is the one of this
        // upload.
        auto content = std::dynamic_pointer_cast<ZuBMMessageContentCloud>(link_->sent().back());
        ASSERT_TRUE(content);
        auto down = manager_->buildDownloadFileRequest(messageFor(content, ++id << 20), chat);
        auto reported = std::make_shared<std::vector<double>>();
        ResourceHost listener;
        const std::shared_ptr<CloudFileRequest> watched = down;
        manager_->onRequestStatusUpdate()->bindEventListener(
            Block_IEventListener::create([reported, watched](const EventObject&, const std::any& data) {
                // The event is shared by the requests of the manager, so reports are filtered down
                // to this one, and to the time it is still transferring. The final change to done
                // would otherwise add the 100 that the reports themselves do not reach.
                const auto* request = std::any_cast<std::shared_ptr<CloudFileRequest>>(&data);
                if (request && *request == watched && watched->status() == kCloudFileTransferring)
                    reported->push_back(watched->progress());
            }),
            &listener);
        ASSERT_TRUE(run(down));
        listener.disposeResources();
        ASSERT_EQ(down->status(), kCloudFileDone) << down->errorCode();
        ASSERT_FALSE(reported->empty());
        // Read together with the next line: the last report stayed under 100 and the request still
        // shows 100, so finishing sets the figure and no report does.
        EXPECT_LT(reported->back(), 100);  // where the reports stop
        EXPECT_EQ(down->progress(), 100);
    }

    // A failed download keeps the figure it reached.
    storageSwitch_->store(0);
    const std::string fid = cloud_.peer().putObject(patternBytes(5000, 77), "short.bin", kGroup);
    auto content = std::make_shared<ZuBMMessageContentCloud>();
    content->name = "short";
    content->type = ".bin";
    // The message promises 6000 bytes and the storage has 5000, so the transfer stops short and
    // fails after it has moved some of the file.
    content->size = 6000;  // more than the storage holds
    content->cPath = fid;
    content->transType = 5;
    auto failed = manager_->buildDownloadFileRequest(messageFor(content, ++id << 20), groupChat());
    ASSERT_TRUE(run(failed));
    EXPECT_EQ(failed->status(), kCloudFileFailed);
    EXPECT_LT(failed->progress(), 100);
}

TEST_F(CloudFileTransferTest, PaneRequestsAreCappedPerChatAndStartsAreNotDoubled) {
    const std::string path = file("pane.txt", "pane");
    auto first = manager_->buildUploadFileRequestWithFilePath(path, groupChat());
    ASSERT_TRUE(first);
    // A second request for the same path in the same chat returns the one that is there, so the
    // pane does not list a file twice. An empty path gives null.
    EXPECT_EQ(manager_->buildUploadFileRequestWithFilePath(path, groupChat()), first);
    EXPECT_EQ(manager_->buildUploadFileRequestWithFilePath("", groupChat()), nullptr);
    // With the upload above, these make 101 requests for one chat, one more than it keeps.
    for (int i = 0; i < 100; ++i) {
        json info{{"fid", "F" + std::to_string(i)}, {"fn", "f.txt"}, {"fs", 1},
                  {"folder", manager_->downloadFolder()}};
        ASSERT_TRUE(manager_->buildDownloadFileRequestWithFileInfo(info, groupChat()));
    }
    EXPECT_EQ(manager_->getCloudFileRequestListByContext(groupChat()).size(), 100u);
    // The oldest stands in front. The downloads share the name f.txt, so finding it there instead
    // of pane.txt shows that the upload was the one to go.
    EXPECT_EQ(manager_->getCloudFileRequestListByContext(groupChat()).front()->fileName(),
              "f.txt");  // the upload, the oldest, was dropped
    EXPECT_TRUE(manager_->getCloudFileRequestListByContext(topicChat()).empty());
    // Information with an id but no name, size or folder builds no request.
    EXPECT_EQ(manager_->buildDownloadFileRequestWithFileInfo(json{{"fid", "x"}}, groupChat()), nullptr);

    // A second start while one runs changes nothing.
    cloud_.peer().scriptNext("/fileshare/group/get/quota", {200, "application/json", "", true}, 1);
    auto slow = upload(file("slow.txt", "slow"), groupChat());
    manager_->startRequest(slow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return slow->status() == kCloudFileTransferring; }, kWait));
    // A second run would put a new task in place of this one, so comparing the pointers before and
    // after shows that the start was ignored.
    const auto task = slow->task();
    manager_->startRequest(slow);
    EXPECT_EQ(slow->task(), task);
    EXPECT_TRUE(manager_->hasFileTransferInProgress());
    // Clearing also cancels what is running. The upload hangs on the quota answer, so a plain
    // removal from the lists would leave it unfinished.
    manager_->clearAllFileRequest();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended(*slow); }, kWait));
    EXPECT_EQ(slow->status(), kCloudFileCancelled);
    EXPECT_FALSE(manager_->hasFileTransferInProgress());
}

// Two starts of one request at the same moment (two callers of the same file) make one run:
// every file is fetched once and saved once, every upload goes up once and is sent once.
TEST_F(CloudFileTransferTest, TwoStartsAtOnceMakeOneTransfer) {
    constexpr int kFiles = 4;
    std::vector<std::shared_ptr<CloudFileRequest>> requests;
    std::vector<std::string> contents;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "twice-" + std::to_string(i);
        // Different seeds give each file its own bytes, so a file saved under the name of another
        // one would be noticed.
        contents.push_back(patternBytes(200000, 70 + i));
        cloud_.peer().putVelmFile("/apps/KorvaZu/文档/" + name + ".pdf", contents.back());
        auto content = std::make_shared<ZuBMMessageContentCloud>();
        content->name = name;
        content->type = ".pdf";
        content->fileID = "FID-T" + std::to_string(i);
        content->size = static_cast<int64_t>(contents.back().size());
        content->cPath = "/apps/KorvaZu/文档/" + name + ".pdf";
        requests.push_back(
            manager_->buildDownloadFileRequest(messageFor(content, (130 + i) << 20), personChat()));
    }
    auto up = upload(file("twice-up.txt", "up"), groupChat());
    requests.push_back(up);
    for (const auto& request : requests) {
        // The second start follows without a turn of the event loop in between. In the pane test
        // the first run was already seen transferring; here the second start has to be turned away
        // before that.
        manager_->startRequest(request);
        manager_->startRequest(request);
    }
    for (const auto& request : requests) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended(*request); }, kWait));
        ASSERT_EQ(request->status(), kCloudFileDone) << request->fileName();
    }
    // Four files make four fetches; a doubled run would raise this count even if its file were
    // dropped later.
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/velmdl/download").size(),
              static_cast<size_t>(kFiles));
    std::set<std::string> saved;
    for (const auto& entry : fs::directory_iterator(manager_->downloadFolder()))
        saved.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        expected.insert("twice-" + std::to_string(i) + ".pdf");
        EXPECT_EQ(readFile(requests[i]->localFilePath()), contents[i]);
    }
    // A second run that saved its file would have moved on to a free name such as twice-0-0.pdf,
    // which the comparison of the whole listing would show.
    EXPECT_EQ(saved, expected);
    // One signature request and one message: neither the bytes nor the chat saw the upload twice.
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/fileshare/group/get/uploadsign").size(), 1u);
    EXPECT_EQ(link_->sent().size(), 1u);
}

TEST_F(CloudFileTransferTest, AMessageThatIsNotSentFailsTheUpload) {
    // The chat refuses the message after the file itself has gone up, so a stored file whose
    // message is not sent still counts as a failed upload.
    link_->setSendOutcome(makeError("test", 5, "refused"));
    auto refused = upload(file("r.txt", "r"), groupChat());
    ASSERT_TRUE(run(refused));
    EXPECT_EQ(refused->status(), kCloudFileFailed);
    // The flag shows how far the upload got: it had reached the sending of the message when it
    // failed.
    EXPECT_TRUE(refused->isMessageSending());
    // No answer at all: the wait ends and the upload fails.
    link_->setSendOutcome(nullptr, false);
    auto silent = upload(file("s.txt", "s"), groupChat());
    ASSERT_TRUE(run(silent));
    EXPECT_EQ(silent->status(), kCloudFileFailed);
}

// The signed-in user's cloud-file service downloads a received file as the chat's transfer of
// that message: the same request the chat page's bubble follows, one transfer for two callers,
// none once the file is there, and the transfer's failure as the caller's error.
TEST_F(CloudFileTransferTest, TheCloudFileServiceDownloadsAsTheMessagesTransfer) {
    const std::string bytes = patternBytes(400000, 61);
    cloud_.peer().putVelmFile("/apps/KorvaZu/文档/notes.pdf", bytes);
    auto content = std::make_shared<ZuBMMessageContentCloud>();
    content->name = "notes";
    content->type = ".pdf";
    content->fileID = "FID-N";
    content->size = static_cast<int64_t>(bytes.size());
    content->cPath = "/apps/KorvaZu/文档/notes.pdf";
    const auto message = messageFor(content, 120 << 20);
    CloudFileTransferService service(manager_, {});

    // The flag is separate from path and error, so a test can tell that an answer came without
    // reading anything from what it holds.
    struct Answer {
        bool answered = false;
        std::string path;
        ErrorPtr error;
        std::vector<float> progress;
    };
    auto ask = [&](const std::shared_ptr<ZuBMMessage>& m,
                   const std::shared_ptr<ZuBMBaseCharacter>& chat, ICloudFileService& s) {
        // Shared by both callbacks and the test, so a late call still finds its place to write
        // after the test has moved on.
        auto answer = std::make_shared<Answer>();
        s.download(m, chat, [answer](float p) { answer->progress.push_back(p); },
                   Completion<std::string>([answer](std::string path, ErrorPtr error) {
                       answer->answered = true;
                       answer->path = std::move(path);
                       answer->error = std::move(error);
                   }));
        return answer;
    };

    // Two callers while the first download runs: one transfer, both answered with its file.
    const auto first = ask(message, demo2_, service);
    // Asked before the event loop has turned, so it meets the first call's transfer while that is
    // still under way and has to join it.
    const auto second = ask(message, demo2_, service);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->answered && second->answered; }, kWait));
    ASSERT_EQ(first->error, nullptr) << first->error->description;
    ASSERT_EQ(second->error, nullptr) << second->error->description;
    EXPECT_EQ(first->path, manager_->downloadFolder() + "/notes.pdf");
    EXPECT_EQ(second->path, first->path);
    EXPECT_EQ(sha256Of(readFile(first->path)), sha256Of(bytes));
    ASSERT_FALSE(first->progress.empty());
    // The service reports progress as a fraction with 1 at the end, while the request itself
    // counts to 100.
    EXPECT_FLOAT_EQ(first->progress.back(), 1.0f);
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/velmdl/download").size(), 1u);
    // It is the message's transfer in the person chat, the one a bubble finds.
    auto request = manager_->getRequestById(message->s_basemsgid(), CloudFileManager::Kind::Download);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->status(), kCloudFileDone);
    ASSERT_NE(request->context(), nullptr);
    EXPECT_EQ(request->context()->chatType(), ZUBMChatType::Person);
    EXPECT_EQ(request->context()->uid(), kDemo2);

    // Asked again: the file is there, no transfer.
    const auto again = ask(message, demo2_, service);
    // Checked without a wait: when the file is already there, the answer comes before download()
    // returns.
    EXPECT_TRUE(again->answered);
    EXPECT_EQ(again->path, first->path);
    EXPECT_EQ(transferRequestsTo(cloud_.peer(), "/velmdl/download").size(), 1u);

    // Failures reach the caller as errors.
    auto gone = std::make_shared<ZuBMMessageContentCloud>(*content);
    gone->fileID = "FID-G";
    gone->cPath = "/apps/KorvaZu/文档/gone.pdf";
    auto text = std::make_shared<ZuBMMessage>();
    text->setS_basemsgid(122 << 20);
    text->setContents({std::make_shared<ZuBMMessageContentText>()});
    // A service without a manager stands for the state with nobody signed in; it has to answer
    // with an error instead of using the null pointer.
    CloudFileTransferService signedOut(nullptr, {});
    struct Case {
        const char* name;
        std::shared_ptr<ZuBMMessage> message;
        std::shared_ptr<ZuBMBaseCharacter> chat;
        ICloudFileService* service;
        int64_t code;
    };
    // The first row passes on the error code of the transfer itself, the -2 of a deleted file. The
    // other three have nothing to transfer and are answered with -1.
    const Case cases[] = {
        {"the file is not at the storage", messageFor(gone, 121 << 20), demo2_, &service, -2},
        {"no file in the message", text, demo2_, &service, -1},
        {"no chat", message, nullptr, &service, -1},
        {"signed out", message, demo2_, &signedOut, -1},
    };
    // One scripted answer, for the first row. Code 31066 is the one that a download turns into -2,
    // as in the test of failed downloads.
    cloud_.peer().scriptNext("/velmdl/download",
                             {200, "application/json", R"({"error_code": 31066})", false}, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = ask(c.message, c.chat, *c.service);
        // The wait covers both kinds of answer, the one given during the call and the one that
        // comes after a transfer has failed. Each row has to bring an error and an empty path.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer->answered; }, kWait));
        ASSERT_NE(answer->error, nullptr);
        EXPECT_EQ(answer->error->code, c.code);
        EXPECT_TRUE(answer->path.empty());
    }
}

}  // namespace
}  // namespace quenda::app
