/*
 * Runs picture loading for shared links, news messages and head images against an HTTP server
 * started inside the test, then checks the answers and the files left on disk. The loader stores
 * through the image manager, so a test can ask the manager for the path of what the loader
 * fetched. Answers may come on another thread: collect() queues them in finished_ under mutex_,
 * and a test waits for the count it expects before reading. Tests that go through the console or
 * the image manager use promises instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "model/media/MediaFiles.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "model/media/ZuBMSharePictureLoader.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/execution/ExecutionHelper.h"
#include "peer/PeerHttpServer.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

class SharePictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(http_.start());
        ZuBMImageManager::Dependencies images;
        // XDG_CACHE_HOME has to be set, because std::getenv gives null otherwise and no path can
        // be built from null. The folder is not emptied here, so a test that expects a fetch needs
        // a URL whose picture is not already kept there.
        images.root =
            (std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "share-test").string();
        imageManager_ = ZuBMImageManager::create(images);
        ZuBMSharePictureLoader::Dependencies deps;
        deps.imageManager = imageManager_;
        deps.passportKrsid = [] { return std::string("ticket-123"); };
        // The test server's own host counts as the operator's. With the host matching, the plain
        // http scheme is what is left to hold the ticket back in the cookie test.
        deps.operatorDomain = "127.0.0.1";
        loader_ = ZuBMSharePictureLoader::create(deps);
    }

    // Fits both the one-shot answer of a shared link and the report of news pictures.
    auto collect() {
        return [this](std::optional<std::string> path, ErrorPtr error) {
            std::lock_guard lock(mutex_);
            finished_.emplace_back(path, error);
            changed_.notify_all();
        };
    }
    // False means 20 seconds went by with fewer answers. Callers assert on it, since indexing
    // finished_ after a timeout could read past its end.
    bool waitForFinished(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return finished_.size() >= count; });
    }
    static ZuBMMessageContentShareMsg share(const std::string& url) {
        ZuBMMessageContentShareMsg content;
        content.picUrl = url;
        return content;
    }

    peer::PeerHttpServer http_;
    std::shared_ptr<ZuBMImageManager> imageManager_;
    std::shared_ptr<ZuBMSharePictureLoader> loader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_ while answers can still come; tests read it without the lock once the last
    // one they expect is in.
    std::vector<std::pair<std::optional<std::string>, ErrorPtr>> finished_;
};

TEST_F(SharePictureTest, MissingOrEmptyPicturesAreFetchedAndKeptUnderTheUrlsMd5) {
    http_.setScriptedResponse("picture", {200, "image/png", std::string(5000, 'p'), {}});
    const std::string url = http_.url("/scripted/picture");
    const std::string id = SecurityHelper::md5(url);
    // An empty leftover counts as missing.
    ASSERT_FALSE(
        MediaFiles::writeAtomically(*imageManager_->createShareMessageImageResourcePath(id), {}));
    EXPECT_FALSE(loader_->loadPictureWithShareMessage(share(url), collect()));
    ASSERT_TRUE(waitForFinished(1));
    const auto [path, error] = finished_[0];
    ASSERT_FALSE(error);
    EXPECT_EQ(path, imageManager_->getShareMessageImageResourcePath(id));
    EXPECT_EQ(MediaFiles::readAll(*path)->size(), 5000u);
    EXPECT_EQ(http_.scriptedRequests().size(), 1u);

    // Now on disk: the path at once, and the answer is that path, also at once.
    EXPECT_EQ(loader_->loadPictureWithShareMessage(share(url), collect()), path);
    // No wait before this check: the callback has to have run inside the call above.
    ASSERT_EQ(finished_.size(), 2u);
    EXPECT_EQ(finished_[1].first, path);
    EXPECT_FALSE(finished_[1].second);
}

// Makes a race repeatable: fill the queue, ask for a picture, drop the loader, then let the queue
// go. The fetch gets its turn with the loader gone, and the requester still has to get an answer,
// here an error in kCompletionDomain.
TEST_F(SharePictureTest, ASharedPictureWhoseLoaderWentBeforeItsFetchRanIsAnsweredLost) {
    // Every place of the background queue held, so the fetch waits behind them.
    const auto& queue = ExecutionHelper::defaultQueue();
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> holding{0};
    const int width = queue->maxConcurrentOperationCount();
    for (int i = 0; i < width; ++i) {
        ExecutionHelper::invoke(
            [this, gate, &holding] {
                {
                    // The count is atomic, yet it is raised under the mutex: otherwise the change
                    // could fall between the waiter's test of its condition and its going to
                    // sleep, and the notification would be lost.
                    std::lock_guard lock(mutex_);
                    ++holding;
                }
                changed_.notify_all();
                gate.wait();
            },
            queue);
    }
    {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(changed_.wait_for(lock, 20s, [&] { return holding == width; }));
    }
    EXPECT_FALSE(loader_->loadPictureWithShareMessage(share(http_.url("/bytes/10")), collect()));
    // Has to come after the request and before the release; with the gate open first, the fetch
    // could run while the loader is still there.
    loader_.reset();
    release.set_value();
    ASSERT_TRUE(waitForFinished(1));
    EXPECT_FALSE(finished_[0].first);
    ASSERT_TRUE(finished_[0].second);
    EXPECT_EQ(finished_[0].second->domain, kCompletionDomain);
}

TEST_F(SharePictureTest, TheConsoleAnswersEveryLoadOnceWhateverTheContent) {
    auto console = ZuBMResourceConsoleService::create({imageManager_, {}, loader_, {}, {}});
    auto item = [](const std::string& url) {
        ZuBMMessageContentItem entry;
        entry.picUrl = url;
        return entry;
    };
    auto news = [](std::vector<ZuBMMessageContentItem> items) {
        auto content = std::make_shared<ZuBMMessageContentNewsMsg>();
        content->items = std::move(items);
        return content;
    };
    const std::string closed = "http://127.0.0.1:1/none.png";  // nothing listens there
    struct Case {
        const char* what;
        std::shared_ptr<ZuBMMessageContent> content;
        bool picture;  // answered with a file, else with an error
    };
    // Failures are held back while another picture may still arrive: in the second case the
    // unreachable URL comes first in the list, yet the answer is the file from /bytes/140. An
    // error is the answer when no picture arrives, and also when there is none to ask for.
    const Case cases[] = {
        {"three news pictures: the first that arrives",
         news({item(http_.url("/bytes/110")), item(http_.url("/bytes/120")),
               item(http_.url("/bytes/130"))}),
         true},
        {"a failing news picture before one that arrives",
         news({item(closed), item(http_.url("/bytes/140"))}), true},
        {"news pictures that all fail: the last failure", news({item(closed), item("")}), false},
        {"news without pictures", news({}), false},
        {"text", std::make_shared<ZuBMMessageContentText>(), false},
        {"no content", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A promise takes one value and throws std::future_error on a second set_value, so a
        // double answer within a pass does not go unnoticed.
        std::promise<std::pair<std::optional<std::string>, ErrorPtr>> answered;
        console->loadResourceWithMessage(
            c.content, UserId(1), UserId(2), true, nullptr,
            [&](std::optional<std::string> path, ErrorPtr error) {
                answered.set_value({path, error});
            });
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
        const auto [path, error] = future.get();
        EXPECT_EQ(path.has_value(), c.picture);
        EXPECT_EQ(error == nullptr, c.picture);
        if (path) {
            // The pictures on offer have 110 to 140 bytes, so this holds whichever of them wins
            // and fails for an empty file.
            EXPECT_GT(MediaFiles::readAll(*path)->size(), 100u);
        }
        if (error) {
            EXPECT_NE(error->domain, kCompletionDomain);  // answered, not dropped
        }
    }

    // A news picture on disk is the answer at once.
    auto kept = news({item(http_.url("/bytes/140"))});
    // Relies on the table above: its second case left /bytes/140 on disk.
    std::promise<std::optional<std::string>> onDisk;
    const auto found = console->loadResourceWithMessage(
        kept, UserId(1), UserId(2), true, nullptr,
        [&](std::optional<std::string> path, ErrorPtr) { onDisk.set_value(path); });
    ASSERT_TRUE(found);
    auto answer = onDisk.get_future();
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(answer.get(), found);
}

TEST_F(SharePictureTest, AnErrorStatusEndsWithTheDownloadError) {
    // A body with its error status: the body is no picture.
    http_.setScriptedResponse("missing", {404, "image/png", "not here", {}});
    const std::string url = http_.url("/scripted/missing");
    EXPECT_FALSE(loader_->loadPictureWithShareMessage(share(url), collect()));
    ASSERT_TRUE(waitForFinished(1));
    EXPECT_FALSE(finished_[0].first);
    ASSERT_TRUE(finished_[0].second);
    EXPECT_EQ(finished_[0].second->code, 1);
    EXPECT_EQ(finished_[0].second->domain, "Failed to download picture: " + url);
    EXPECT_EQ(http_.scriptedRequests().size(), 1u);
    EXPECT_FALSE(imageManager_->getShareMessageImageResourcePath(SecurityHelper::md5(url)));
}

// Unlike the console, which gives one answer per message, the loader calls back here once for each
// picture.
TEST_F(SharePictureTest, NewsItemsLoadEachTheirOwnPicture) {
    ZuBMMessageContentNewsMsg news;
    for (int n : {100, 200, 300}) {
        ZuBMMessageContentItem item;
        item.picUrl = http_.url("/bytes/" + std::to_string(n));
        news.items.push_back(item);
    }
    EXPECT_FALSE(loader_->loadPictureWithNewsMessage(news, collect()));
    ASSERT_TRUE(waitForFinished(3));
    std::vector<size_t> sizes;
    for (const auto& [path, error] : finished_) {
        ASSERT_FALSE(error);
        sizes.push_back(MediaFiles::readAll(*path)->size());
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{100, 200, 300}));
    // Once the second is on disk, it is the answer.
    ZuBMMessageContentNewsMsg later;
    // Both pictures are on disk by now, and the first in list order wins: the 200-byte one, not
    // the 300-byte one.
    later.items = {news.items[1], news.items[2]};
    EXPECT_EQ(
        loader_->loadPictureWithNewsMessage(later, collect()),
        imageManager_->getShareMessageImageResourcePath(SecurityHelper::md5(news.items[1].picUrl)));
}

TEST_F(SharePictureTest, TheSessionCookieGoesOnlyOverHttpsToTheOperatorsHosts) {
    struct Case {
        const char* url;
        bool cookie;
    };
    // A host matches when it equals the domain or ends in a dot plus the domain, whatever its
    // letter case or port. badexample.org ends in the right letters but lacks the dot,
    // example.org.evil.net merely starts with them, and in the last URL the host is evil.net, with
    // the domain in the path.
    for (const Case& c :
         {Case{"https://example.org/a.png", true}, Case{"https://img.example.org/a", true},
          Case{"https://EXAMPLE.org:8443/a", true}, Case{"http://example.org/a", false},
          Case{"https://badexample.org/a", false}, Case{"https://example.org.evil.net/a", false},
          Case{"https://user@evil.net/example.org", false}}) {
        EXPECT_EQ(ZuBMSharePictureLoader::shouldSendSessionCookie(c.url, "example.org"), c.cookie)
            << c.url;
    }
    // The operator's host over plain HTTP: the picture comes without the cookie being sent.
    const std::string url = http_.url("/headers");
    loader_->loadPictureWithShareMessage(share(url), collect());
    ASSERT_TRUE(waitForFinished(1));
    ASSERT_TRUE(finished_[0].first);
    const auto body = MediaFiles::readAll(*finished_[0].first);
    // /headers sends back the request's headers as JSON, and that reply was saved as the picture,
    // so the file shows what the server received.
    const auto echoed = nlohmann::json::parse(std::string(body->begin(), body->end()));
    EXPECT_FALSE(echoed["headers"].dump().find("ticket-123") != std::string::npos);
    // The space becomes %20 and ü its two UTF-8 bytes, C3 BC, while the colon and slashes stay as
    // they are.
    EXPECT_EQ(ZuBMSharePictureLoader::escapeUrl("http://h/a b/ü"), "http://h/a%20b/%C3%BC");
}

TEST_F(SharePictureTest, HeadImagesByAddressAreKeptUnderTheAddressesMd5) {
    const std::string url = http_.url("/bytes/900");
    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> fetched;
    imageManager_->downloadHeadResourceWithHttp(url, [&](std::optional<std::string> p, ErrorPtr e) {
        fetched.set_value({p, e});
    });
    const auto [path, error] = fetched.get_future().get();
    ASSERT_FALSE(error);
    // Takes the address itself and not its MD5, unlike getShareMessageImageResourcePath.
    EXPECT_EQ(path, imageManager_->getHttpResource(url));
    EXPECT_EQ(MediaFiles::readAll(*path)->size(), 900u);

    // A failed fetch leaves no file and says so.
    const std::string missing = http_.url("/status/404");
    std::promise<std::pair<std::optional<std::string>, ErrorPtr>> failed;
    imageManager_->downloadHeadResourceWithHttp(missing,
                                                [&](std::optional<std::string> p, ErrorPtr e) {
                                                    failed.set_value({p, e});
                                                });
    const auto [noPath, failure] = failed.get_future().get();
    EXPECT_FALSE(noPath);
    EXPECT_TRUE(failure);
    EXPECT_FALSE(imageManager_->getHttpResource(missing));
}

}  // namespace
}  // namespace quenda
