#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class ZuBMImageManager;
class ZuBMMessageContentNewsMsg;
class ZuBMMessageContentShareMsg;

// Loads the pictures of shared links and news messages over HTTP into the image manager's
// "share_msg_images" folder, named by the MD5 of their URL. A picture on disk (and not empty) is
// answered at once; anything else is fetched in the background.
class ZuBMSharePictureLoader : public std::enable_shared_from_this<ZuBMSharePictureLoader> {
  public:
    // The one answer of a shared link's picture: its path, or nothing with the error ("lost"
    // when the loader went before the fetch ran).
    using FinishBlock = Completion<std::optional<std::string>>;
    // Not a one-shot answer but a repeated report: one call for each picture of a news message
    // that was fetched (or failed), none for a picture already on disk nor for the pictures
    // after it, and none at all for the fetches of a loader that went first.
    using PictureReport = std::function<void(std::optional<std::string> path, ErrorPtr error)>;

    struct Dependencies {
        std::shared_ptr<ZuBMImageManager> imageManager;
        // The signed-in user's web session token.
        std::function<std::string()> passportKrsid;
        // The operator's web domain: only its hosts (and their subdomains) over HTTPS get the
        // session cookie.
        std::string operatorDomain;
    };

    static std::shared_ptr<ZuBMSharePictureLoader> create(Dependencies dependencies);

    // The path when the picture is on disk (and `finishBlock` is answered with it at once), else
    // nothing and the answer comes from the background fetch.
    std::optional<std::string> loadPictureWithShareMessage(const ZuBMMessageContentShareMsg& share,
                                                           FinishBlock finishBlock);
    // The path of the first item's picture found on disk; the items before it that are not on
    // disk are fetched and reported, each on its own.
    std::optional<std::string> loadPictureWithNewsMessage(const ZuBMMessageContentNewsMsg& news,
                                                          PictureReport report);

    // Whether a request to `url` may carry the session cookie of `domain`.
    static bool shouldSendSessionCookie(const std::string& url, const std::string& domain);
    // Percent escapes for what may not stand in a URL as it is (UTF-8 bytes, blanks, quotes...).
    static std::string escapeUrl(const std::string& url);

  private:
    explicit ZuBMSharePictureLoader(Dependencies dependencies) : deps_(std::move(dependencies)) {}
    std::optional<std::string> cached(const std::string& id) const;
    // Fetches and stores one picture; `done` hears (path, null) or (nothing, error), once, on
    // the fetching thread, and not at all when the loader goes before the fetch runs.
    void download(const std::string& url, const std::string& id, bool share,
                  std::function<void(std::optional<std::string>, ErrorPtr)> done);

    Dependencies deps_;
};

}  // namespace quenda
