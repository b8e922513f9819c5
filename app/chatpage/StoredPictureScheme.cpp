#include "app/chatpage/StoredPictureScheme.h"

#include <QBuffer>
#include <QPointer>
#include <QRandomGenerator>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <charconv>
#include <filesystem>

#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/pagekit/PagePictures.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/OnMain.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The living pages by token. A page enters and leaves on the GUI thread; the handler reads.
struct StoredPicturePages {
    std::mutex mutex;
    std::map<std::string, PagePictures*> byToken;
};

StoredPicturePages& storedPicturePages() {
    static StoredPicturePages pages;
    return pages;
}

constexpr int kStoredPictureTokenBytes = 16;

std::string storedPictureToken() {
    std::string token;
    token.reserve(kStoredPictureTokenBytes * 2);
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < kStoredPictureTokenBytes / 4; ++i) {
        const quint32 word = QRandomGenerator::system()->generate();
        for (int shift = 28; shift >= 0; shift -= 4)
            token.push_back(kHex[(word >> shift) & 0xf]);
    }
    return token;
}

// "<token>/<number>" of a URL path: the token of lower-case hex digits, the number decimal.
bool parseStoredPicturePath(const std::string& path, std::string& token, uint64_t& number) {
    const size_t slash = path.find('/');
    if (slash != kStoredPictureTokenBytes * 2 || slash + 1 >= path.size())
        return false;
    token = path.substr(0, slash);
    for (char c : token) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    const char* first = path.data() + slash + 1;
    const char* last = path.data() + path.size();
    for (const char* c = first; c != last; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    const auto [end, error] = std::from_chars(first, last, number);
    return error == std::errc() && end == last;
}

std::optional<std::string> storedPictureFileOf(const std::string& token, uint64_t number) {
    auto& pages = storedPicturePages();
    std::lock_guard lock(pages.mutex);
    auto it = pages.byToken.find(token);
    if (it == pages.byToken.end())
        return std::nullopt;
    return it->second->fileOf(number);
}

// Whether the living page of the token gets the picture of its number whole.
bool storedPictureHeldWhole(const std::string& token, uint64_t number,
                            const PictureHeader& header) {
    auto& pages = storedPicturePages();
    std::lock_guard lock(pages.mutex);
    auto it = pages.byToken.find(token);
    return it != pages.byToken.end() && it->second->holdsWhole(number, header);
}

// Answers the job with the picture's bytes, read-only, as its type.
void replyWithPicture(QWebEngineUrlRequestJob* job, const ContentElements::PagePicture& picture) {
    auto* device = new QBuffer();
    device->setData(QByteArray::fromStdString(picture.bytes));
    device->open(QIODevice::ReadOnly);
    // The engine reads the bytes on its own thread until the job ends.
    QObject::connect(job, &QObject::destroyed, device, &QObject::deleteLater);
    job->reply(QByteArray(picture.type), device);
}

}  // namespace

std::optional<std::string> storedPictureFile(const std::string& address) {
    const std::string prefix = std::string(kStoredPictureScheme) + ":";
    std::string token;
    uint64_t number = 0;
    if (address.compare(0, prefix.size(), prefix) != 0 ||
        !parseStoredPicturePath(address.substr(prefix.size()), token, number))
        return std::nullopt;
    return storedPictureFileOf(token, number);
}

