#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {
class ZuBMMessage;
class ZuBMMessageContent;
struct ZuBMMessageContentItem;
}  // namespace quenda

namespace quenda::app {

class IMessageContentServices;

// The loader of the one file a shown content needs (a picture, a custom face, a voice clip, a
// video thumbnail, a shared picture) or of one news item's picture. Its owner reads the status
// and the path when it builds its element and asks for a redraw when the callback comes.
// Contents come through the chat's content services; news pictures are fetched over http(s)
// into the cache folder "share_msg_images", named by the MD5 of their URL. A failed fetch is
// tried again 1 s later, three attempts in all. GUI thread, except where a method says.
class MessageContentResourceLoader
    : public std::enable_shared_from_this<MessageContentResourceLoader> {
  public:
    static constexpr int32_t kLoading = 0;
    static constexpr int32_t kLoaded = 1;
    static constexpr int32_t kFailed = 2;
    static constexpr int32_t kAttempts = 3;
    // The longest news picture fetched.
    static constexpr size_t kMaxNewsPictureBytes = 20 * 1024 * 1024;
    static constexpr const char* kNewsFolder = "/share_msg_images";
    // The User-Agent of the news picture fetch.
    static constexpr const char* kUserAgent = "Quenda-NewsPicture/1.0";

    // The one answer of a load, on the GUI thread: (path, null) once the file is there, or
    // (nothing, error) after the last failed attempt. A load that another load of the same
    // loader overtook hears how the loader ended; a load whose loader went first hears "lost".
    using Callback = Completion<std::optional<std::string>>;
    using NewsFinish = Completion<std::optional<std::string>>;

    explicit MessageContentResourceLoader(std::shared_ptr<IMessageContentServices> services);

    int32_t loadingStatus() const { return loadingStatus_; }
    void setLoadingStatus(int32_t status) { loadingStatus_ = status; }
    const std::optional<std::string>& resourcePath() const { return resourcePath_; }

    // A content's file: the callback is answered before the return when it is stored already.
    std::optional<std::string> loadResourceForContent(
        const std::shared_ptr<ZuBMMessageContent>& content,
        const std::shared_ptr<ZuBMMessage>& message, Callback callback);
    // One attempt (`count` attempts were made before); the services' immediate answer.
    std::optional<std::string> loadResourceForContent(
        const std::shared_ptr<ZuBMMessageContent>& content,
        const std::shared_ptr<ZuBMMessage>& message, Callback callback, int32_t count);
    // A news item's picture; the result comes only through the callback, on the GUI thread.
    void loadResourceForNewsContent(const ZuBMMessageContentItem& item,
                                    const std::shared_ptr<ZuBMMessage>& message,
                                    Callback callback);
    void loadResourceForNewsContent(const ZuBMMessageContentItem& item,
                                    const std::shared_ptr<ZuBMMessage>& message, Callback callback,
                                    int32_t count);
    // The cache lookup and fetch of one news picture: `finish` is answered once, at once on a
    // cache hit, else on a background thread ("lost" when the loader goes first).
    void loadPictureWithNewsMessage(const ZuBMMessageContentItem& item, NewsFinish finish);

    // "<cache folder>/<name>" when something is there, else nothing.
    static std::optional<std::string> locationOfImage(const std::string& name,
                                                      const std::string& folder);
    static std::string createLocationForImage(const std::string& name, const std::string& folder);
    // "<application cache>/<folder>", created when missing.
    static std::string rootPathForFolder(const std::string& folder);
    // True for a URL the news fetch may read: http or https.
    static bool isFetchableUrl(const std::string& url);

    // The statistics line of this loader's picture, when its message is a picture message.
    void uploadStatisticData(const std::shared_ptr<ZuBMMessage>& message);
    // The statistics line of one picture of a message (fields separated by U+00A0).
    static std::string statisticLine(const ZuBMMessage& message, const std::string& picName);

  private:
    // One answer shared by the attempts of a load (the retries are copyable timer work).
    using Answer = std::shared_ptr<Callback>;
    std::optional<std::string> attemptContent(const std::shared_ptr<ZuBMMessageContent>& content,
                                              const std::shared_ptr<ZuBMMessage>& message,
                                              Answer answer, int32_t count);
    void attemptNews(const ZuBMMessageContentItem& item,
                     const std::shared_ptr<ZuBMMessage>& message, Answer answer, int32_t count);
    // A report for a load that has ended already: the answer hears how it ended.
    void answerEnded(Callback& answer) const;
    void finishAttempt(const std::optional<std::string>& path, ErrorPtr error,
                       const std::shared_ptr<ZuBMMessage>& message, Callback& answer);

    std::shared_ptr<IMessageContentServices> services_;
    int32_t loadingStatus_ = kLoading;
    std::optional<std::string> resourcePath_;
    // The content this loader loads (its picture's statistics line).
    std::shared_ptr<ZuBMMessageContent> content_;
};

using MessageContentResourceLoaderPtr = std::shared_ptr<MessageContentResourceLoader>;

// A keyed pool of loaders, for cards that show several pictures.
class MessageContentResourceLoaderManager {
  public:
    std::map<std::string, MessageContentResourceLoaderPtr>& loaderPool() { return loaderPool_; }
    const std::map<std::string, MessageContentResourceLoaderPtr>& loaderPool() const {
        return loaderPool_;
    }

  private:
    std::map<std::string, MessageContentResourceLoaderPtr> loaderPool_;
};

}  // namespace quenda::app
