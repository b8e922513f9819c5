/*
 * Tests the resource transfer from the bytes up: the layout of requests and answers, one
 * connection over a local socket, and the manager that moves whole files through it. A peer server
 * plays the other side and can drop, shuffle, corrupt or ignore traffic. Time-outs, check timers
 * and pauses run on a manual clock that the tests move forward, while the sockets work in real
 * time. Delegates record reports under a mutex, and tests wait on the matching condition variable.
 * The write retry counter is shared between connections, so the fixtures reset it before they
 * connect.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "model/media/ResourceManager.h"
#include "model/media/ResourceNetServer.h"
#include "model/media/ResourceProtocol.h"
#include "model/media/WireBytes.h"
#include "runtime/crypto/Md5Stream.h"
#include "peer/PeerResourceServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/media/MediaTestSupport.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;
using peer::PeerResourceServer;
using peer::ResourceServerFault;

// Waits for a condition that another thread makes true.
template <class Pred>
bool eventually(std::mutex& mutex, std::condition_variable& changed, Pred pred,
                std::chrono::seconds timeout = 10s) {
    // The condition runs with the mutex held, so it must not lock that mutex itself. It is checked
    // before the first wait and once more at the time-out, so a timeout of 0 is a plain test of
    // the present state.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, pred);
}

// Numbers go low byte first, so type 43 at offset 2 is written as 43, 0. The 36-byte header keeps
// only the low 32 bits of the user id: 0x100000002 becomes 2 at offset 8, and the four bytes after
// it stay 0. The third argument, 77, lands at offset 24.
TEST(ResourceProtocol, RequestsAndAnswersFollowTheWireLayout) {
    const auto header = resourceHeader(43, 0x100000002, 77);
    EXPECT_EQ(header,
              (std::vector<uint8_t>{2, 0, 43, 0,    0, 0x10, 0,  0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0,  0x28, 0, 0,    77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    auto download = ResourceDownloadReqProtocol::create(9, "00112233445566778899aabbccddeeff", 5,
                                                        1536, {0, 4, 9, 9});
    ASSERT_TRUE(download);
    // The body has 48 fixed bytes and then 2 bytes for each range number, here 4 of them. The MD5
    // is turned from 32 hex digits into 16 raw bytes at offsets 8 to 23. Offset 34 counts ranges
    // and not numbers, so {0, 4, 9, 9} gives 2.
    const auto body = download->createDataFromProtocol();
    ASSERT_EQ(body.size(), 48u + 8u);
    EXPECT_EQ(body[8], 0x00);
    EXPECT_EQ(body[23], 0xff);
    EXPECT_EQ(wire::get16(body, 32), 1536);
    EXPECT_EQ(wire::get16(body, 34), 2);
    EXPECT_EQ(std::vector<uint16_t>({wire::get16(body, 48), wire::get16(body, 50),
                                     wire::get16(body, 52), wire::get16(body, 54)}),
              (std::vector<uint16_t>{0, 4, 9, 9}));
    // An MD5 that is too short is refused when the request is created, so no malformed request can
    // be sent.
    EXPECT_FALSE(ResourceDownloadReqProtocol::create(9, "0011", 5, 1536, {}));

    ResourceUploadReqProtocol upload(9);
    // Segment 2 starts at 2 * 1536 = 3072, which goes to offset 16, and the data length 3 goes to
    // offset 20. The 37 fixed bytes and the 3 data bytes make 40.
    upload.insertData({1, 2, 3}, 7, 2, 1, 1, 3072, true);
    const auto segment = upload.createDataFromProtocol();
    ASSERT_EQ(segment.size(), 40u);
    EXPECT_EQ(wire::get32(segment, 16), 3072u);
    EXPECT_EQ(wire::get32(segment, 20), 3u);
    EXPECT_EQ(segment[24], 1);

    // A query answer keeps its ranges only in state 1, and its MD5 in upper case.
    std::vector<uint8_t> answer(54 + 12, 0);
    // In a query answer the MD5 starts at offset 12, the state is at 36, the number of ranges at
    // 38, and the ranges follow from 54. Three ranges are six 16-bit numbers, the 12 extra bytes
    // above. The first pass uses state 4, so the ranges are present but must be ignored.
    answer[12] = 0xab;
    wire::put16(answer, 36, 4);
    wire::put16(answer, 38, 3);
    auto query = ResourceUploadQueryRespProtocol::initProtocolFromData(answer);
    ASSERT_TRUE(query);
    EXPECT_TRUE(query->succRangeArray.empty());
    EXPECT_EQ(query->MD5.substr(0, 4), "AB00");
    wire::put16(answer, 36, 1);
    EXPECT_EQ(ResourceUploadQueryRespProtocol::initProtocolFromData(answer)->succRangeArray.size(),
              6u);
}

// The runs are pairs of first and last segment, both included. Of the segments 0 to 9, the held
// ones 3, 4, 7 and 8 leave 0-2, 5-6 and 9-9. A single missing segment still takes a pair.
TEST(ResourceProtocol, MissingSegmentsAreGivenAsRuns) {
    ResourceDownloadObj download;
    download.nSize = 10 * 1536;
    for (int held : {3, 4, 7, 8})
        download.seqDic[held] = {};
    EXPECT_EQ(download.checkUnDownloadSeqN(), (std::vector<uint32_t>{0, 2, 5, 6, 9, 9}));
    // An object without a size has no segments, so nothing is missing.
    EXPECT_TRUE(ResourceDownloadObj{}.checkUnDownloadSeqN().empty());
}

// Collects what a resource connection reports.
struct StreamRecorder : ResourceNetServerDelegate {
    // Guards the fields below, which the connection's callbacks change while the test thread reads
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    int connects = 0, disconnects = 0;
    std::vector<ResourceAuthRespProtocol> auths;
    std::vector<ResourceUploadQueryRespProtocol> queries;
    std::vector<ResourceDownloadRespProtocol> downloads;

    template <class F>
    void record(F f) {
        // Changes the data and notifies under the same lock, so a waiting test cannot check its
        // condition, miss the change and then sleep through the notification.
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    void handleResourceAuthResp(const ResourceAuthRespProtocol& r) override {
        record([&] { auths.push_back(r); });
    }
    void handleResourceUploadQueryResp(const ResourceUploadQueryRespProtocol& r) override {
        record([&] { queries.push_back(r); });
    }
    void handleResourceDownloadResp(const ResourceDownloadRespProtocol& r) override {
        record([&] { downloads.push_back(r); });
    }
    void handleResouceConnect() override {
        record([&] { ++connects; });
    }
    void handleResouceDisConnect() override {
        record([&] { ++disconnects; });
    }
};

// Connects one client to a local peer before each test. The clock and the peer are declared before
// the connection, so they outlive the fixture's reference to it.
class ResourceConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // The counter is static and would otherwise carry over from an earlier test and change how
        // soon a stalled write is given up.
        ResourceNetServer::resetRetryCount();
        server_ = ResourceNetServer::create([] { return int64_t{42}; }, clock_.scheduler());
        server_->setDelegate(recorder_);
        server_->startWithHost("127.0.0.1", peer_.port());
        ASSERT_TRUE(eventually(recorder_->mutex, recorder_->changed,
                               [&] { return recorder_->connects == 1; }));
        // The client can see its connection before the peer has accepted it. The tests send raw
        // bytes from the peer's side, so both ends must be ready.
        ASSERT_TRUE(peer_.waitForAccepted(1));
    }

    // Builds an answer with a header and a body of zeros. The header takes 36 bytes, so "36 + n"
    // in the tests below means offset n of the body.
    static std::vector<uint8_t> answer(uint16_t type, size_t body) {
        auto bytes = resourceHeader(type, 0, 0);
        bytes.resize(36 + body, 0);
        return bytes;
    }

    test::ManualClock clock_;
    PeerResourceServer peer_;
    std::shared_ptr<ResourceNetServer> server_;
    std::shared_ptr<StreamRecorder> recorder_ = std::make_shared<StreamRecorder>();
};

// Sends four answers in one block, so the reader has to find each end by itself from the type, the
// range count and the data length. One wrong length would shift the answers after it.
TEST_F(ResourceConnectionTest, AnswersAreCutFromOneStream) {
    std::vector<uint8_t> stream;
    auto auth = answer(0x8006, 26);
    wire::put64(auth, 36, 0xABCDEF);
    auto query = answer(44, 54);
    wire::put32(query, 36 + 8, 7);
    // State 1 with 3 ranges announces six numbers of 2 bytes, which the loop below appends. The
    // count and the numbers must agree, or the next answer would be read from the wrong place.
    wire::put16(query, 36 + 36, 1);
    wire::put16(query, 36 + 38, 3);
    for (uint16_t v : {0, 1, 3, 3, 5, 6}) {
        query.resize(query.size() + 2);
        wire::put16(query, query.size() - 2, v);
    }
    // Left at zero, this answer announces no data. The reader must report it at once and not wait
    // for more bytes.
    auto empty = answer(0x8029, 60);
    auto full = answer(0x8029, 60);
    wire::put16(full, 36 + 34, 1);
    wire::put32(full, 36 + 36, 1536);
    // Body offset 40 holds the data length, which tells the reader that 1536 bytes follow the 60
    // fixed ones.
    wire::put32(full, 36 + 40, 1536);
    wire::put32(full, 36 + 44, 3000);
    for (int i = 0; i < 1536; ++i)
        full.push_back(static_cast<uint8_t>(i));
    for (const auto* part : {&auth, &query, &empty, &full}) {
        stream.insert(stream.end(), part->begin(), part->end());
    }
    ASSERT_TRUE(peer_.sendRaw(stream));
    // The second download answer is the last one in the stream, so once it has been reported the
    // earlier ones have been read too.
    ASSERT_TRUE(eventually(recorder_->mutex, recorder_->changed,
                           [&] { return recorder_->downloads.size() == 2; }));
    std::lock_guard lock(recorder_->mutex);
    ASSERT_EQ(recorder_->auths.size(), 1u);
    EXPECT_EQ(recorder_->auths[0].session, 0xABCDEFu);
    ASSERT_EQ(recorder_->queries.size(), 1u);
    EXPECT_EQ(recorder_->queries[0].seq, 7u);
    EXPECT_EQ(recorder_->queries[0].succRangeArray, (std::vector<int16_t>{0, 1, 3, 3, 5, 6}));
    EXPECT_EQ(recorder_->downloads[0].nLen, 0);
    EXPECT_TRUE(recorder_->downloads[0].data.empty());
    EXPECT_EQ(recorder_->downloads[1].seqN, 1);
    EXPECT_EQ(recorder_->downloads[1].data.size(), 1536u);
    // The pattern repeats after 256 bytes: 1535 is 5 * 256 + 255, so the last byte is 255.
    EXPECT_EQ(recorder_->downloads[1].data[1535], static_cast<uint8_t>(1535));
    EXPECT_EQ(recorder_->disconnects, 0);
}

// An answer that cannot be read leaves no way to find the next one in the stream, so the
// connection has to be closed. Nothing of the bad answer may reach the delegate.
TEST_F(ResourceConnectionTest, UnreadableAnswersCloseTheConnection) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto negativeRanges = answer(44, 54);
    // As an unsigned 16-bit number -2 is stored as 65534. The case needs the reader to take the
    // count as signed or to refuse it for its size.
    wire::put16(negativeRanges, 36 + 38, static_cast<uint16_t>(-2));
    auto hugeSegment = answer(0x8029, 60);
    wire::put32(hugeSegment, 36 + 40, 0x7fffffff);
    const Case cases[] = {{"unknown type", answer(0x8123, 0)},
                          {"negative range count", negativeRanges},
                          {"huge segment", hugeSegment}};
    // Counts the connections closed so far. A case after the first must connect again, so it waits
    // for connect number expected + 1 on both sides before it sends.
    int expected = 0;
    for (const Case& c : cases) {
        if (expected > 0) {
            server_->startConnect();
            ASSERT_TRUE(eventually(recorder_->mutex, recorder_->changed, [&] {
                return recorder_->connects == expected + 1;
            })) << c.what;
            ASSERT_TRUE(peer_.waitForAccepted(expected + 1));
        }
        ASSERT_TRUE(peer_.sendRaw(c.bytes)) << c.what;
        ++expected;
        ASSERT_TRUE(eventually(recorder_->mutex, recorder_->changed, [&] {
            return recorder_->disconnects == expected;
        })) << c.what;
        std::lock_guard lock(recorder_->mutex);
        EXPECT_TRUE(recorder_->queries.empty() && recorder_->downloads.empty()) << c.what;
    }
}

// Calls the time-out rule directly, without a connection. The result is the added time, and 0
// means that the write is given up.
TEST(ResourceConnectionTimeouts, StalledWritesAreExtendedByTheSharedCounter) {
    // The extension rule with the counter at 0: a write that sent nothing is dropped at the
    // fourth time-out (20 s), one that sent a little at the sixth, a long one never.
    struct Case {
        size_t bytesDone;
        int extensions;
    };
    auto server = ResourceNetServer::create({});
    auto& delegate = static_cast<AsyncTcpSocketDelegate&>(*server);
    // The middle case of 150 bytes gets 5 extensions. The last case would go on without end, so
    // the loop stops at 50 and that number stands for "never dropped".
    for (const Case& c : {Case{0, 3}, Case{150, 5}, Case{201, 50}}) {
        // The counter is shared and the calls below raise it, so each case has to start from 0
        // again.
        ResourceNetServer::resetRetryCount();
        int extensions = 0;
        while (extensions < 50 && delegate.shouldTimeoutWrite(100, 5s, c.bytesDone) > 0ms) {
            ++extensions;
        }
        EXPECT_EQ(extensions, c.extensions) << c.bytesDone;
    }
}

// Runs the same rule over a real socket: a large write gets stuck, survives many time-outs and is
// dropped once the shared counter is high. The authentication is answered first, so the connection
// is known to work before the big write.
TEST_F(ResourceConnectionTest, AServerThatStopsReadingIsDisconnected) {
    peer_.setFault(ResourceServerFault::Stall);
    server_->sendResouceProtocol(std::make_shared<ResourceAuthReqProtocol>(0, 1), 0);
    ASSERT_TRUE(eventually(recorder_->mutex, recorder_->changed,
                           [&] { return recorder_->auths.size() == 1; }));
    // More than the socket buffers hold: the write stalls after its first bytes.
    auto big = std::make_shared<ResourceUploadReqProtocol>(0);
    big->insertData(std::vector<uint8_t>(32 << 20, 7), 1, 0, 1, 1, 0, true);
    // Taken before the write is sent, so one more armed delay shows that a timer has been started
    // since then.
    const size_t armedBefore = clock_.armedDelays().size();
    server_->sendResouceProtocol(big, 9);
    ASSERT_TRUE(clock_.waitForArmed(armedBefore + 1));
    // Wait until the kernel has taken the first part of it.
    for (int i = 0; i < 1000 && server_->bytesWritten() < 36 + 25 + 36 + 37 + 201; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(server_->bytesWritten(), 36u + 25 + 36 + 37 + 200);
    // A write that got past 200 bytes is extended again and again without counting.
    for (int i = 0; i < 12; ++i) {
        // Each step lets one time-out of 5 s pass. The empty sync waits for the work already on
        // the connection's queue, so that time-out is handled before the clock moves again.
        clock_.advance(5s);
        server_->queue()->sync([] {});
    }
    EXPECT_EQ(ResourceNetServer::retryCount(), 0);
    {
        std::lock_guard lock(recorder_->mutex);
        EXPECT_EQ(recorder_->disconnects, 0);
    }
    // Once the shared counter is past 4 the next time-out closes the connection.
    ResourceNetServer::resetRetryCount(5);
    clock_.advance(5s);
    ASSERT_TRUE(eventually(recorder_->mutex, recorder_->changed,
                           [&] { return recorder_->disconnects == 1; }));
    // The counter is back at 0 after the close, so the next connection does not inherit the high
    // value.
    EXPECT_EQ(ResourceNetServer::retryCount(), 0);
    peer_.stop();
}

// ---- the transfer manager ----------------------------------------------------------------

struct ManagerRecorder : ResourceManagerDelegate {
    // Guards the lists below, which the manager's reports fill while the test thread waits on
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ResourceUploadResult> uploads;
    std::vector<std::string> failedUploads;
    // A failed download arrives here too, told apart by its status and with empty data, while a
    // failed upload has a callback and a list of its own.
    std::vector<std::pair<ResourceDownloadResult, std::vector<uint8_t>>> downloads;

    void handleResourceUploadComplete(const ResourceUploadResult& r) override {
        std::lock_guard lock(mutex);
        uploads.push_back(r);
        changed.notify_all();
    }
    void handleResourceUploadFailed(const std::string& id) override {
        std::lock_guard lock(mutex);
        failedUploads.push_back(id);
        changed.notify_all();
    }
    void handleResourceDownloadComplete(const ResourceDownloadResult& r,
                                        std::vector<uint8_t> data) override {
        std::lock_guard lock(mutex);
        downloads.emplace_back(r, std::move(data));
        changed.notify_all();
    }
};

// Runs the transfer manager against the local peer. The server lookup answers at once with the
// peer's address and the same token, 321, that the peer expects, so authentication succeeds unless
// a test makes the peer refuse it.
class ResourceManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_.setToken(321);
        ASSERT_TRUE(peer_.start());
        ResourceNetServer::resetRetryCount();
        ResourceManager::Dependencies deps;
        deps.currentUserId = [] { return int64_t{42}; };
        deps.scheduler = clock_.scheduler();
        deps.voiceServerLookup = [this](Completion<std::shared_ptr<ZuIMSVoiceSvr>> done) {
            // Atomic because the manager may look up the server on its own queue while the test
            // reads the count.
            ++lookups_;
            auto server = std::make_shared<ZuIMSVoiceSvr>();
            server->host = "127.0.0.1";
            server->port = peer_.port();
            server->token = 321;
            done(server, nullptr);
        };
        manager_ = ResourceManager::create(std::move(deps));
        manager_->addManagerDelegate(recorder_);
    }

    // Moves the clock one second at a time until `pred` holds, letting the network answer
    // between ticks.
    template <class Pred>
    bool tickUntil(Pred pred, int maxTicks = 60) {
        // Each round checks the condition, gives the network up to 50 ms of real time and then
        // adds one second to the manual clock. The default of 60 rounds is thus a minute of
        // simulated time but only about 3 s of waiting.
        for (int i = 0; i < maxTicks; ++i) {
            if (eventually(recorder_->mutex, recorder_->changed, pred, std::chrono::seconds(0)) ||
                waitBriefly(pred)) {
                return true;
            }
            clock_.advance(1s);
        }
        return false;
    }
    // Asks for a file the server does not have and waits for its answer, the
    // `expectedDownloads`-th download report: the server has then read every request sent
    // before it on the connection.
    bool roundTrip(size_t expectedDownloads) {
        // The answer adds an entry to the recorded downloads, so a caller has to count it: after
        // one real file the first round trip expects 2 and the next one 3.
        manager_->startDownloadFile("0123456789abcdef0123456789abcdef", 1, UserId(99));
        return tickUntil([&] { return recorder_->downloads.size() == expectedDownloads; });
    }
    template <class Pred>
    bool waitBriefly(Pred pred) {
        // The condition is checked at the start, after a notification and at the end. A condition
        // on the peer or the manager, which does not notify this recorder, is therefore noticed by
        // the last check.
        std::unique_lock lock(recorder_->mutex);
        return recorder_->changed.wait_for(lock, 50ms, pred);
    }

    test::ManualClock clock_;
    PeerResourceServer peer_;
    std::atomic<int> lookups_{0};
    std::shared_ptr<ResourceManager> manager_;
    std::shared_ptr<ManagerRecorder> recorder_ = std::make_shared<ManagerRecorder>();
};

// The file has 3172 bytes, passed in pieces of 1536, 1536 and 100 that become segments 0, 1 and 2.
// The peer loses segment 1 once, and the manager has to resend just that one after the check timer
// has run. The last call marks the end of the file.
TEST_F(ResourceManagerTest, DroppedSegmentIsResentAndTheUploadCompletes) {
    peer_.dropUploadSegmentOnce(1);
    const auto file = test::patternBytes(1536 * 2 + 100, 3);
    manager_->sendUploadData({file.begin(), file.begin() + 1536}, UserId(99), "clip", 1, 1, false);
    manager_->sendUploadData({file.begin() + 1536, file.begin() + 3072}, UserId(99), "clip", 1, 1,
                             false);
    manager_->sendUploadData({file.begin() + 3072, file.end()}, UserId(99), "clip", 1, 1, true);
    ASSERT_TRUE(tickUntil([&] { return !recorder_->uploads.empty(); }));
    std::lock_guard lock(recorder_->mutex);
    ASSERT_EQ(recorder_->uploads.size(), 1u);
    EXPECT_EQ(recorder_->uploads[0].resourceId, "clip");
    EXPECT_EQ(recorder_->uploads[0].md5, test::md5Upper(file));
    EXPECT_EQ(recorder_->uploads[0].fid, 5000u);
    EXPECT_EQ(peer_.file(test::md5Upper(file)), file);
    const auto segments = peer_.receivedSegments();
    EXPECT_EQ(std::count(segments.begin(), segments.end(), 1), 2);  // dropped, then resent
    EXPECT_EQ(std::count(segments.begin(), segments.end(), 0), 1);  // confirmed: not resent
}

// The file has three full segments and one of 7 bytes, and they arrive out of order. The MD5 is
// asked for in lower case, and the report has to give the id back in that same form.
TEST_F(ResourceManagerTest, ShuffledDuplicatedSegmentsAssembleTheFile) {
    peer_.setShuffleDownloads(true);
    const auto file = test::patternBytes(1536 * 3 + 7, 5);
    std::string md5 = peer_.putFile(file, 77);
    std::transform(md5.begin(), md5.end(), md5.begin(), ::tolower);
    manager_->startDownloadFile(md5, 77, UserId(99));
    manager_->startDownloadFile(md5, 77, UserId(99));  // the second request joins the first
    ASSERT_TRUE(tickUntil([&] { return !recorder_->downloads.empty(); }));
    // Nothing else is asked of the server once the file is whole. A range request the check
    // timer sent just before the last bytes came may still be on its way: an answered request
    // for an unknown file marks the point the server has read up to.
    ASSERT_TRUE(roundTrip(2));
    // The requests made for the round trips are counted too, which is why the check below allows
    // exactly one more.
    const size_t requests = peer_.downloadRanges().size();
    for (int i = 0; i < 3; ++i)
        clock_.advance(1s);
    // Lets both queues finish what the three ticks have started, so that a needless request would
    // already be sent before the next round trip and be counted.
    manager_->managerQueue()->sync([] {});
    manager_->netServer()->queue()->sync([] {});
    ASSERT_TRUE(roundTrip(3));
    EXPECT_EQ(peer_.downloadRanges().size(), requests + 1);  // the second round trip only
    std::lock_guard lock(recorder_->mutex);
    ASSERT_EQ(recorder_->downloads.size(), 3u);
    EXPECT_EQ(recorder_->downloads[0].first.status, "Success");
    EXPECT_EQ(recorder_->downloads[0].first.resourceId, md5);
    EXPECT_EQ(recorder_->downloads[0].first.fid, 77u);
    EXPECT_EQ(recorder_->downloads[0].second, file);
    EXPECT_TRUE(peer_.downloadRanges().front().empty());  // the first request asks for all
}

TEST_F(ResourceManagerTest, UnknownFileIsReportedOnceAndCanBeAskedAgain) {
    const std::string md5 = "0123456789ABCDEF0123456789ABCDEF";
    manager_->startDownloadFile(md5, 1, UserId(99));
    ASSERT_TRUE(tickUntil([&] { return !recorder_->downloads.empty(); }));
    // Ten more ticks give a retry or a second report time to show up. After that the same file is
    // asked for again, which works only if the finished download is no longer kept as running.
    for (int i = 0; i < 10; ++i)
        clock_.advance(1s);
    manager_->managerQueue()->sync([] {});
    {
        std::lock_guard lock(recorder_->mutex);
        ASSERT_EQ(recorder_->downloads.size(), 1u);
        EXPECT_EQ(recorder_->downloads[0].first.status, "NotFound");
        EXPECT_TRUE(recorder_->downloads[0].second.empty());
    }
    manager_->startDownloadFile(md5, 1, UserId(99));
    ASSERT_TRUE(tickUntil([&] { return recorder_->downloads.size() == 2; }));
}

// The MD5 belongs to the stored bytes, but the peer sends changed ones. All segments arrive, so
// only the digest over the whole file can show the damage, and the bytes must not be handed out.
TEST_F(ResourceManagerTest, BytesThatDoNotMatchTheirMd5Fail) {
    peer_.setCorruptDownloads(true);
    const std::string md5 = peer_.putFile(test::patternBytes(2000, 1), 3);
    manager_->startDownloadFile(md5, 3, UserId(99));
    ASSERT_TRUE(tickUntil([&] { return !recorder_->downloads.empty(); }));
    std::lock_guard lock(recorder_->mutex);
    EXPECT_EQ(recorder_->downloads[0].first.status, "Fail");
    EXPECT_TRUE(recorder_->downloads[0].second.empty());
}

// The peer does not answer for the first file. The report for the second file has to come after
// the first one's failure, so the silent download must end by itself or it would block the next.
TEST_F(ResourceManagerTest, ADeadDownloadGivesWayToTheNext) {
    const std::string dead = peer_.putFile(test::patternBytes(100, 1), 1);
    const auto file = test::patternBytes(3000, 2);
    const std::string alive = peer_.putFile(file, 2);
    peer_.ignoreDownloadsOf(dead);
    manager_->startDownloadFile(dead, 1, UserId(99));
    manager_->startDownloadFile(alive, 2, UserId(99));
    // The idle limit alone uses up kDownloadIdleTicks seconds of the clock; the other 20 leave
    // room for connecting and for the second file.
    ASSERT_TRUE(tickUntil([&] { return recorder_->downloads.size() == 2; },
                          ResourceManager::kDownloadIdleTicks + 20));
    std::lock_guard lock(recorder_->mutex);
    EXPECT_EQ(recorder_->downloads[0].first.md5, dead);
    EXPECT_EQ(recorder_->downloads[0].first.status, "Fail");
    EXPECT_EQ(recorder_->downloads[1].first.status, "Success");
    EXPECT_EQ(recorder_->downloads[1].second, file);
}

TEST_F(ResourceManagerTest, ReconnectResendsWhatWasPending) {
    const auto file = test::patternBytes(1536 + 10, 9);
    manager_->sendUploadData({file.begin(), file.begin() + 1536}, UserId(99), "v", 1, 1, false);
    // The first segment must have reached the peer before the connection is cut, or the test would
    // not show what happens to data that was already sent.
    ASSERT_TRUE(tickUntil([&] { return peer_.receivedSegments().size() == 1; }));
    peer_.dropConnections();
    // Waits until the manager has noticed the loss, so the last piece is handed over while there
    // is no connection.
    ASSERT_TRUE(tickUntil([&] { return manager_->managerStatus() == 0; }));
    manager_->sendUploadData({file.begin() + 1536, file.end()}, UserId(99), "v", 1, 1, true);
    ASSERT_TRUE(tickUntil([&] { return !recorder_->uploads.empty(); }));
    // One authentication for each of the two connections. The MD5 below covers both pieces, so the
    // first one was not lost with the old connection.
    EXPECT_EQ(peer_.authentications(), 2);
    std::lock_guard lock(recorder_->mutex);
    EXPECT_EQ(recorder_->uploads[0].md5, test::md5Upper(file));
}

TEST_F(ResourceManagerTest, RefusedAuthenticationBacksOffAndGivesUp) {
    // Far more refusals than the manager will try, so it cannot succeed and has to fail both the
    // upload and the download that are waiting.
    peer_.rejectAuthentications(1000);
    manager_->sendUploadData({1, 2, 3}, UserId(99), "u", 1, 1, true);
    manager_->startDownloadFile("0123456789ABCDEF0123456789ABCDEF", 1, UserId(99));
    // The pauses of 2, 4, 8, 16 and 32 seconds add up to 62, more than the default of 60 ticks, so
    // this wait gets a higher limit.
    ASSERT_TRUE(tickUntil([&] { return !recorder_->failedUploads.empty(); }, 200));
    {
        std::lock_guard lock(recorder_->mutex);
        EXPECT_EQ(recorder_->failedUploads, std::vector<std::string>{"u"});
        ASSERT_EQ(recorder_->downloads.size(), 1u);
        EXPECT_EQ(recorder_->downloads[0].first.status, "Fail");
    }
    // The first attempt is not a retry, hence the one on top of the limit.
    EXPECT_EQ(peer_.authentications(), ResourceManager::kMaxAuthRejections + 1);
    // A fresh token was asked for before each retry, after a doubling pause.
    EXPECT_GE(lookups_, ResourceManager::kMaxAuthRejections + 1);
    const auto delays = clock_.armedDelays();
    for (auto pause : {2s, 4s, 8s, 16s, 32s}) {
        // Each pause is searched for anywhere in the list, so delays of other timers on the same
        // clock do not disturb the check.
        EXPECT_NE(std::find(delays.begin(), delays.end(), pause), delays.end()) << pause.count();
    }
}

}  // namespace
}  // namespace quenda