void registerStoredPictureScheme() {
    QWebEngineUrlScheme scheme(kStoredPictureScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure, as the page's own scheme is. (A local scheme could not be loaded by the page's
    // own "qrc:" either: the handler checks who asks instead.)
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

PagePictures::PagePictures() : token_(storedPictureToken()) {
    auto& pages = storedPicturePages();
    std::lock_guard lock(pages.mutex);
    pages.byToken[token_] = this;
}

PagePictures::~PagePictures() {
    auto& pages = storedPicturePages();
    std::lock_guard lock(pages.mutex);
    pages.byToken.erase(token_);
}

std::string PagePictures::address(const std::string& path) {
    if (!ContentElements::pictureFileType(path))
        return "./img_failed.png";
    // The file as it is now: one written again (a portrait or a fitted picture saved over the
    // old one) gets a new address, as the page keeps what it loaded from the old one.
    std::error_code error;
    const auto written = std::filesystem::last_write_time(path, error);
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return "./img_failed.png";
    const std::string version = path + '\n' + std::to_string(written.time_since_epoch().count()) +
                                '\n' + std::to_string(size);
    uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        auto [it, added] = numbers_.emplace(version, files_.size() + 1);
        if (added)
            files_.emplace(it->second, path);
        number = it->second;
    }
    return std::string(kStoredPictureScheme) + ":" + token_ + "/" + std::to_string(number);
}

std::optional<std::string> PagePictures::fileOf(uint64_t number) const {
    std::lock_guard lock(mutex_);
    auto it = files_.find(number);
    if (it == files_.end())
        return std::nullopt;
    return it->second;
}

bool PagePictures::holdsWhole(uint64_t number, const PictureHeader& header) {
    constexpr uint64_t kThumbnailPixels =
        uint64_t(ContentElements::kPageThumbnailBox) * ContentElements::kPageThumbnailBox;
    const uint64_t pixels = header.pixelsOverAllFrames();
    if (pixels > ContentElements::kMaxPagePicturePixels)
        return false;
    // No larger than its thumbnail would be: counted with the thumbnails, not here.
    if (pixels <= kThumbnailPixels)
        return true;
    std::lock_guard lock(mutex_);
    auto [it, first] = whole_.emplace(number, false);
    if (first && wholePixels_ + pixels <= ContentElements::kMaxPagePixelsWhole) {
        wholePixels_ += pixels;
        it->second = true;
    }
    return it->second;
}

StoredPictureSchemeHandler::StoredPictureSchemeHandler(QObject* parent)
    : QWebEngineUrlSchemeHandler(parent) {}

void StoredPictureSchemeHandler::installOn(QWebEngineProfile* profile) {
    if (profile == nullptr || profile->urlSchemeHandler(kStoredPictureScheme) != nullptr)
        return;
    profile->installUrlSchemeHandler(kStoredPictureScheme, new StoredPictureSchemeHandler(profile));
}

void StoredPictureSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    // Only the application's own pages (of its resources, or of a folder of page files) ask.
    const QString initiator = job->initiator().scheme();
    if (job->requestMethod() != QByteArrayLiteral("GET") ||
        (initiator != QLatin1String("qrc") && initiator != QLatin1String("file"))) {
        QUENDA_LOG(2, "Stored picture refused to %s",
                   job->initiator().toString().left(100).toUtf8().constData());
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    std::string token;
    uint64_t number = 0;
    if (url.scheme() != QLatin1String(kStoredPictureScheme) || url.hasQuery() ||
        url.hasFragment() ||
        !parseStoredPicturePath(url.path(QUrl::FullyEncoded).toStdString(), token, number)) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    const std::optional<std::string> file = storedPictureFileOf(token, number);
    auto picture = file ? ContentElements::readPagePicture(*file) : std::nullopt;
    if (!picture) {
        QUENDA_LOG(2, "Stored picture refused: %s", file ? "no picture" : "unknown address");
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    if (picture->whole && storedPictureHeldWhole(token, number, picture->header)) {
        replyWithPicture(job, *picture);
        return;
    }
    // A picture too large for the page, or past what the page holds whole, gets a thumbnail,
    // made off the GUI thread; a job that ends meanwhile is not answered.
    QUENDA_LOG(1, "Stored picture of %u x %u x %llu shown shrunk%s", picture->header.width,
               picture->header.height, static_cast<unsigned long long>(picture->header.frames),
               picture->whole ? " (the page holds its share of pictures whole)" : "");
    QPointer<QWebEngineUrlRequestJob> guard(job);
    DispatchQueue::global()->async([guard, large = std::move(*picture)] {
        ContentElements::PagePicture shrunk = ContentElements::shrunkPagePicture(large, true);
        ui::onMain(guard, [guard, shrunk = std::move(shrunk)] { replyWithPicture(guard, shrunk); });
    });
}

}  // namespace quenda::app
