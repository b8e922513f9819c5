#include <gtest/gtest.h>
#include <optional>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "runtime/files/PropertyList.h"
#include "model/staff/HomePageManager.h"
#include "peer/StaffHttpPeer.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using HomeReply = peer::StaffHttpPeer::Reply;
using HomeRequest = peer::StaffHttpPeer::Request;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class HomePageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The corporate host is HTTPS only; the client trusts the peer's own certificate.
        ASSERT_TRUE(peer_.useTls());
        ASSERT_TRUE(peer_.start());
        trusted_.emplace(*peer_.certificate());
        folder_ = fs::temp_directory_path() /
                  ("homepage-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        peer_.script("/page/custom", [](const HomeRequest&) {
            return HomeReply{200, "<p>custom</p>"};
        });
        peer_.script("/page/preview", [](const HomeRequest&) {
            return HomeReply{200, "<p>preview</p>"};
        });
        manager_ = makeManager();
    }
    void TearDown() override {
        peer_.stop();
        fs::remove_all(folder_);
    }

    std::shared_ptr<HomePageManager> makeManager() {
        HomePageLinks links;
        links.currentUserId = [] { return int64_t{10001}; };
        links.passportKrsid = [this] { return krsid_; };
        links.getLoginPassport = [this](Completion<void> done) {
            ++renewals_;
            krsid_ = "K2";
            done(nullptr);
        };
        links.serverTime = [this] { return now_.load(); };
        links.corporateBaseURL = peer_.url("");
        links.resourceFolderURL = "file:///app/resources/";
        const std::string folder = folder_.string();
        links.homePageFolder = [folder] { return folder; };
        return HomePageManager::initHomePageInfo(links);
    }

    json page(const std::string& name, int preview, double start, double end, double update) {
        return {{"pageurl", peer_.url("/page/" + name)},
                {"preview", preview},
                {"starttime", start},
                {"endtime", std::to_string(static_cast<int64_t>(end))},
                {"updatetime", update}};
    }
    json description(json items, int code = 0) { return {{"code", code}, {"items", items}}; }

    // Runs the description handling on this thread; how often the completion was called.
    int handle(const json& reply) {
        int calls = 0;
        manager_->requestForSuccess(&reply, true, [&calls](int code) {
            EXPECT_EQ(code, 0);
            ++calls;
        });
        return calls;
    }

    peer::StaffHttpPeer peer_;
    std::optional<test::TrustedCertificate> trusted_;
    fs::path folder_;
    std::string krsid_ = "K1";
    std::atomic<int> renewals_{0};
    std::atomic<double> now_{1000};
    std::shared_ptr<HomePageManager> manager_;
};

TEST_F(HomePageTest, PageChoiceAndWindow) {
    // Nothing before any operation: paths unset, nothing deleted.
    manager_->deletePreviewPageHtml();
    EXPECT_FALSE(manager_->isPreviewHomePage());
    const std::string defaultUrl = "file:///app/resources/ZuHomePage.html?type=mac";
    EXPECT_EQ(manager_->getHomePageUrl(), defaultUrl);

    // A published page inside its window is downloaded, filed and shown.
    EXPECT_EQ(handle(description({page("custom", 0, 900, 1100, 5)})), 1);
    EXPECT_EQ(slurp(manager_->customPath()), "<p>custom</p>");
    EXPECT_EQ(manager_->getHomePageUrl(), manager_->customPath() + "?type=mac");
    // The same version is not fetched again; an expired one neither.
    EXPECT_EQ(handle(description({page("custom", 0, 900, 1100, 5)})), 0);
    EXPECT_EQ(handle(description({page("custom", 0, 900, 999, 6)})), 0);
    EXPECT_EQ(peer_.requests("/page/custom").size(), 1u);
    // Both ends of the window are included.
    for (double at : {900.0, 1100.0}) {
        now_ = at;
        EXPECT_EQ(manager_->getHomePageUrl(), manager_->customPath() + "?type=mac") << at;
    }
    now_ = 1101;
    EXPECT_EQ(manager_->getHomePageUrl(), defaultUrl);
    now_ = 1000;

    // The window outlives the manager: a new one reads it back.
    auto reloaded = makeManager();
    const auto shown = reloaded->getHomePageUrl();
    EXPECT_EQ(shown, reloaded->customPath() + "?type=mac");
    EXPECT_EQ(reloaded->updateTime(), 5);

    // A preview is fetched every time and shown until it is deleted.
    EXPECT_EQ(handle(description({page("preview", 1, 0, 0, 0)})), 1);
    EXPECT_EQ(handle(description({page("preview", 1, 0, 0, 0)})), 1);
    EXPECT_EQ(manager_->getHomePageUrl(), manager_->previewPath() + "?type=mac");
    manager_->deletePreviewPageHtml();
    EXPECT_FALSE(fs::exists(manager_->previewPath()));
    EXPECT_EQ(manager_->getHomePageUrl(), manager_->customPath() + "?type=mac");

    // "preview" 2 is downloaded but not filed; the completion still hears 0.
    EXPECT_EQ(handle(description({page("preview", 2, 0, 0, 0)})), 1);
    EXPECT_FALSE(fs::exists(manager_->previewPath()));

    // No page published: the files go; the default page is shown.
    EXPECT_EQ(handle(description(json::array())), 0);
    EXPECT_FALSE(fs::exists(manager_->customPath()));
    EXPECT_FALSE(fs::exists(manager_->configPath()));
    EXPECT_EQ(manager_->getHomePageUrl(), defaultUrl);

    // A page whose start is 0 is never shown.
    EXPECT_EQ(handle(description({page("custom", 0, 0, 1100, 7)})), 1);
    EXPECT_EQ(manager_->getHomePageUrl(), defaultUrl);
}

