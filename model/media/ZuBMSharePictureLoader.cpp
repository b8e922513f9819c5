/*
 * Answers for the picture of a shared link or news item from disk, or fetches it in the background
 * and stores it for next time. Both load methods turn the raw URL into an MD5 id and ask cached()
 * first; a miss goes on to download(), which sends the request, checks the reply, writes the file
 * and reports last. The two static helpers serve download(): one rules on the session cookie, the
 * other makes the URL fit to send. The queued fetch holds the loader weakly, so the loader must be
 * owned by a shared_ptr.
 */
#include "model/media/ZuBMSharePictureLoader.h"

#include <algorithm>
#include <any>
#include <cctype>

#include "model/media/MediaFiles.h"
#include "model/media/WireBytes.h"
#include "model/media/ZuBMImageManager.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/http/HttpBodyLimit.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/log/LogHelper.h"
#include "runtime/base/PercentEncoding.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/http/URLResponse.h"
#include "runtime/http/URLResponseWrapper.h"

namespace quenda {

namespace {

// Scheme and host of a URL ("https", "a.example.com"); empty when it has none.
std::pair<std::string, std::string> schemeAndHost(const std::string& url) {
    const size_t colon = url.find("://");
    if (colon == std::string::npos)
        return {};
    std::string host = url.substr(colon + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string::npos)
        host = host.substr(at + 1);
    // A bracketed IPv6 host has colons of its own, so it is left whole, with its port if it has
    // one.
    if (auto port = host.rfind(':');
        port != std::string::npos && host.find(']') == std::string::npos) {
        host = host.substr(0, port);
    }
    return {wire::lowerCase(url.substr(0, colon)), wire::lowerCase(host)};
}

}  // namespace

std::shared_ptr<ZuBMSharePictureLoader> ZuBMSharePictureLoader::create(Dependencies dependencies) {
    return std::shared_ptr<ZuBMSharePictureLoader>(
        new ZuBMSharePictureLoader(std::move(dependencies)));
}

bool ZuBMSharePictureLoader::shouldSendSessionCookie(const std::string& url,
                                                     const std::string& domain) {
    if (domain.empty())
        return false;
    const auto [scheme, host] = schemeAndHost(url);
    if (scheme != "https")
        return false;  // the token never travels in the clear
    const std::string d = wire::lowerCase(domain);
    if (host == d)
        return true;
    // The leading dot makes the match end on a label border: for "example.com", "a.example.com"
    // passes and "badexample.com" does not.
    const std::string suffix = "." + d;
    return host.size() > suffix.size() &&
           host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ZuBMSharePictureLoader::escapeUrl(const std::string& url) {
    // Only what may not stand in a URL at all is escaped: controls, space, non-ASCII bytes and
    // the characters " < > \ ^ ` { | }; the URL's own delimiters stay.
    return PercentEncoding::encode(url, [](unsigned char c) {
        // True means the character stays. "%" is among those, so a URL that already holds "%20" is
        // not escaped twice.
        return c > 0x20 && c < 0x7f &&
               std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == std::string_view::npos;
    });
}

std::optional<std::string> ZuBMSharePictureLoader::cached(const std::string& id) const {
    if (!deps_.imageManager)
        return std::nullopt;
    auto path = deps_.imageManager->getShareMessageImageResourcePath(id);
    if (!path)
        return std::nullopt;
    // The file is read only to learn that it has content. An unreadable or empty one counts as a
    // miss, so it is fetched again instead of being handed out.
    auto bytes = MediaFiles::readAll(*path);
    if (!bytes || bytes->empty())
        return std::nullopt;
    return path;
}

std::optional<std::string> ZuBMSharePictureLoader::loadPictureWithShareMessage(
    const ZuBMMessageContentShareMsg& share, FinishBlock finishBlock) {
    if (share.picUrl.empty()) {
        if (finishBlock)
            finishBlock.fail(makeError("Failed to download picture: ", 1));
        return std::nullopt;
    }
    // The id comes from the URL as received, not the escaped one; shared links and news items with
    // the same URL therefore use the same file.
    const std::string id = SecurityHelper::md5(share.picUrl);
    if (auto path = cached(id)) {
        if (finishBlock)
            finishBlock.succeed(*path);
        return path;
    }
    // Shared by the queued fetch (a copyable block): still answered once, and "lost" when the
    // fetch is dropped unrun.
    std::function<void(std::optional<std::string>, ErrorPtr)> done;
    if (finishBlock)
        done = std::move(finishBlock).toFunction();
    download(share.picUrl, id, true, std::move(done));
    return std::nullopt;
}

std::optional<std::string> ZuBMSharePictureLoader::loadPictureWithNewsMessage(
    const ZuBMMessageContentNewsMsg& news, PictureReport report) {
    for (const auto& item : news.items) {
        if (item.picUrl.empty()) {
            if (report)
                report(std::nullopt, makeError("Failed to download picture: ", 1));
            // An item without a URL is reported and passed over, so it does not stop the search
            // through the later items.
            continue;
        }
        const std::string id = SecurityHelper::md5(item.picUrl);
        if (auto path = cached(id))
            return path;
        // The report is copied into each fetch, as several items may need it, and each of them may
        // call it from the background queue.
        download(item.picUrl, id, false, report);
    }
    return std::nullopt;
}

void ZuBMSharePictureLoader::download(
    const std::string& url, const std::string& id, bool share,
    std::function<void(std::optional<std::string>, ErrorPtr)> finishBlock) {
    ExecutionHelper::invoke(
        [weak = weak_from_this(), url, id, share, finishBlock = std::move(finishBlock)] {
            // The lock is taken when the block runs, not when it is queued. From here on `self`
            // keeps the loader and its dependencies alive until the fetch is over.
            auto self = weak.lock();
            if (!self)
                return;
            auto request = std::make_shared<URLRequest>(escapeUrl(url));
            request->setPace(URLRequest::Pace::Transfer);
            // The cookie goes with shared links alone; news pictures are requested without it,
            // whatever their host.
            if (share && shouldSendSessionCookie(url, self->deps_.operatorDomain)) {
                const std::string token =
                    self->deps_.passportKrsid ? self->deps_.passportKrsid() : "";
                (void)request->setValue("KRSID=" + token, "Cookie");
            }
            auto wrapper =
                URLRequestOperation::create(request, memoryParserWithLimit(HttpBodyLimit::kPicture))
                    ->sendRequest(nullptr);
            // With no response or a transport error the status stays 0 and the data empty, which
            // leads to the download error below.
            Bytes data;
            int64_t status = 0;
            if (wrapper && wrapper->response() && !wrapper->error()) {
                status = wrapper->response()->statusCode();
                const std::any result = wrapper->resultData();
                // The pointer form of any_cast gives null when the result holds another type,
                // where the reference form would throw.
                if (const auto* bytes = std::any_cast<BytesPtr>(&result); bytes && *bytes)
                    data = **bytes;
            }
            if (share) {
                if (status != 200) {
                    // Dropping the body sends a shared link's reply with, say, status 404 into the
                    // empty branch below, so its error page is not stored as the picture.
                    data.clear();
                    QUENDA_LOG(1, "loadPictureWithShareMessage error: %lld",
                               static_cast<long long>(status));
                }
            }
            if (data.empty()) {
                if (finishBlock)
                    finishBlock(std::nullopt, makeError("Failed to download picture: " + url, 1));
                return;
            }
            auto path = self->deps_.imageManager
                            ? self->deps_.imageManager->createShareMessageImageResourcePath(id)
                            : std::nullopt;
            // A null error means the write succeeded. No image manager or no path ends up as the
            // same kind of failure as a failed write, code 2, while download failures carry code
            // 1.
            ErrorPtr written = path ? MediaFiles::writeAtomically(*path, data)
                                    : makeError("Failed to write to path: ", 2);
            if (written) {
                if (finishBlock) {
                    finishBlock(std::nullopt,
                                makeError("Failed to write to path: " + path.value_or(""), 2));
                }
                return;
            }
            // The path is reported only after the write, so the receiver can open the file
            // straight away.
            if (finishBlock)
                finishBlock(path, nullptr);
        },
        ExecutionHelper::defaultQueue());
}

}  // namespace quenda
