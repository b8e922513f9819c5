#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/session/PassportRenewal.h"
#include "platform/foundation/Error.h"

namespace quenda {

// What the home-page manager reaches outside itself; each member may be empty (neutral
// default).
struct HomePageLinks {
    std::function<int64_t()> currentUserId;
    // The signed-in user's passport cookie value.
    std::function<std::string()> passportKrsid;
    // Renews the passport cookie; the block gets the renewal's error.
    PassportRenewal getLoginPassport;
    // Server time in seconds since 1970 (default: the local clock).
    std::function<double()> serverTime;
    // The corporate service's base URL ("https://host[:port]"); the page description is asked
    // of it, and only pages on its host over HTTPS get the passport cookie.
    std::string corporateBaseURL;
    // The file URL of the folder that holds the default page, with its closing slash.
    std::string resourceFolderURL;
    // The folder for the downloaded pages (default: the user folder "HomePage").
    std::function<std::string()> homePageFolder;
};

// The enterprise home page shown in the main window: the default page of the application, a
// custom page published for a time window, or a preview page. Fetches the page description,
// downloads the described page into the user's folder and answers the URL to show.
class HomePageManager : public std::enable_shared_from_this<HomePageManager> {
  public:
    using Completion = std::function<void(int)>;
    static constexpr const char* kDescriptionPath = "/corporate/get/loadpageinfo";

    static std::shared_ptr<HomePageManager> initHomePageInfo(HomePageLinks links);
    explicit HomePageManager(HomePageLinks links);

    // Fetches the description and, when needed, the page; `suc` gets 0 after a page was
    // downloaded (and on no other path).
    void downloadHomePageHtml(bool needRetry, Completion suc);
    std::string getHomePageUrl();
    void deletePreviewPageHtml();

    void initFilePath();
    bool isNeedDownloadHtml(const nlohmann::json* page);
    void saveConfigInfo(const nlohmann::json* page);
    void requestForSuccess(const nlohmann::json* reply, bool needRetry, Completion suc);
    void synchronousDownload(const std::string& pageUrl, const nlohmann::json& page, bool isRetry,
                             Completion suc);

    // Whether the passport cookie may go with a request for that URL: HTTPS to the corporate
    // host only.
    static bool mayCarryPassport(const std::string& url, const std::string& corporateBaseURL);

    bool isPreviewHomePage() const { return isPreviewHomePage_; }
    double startTime() const { return startTime_; }
    double endTime() const { return endTime_; }
    double updateTime() const { return updateTime_; }
    std::string customPath() const;
    std::string previewPath() const;
    std::string configPath() const;
    std::string defaultPath() const { return defaultPath_; }

  private:
    double now() const;

    HomePageLinks links_;
    std::string defaultPath_;
    std::atomic<bool> isPreviewHomePage_{false};
    std::atomic<double> startTime_{0};
    std::atomic<double> endTime_{0};
    std::atomic<double> updateTime_{0};
    mutable std::mutex pathMutex_;
    std::string customPath_;
    std::string previewPath_;
    std::string configPath_;
};

}  // namespace quenda
