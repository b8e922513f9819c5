/*
 * Turns a message content or a news item into a local file path, retries failures and reports
 * through an answer shared by the attempts. Both kinds of load follow one cycle: a report first
 * checks that the loader exists and is still loading, then ends the load or queues another attempt
 * by timer. The loading status is the gate between overlapping attempts: whichever ends the load
 * changes it, and later reports only pass on that outcome. News pictures add a disk cache and a
 * background download, whose result returns to the GUI thread before the loader's state changes.
 */
#include "app/messageobjects/MessageContentResourceLoader.h"

#include <QCoreApplication>
#include <QTimer>
#include <any>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "app/messageobjects/MessageContentServices.h"
#include "app/kernel/FileMangeHelper.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/media/MediaFiles.h"
#include "model/media/ZuBMSharePictureLoader.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/http/HttpBodyLimit.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/http/URLResponse.h"
#include "runtime/http/URLResponseWrapper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"

namespace quenda::app {
namespace {

constexpr int kRetryDelayMs = 1000;

// Runs `work` on the GUI thread 1 s from now, while the application lives.
void later(std::function<void()> work) {
    // Without an application object there is nothing to run the timer, so the work is dropped
    // together with its share of the answer.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    QTimer::singleShot(kRetryDelayMs, app, [work = std::move(work)] {
        ExecutionHelper::runGuarded(work);
    });
}

std::string lowerScheme(const std::string& url) {
    const size_t colon = url.find(':');
    if (colon == std::string::npos)
        return {};
    std::string scheme = url.substr(0, colon);
    // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char.
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

}  // namespace

MessageContentResourceLoader::MessageContentResourceLoader(
    std::shared_ptr<IMessageContentServices> services)
    : services_(std::move(services)) {}

std::optional<std::string> MessageContentResourceLoader::loadResourceForContent(
    const std::shared_ptr<ZuBMMessageContent>& content, const std::shared_ptr<ZuBMMessage>& message,
    Callback callback) {
    loadingStatus_ = kLoading;
    content_ = content;
    auto answer = std::make_shared<Callback>(std::move(callback));
    auto result = attemptContent(content, message, answer, 0);
    // The services may answer during the call, and finishAttempt has then stored the path already,
    // so an empty return must not wipe it. Otherwise the result replaces the old path, which keeps
    // a reload from showing the previous file.
    if (result || loadingStatus_ != kLoaded)
        resourcePath_ = result;
    // A path that was returned before any report came ends the load here. The status changes
    // before the answer runs, so a callback that reads the loader finds it loaded.
    if (resourcePath_ && !resourcePath_->empty() && loadingStatus_ != kLoaded) {
        loadingStatus_ = kLoaded;
        if (*answer)
            (*answer)(resourcePath_, nullptr);
    }
    return resourcePath_;
}

// Unlike the overload that begins a load, this one resets neither the status nor the stored
// content. On a loader whose load has ended, its callback therefore hears that earlier outcome.
std::optional<std::string> MessageContentResourceLoader::loadResourceForContent(
    const std::shared_ptr<ZuBMMessageContent>& content, const std::shared_ptr<ZuBMMessage>& message,
    Callback callback, int32_t count) {
    return attemptContent(content, message, std::make_shared<Callback>(std::move(callback)), count);
}

