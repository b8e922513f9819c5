/*
 * Checks the picture transfer records byte by byte, then runs whole transfers against a local
 * image server owned by the fixture. The record tests call the protocol builders directly. The
 * others go through run(), which hands one task to the worker's runner, blocks until the
 * completion comes and returns what it delivered, while progress values gather in a member beside
 * it. Before a run a test may set the server's fault, and afterwards it can read which records the
 * server received. The stalled case replaces real time-outs with a clock moved by hand.
 */
#include <gtest/gtest.h>

#include <future>

#include "model/media/ImageTransferProtocol.h"
#include "model/media/KRZuImageWorker.h"
#include "model/protocol/ZUIMSObject.h"
#include "peer/PeerImageServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/media/MediaTestSupport.h"

namespace quenda {
namespace {

using peer::ImageServerFault;
using peer::PeerImageServer;

TEST(ImageTransferProtocol, RecordsFollowTheWireLayout) {
    const std::vector<uint8_t> image{1, 2, 3, 4, 5};
    const int64_t userId = 0x1122334455667788;
    auto auth = ZUImageAuthPro::createAuthReqProWithToken(0xA1B2C3D4, 4, userId);
    ASSERT_EQ(auth.size(), 40u);
    // Numbers lie low byte first. The service type 4 is at offset 2, and the bytes from offset 8
    // begin with the low end of the user id: 0x55667788 appears as 88 77 66 55. The token fills
    // the last four bytes in the same order.
    EXPECT_EQ(std::vector<uint8_t>(auth.begin(), auth.begin() + 12),
              (std::vector<uint8_t>{1, 0, 4, 0, 0, 0x10, 0, 0, 0x88, 0x77, 0x66, 0x55}));
    EXPECT_EQ(std::vector<uint8_t>(auth.begin() + 36, auth.end()),
              (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));

    // The query is the upload record but for its service type.
    auto query = ZUImageTransferPro::createQueryReqPro(image, 34, userId);
    auto upload = ZUImageTransferPro::createUploadReqProWithImageData(image, 37, userId);
    ASSERT_EQ(query.size(), 72u);
    EXPECT_EQ(query[2], 34);
    EXPECT_EQ(upload[2], 37);
    // With the one expected difference removed, comparing the whole vectors proves that the other
    // 71 bytes agree.
    query[2] = upload[2];
    EXPECT_EQ(query, upload);
    EXPECT_EQ(imageHex(upload.data() + 36, 16), "7cfdd07889b3295d6a550914ab35e068");
    EXPECT_EQ(upload[56], 5);
}

TEST(ImageTransferProtocol, DownloadRequestAsksForAThumbnailOnlyForCustomFaces) {
    const std::string md5 = "7CFDD07889B3295D6A550914AB35E068";
    struct Case {
        int32_t type;
        bool retina;
        uint8_t thumb;
        uint16_t size;
    };
    // Of the service types tried, 39 alone sets the thumbnail flag, with size 220 for retina and
    // 120 otherwise. For 38 and 40 the retina flag is on and both fields still have to stay zero.
    for (const Case& c : {Case{38, true, 0, 0}, Case{40, true, 0, 0}, Case{39, true, 1, 220},
                          Case{39, false, 1, 120}}) {
        auto record = ZUImageTransferPro::createDownloadReqWithImageMd5(md5, c.type, 7, c.retina);
        ASSERT_TRUE(record);
        ASSERT_EQ(record->size(), 72u);
        EXPECT_EQ((*record)[60], c.thumb) << c.type;
        EXPECT_EQ((*record)[61] | ((*record)[62] << 8), c.size) << c.type;
    }
    // Either case, and a 33rd character, give the same 16 bytes; a short or broken text none.
    auto upper = ZUImageTransferPro::createDownloadReqWithImageMd5(md5, 40, 7, false);
    std::string lower = "7cfdd07889b3295d6a550914ab35e068";
    auto lowerRecord = ZUImageTransferPro::createDownloadReqWithImageMd5(lower + "f", 40, 7, false);
    EXPECT_EQ(upper, lowerRecord);
    EXPECT_FALSE(ZUImageTransferPro::createDownloadReqWithImageMd5("7cfd", 40, 7, false));
    EXPECT_FALSE(
        ZUImageTransferPro::createDownloadReqWithImageMd5(std::string(32, 'z'), 40, 7, false));
}

// What a completion delivered. calls counts how often it ran, so a test can tell one result from a
// repeated one.
struct Outcome {
    std::vector<uint8_t> data;
    ErrorPtr error;
    int calls = 0;
};

class ImageTransferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.setToken(77);
        ASSERT_TRUE(server_.start());
    }