TEST_F(HomePageTest, ConfigKeepsKeysUpToTheFirstMissing) {
    const json partial = {{"starttime", "900"}, {"endtime", 1100}};
    manager_->saveConfigInfo(&partial);
    auto stored = PropertyList::readFile(manager_->configPath());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, (json{{"starttime", "900"}}));
    EXPECT_EQ(manager_->startTime(), 900);
    EXPECT_EQ(manager_->endTime(), 1100);
}

TEST_F(HomePageTest, DownloadRenewsOnceAndSendsThePassportOnlyToTheCorporateHost) {
    std::atomic<int> descriptions{0};
    const json published = description({page("custom", 0, 900, 1100, 9)});
    peer_.script(HomePageManager::kDescriptionPath, [&](const HomeRequest&) {
        const int n = ++descriptions;
        // Refused, refused again after the renewal, then (third download) the page.
        return HomeReply{200, n <= 2 ? json{{"code", 20000}}.dump() : published.dump()};
    });
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> completions;
    auto record = [&](int code) {
        std::lock_guard lock(mutex);
        completions.push_back(code);
        changed.notify_all();
    };
    manager_->downloadHomePageHtml(true, record);
    for (int i = 0; i < 2000 && peer_.requests(HomePageManager::kDescriptionPath).size() < 2; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    // The client runs one request at a time, so when this download completes the refused
    // repeat has ended for good.
    manager_->downloadHomePageHtml(true, record);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !completions.empty(); }));
        EXPECT_EQ(completions, (std::vector<int>{0}));
    }
    EXPECT_EQ(renewals_.load(), 1);
    const auto asked = peer_.requests(HomePageManager::kDescriptionPath);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].header("Cookie"), "KRSID=K1");
    EXPECT_EQ(asked[1].header("Cookie"), "KRSID=K2");
    // The page is HTTPS on the corporate host: the passport goes with it.
    const auto pages = peer_.requests("/page/custom");
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].header("Cookie"), "KRSID=K2");

    struct Row {
        std::string url, corporate;
        bool carries;
    };
    const Row rows[] = {
        {"https://corp.example/p.html", "https://corp.example", true},
        {"https://CORP.example:8443/p.html", "https://corp.example", true},
        {"http://corp.example/p.html", "https://corp.example", false},
        {"https://evil.example/p.html", "https://corp.example", false},
        {"https://corp.example@evil.example/p", "https://corp.example", false},
        {"https://corp.example.evil.example/", "https://corp.example", false},
        {"file:///etc/passwd", "https://corp.example", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(HomePageManager::mayCarryPassport(row.url, row.corporate), row.carries)
            << row.url;
    }
}

}  // namespace
}  // namespace quenda