std::optional<std::string> MessageContentResourceLoader::attemptContent(
    const std::shared_ptr<ZuBMMessageContent>& content, const std::shared_ptr<ZuBMMessage>& message,
    Answer answer, int32_t count) {
    // The report holds the loader weakly, so a pending load does not keep it alive. The loader
    // must be owned by a shared_ptr; otherwise this pointer is empty and reports are dropped.
    std::weak_ptr<MessageContentResourceLoader> weak = weak_from_this();
    IMessageContentServices::LoadFinish completion(
        [weak, content, message, answer, count](std::optional<std::string> path, ErrorPtr error) {
            auto self = weak.lock();
            if (!self)
                return;  // the answer goes with the last attempt: "lost"
            // A late report, for instance from an overlapping load, must not change a status or
            // path that is already settled.
            if (self->loadingStatus_ != kLoading) {
                self->answerEnded(*answer);
                return;
            }
            ExecutionHelper::runGuarded([&] {
                if (path && !error) {
                    self->finishAttempt(path, nullptr, message, *answer);
                    return;
                }
                // The file details serve only the log line; the retry below applies to every kind
                // of content.
                auto file = std::dynamic_pointer_cast<ZuBMMessageContentFile>(content);
                if (file && content && (content->contentType() == ZuBMContentType::CFace ||
                                        content->contentType() == ZuBMContentType::Picture)) {
                    QUENDA_LOG(2, "Failed to download image: %s.%s", file->fileID.c_str(),
                               file->type.c_str());
                }
                // count is the number of earlier attempts: 0 and 1 lead to a retry, while 2 makes
                // this the third attempt and its failure final.
                const int32_t made = count + 1;
                if (made < kAttempts) {
                    later([weak, content, message, answer, made] {
                        if (auto again = weak.lock())
                            (void)again->attemptContent(content, message, answer, made);
                    });
                    return;
                }
                self->finishAttempt(std::nullopt, error, message, *answer);
            });
        });
    // This failure takes the normal retry route too: attempts at about 0, 1 and 2 s, so the caller
    // hears of it after roughly 2 s.
    if (!services_) {
        completion.fail(makeError("org.quenda.chatpage", -1, "no chat services"));
        return std::nullopt;
    }
    return services_->loadResource(content, message, std::move(completion));
}

// Passes on the loader's stored outcome, not the late attempt's own result. An attempt that
// succeeds after the load has failed is therefore still answered with an error.
void MessageContentResourceLoader::answerEnded(Callback& answer) const {
    if (!answer)
        return;
    if (loadingStatus_ == kLoaded && resourcePath_)
        answer(resourcePath_, nullptr);
    else
        answer.fail(makeError("org.quenda.chatpage", -2, "the resource could not be loaded"));
}

// The common end of both kinds of load, reached on success or after the last attempt. Failures
// that are retried do not come through here, so they send no statistics line.
void MessageContentResourceLoader::finishAttempt(const std::optional<std::string>& path,
                                                 ErrorPtr error,
                                                 const std::shared_ptr<ZuBMMessage>& message,
                                                 Callback& answer) {
    auto self = shared_from_this();  // the answer may drop the loader's last owner
    if (path && !error) {
        loadingStatus_ = kLoaded;
        resourcePath_ = path;
        uploadStatisticData(message);
        if (answer)
            answer(resourcePath_, nullptr);
        return;
    }
    loadingStatus_ = kFailed;
    if (answer) {
        // An attempt can end with neither a path nor an error; the caller still gets an error
        // object then.
        answer.fail(error ? std::move(error)
                          : makeError("org.quenda.chatpage", -2,
                                      "the resource could not be loaded"));
    }
    uploadStatisticData(message);
}

void MessageContentResourceLoader::loadResourceForNewsContent(
    const ZuBMMessageContentItem& item, const std::shared_ptr<ZuBMMessage>& message,
    Callback callback) {
    loadingStatus_ = kLoading;
    attemptNews(item, message, std::make_shared<Callback>(std::move(callback)), 0);
    // A picture found in the cache at once keeps its path: the card shows that file.
    if (loadingStatus_ != kLoaded)
        resourcePath_ = std::nullopt;
}

void MessageContentResourceLoader::loadResourceForNewsContent(
    const ZuBMMessageContentItem& item, const std::shared_ptr<ZuBMMessage>& message,
    Callback callback, int32_t count) {
    attemptNews(item, message, std::make_shared<Callback>(std::move(callback)), count);
}

