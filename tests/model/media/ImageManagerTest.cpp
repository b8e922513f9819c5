/*
 * Runs an image manager against a peer image server on the local machine and checks the files
 * kept, the upload records and what reached the server. The fixture supplies the upload and
 * download functions, which pass each transfer to a worker on a separate queue and bring progress
 * back to the manager. Tests hold the server's answers or set a fault to stop a transfer at a
 * known point, then wait on promises or poll, since callbacks may come from other threads. The
 * later tests put a resource service on top and check that it shares downloads and passes batches
 * on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "model/media/KRZuImageWorker.h"
#include "model/media/MediaFiles.h"
#include "model/media/WireBytes.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/execution/AsyncConcurrentTask.h"
#include "runtime/crypto/Md5Stream.h"
#include "peer/PeerImageServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/media/MediaTestSupport.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peer::ImageServerFault;
using peer::PeerImageServer;
using test::md5Lower;
using test::waitFor;

// Members are destroyed in reverse order: the manager first, then the transfer queue, and the
// server last. The transfer functions hold a plain pointer to the fixture, so they must not run
// once it is gone.
class ImageManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The same 8 is put into every task below.
        server_.setToken(8);
        // The server has to be running before the first transfer, because its port is read each
        // time a transfer begins.
        ASSERT_TRUE(server_.start());
        // The image-server module's part: run each transfer on a worker against the peer.
        auto runner = KRZuImageWorker::taskRunner({});
        // Builds the upload or the download function from one body. The inner function copies the
        // flag, since the parameter is gone by the time a transfer runs. It reads manager_ when
        // called, not here, where the manager does not exist yet.
        auto transfer = [this, runner](bool upload) {
            return [this, runner, upload](std::vector<uint8_t> payload, int32_t type,
                                          const std::string& tag,
                                          Completion<std::vector<uint8_t>> done) {
                // The last field joins type and direction: uploads get the even number, downloads
                // the odd one after it. Type 1 gives 2 for an upload and 3 for a download.
                KRZuImageTask task{
                    "127.0.0.1", server_.port(),     8,
                    tag,         std::move(payload), upload ? 2 * type : 2 * type + 1};
                // A weak pointer keeps a running transfer from holding the manager alive; progress
                // that arrives after the manager has gone is dropped. The tag is copied into the
                // callback because the reference may not outlive this call.
                std::weak_ptr<ZuBMImageManager> weak = manager_;
                runner(
                    task, transferQueue_,
                    [weak, tag](float progress) {
                        if (auto m = weak.lock())
                            m->imageLoadProgressChanged(progress, tag);
                    },
                    std::move(done));
            };
        };
        ZuBMImageManager::Dependencies deps;
        deps.userId = 42;
        deps.transfers.upload = transfer(true);
        deps.transfers.download = transfer(false);
        manager_ = ZuBMImageManager::create(std::move(deps));
    }

    // Polls until the record has the wanted status and returns the record read last. Asking is not
    // a mere read: for a file without a record it starts an upload, and a failure is forgotten
    // once it has been returned. The statuses used here are 1 while sending, 2 when done and 3 for
    // a failure.
    std::optional<ImageUploadRecord> statusWhen(const std::string& md5, int status) {
        std::optional<ImageUploadRecord> record;
        waitFor([&] {
            record = manager_->checkUploadImageStatus(md5);
            return record && record->Status == status;
        });
        return record;
    }

    PeerImageServer server_;
    DispatchQueuePtr transferQueue_ = DispatchQueue::create("image_transfer_queue");
    std::shared_ptr<ZuBMImageManager> manager_;
};

TEST_F(ImageManagerTest, UploadAnswersTheMd5AtOnceAndRecordsTheServersName) {
    // The server will file the picture under a name other than the md5 of its bytes, so the local
    // name and the server's name can be told apart.
    server_.setFault(ImageServerFault::OtherMd5);
    // With the server's answer held back, the callback below can only carry the md5 worked out
    // locally, and the record stays at status 1 until the release.
    server_.holdAnswers(true);
    const std::vector<uint8_t> picture(5000, 0x5a);
    const std::string local = md5Lower(picture);
    std::promise<std::optional<std::string>> answered;
    // The callback writes to locals of the test by reference, so the test has to wait on the
    // promise before it goes on.
    manager_->uploadImageResource(picture, [&](std::optional<std::string> md5, ErrorPtr error) {
        EXPECT_FALSE(error);
        answered.set_value(md5);
    });
    EXPECT_EQ(answered.get_future().get(), local);
    ASSERT_TRUE(manager_->getImageResourcePath(local));
    EXPECT_EQ(manager_->checkUploadImageStatus(local)->Status, 1);
    server_.holdAnswers(false);

    const auto done = statusWhen(local, 2);
    ASSERT_TRUE(done);
    // The record is still found under the local md5, while its MD5 field now holds the name the
    // server gave.
    ASSERT_NE(done->MD5, local);
    EXPECT_TRUE(server_.hasImage(done->MD5));
    // The local copy now carries the server's name.
    EXPECT_FALSE(manager_->getImageResourcePath(local));
    ASSERT_TRUE(manager_->getImageResourcePath(done->MD5));
    EXPECT_EQ(MediaFiles::readAll(*manager_->getImageResourcePath(done->MD5)), picture);

    // The same bytes again: the same name at once, and no second transfer.
    const int connections = server_.connections();
    std::promise<std::optional<std::string>> again;
    manager_->uploadImageResource(
        picture, [&](std::optional<std::string> md5, ErrorPtr) { again.set_value(md5); });
    // The caller gets the md5 of the bytes again, although the file on disk now carries the
    // server's name.
    EXPECT_EQ(again.get_future().get(), local);
    // Waits until the work already on the manager's queue has run, so that a second transfer
    // started there would show in the count.
    manager_->queue()->sync([] {});
    EXPECT_EQ(server_.connections(), connections);
}

TEST_F(ImageManagerTest, StatusCheckStartsTheUploadOfAFileWithoutRecord) {
    const std::vector<uint8_t> picture{1, 2, 3, 4, 5, 6, 7};
    const std::string md5 = md5Lower(picture);
    // A picture left on disk by an earlier run.
    const auto folder = std::filesystem::path(*manager_->createShareMessageImageResourcePath("x"))
                            .parent_path()
                            .parent_path() /
                        "images";
    // The manager has no call here that names the pictures' folder, so it is worked out from the
    // share-message path: two levels up, then "images". The file must bear the md5 of its bytes to
    // be found.
    std::filesystem::create_directories(folder);
    ASSERT_FALSE(MediaFiles::writeAtomically((folder / md5).string(), picture));

    server_.holdAnswers(true);
    EXPECT_FALSE(manager_->checkUploadImageStatus(md5));  // no record yet: starts the upload
    // The first check made the record, so this one finds it at status 1 while the server's answer
    // is still held.
    EXPECT_EQ(manager_->checkUploadImageStatus(md5)->Status, 1);
    server_.holdAnswers(false);
    ASSERT_TRUE(statusWhen(md5, 2));
    EXPECT_TRUE(server_.hasImage(md5));

    // Neither record nor file: failed, and the failure is forgotten once seen.
    const std::string missing(32, 'a');
    // The second check has no remembered failure to return, so it looks for the file again and
    // fails again with the same status.
    EXPECT_EQ(manager_->checkUploadImageStatus(missing)->Status, 3);
    EXPECT_EQ(manager_->checkUploadImageStatus(missing)->Status, 3);

    // An empty picture is refused at once.
    std::promise<ErrorPtr> refused;
    manager_->uploadImageResource(
        {}, [&](std::optional<std::string>, ErrorPtr e) { refused.set_value(e); });
    EXPECT_TRUE(refused.get_future().get());
}

// A batch of pictures and custom faces: one answer per item in the items' order, each named by
// its own bytes, kept in its own folder and sent to the server; an empty image among them is
// that item's error alone, and a picture given twice is one file and one transfer.
TEST_F(ImageManagerTest, ABatchAnswersEachItemInOrder) {
    std::vector<ImageUploadItem> items;
    for (int i = 0; i < 8; ++i)
        items.push_back({test::patternBytes(3000 + 100 * i, i), i == 5});
    // Inserting at index 3 moves the later items up by one, so the custom face made as number 5
    // ends at index 6. With the repeat of item 1 at the end there are ten items: eight different
    // images, one empty and one repeated.
    items.insert(items.begin() + 3, ImageUploadItem{{}, false});
    items.push_back(items[1]);
    // The items are moved into the call, so a copy is kept to compare the answers with.
    const std::vector<ImageUploadItem> given = items;

    std::promise<std::pair<std::vector<ImageUploadAnswer>, ErrorPtr>> answered;
    manager_->uploadResources(std::move(items),
                              [&](std::vector<ImageUploadAnswer> answers, ErrorPtr error) {
                                  // The answer to a batch with new pictures arrives on the
                                  // manager's own queue.
                                  EXPECT_TRUE(manager_->queue()->isCurrent());
                                  answered.set_value({std::move(answers), error});
                              });
    const auto [answers, error] = answered.get_future().get();
    ASSERT_FALSE(error);
    ASSERT_EQ(answers.size(), given.size());
    for (size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(i);
        // The empty item keeps its place with an error and no md5, and the error of the batch as a
        // whole stays unset.
        if (given[i].image.empty()) {
            EXPECT_FALSE(answers[i].md5);
            EXPECT_TRUE(answers[i].error);
            continue;
        }
        const std::vector<uint8_t> image = given[i].image.copy();
        const std::string md5 = md5Lower(image);
        EXPECT_EQ(answers[i].md5, md5);
        EXPECT_FALSE(answers[i].error);
        const auto path = given[i].customFace ? manager_->getCFaceResourcePath(md5)
                                              : manager_->getImageResourcePath(md5);
        ASSERT_TRUE(path);
        EXPECT_EQ(MediaFiles::readAll(*path), image);
        // The batch is answered once the pictures are kept, before the transfers are known to be
        // done, so the status has to be polled. Custom faces have records of their own.
        ASSERT_TRUE(waitFor([&] {
            const auto record = given[i].customFace ? manager_->checkUploadCFaceStatus(md5)
                                                    : manager_->checkUploadImageStatus(md5);
            return record && record->Status == 2;
        }));
        EXPECT_TRUE(server_.hasImage(md5));
    }
    // Eight different images, each sent once.
    manager_->queue()->sync([] {});
    EXPECT_EQ(server_.connections(), 8);
}

// The pictures' folder is made once and made again when it has gone between two batches: the
// pictures of the second batch are kept in it again, a new one and one sent before.
TEST_F(ImageManagerTest, ABatchAfterThePictureFolderWentMakesItAgain) {
    const std::vector<uint8_t> first = test::patternBytes(2000, 1);
    const std::vector<uint8_t> second = test::patternBytes(2500, 2);
    // Sends the pictures as one batch and blocks until it is answered, which keeps the promise
    // alive for the callback.
    auto upload = [&](std::vector<std::vector<uint8_t>> images) {
        std::vector<ImageUploadItem> items;
        for (auto& image : images)
            items.push_back({std::move(image), false});
        std::promise<std::vector<ImageUploadAnswer>> answered;
        manager_->uploadResources(std::move(items),
                                  [&](std::vector<ImageUploadAnswer> answers, ErrorPtr) {
                                      answered.set_value(std::move(answers));
                                  });
        return answered.get_future().get();
    };
    ASSERT_EQ(upload({first}).size(), 1u);
    const auto kept = manager_->getImageResourcePath(md5Lower(first));
    ASSERT_TRUE(kept);
    // The folder is taken from a path the manager returned, so the test does not depend on where
    // the pictures are kept.
    const fs::path folder = fs::path(*kept).parent_path();
    fs::remove_all(folder);
    ASSERT_FALSE(fs::exists(folder));

    // The two pictures reach the missing folder in different states: the second is wholly new,
    // while the first was uploaded before and has lost its file. Both files have to be back
    // afterwards.
    const auto answers = upload({second, first});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].md5, md5Lower(second));
    EXPECT_EQ(answers[1].md5, md5Lower(first));
    for (const auto* image : {&second, &first}) {
        const auto path = manager_->getImageResourcePath(md5Lower(*image));
        ASSERT_TRUE(path);
        EXPECT_EQ(fs::path(*path).parent_path(), folder);
        EXPECT_EQ(MediaFiles::readAll(*path), *image);
    }
    // The folder made the second time must again be open to its owner alone, mode 0700.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// A picture whose copy cannot be kept (a folder stands where its file goes) is answered with an
// error and never sent; the other picture of the batch is kept and sent.
TEST_F(ImageManagerTest, APictureThatCannotBeKeptIsNotSent) {
    const std::vector<uint8_t> first = test::patternBytes(2000, 11);
    const std::vector<uint8_t> blocked = test::patternBytes(2100, 12);
    const std::vector<uint8_t> other = test::patternBytes(2200, 13);
    auto upload = [&](std::vector<std::vector<uint8_t>> images) {
        std::vector<ImageUploadItem> items;
        for (auto& image : images)
            items.push_back({std::move(image), false});
        std::promise<std::vector<ImageUploadAnswer>> answered;
        manager_->uploadResources(std::move(items),
                                  [&](std::vector<ImageUploadAnswer> answers, ErrorPtr) {
                                      answered.set_value(std::move(answers));
                                  });
        return answered.get_future().get();
    };
    // This first picture serves to make the folder and to learn its path.
    ASSERT_EQ(upload({first}).size(), 1u);
    const auto kept = manager_->getImageResourcePath(md5Lower(first));
    ASSERT_TRUE(kept);
    // A directory with the very name the picture's file would have makes keeping that file fail,
    // while the folder around it stays usable for the other picture.
    fs::create_directories(fs::path(*kept).parent_path() / md5Lower(blocked));

    const auto answers = upload({blocked, other});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[0].md5);
    EXPECT_TRUE(answers[0].error);
    EXPECT_EQ(answers[1].md5, md5Lower(other));
    EXPECT_FALSE(answers[1].error);
    // The other picture stands later in the batch. Its transfer is waited for first, so the check
    // that the blocked one is absent does not run before any sending has happened.
    ASSERT_TRUE(statusWhen(md5Lower(other), 2));
    EXPECT_FALSE(server_.hasImage(md5Lower(blocked)));
}

// A small batch of pictures kept and sent already is answered before the call returns, on the
// caller's thread, sending nothing again; a batch with a picture not kept yet, one whose file
// has gone, or one too large goes to the queue's own thread, its answers still in order.
TEST_F(ImageManagerTest, ABatchOfPicturesKeptAlreadyIsAnsweredOnTheCallersThread) {
    // Records where and when a batch was answered, beside the answers themselves. The thread tells
    // the direct path from the one through the queue.
    struct Answered {
        std::vector<ImageUploadAnswer> answers;
        std::thread::id thread;
        bool beforeReturn = false;
    };
    auto upload = [&](const std::vector<std::vector<uint8_t>>& images) {
        std::vector<ImageUploadItem> items;
        for (const auto& image : images)
            items.push_back({image, false});
        std::promise<Answered> answered;
        // The callback may read this flag on the queue's thread while the test thread sets it,
        // hence the atomic. An answer given inside the call sees it still false, so beforeReturn
        // becomes true. From another thread either value is possible, and the flag is checked just
        // for the direct answer.
        std::atomic<bool> returned{false};
        manager_->uploadResources(
            std::move(items), [&](std::vector<ImageUploadAnswer> answers, ErrorPtr) {
                answered.set_value({std::move(answers), std::this_thread::get_id(), !returned});
            });
        returned = true;
        return answered.get_future().get();
    };
    // An answered batch may still be sending. Status 2 has to be reached before a picture counts
    // as sent and can be answered directly.
    auto uploaded = [&](const std::vector<uint8_t>& image) {
        return waitFor([&] {
            const auto record = manager_->checkUploadImageStatus(md5Lower(image));
            return record && record->Status == 2;
        });
    };
    // Compares names in order and the kept bytes of every picture, whichever thread gave the
    // answer.
    auto expectNamed = [&](const Answered& answered,
                           const std::vector<std::vector<uint8_t>>& images) {
        ASSERT_EQ(answered.answers.size(), images.size());
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(answered.answers[i].md5, md5Lower(images[i])) << i;
            const auto path = manager_->getImageResourcePath(md5Lower(images[i]));
            ASSERT_TRUE(path) << i;
            EXPECT_EQ(MediaFiles::readAll(*path), images[i]) << i;
        }
    };
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::vector<uint8_t>> kept;
    for (int i = 0; i < 3; ++i)
        kept.push_back(test::patternBytes(1200 + 50 * i, 20 + i));

    const Answered first = upload(kept);
    expectNamed(first, kept);
    EXPECT_NE(first.thread, caller);
    for (const auto& image : kept)
        ASSERT_TRUE(uploaded(image));
    // The baseline is taken after all three uploads have finished, so later connections can be
    // counted from it.
    const int sent = server_.connections();

    const Answered again = upload(kept);
    expectNamed(again, kept);
    EXPECT_EQ(again.thread, caller);
    EXPECT_TRUE(again.beforeReturn);

    const std::vector<uint8_t> fresh = test::patternBytes(1400, 30);
    // One new picture between two kept ones sends the whole batch to the queue. The batch is not
    // split, and the new picture keeps its middle place.
    const Answered mixed = upload({kept[0], fresh, kept[1]});
    expectNamed(mixed, {kept[0], fresh, kept[1]});
    EXPECT_NE(mixed.thread, caller);
    ASSERT_TRUE(uploaded(fresh));

    // The record still says sent, but the file is gone. The bytes have to be written again without
    // another transfer, which the final connection count confirms.
    fs::remove(*manager_->getImageResourcePath(md5Lower(kept[2])));
    const Answered rewritten = upload({kept[2]});
    expectNamed(rewritten, {kept[2]});
    EXPECT_NE(rewritten.thread, caller);

    // One seen kept before and then replaced by a link (moved over it, nothing removed) is
    // written again on the queue's own thread.
    const fs::path keptPath = *manager_->getImageResourcePath(md5Lower(kept[1]));
    const fs::path elsewhere = keptPath.parent_path().parent_path() / "elsewhere";
    // The link leads to a copy with the same bytes, so reading through it gives the right content.
    // What differs is the kind of file at the kept path.
    fs::copy_file(keptPath, elsewhere, fs::copy_options::overwrite_existing);
    fs::create_symlink(elsewhere, keptPath.string() + "-link");
    // Renaming puts the link over the file in one step, so the path exists at every moment and a
    // test for existence alone would not notice the change.
    fs::rename(keptPath.string() + "-link", keptPath);
    const Answered relinked = upload({kept[1]});
    expectNamed(relinked, {kept[1]});
    EXPECT_NE(relinked.thread, caller);
    // symlink_status looks at the path itself. Following the link would report a regular file even
    // if the link were still there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(keptPath)));

    // 300 * 1024 is 307200 bytes. The picture is kept and sent before it is given again, so its
    // size is the one thing left that takes the second call to the queue.
    const std::vector<uint8_t> large = test::patternBytes(300 * 1024, 31);
    upload({large});
    ASSERT_TRUE(uploaded(large));
    const Answered largeAgain = upload({large});
    expectNamed(largeAgain, {large});
    EXPECT_NE(largeAgain.thread, caller);
    manager_->queue()->sync([] {});
    // Two transfers have been added since the baseline: the fresh picture and the large one. The
    // file that was removed and the one replaced by a link were rewritten without being sent.
    EXPECT_EQ(server_.connections(), sent + 2);
}

TEST_F(ImageManagerTest, SixHeadDownloadsRunFiveAtATime) {
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i) {
        // Each picture is 100 bytes of its own value, so the six get different names and none can
        // share another's download.
        names.push_back(server_.putImage(std::vector<uint8_t>(100, static_cast<uint8_t>(i))));
    }
    // Held answers keep the first downloads unfinished, which makes the limit visible.
    server_.holdAnswers(true);
    std::mutex mutex;
    std::vector<std::pair<std::string, ErrorPtr>> results;
    for (const auto& name : names) {
        manager_->downloadHeadResource(name,
                                       [&, name](std::optional<std::string> path, ErrorPtr e) {
                                           // The file must already be in place when the callback
                                           // runs, so that a lookup by name gives the same path.
                                           EXPECT_EQ(path, manager_->getHeadResourcePath(name));
                                           std::lock_guard lock(mutex);
                                           results.emplace_back(name, e);
                                       });
    }
    ASSERT_TRUE(waitFor([&] { return server_.downloadRequests() == 5; }));
    EXPECT_EQ(manager_->downloadHeadConcurrentTask()->concurrentCount(), 5u);
    // All six requests are listed here, including the one that has not reached the server yet.
    EXPECT_EQ(manager_->downloadHeadConcurrentTask()->requestTask().size(), 6u);
    server_.holdAnswers(false);
    ASSERT_TRUE(waitFor([&] {
        // The callbacks add results from other threads, so each poll takes the lock too.
        std::lock_guard lock(mutex);
        return results.size() == 6;
    }));
    // The sixth request went out after the held answers were released, and none of the six was
    // sent twice.
    EXPECT_EQ(server_.downloadRequests(), 6);
    for (const auto& [name, error] : results) {
        EXPECT_FALSE(error) << name;
        ASSERT_TRUE(manager_->getHeadResourcePath(name));
    }
}

TEST_F(ImageManagerTest, DownloadsReportClampedProgressAndRefuseBadNames) {
    std::vector<uint8_t> picture(300000);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i);
    const std::string md5 = server_.putImage(picture);
    std::mutex mutex;
    std::vector<float> progress;
    // Progress is announced for every transfer under one notification name, so the observer
    // compares the tag with the md5 and ignores the others.
    auto token = NotificationCenter::defaultCenter().addObserver(
        this, kResourceLoadProgressChanged, nullptr,
        [&](const NotificationCenter::Notification& n) {
            const auto* tag = dictionaryValue<std::string>(n.userInfo, kResourceTagKey);
            const auto* value = dictionaryValue<float>(n.userInfo, kResourceLoadProgressKey);
            ASSERT_TRUE(tag && value);
            if (*tag != md5)
                return;
            std::lock_guard lock(mutex);
            progress.push_back(*value);
        });
    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> done;
    manager_->downloadImageResource(md5, [&](std::optional<std::string> p, ErrorPtr e) {
        done.set_value({p, e});
    });
    const auto [path, error] = done.get_future().get();
    // The observer writes to locals of this test by reference and is removed before they go, even
    // when a check below ends the test early.
    NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_FALSE(error);
    EXPECT_EQ(MediaFiles::readAll(*path), picture);
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(progress.empty());
        for (float p : progress)
            EXPECT_TRUE(p >= 0.0f && p <= 1.0f) << p;
        // The last value has to be exactly 1, not merely near it; the loop above checks that none
        // lies outside 0 to 1.
        EXPECT_EQ(progress.back(), 1.0f);
    }

    // A name that climbs out of the folder, an empty one and one with a slash in it are refused
    // with an error for both pictures and heads. A promise can be set once, so each name needs new
    // ones.
    for (const std::string bad : {"../../x", "", "abc/def"}) {
        std::promise<ErrorPtr> refused;
        manager_->downloadImageResource(bad, [&](std::optional<std::string> p, ErrorPtr e) {
            EXPECT_FALSE(p);
            refused.set_value(e);
        });
        EXPECT_TRUE(refused.get_future().get()) << bad;
        std::promise<ErrorPtr> head;
        manager_->downloadHeadResource(
            bad, [&](std::optional<std::string>, ErrorPtr e) { head.set_value(e); });
        EXPECT_TRUE(head.get_future().get()) << bad;
    }
}

TEST(BundledHeads, AShippedPictureWinsOverADownloadedOneOfTheSameName) {
    const fs::path root = fs::path(std::getenv("XDG_CACHE_HOME")) / "bundled-heads";
    fs::create_directories(root / "heads");
    // Both names exist among the downloaded heads, while the bundle folder has a picture for
    // default_head. Asking for each shows which place is looked at first.
    for (const char* name : {"default_head", "someone"})
        ASSERT_FALSE(MediaFiles::writeAtomically((root / "heads" / name).string(), {1, 2, 3}));
    ZuBMImageManager::Dependencies deps;
    deps.userId = 42;
    deps.root = root.string();
    deps.bundleFolder = MediaSettings::defaultResourceFolder(QUENDA_APP_FOLDER);
    auto manager = ZuBMImageManager::create(std::move(deps));

    // The shipped file has the ending .png, although it is asked for by its bare name.
    const std::string bundled =
        std::string(QUENDA_APP_FOLDER) + "/resources/media/default_head.png";
    struct Case {
        const char* name;
        std::optional<std::string> path;
    };
    // Joined to the bundle folder as it stands, "../media/default_head" would lead back to the
    // shipped picture, which does exist. The empty result therefore shows that the name itself is
    // refused.
    const Case cases[] = {
        {"default_head", bundled}, {"someone", (root / "heads" / "someone").string()},
        {"nobody", std::nullopt},  {"../media/default_head", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager->getHeadResourcePath(c.name), c.path) << c.name;
    const auto png = MediaFiles::readAll(bundled);
    // More than eight bytes are required before the first eight are taken, so the range below
    // stays inside the data.
    ASSERT_TRUE(png && png->size() > 8);
    EXPECT_EQ(std::vector<uint8_t>(png->begin(), png->begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
}

class ResourceConsoleTest : public ImageManagerTest {
  protected:
    void SetUp() override {
        // The base fixture goes first, because the service is given the manager it creates.
        ImageManagerTest::SetUp();
        // The image manager is the one collaborator supplied; the other four places stay empty, so
        // tests on this fixture have to keep to pictures and custom faces.
        console_ = ZuBMResourceConsoleService::create({manager_, {}, {}, {}, {}});
    }
    // Makes a picture message that carries just its md5 as file id, which is what a load goes by.
    static std::shared_ptr<ZuBMMessageContent> picture(const std::string& md5) {
        auto content = std::make_shared<ZuBMMessageContentPicture>();
        content->fileID = md5;
        return content;
    }
    std::shared_ptr<ZuBMResourceConsoleService> console_;
};

// The console hands a batch to its image manager as it is and passes its answers on in order;
// without an image manager every batch is refused at once.
TEST_F(ResourceConsoleTest, ABatchGoesToTheImageManagerInOneGo) {
    const std::vector<uint8_t> picture = test::patternBytes(1500, 4);
    const std::vector<uint8_t> face = test::patternBytes(1700, 5);
    std::promise<std::pair<std::vector<ImageUploadAnswer>, ErrorPtr>> answered;
    // The empty item in the middle fails alone: its error comes at index 1, and the custom face
    // keeps index 2.
    console_->uploadResources({{picture, false}, {{}, false}, {face, true}},
                              [&](std::vector<ImageUploadAnswer> answers, ErrorPtr error) {
                                  answered.set_value({std::move(answers), error});
                              });
    const auto [answers, error] = answered.get_future().get();
    ASSERT_FALSE(error);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].md5, md5Lower(picture));
    EXPECT_TRUE(answers[1].error);
    EXPECT_EQ(answers[2].md5, md5Lower(face));
    EXPECT_TRUE(manager_->getImageResourcePath(md5Lower(picture)));
    EXPECT_TRUE(manager_->getCFaceResourcePath(md5Lower(face)));

    // An empty weak pointer stands for a manager that has gone. The refusal is then an error for
    // the whole batch with no answers, unlike the error of a single item above.
    auto orphan =
        ZuBMResourceConsoleService::create({std::weak_ptr<ZuBMImageManager>(), {}, {}, {}, {}});
    std::promise<std::pair<size_t, ErrorPtr>> refused;
    orphan->uploadResources({{picture, false}},
                            [&](std::vector<ImageUploadAnswer> answers, ErrorPtr e) {
                                refused.set_value({answers.size(), e});
                            });
    const auto [count, refusal] = refused.get_future().get();
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(refusal);
}

TEST_F(ResourceConsoleTest, TwoLoadsOfAMissingPictureShareOneDownload) {
    const std::string md5 = server_.putImage(std::vector<uint8_t>(2000, 3));
    // The answer is held so that the second load arrives while the first download is still
    // running.
    server_.holdAnswers(true);
    std::mutex mutex;
    std::vector<std::pair<int, std::optional<std::string>>> finished;
    std::vector<float> progress[2];
    for (int i = 0; i < 2; ++i) {
        // The direct result is empty because the picture is not on disk yet; the path comes later
        // through the finish callback. The index is captured by value so that each caller records
        // under its own number.
        EXPECT_FALSE(console_->loadResourceWithMessage(
            picture(md5), UserId(1), UserId(2), true,
            [&, i](float p) {
                std::lock_guard lock(mutex);
                progress[i].push_back(p);
            },
            [&, i](std::optional<std::string> path, ErrorPtr error) {
                EXPECT_FALSE(error);
                std::lock_guard lock(mutex);
                finished.emplace_back(i, path);
            }));
    }
    ASSERT_TRUE(waitFor([&] { return server_.downloadRequests() == 1; }));
    // One request at the server does not show that the second load has been handled. Emptying the
    // service queue first makes sure the count of 1 covers both loads.
    console_->serviceQueue()->sync([] {});
    EXPECT_EQ(console_->loadsInFlight(), 1u);
    server_.holdAnswers(false);
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return finished.size() == 2;
    }));
    EXPECT_EQ(server_.downloadRequests(), 1);
    // The callers are answered in the order they asked, and both get the path of the one file.
    EXPECT_EQ(finished[0].first, 0);
    EXPECT_EQ(finished[1].first, 1);
    EXPECT_EQ(finished[0].second, manager_->getImageResourcePath(md5));
    EXPECT_EQ(finished[1].second, finished[0].second);
    std::lock_guard lock(mutex);
    EXPECT_FALSE(progress[0].empty());
    // Both callers hear the same progress values in the same order, since both joined before the
    // server was allowed to answer.
    EXPECT_EQ(progress[0], progress[1]);
}

TEST_F(ResourceConsoleTest, LoadsAnswerWhatIsOnDiskAndWhatMayNotBeFetched) {
    const std::string md5 = server_.putImage({7, 7, 7});
    auto content = picture(md5);
    // Missing and not to be fetched: (nil, nil).
    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> notFetched;
    // The flag before the callbacks says whether a download is allowed. With false the finish
    // callback still comes, with neither a path nor an error.
    EXPECT_FALSE(console_->loadResourceWithMessage(content, UserId(1), UserId(2), false, nullptr,
                                                   [&](std::optional<std::string> p, ErrorPtr e) {
                                                       notFetched.set_value({p, e});
                                                   }));
    const auto [noPath, noError] = notFetched.get_future().get();
    EXPECT_FALSE(noPath);
    EXPECT_FALSE(noError);

    // A failed download lets the next load try again.
    server_.setFault(ImageServerFault::Drop);
    std::promise<ErrorPtr> failed;
    console_->loadResourceWithMessage(
        content, UserId(1), UserId(2), true, nullptr,
        [&](std::optional<std::string>, ErrorPtr e) { failed.set_value(e); });
    // Waiting for the failure ensures that the first download is over before the next load asks
    // for the same picture.
    EXPECT_TRUE(failed.get_future().get());
    server_.setFault(ImageServerFault::None);
    std::promise<std::optional<std::string>> fetched;
    console_->loadResourceWithMessage(
        content, UserId(1), UserId(2), true, nullptr,
        [&](std::optional<std::string> p, ErrorPtr) { fetched.set_value(p); });
    const auto path = fetched.get_future().get();
    ASSERT_TRUE(path);
    // On disk now: answered at once, and the finish block hears the same.
    std::promise<std::optional<std::string>> again;
    // With the file on disk the path is returned directly, and the finish callback is still called
    // with the same path, so a caller must expect both.
    EXPECT_EQ(console_->loadResourceWithMessage(
                  content, UserId(1), UserId(2), true, nullptr,
                  [&](std::optional<std::string> p, ErrorPtr) { again.set_value(p); }),
              path);
    EXPECT_EQ(again.get_future().get(), path);

    // Text is no resource; deleting a custom face deletes nothing; a picture's file goes.
    auto text = std::make_shared<ZuBMMessageContentText>();
    // Both callbacks may be left out here, because a text message has nothing to load and returns
    // no path.
    EXPECT_FALSE(
        console_->loadResourceWithMessage(text, UserId(1), UserId(2), true, nullptr, nullptr));
    auto face = std::make_shared<ZuBMMessageContentCFace>();
    face->fileID = md5;
    // The face carries the same file id as the picture, and the call still answers true. The
    // picture's own file is removed by the next call, after which the manager finds no path for
    // it.
    EXPECT_TRUE(console_->deleteLocalResource(face));
    EXPECT_TRUE(console_->deleteLocalResource(content));
    EXPECT_FALSE(manager_->getImageResourcePath(md5));
}

}  // namespace
}  // namespace quenda