    // Runs one task through the module's runner and waits for its one result.
    Outcome run(int32_t taskType, std::vector<uint8_t> data, uint16_t port = 0,
                test::ManualClock* clock = nullptr, std::function<void()> whileWaiting = {}) {
        // Port 0 stands for the fixture's own server. The token 77 has to match the one given to
        // the server in SetUp.
        KRZuImageTask task{"127.0.0.1", port ? port : server_.port(), 77, "tag", std::move(data),
                           taskType};
        auto outcome = std::make_shared<Outcome>();
        std::promise<void> done;
        // Without a clock the scheduler keeps its default, so time-outs then run in real time.
        auto runner = KRZuImageWorker::taskRunner([clock] {
            KRZuImageWorker::Options options;
            options.userId = 42;
            if (clock)
                options.scheduler = clock->scheduler();
            return options;
        });
        runner(
            task, queue_, [this](float p) { progress_.push_back(p); },
            Completion<std::vector<uint8_t>>([&, outcome](std::vector<uint8_t> r, ErrorPtr e) {
                outcome->data = std::move(r);
                outcome->error = std::move(e);
                // A promise can be fulfilled once and a second set_value would throw. Later calls
                // are therefore just counted, which lets the tests check for exactly one.
                if (++outcome->calls == 1)
                    done.set_value();
            }));
        // Runs on the test's thread once the task has been handed over and before the wait below,
        // which is the moment to move a manual clock.
        if (whileWaiting)
            whileWaiting();
        // EXPECT is needed here because the ASSERT macros return without a value and so do not
        // compile in a function that returns one.
        EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // Anything still queued for the worker has run by now.
        queue_->sync([] {});
        return *outcome;
    }

    PeerImageServer server_;
    DispatchQueuePtr queue_ = DispatchQueue::create("image_transfer_queue");
    std::vector<float> progress_;  // touched on queue_ only
};

TEST_F(ImageTransferTest, UploadedPictureDownloadsByItsMd5) {
    std::vector<uint8_t> picture(200000);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7);
    const Outcome up = run(2, picture);
    ASSERT_FALSE(up.error);
    const std::string md5(up.data.begin(), up.data.end());
    EXPECT_EQ(md5.size(), 32u);
    EXPECT_TRUE(server_.hasImage(md5));
    // Authentication, query, then upload: the picture's bytes go out after the server has been
    // asked about them.
    EXPECT_EQ(server_.receivedTypes(), (std::vector<uint16_t>{4, 34, 37}));
    EXPECT_EQ(progress_.back(), 1.0f);

    // The 1.0 left by the upload would otherwise stand before the download's first values and
    // break the sorted check. run() has already drained the queue, so nothing is appending
    // meanwhile.
    progress_.clear();
    const Outcome down = run(3, std::vector<uint8_t>(md5.begin(), md5.end()));
    ASSERT_FALSE(down.error);
    EXPECT_EQ(down.data, picture);
    EXPECT_EQ(down.calls, 1);
    ASSERT_FALSE(progress_.empty());
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_GE(progress_.front(), 0.0f);
    EXPECT_EQ(progress_.back(), 1.0f);
    EXPECT_EQ(server_.lastDownloadRequest()[60], 0);  // chat pictures ask for no thumbnail
}