void MessageContentResourceLoader::attemptNews(const ZuBMMessageContentItem& item,
                                               const std::shared_ptr<ZuBMMessage>& message,
                                               Answer answer, int32_t count) {
    std::weak_ptr<MessageContentResourceLoader> weak = weak_from_this();
    // The item is captured by value because the fetch and its retries can outlast the caller's
    // reference.
    loadPictureWithNewsMessage(item, [weak, item, message, answer,
                                      count](std::optional<std::string> path, ErrorPtr error) {
        // The fetch ends on a background thread: the loader changes on the GUI thread only.
        ui::onMainNow(QCoreApplication::instance(), [weak, item, message, answer, count, path,
                                                     error] {
            auto self = weak.lock();
            if (!self)
                return;  // the answer goes with the last attempt: "lost"
            if (self->loadingStatus_ != kLoading) {
                self->answerEnded(*answer);
                return;
            }
            ExecutionHelper::runGuarded([&] {
                if (path && !error) {
                    self->finishAttempt(path, nullptr, message, *answer);
                    return;
                }
                const int32_t made = count + 1;
                if (made < kAttempts) {
                    // A retry starts again from the cache lookup, so a file stored by another
                    // loader in the meantime ends the load without a download.
                    later([weak, item, message, answer, made] {
                        if (auto again = weak.lock())
                            again->attemptNews(item, message, answer, made);
                    });
                    return;
                }
                self->finishAttempt(std::nullopt, error, message, *answer);
            });
        });
    });
}

void MessageContentResourceLoader::loadPictureWithNewsMessage(const ZuBMMessageContentItem& item,
                                                              NewsFinish done) {
    const std::string url = item.picUrl;
    // The queued fetch is copyable: the answer is shared, and reports "lost" when the fetch is
    // dropped (its loader gone).
    auto answer = std::make_shared<NewsFinish>(std::move(done));
    auto finish = [answer](std::optional<std::string> path, ErrorPtr error) {
        (*answer)(std::move(path), std::move(error));
    };
    // The same URL gives the same name, so a picture fetched by one loader serves the others.
    const std::string name = SecurityHelper::md5(url);
    if (auto path = locationOfImage(name, kNewsFolder)) {
        std::error_code error;
        // An empty file, or one whose size cannot be read, counts as a miss and is fetched again.
        const auto size = std::filesystem::file_size(*path, error);
        if (!error && size > 0) {
            finish(path, nullptr);
            return;
        }
    }
    // The cache folder exists also when nothing is written.
    (void)rootPathForFolder(kNewsFolder);
    std::weak_ptr<MessageContentResourceLoader> weak = weak_from_this();
    ExecutionHelper::invoke(
        [weak, url, name, finish] {
            // Looked at only before the request goes out. If the loader goes during the download,
            // the picture is still written to the cache for later use.
            if (!weak.lock())
                return;
            auto failed = [&] {
                finish(std::nullopt, makeError("Failed to download picture: " + url, 1));
            };
            // Other schemes, such as "file:", fail before a request is built. The caller sees this
            // as an ordinary failed fetch, after the retries.
            if (!isFetchableUrl(url)) {
                failed();
                return;
            }
            auto request = std::make_shared<URLRequest>(ZuBMSharePictureLoader::escapeUrl(url));
            // Nothing of the session travels with it: no cookie, our own agent.
            (void)request->setValue(std::string(), "Cookie");
            (void)request->setValue(std::string(kUserAgent), "User-Agent");
            request->setTimeoutInterval(30);
            request->setPace(URLRequest::Pace::Transfer);
            // The body is collected in memory, so the parser is given a limit: 20 * 1024 * 1024 =
            // 20971520 bytes.
            auto wrapper =
                URLRequestOperation::create(request, memoryParserWithLimit(kMaxNewsPictureBytes))
                    ->sendRequest(nullptr);
            // Stays empty after a transport error, a status outside 200 to 299, a result of
            // another type or an empty body, so the one check below covers them all.
            Bytes data;
            if (wrapper && wrapper->response() && !wrapper->error()) {
                const int64_t status = wrapper->response()->statusCode();
                // Kept in a local because the pointer taken from it points inside it. The pointer
                // form of any_cast gives null for another type instead of throwing.
                const std::any result = wrapper->resultData();
                const auto* bytes = std::any_cast<BytesPtr>(&result);
                if (status >= 200 && status < 300 && bytes && *bytes)
                    data = **bytes;
            }
            if (data.empty()) {
                failed();
                return;
            }
            const std::string path = createLocationForImage(name, kNewsFolder);
            // A result that tests true means the write failed. The write has to be atomic because
            // the cache lookup accepts any file that is not empty, so half a picture would count
            // as a hit.
            if (MediaFiles::writeAtomically(path, data)) {
                finish(std::nullopt, makeError("Failed to write to path: " + path, 2));
                return;
            }
            finish(path, nullptr);
        },
        ExecutionHelper::defaultQueue());
}

