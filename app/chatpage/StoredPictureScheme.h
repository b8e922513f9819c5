#pragma once

#include <QWebEngineUrlSchemeHandler>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class QWebEngineProfile;
class QWebEngineUrlRequestJob;

namespace quenda {
struct PictureHeader;
}

namespace quenda::app {

// The scheme of the stored pictures a chat page shows: "quenda-picture:<page token>/<number>".
// The page never names a file: each page hands out numbers for the files the client stored and
// showed in it, and the scheme's handler answers only those, read-only, as their picture type.
inline constexpr const char* kStoredPictureScheme = "quenda-picture";

// Registers the scheme with the web engine. Call it once, before the QApplication exists, in
// every program that makes chat pages.
void registerStoredPictureScheme();

// The file behind a stored picture's address ("quenda-picture:<token>/<number>") of a living
// page, or nothing: for the page menus that save and copy the picture a page shows.
std::optional<std::string> storedPictureFile(const std::string& address);

// The stored pictures of one chat page: each file the page shows gets a number under the page's
// own random token, for as long as the page lives. Created and destroyed on the GUI thread; the
// lookups may come from any thread.
class PagePictures {
  public:
    PagePictures();
    ~PagePictures();
    PagePictures(const PagePictures&) = delete;
    PagePictures& operator=(const PagePictures&) = delete;

    // The page's address of the stored picture file; "./img_failed.png" (the page's own) for a
    // path that is not absolute or a file that cannot be read, is over 16 MB or is no picture
    // of a known kind. The same file keeps its address while it is not written again.
    std::string address(const std::string& path);
    // The file behind an address of this page, or nothing.
    std::optional<std::string> fileOf(uint64_t number) const;
    // Whether the page gets the picture of an address of it whole (a picture within
    // ContentElements::kMaxPagePicturePixels, as its header gives it): one that fits a
    // thumbnail's square always; a larger one while the larger pictures the page got whole
    // stay within ContentElements::kMaxPagePixelsWhole with it. Decided at an address's first
    // request, and the same at every later one.
    bool holdsWhole(uint64_t number, const PictureHeader& header);
    const std::string& token() const { return token_; }

  private:
    std::string token_;
    mutable std::mutex mutex_;
    // Numbers by file version (path, time written, size).
    std::map<std::string, uint64_t> numbers_;
    std::map<uint64_t, std::string> files_;
    // What each address asked for was given (whole or not), and the pixels of the larger
    // pictures given whole.
    std::map<uint64_t, bool> whole_;
    uint64_t wholePixels_ = 0;
};

// Answers the scheme's requests on a profile: a GET from a page of the application's own origin
// ("qrc:" or "file:") of "<token>/<number>" of a living page whose file is still a picture of a
// known kind and at most 16 MB gets the file, read-only, with its picture type; a picture over
// ContentElements::kMaxPagePicturePixels, or one past the pixels the page holds whole
// (PagePictures::holdsWhole), gets instead a thumbnail or placeholder made for it off the GUI
// thread (its address still stands for its file, which saving and copying take). An
// unknown page or number, another asker or method or a malformed address gets "denied",
// "invalid" or "not found", and no file is opened.
class StoredPictureSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
  public:
    explicit StoredPictureSchemeHandler(QObject* parent = nullptr);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    // Installs one handler on the profile (owned by it), unless it has one.
    static void installOn(QWebEngineProfile* profile);
};

}  // namespace quenda::app
