/*
 * Finds out which staff home page applies, keeps a local copy of it, and hands back the path of
 * the page to show. A listing request goes out first; its first item decides whether the page
 * itself is fetched, and the HTML then lands in a preview or a custom file, with the custom page's
 * time window stored beside it. getHomePageUrl picks between preview, custom and bundled page from
 * those files and the times held in memory. Paths are resolved lazily by initFilePath, which must
 * succeed before files can be read or stored. Both network steps can renew the login once and then
 * repeat themselves.
 */
#include "model/staff/HomePageManager.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "runtime/http/HttpHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/files/PropertyList.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "model/staff/StaffHttpClient.h"
#include "model/staff/StaffJson.h"
#include "platform/foundation/PrivateFiles.h"

namespace quenda {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// One request at a time for every home-page manager.
StaffHttpClient& sharedClient() {
    static StaffHttpClient client("HomePageManager", 1);
    return client;
}

void logLevel1(const std::string& message) {
    LogHelper::logWithLevel(1, LogHelper::makeTag("HomePageManager", 0), message);
}

// Accepts a number or numeric text, so 120 and "120" both give 120. A missing key, another type,
// or text that std::stod rejects gives 0, which getHomePageUrl treats as no time set.
double asDouble(const json& object, const char* key) {
    if (!object.is_object()) {
        return 0;
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        return 0;
    }
    if (it->is_number()) {
        return it->get<double>();
    }
    if (it->is_string()) {
        try {
            return std::stod(it->get<std::string>());
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

// Written aside, then moved into place; failures are not reported.
void writeAtomically(const std::string& path, const std::string& bytes) {
    if (path.empty()) {
        return;
    }
    (void)PrivateFiles::writeFile(path, bytes);
}

// The error_code overload keeps remove from throwing, and a file that is already gone is not an
// error. An empty path means the folder was not resolved yet, so nothing is touched.
void removeQuietly(const std::string& path) {
    if (!path.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

bool readable(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    return static_cast<bool>(in);
}

struct UrlParts {
    std::string scheme;
    std::string host;
};

// Pulls out the lowercased scheme and host for comparison. After the scheme, "u@Host:8443/a" is
// cut to "u@Host:8443", then "Host:8443", and ends as "host". Without "://" both parts stay empty.
UrlParts splitUrl(const std::string& url) {
    UrlParts parts;
    const auto colon = url.find("://");
    if (colon == std::string::npos) {
        return parts;
    }
    parts.scheme = url.substr(0, colon);
    for (auto& c : parts.scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string rest = url.substr(colon + 3);
    // The path, query and fragment go first, so an '@' or ':' inside them cannot be mistaken for
    // part of the host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const auto at = rest.rfind('@');
    if (at != std::string::npos) {
        rest = rest.substr(at + 1);
    }
    // An IPv6 literal has colons of its own, so it is cut after the bracket: "[::1]:80" gives
    // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the host comes out empty, which
    // mayCarryPassport rejects.
    if (!rest.empty() && rest.front() == '[') {
        parts.host = rest.substr(0, rest.find(']') + 1);
    } else {
        parts.host = rest.substr(0, rest.find(':'));
    }
    for (auto& c : parts.host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return parts;
}

}  // namespace

// The manager has to be owned by a shared_ptr, because the request callbacks reach it through
// weak_from_this. Without such an owner the weak pointer never locks and every answer is dropped.
std::shared_ptr<HomePageManager> HomePageManager::initHomePageInfo(HomePageLinks links) {
    return std::make_shared<HomePageManager>(std::move(links));
}

HomePageManager::HomePageManager(HomePageLinks links) : links_(std::move(links)) {
    // Reads links_, since the parameter has already been moved from. No separator is added, so
    // resourceFolderURL must end with one.
    defaultPath_ = links_.resourceFolderURL + "ZuHomePage.html";
}

// The result is compared directly with starttime and endtime, so a serverTime callback must use
// the same unit as they do. The fallback is the local clock in seconds.
double HomePageManager::now() const {
    return links_.serverTime ? links_.serverTime() : static_cast<double>(std::time(nullptr));
}

// Returns a copy made under the lock, so a caller can go on using it while initFilePath assigns
// the paths on another thread.
std::string HomePageManager::customPath() const {
    std::lock_guard lock(pathMutex_);
    return customPath_;
}
std::string HomePageManager::previewPath() const {
    std::lock_guard lock(pathMutex_);
    return previewPath_;
}
std::string HomePageManager::configPath() const {
    std::lock_guard lock(pathMutex_);
    return configPath_;
}

// Decides whether the login cookie goes along with a page request. The page must use https and its
// host must equal the corporate one; ports are not compared.
bool HomePageManager::mayCarryPassport(const std::string& url,
                                       const std::string& corporateBaseURL) {
    const auto page = splitUrl(url);
    const auto corporate = splitUrl(corporateBaseURL);
    return page.scheme == "https" && !page.host.empty() && page.host == corporate.host;
}

// Resolves the three paths and loads the stored times once. Later calls return early, so they
// neither overwrite newer times in memory nor follow a change of user id. If the user folder
// cannot be created, the paths stay empty and the next call tries again.
void HomePageManager::initFilePath() {
    {
        std::lock_guard lock(pathMutex_);
        if (!configPath_.empty() && !previewPath_.empty() && !customPath_.empty()) {
            return;
        }
    }
    std::string folder;
    if (links_.homePageFolder) {
        folder = links_.homePageFolder();
        std::error_code ignored;
        fs::create_directories(folder, ignored);
    } else {
        const int64_t uid = links_.currentUserId ? links_.currentUserId() : 0;
        auto created = ZuBMAppFileManager(uid).createUserDirectoryIfNotExitsWithPath("/HomePage");
        if (!created) {
            return;
        }
        folder = *created;
    }
    const fs::path base(folder);
    {
        // The lock covers only the assignments and is released before configPath() below takes the
        // same mutex.
        std::lock_guard lock(pathMutex_);
        configPath_ = (base / "homePage.plist").string();
        customPath_ = (base / "customPage.html").string();
        previewPath_ = (base / "previewPage.html").string();
    }
    auto stored = PropertyList::readFile(configPath());
    if (stored && stored->is_object()) {
        startTime_ = asDouble(*stored, "starttime");
        endTime_ = asDouble(*stored, "endtime");
        updateTime_ = asDouble(*stored, "updatetime");
    }
}

// Asks for the listing. needRetry is true while a login renewal is still allowed; the repeated
// call passes false, so a second refusal ends in a log line instead of a loop. suc runs only once
// a page has been fetched, not on failure or when nothing needs downloading.
void HomePageManager::downloadHomePageHtml(bool needRetry, Completion suc) {
    initFilePath();
    const std::string url = links_.corporateBaseURL + kDescriptionPath;
    std::map<std::string, std::string> headers;
    if (HttpHelper::mayCarrySecrets(url))  // never readable on the way
        headers["Cookie"] =
            "KRSID=" + (links_.passportKrsid ? links_.passportKrsid() : std::string());
    // A weak pointer lets the manager be destroyed while a request or login is pending; the late
    // callback then does nothing.
    std::weak_ptr<HomePageManager> weak = weak_from_this();
    sharedClient().send("GET", url, headers, std::nullopt, 0,
                        [weak, needRetry, suc](const StaffHttpClient::Answer& answer) {
                            auto me = weak.lock();
                            if (!me) {
                                return;
                            }
                            if (!answer.error) {
                                me->requestForSuccess(answer.json.get(), needRetry, suc);
                                return;
                            }
                            const std::string text = answer.error->domain + " " +
                                                     std::to_string(answer.error->code) + " " +
                                                     answer.error->description;
                            if (answer.status == 403) {
                                if (!needRetry) {
                                    logLevel1("get homePage request krsid again error: " + text);
                                    return;
                                }
                                logLevel1("get homePage request krsid error: " + text);
                                if (me->links_.getLoginPassport) {
                                    me->links_.getLoginPassport([weak, suc](ErrorPtr error) {
                                        auto me = weak.lock();
                                        if (me && !error) {
                                            me->downloadHomePageHtml(false, suc);
                                        }
                                    });
                                }
                                return;
                            }
                            logLevel1("get homePage request error: " + text);
                        });
}

void HomePageManager::requestForSuccess(const json* reply, bool needRetry, Completion suc) {
    if (!reply || !reply->is_object() || reply->empty()) {
        return;
    }
    const auto code = static_cast<int32_t>(staffjson::int64Value(*reply, "code"));
    // A refused login can also arrive as this code in the reply body. It is handled like the 403
    // status, with the same single renewal.
    if (code == 20000) {
        if (!needRetry) {
            logLevel1("get homePage request krsid again error: " + reply->dump());
            return;
        }
        logLevel1("get homePage request krsid error: " + reply->dump());
        if (links_.getLoginPassport) {
            std::weak_ptr<HomePageManager> weak = weak_from_this();
            links_.getLoginPassport([weak, suc](ErrorPtr error) {
                auto me = weak.lock();
                if (me && !error) {
                    me->downloadHomePageHtml(false, suc);
                }
            });
        }
        return;
    }
    if (code != 0) {
        return;
    }
    const auto items = reply->find("items");
    if (items == reply->end() || !items->is_array()) {
        return;
    }
    // An empty list withdraws the page: with the files gone, getHomePageUrl falls back to the
    // bundled one.
    if (items->empty()) {
        removeQuietly(customPath());
        removeQuietly(previewPath());
        removeQuietly(configPath());
        return;
    }
    const json& page = items->front();
    const auto pageUrl = staffjson::text(page, "pageurl");
    if (isNeedDownloadHtml(&page) && pageUrl) {
        synchronousDownload(*pageUrl, page, true, suc);
    }
}

// Previews are fetched every time. Otherwise the page must not have ended and its update time must
// differ from the stored one. With 100 stored, end 500 and now 300, an updatetime of 120 downloads
// and 100 does not; at 501 neither does. The start is not checked, so a page can be fetched ahead
// of its window.
bool HomePageManager::isNeedDownloadHtml(const json* page) {
    initFilePath();
    if (!page || !page->is_object()) {
        return false;
    }
    if (staffjson::int64Value(*page, "preview") != 0) {
        return true;
    }
    const double end = asDouble(*page, "endtime");
    const double update = asDouble(*page, "updatetime");
    if (now() > end) {
        return false;
    }
    return update != updateTime_;
}

// Blocks the calling thread until the page arrives. isRetry is this step's own renewal allowance,
// separate from the one used for the listing.
void HomePageManager::synchronousDownload(const std::string& pageUrl, const json& page,
                                          bool isRetry, Completion suc) {
    std::map<std::string, std::string> headers;
    if (mayCarryPassport(pageUrl, links_.corporateBaseURL)) {
        headers["Cookie"] =
            "KRSID=" + (links_.passportKrsid ? links_.passportKrsid() : std::string());
    }
    const auto answer =
        StaffHttpClient::sendSynchronously("GET", pageUrl, headers, std::nullopt, 0);
    if (answer.status == 200 && !answer.error) {
        const auto preview = staffjson::int64Value(page, "preview");
        if (preview == 1) {
            writeAtomically(previewPath(), answer.body);
            isPreviewHomePage_ = true;
        } else if (preview == 0) {
            // The page is written before its update time, so if the program stops in between, the
            // old time remains on disk and the page is still seen as changed.
            writeAtomically(customPath(), answer.body);
            saveConfigInfo(&page);
            isPreviewHomePage_ = false;
        }
        if (suc) {
            suc(0);
        }
        return;
    }
    if (answer.status == 403) {
        if (!isRetry) {
            logLevel1("download homePage krsid again error: 403");
            return;
        }
        logLevel1("download homePage krsid error: 403");
        if (links_.getLoginPassport) {
            std::weak_ptr<HomePageManager> weak = weak_from_this();
            // page is captured by value, because the reference points into a listing answer that
            // may be gone when the login finishes.
            links_.getLoginPassport([weak, pageUrl, page, suc](ErrorPtr error) {
                auto me = weak.lock();
                if (me && !error) {
                    me->synchronousDownload(pageUrl, page, false, suc);
                }
            });
        }
        return;
    }
    logLevel1("download homePage  error: " + std::to_string(answer.status));
}

void HomePageManager::saveConfigInfo(const json* page) {
    initFilePath();
    if (!page || !page->is_object() || page->empty()) {
        return;
    }
    // The times in memory take effect at once, whether or not the file write below succeeds.
    startTime_ = asDouble(*page, "starttime");
    updateTime_ = asDouble(*page, "updatetime");
    endTime_ = asDouble(*page, "endtime");
    json window = json::object();
    for (const char* key : {"starttime", "updatetime", "endtime"}) {
        const auto it = page->find(key);
        if (it == page->end()) {
            break;
        }
        window[key] = *it;
    }
    writeAtomically(configPath(), PropertyList::serialize(window));
}

std::string HomePageManager::getHomePageUrl() {
    initFilePath();
    // A preview wins without any check of the time window.
    if (isPreviewHomePage_ && readable(previewPath())) {
        return previewPath() + "?type=mac";
    }
    const double current = now();
    const bool customExists = readable(customPath());
    char line[160];
    // load() is needed because an atomic cannot be passed through variadic arguments. snprintf
    // cuts an overlong line to fit the buffer.
    std::snprintf(line, sizeof line, "customFileEXist:%d,starttime=%lf,endtime=%lf,currenttime=%lf",
                  customExists ? 1 : 0, startTime_.load(), endTime_.load(), current);
    logLevel1(line);
    // Both ends of the window are inclusive: with 100 to 200, the custom page shows at 100 and at
    // 200, and the bundled one at 201. A zero on either side counts as no window.
    if (customExists && startTime_ != 0 && endTime_ != 0 && startTime_ <= current &&
        current <= endTime_) {
        return customPath() + "?type=mac";
    }
    return defaultPath_ + "?type=mac";
}

void HomePageManager::deletePreviewPageHtml() {
    removeQuietly(previewPath());
    // With the flag cleared, the next getHomePageUrl chooses between the custom and the bundled
    // page again.
    isPreviewHomePage_ = false;
}

}  // namespace quenda
