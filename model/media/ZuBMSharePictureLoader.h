#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/http/HttpFields.h"
#include "platform/foundation/Error.h"

namespace quenda {

class ZuBMImageManager;
class ZuBMMessageContentNewsMsg;
class ZuBMMessageContentShareMsg;

// Loads the pictures of shared links and news messages over HTTP into the image manager's
// "share_msg_images" folder, named by the MD5 of their URL. A picture on disk (and not empty) is
// answered at once; anything else is fetched in the background and reported to the finish block.
class ZuBMSharePictureLoader : public std::enable_shared_from_this<ZuBMSharePictureLoader> {
  public:
    // A report rather than a completion: a news message's pictures each report, and a picture
    // already on disk is answered at once without one.
    using FinishBlock = std::function<void(std::optional<std::string> path, ErrorPtr error)>;
    using HttpLog = std::function<void(const std::string& url, const HeaderFields& requestHeaders,
                                       int64_t status, const HeaderFields& responseHeaders)>;

    struct Dependencies {
        std::shared_ptr<ZuBMImageManager> imageManager;
        // The signed-in user's web session token.
        std::function<std::string()> passportKrsid;
        // The operator's web domain: only its hosts (and their subdomains) over HTTPS get the
        // session cookie.
        std::string operatorDomain;
        HttpLog httpLog;
    };

    static std::shared_ptr<ZuBMSharePictureLoader> create(Dependencies dependencies);

    std::optional<std::string> loadPictureWithShareMessage(const ZuBMMessageContentShareMsg& share,
                                                           FinishBlock finishBlock);
    std::optional<std::string> loadPictureWithNewsMessage(const ZuBMMessageContentNewsMsg& news,
                                                          FinishBlock finishBlock);

    // Whether a request to `url` may carry the session cookie of `domain`.
    static bool shouldSendSessionCookie(const std::string& url, const std::string& domain);
    // Percent escapes for what may not stand in a URL as it is (UTF-8 bytes, blanks, quotes...).
    static std::string escapeUrl(const std::string& url);

  private:
    explicit ZuBMSharePictureLoader(Dependencies dependencies) : deps_(std::move(dependencies)) {}
    std::optional<std::string> cached(const std::string& id) const;
    void download(const std::string& url, const std::string& id, bool share,
                  FinishBlock finishBlock);

    Dependencies deps_;
};

}  // namespace quenda