std::optional<std::string> MessageContentResourceLoader::locationOfImage(
    const std::string& name, const std::string& folder) {
    // An empty name would lead to the folder itself, which exists and would pass for a picture.
    if (name.empty())
        return std::nullopt;
    // Building the path also creates the folder, so even a lookup that finds nothing leaves it
    // behind.
    std::string path = createLocationForImage(name, folder);
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return std::nullopt;
    return path;
}

std::string MessageContentResourceLoader::createLocationForImage(const std::string& name,
                                                                 const std::string& folder) {
    return rootPathForFolder(folder) + "/" + name;
}

std::string MessageContentResourceLoader::rootPathForFolder(const std::string& folder) {
    std::string relative = folder;
    // Leading slashes go, so "/share_msg_images" is joined to the cache folder with a single
    // slash.
    while (!relative.empty() && relative.front() == '/')
        relative.erase(0, 1);
    const std::string root = FileMangeHelper::cacheBase() + "/" + relative;
    std::error_code error;
    // The error is not passed on: the path is returned even when the folder could not be made, and
    // callers must expect a later write to fail.
    FileMangeHelper::createDirectoryIfNotExitsWithPath(root, error);
    return root;
}

bool MessageContentResourceLoader::isFetchableUrl(const std::string& url) {
    const std::string scheme = lowerScheme(url);
    return (scheme == "http" || scheme == "https") && url.size() > scheme.size() + 3 &&
           url.compare(scheme.size(), 3, "://") == 0;
}

void MessageContentResourceLoader::uploadStatisticData(const std::shared_ptr<ZuBMMessage>& message) {
    if (!message || !services_ || message->bodyType() != ZuBMBodyType::Picture)
        return;
    // Each loader reports its own picture once: n pictures give n lines.
    auto picture = std::dynamic_pointer_cast<ZuBMMessageContentPicture>(content_);
    // The stored content is set by a content load only, so a loader used just for news items has
    // none and sends nothing.
    if (!picture)
        return;
    services_->sendStatisticData(statisticLine(*message, picture->name));
}

std::string MessageContentResourceLoader::statisticLine(const ZuBMMessage& message,
                                                        const std::string& picName) {
    // A separator other than the plain space lets a picture name contain spaces without splitting
    // its field.
    const std::string gap = "\u00A0";
    // Taken from the message's status, not from how this load ended: status 3 gives 4, and any
    // other gives 0, even after a failed download.
    const int retCode = message.status() == 3 ? 4 : 0;
    // Found anywhere in the body's text, the marker selects type 5 below; a message without a body
    // gets 3.
    const bool md5 =
        message.normalBody() && message.normalBody()->find("o_md5") != std::string::npos;
    const auto target = message.addressee();
    const auto from = message.addresser();
    const double seconds = message.sendTime() ? message.sendTime()->timeIntervalSince1970 : 0;
    // Seconds become whole milliseconds with the rest cut off, not rounded: 1.2345 s gives 1234. A
    // message without a send time gives 0.
    const auto millis = static_cast<long long>(std::trunc(seconds * 1000));
    auto field = [](const char* name, const std::string& value) {
        return std::string(name) + "=" + value;
    };
    std::string line = "op=kpi_pic_transfer";
    line += gap + field("ret_code", std::to_string(retCode));
    line += gap + field("trans_type", "download");
    // Size and duration are constant zeros; the loader measures neither.
    line += gap + field("pic_size", "0");
    line += gap + field("time_cost", "0");
    line += gap + field("pic_id", picName);
    line += gap + field("pic_type", md5 ? "5" : "3");
    line += gap + field("chat_type", std::to_string(static_cast<int>(message.chatType())));
    // A message without an addressee or a sender still gets both fields, with 0 as the id.
    line += gap + field("target_id", std::to_string(target ? static_cast<unsigned long long>(
                                                                 target->uid())
                                                           : 0ULL));
    line += gap + field("from_id", std::to_string(from ? static_cast<unsigned long long>(
                                                             from->uid())
                                                       : 0ULL));
    line += gap + field("dispathch_time", std::to_string(millis));
    return line;
}

}  // namespace quenda::app