TEST_F(ImageTransferTest, EachFaultEndsWithItsCodeOnce) {
    const std::vector<uint8_t> picture{9, 8, 7, 6};
    const std::string known = server_.putImage(picture);
    const std::vector<uint8_t> knownMd5(known.begin(), known.end());
    const std::string missing = "00000000000000000000000000000000";
    struct Case {
        ImageServerFault fault;
        int32_t taskType;
        bool download;
        int64_t code;
    };
    // Code 1 covers a dropped connection and unusable answers, 2 a refused authentication, 3 a
    // refused query, 4 a refused upload, and 5 a download that yields no picture. Task types 0, 2
    // and 4 upload here, while 1 and 3 download.
    const Case cases[] = {
        {ImageServerFault::Drop, 2, false, 1},        {ImageServerFault::WrongType, 3, true, 1},
        {ImageServerFault::ShortAnswer, 3, true, 1},  {ImageServerFault::RejectAuth, 0, false, 2},
        {ImageServerFault::RejectQuery, 4, false, 3}, {ImageServerFault::RejectUpload, 2, false, 4},
        {ImageServerFault::HugeLength, 3, true, 5},   {ImageServerFault::None, 1, true, 5},
    };
    for (const Case& c : cases) {
        server_.setFault(c.fault);
        // The row without a fault asks for an MD5 the server was never given, so its error comes
        // from the missing picture itself.
        const bool unknown = c.fault == ImageServerFault::None;
        const Outcome outcome =
            run(c.taskType, !c.download ? picture
                            : unknown   ? std::vector<uint8_t>(missing.begin(), missing.end())
                                        : knownMd5);
        ASSERT_TRUE(outcome.error) << static_cast<int>(c.fault);
        EXPECT_EQ(outcome.error->domain, kLibraryErrorDomain);
        EXPECT_EQ(outcome.error->code, c.code) << static_cast<int>(c.fault);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_TRUE(outcome.data.empty());
    }
}

TEST_F(ImageTransferTest, RefusedOrStalledConnectionsEndWithCodeOne) {
    // Nobody listens on the port of a stopped server.
    PeerImageServer gone;
    // Starting the server first yields a real port number, which stop() then frees.
    ASSERT_TRUE(gone.start());
    const uint16_t closedPort = gone.port();
    gone.stop();
    EXPECT_EQ(run(2, {1, 2, 3}, closedPort).error->code, 1);

    // A server that never answers is given up at the 30-second time-out.
    server_.setFault(ImageServerFault::Stall);
    test::ManualClock clock;
    const Outcome stalled = run(3, {'a'}, 0, &clock, [&] {
        // the authentication's write and read time-outs
        ASSERT_TRUE(clock.waitForArmed(2));
        clock.advance(std::chrono::seconds(29));
        EXPECT_GE(clock.liveTimers(), 1u);  // not yet
        // 29 + 1 reaches the 30-second limit. The due callbacks run inside advance(), on this
        // thread.
        clock.advance(std::chrono::seconds(1));
    });
    ASSERT_TRUE(stalled.error);
    EXPECT_EQ(stalled.error->code, 1);
}

TEST_F(ImageTransferTest, CustomFaceDownloadAsksForTheThumbnail) {
    const std::string md5 = server_.putImage({5, 5, 5});
    // Task type 5 becomes service type 39 on the wire. run() sets no retina option, and the size
    // asked for is the smaller one, 120.
    const Outcome face = run(5, std::vector<uint8_t>(md5.begin(), md5.end()));
    ASSERT_FALSE(face.error);
    const auto request = server_.lastDownloadRequest();
    EXPECT_EQ(request[2], 39);
    EXPECT_EQ(request[60], 1);
    EXPECT_EQ(request[61] | (request[62] << 8), 120);
}

}  // namespace
}  // namespace quenda
