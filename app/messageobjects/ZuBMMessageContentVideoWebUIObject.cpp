/*
 * Draws the card of a video message and runs its download, playback, copy and save. Setting the
 * content starts loading the thumbnail and binds a cloud file request, whose status decides the
 * hint, the button and what a click does. Handlers change that status and then ask the host for a
 * rebuild, which reads loader and request afresh. A card without a request is still drawn, as one
 * waiting for download, but its actions do nothing. Callbacks that may come late hold the card
 * weakly.
 */
#include "app/messageobjects/ZuBMMessageContentVideoWebUIObject.h"

#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/pagekit/PageScript.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/messageobjects/CloudFileBubbleFiles.h"
#include "app/messageobjects/InlineContentWebUIObjects.h"
#include "app/messageobjects/MemberMenu.h"
#include "app/messageobjects/MessageContentServices.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Exception.h"
#include "platform/ui/Alert.h"
#include "platform/ui/FileCopy.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

QUENDA_REGISTER_WEB_UI_OBJECT(ZuBMMessageContentVideoWebUIObject);

// The body is empty because only the reference matters: a call from elsewhere makes the linker
// take this object file out of a static library, and the registration above comes with it.
void ContentElements::linkVideoObject() {}

namespace {

using Element = std::unique_ptr<ui::PageElement>;

Element videoDiv(const std::string& className,
                 const std::optional<std::string>& text = std::nullopt) {
    return MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{className}, text);
}

Element classedImg(const std::string& className, const std::string& src) {
    return MessageWebUIHelper::createImg(std::nullopt, std::vector<std::string>{className}, src);
}

// An empty path, a directory and a file system error all count as no file; the error_code form
// keeps the check from throwing.
bool videoFileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// Bookmark queries are judged with this: a null value and an empty object both mean that there is
// no record.
bool hasKeys(const nlohmann::json& record) {
    return record.is_object() && !record.empty();
}

// A value of the wrong type, such as a number stored as text, is treated like an absent key. The
// caller picks the default, and comparing the empty result with a status is simply false.
std::optional<int64_t> integerOf(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

std::string videoRecordText(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The hint under the picture and whether the button is disabled, by status and error code.
struct Hint {
    // Null means that no hint line is drawn.
    const char* key = nullptr;
    bool disabled = false;
};

// Only the failed and the file-missing status carry a hint. A disabled hint takes away the
// button's click handler, so it is meant for codes where trying again is pointless; code -1 and
// unlisted codes leave the button usable for another try.
Hint hintFor(int64_t status, int64_t code) {
    if (status == kCloudFileFailed) {
        if (code == -2 || code == 30014 || code == 30015 || code == 30016 || code == 30018)
            return {"zuBMMessageContentVideoWebUIObject_videoNotExist", true};
        if (code == 30024)
            return {"zuBMMessageContentVideoWebUIObject_videoExpired", true};
        if (code == -1)
            return {"zuBMMessageContentVideoWebUIObject_failedByNet", false};
        return {"cloudFileRequestWebUIHelper_DownloadFail", false};
    }
    if (status == ZuBMMessageContentVideoWebUIObject::kLocalFileMissing)
        return {"zuBMMessageContentVideoWebUIObject_videoDeleted", false};
    return {};
}

std::string event(const char* name, const std::string& id) {
    return PageScript::call("onWebUIObjectEvent", {name, id});
}

std::string ring(const std::string& id, const char* mode, const std::string& value) {
    return PageScript::call("setVideoProcess", {id, mode, value});
}

}  // namespace

// --- texts and sizes ------------------------------------------------------------------------

std::string ZuBMMessageContentVideoWebUIObject::stringForVideoSize(int64_t bytes) {
    // Zero and negative sizes stop here, so the division below only sees positive values.
    if (bytes <= 0)
        return "0KB";
    static const char* const units[] = {"KB", "MB", "GB"};
    double value = static_cast<float>(static_cast<float>(bytes) / 1024.0f);
    size_t unit = 0;
    // The value starts in KB and moves up while it is above 1024: 1572864 bytes are 1536 KB and
    // become "1.5MB". Exactly 1024 does not move, so 1048576 bytes read "1024.0KB". The unit limit
    // keeps the index inside the table, and larger sizes stay in GB.
    while (value > 1024 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%s", value, units[unit]);
    return text;
}

std::string ZuBMMessageContentVideoWebUIObject::stringForVideoDuration(int64_t seconds) {
    char text[64];
    // Minutes are not split into hours: 125 seconds give "02:05" and 3725 seconds give "62:05".
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

QSizeF ZuBMMessageContentVideoWebUIObject::cardSize(double width, double height) {
    // Fits a picture into a card between 320x300 and 600x650. A side of 0 is replaced on its own
    // by 480 or 320, which also avoids dividing by zero below.
    const double W = width == 0 ? 480 : width;
    const double H = height == 0 ? 320 : height;
    auto w = static_cast<int64_t>(W);
    auto h = static_cast<int64_t>(H);
    // First the shorter side is brought down to 400. Each step computes from the original W and H,
    // so rounding errors do not add up. 1920x1080 becomes 711x400 here, and the width limit
    // further down turns that into 600x337.
    if (h >= w && w > 400) {
        w = 400;
        h = static_cast<int64_t>(H * 400 / W);
    } else if (h < w && h > 400) {
        h = 400;
        w = static_cast<int64_t>(W * 400 / H);
    }
    // Lower limits come before the upper ones, so a very narrow or flat picture may be enlarged
    // first and shrunk afterwards.
    if (w <= 319) {
        w = 320;
        h = static_cast<int64_t>(H * 320 / W);
    }
    if (h <= 299) {
        h = 300;
        w = static_cast<int64_t>(W * 300 / H);
    }
    if (w >= 601) {
        w = 600;
        h = static_cast<int64_t>(H * 600 / W);
    }
    if (h >= 651) {
        h = 650;
        w = static_cast<int64_t>(W * 650 / H);
    }
    // Shrinking can push the other side below its minimum again, and here the minimum wins over
    // the aspect ratio. 2000x100 grows to 6000x300, shrinks to 600x30 and ends as 600x300.
    return QSizeF(static_cast<double>(w >= 320 ? w : 320), static_cast<double>(h >= 300 ? h : 300));
}

// --- binding --------------------------------------------------------------------------------

std::optional<std::string> ZuBMMessageContentVideoWebUIObject::objId() const {
    if (cloudFileRequest_)
        return cloudFileRequest_->objId();
    // Without the run's transfers (nobody signed in) the card keeps the id its transfer has.
    auto core = message() ? message()->message() : nullptr;
    if (!core)
        return std::nullopt;
    return "cloud_download_" + std::to_string(static_cast<int64_t>(core->s_basemsgid()));
}

// Empty without a request; the open, copy and save actions take that as nothing to do.
std::string ZuBMMessageContentVideoWebUIObject::localFile() const {
    return cloudFileRequest_ ? cloudFileRequest_->localFilePath() : std::string();
}

std::string ZuBMMessageContentVideoWebUIObject::fileName() const {
    return cloudFileRequest_ ? cloudFileRequest_->fileName() : std::string();
}

void ZuBMMessageContentVideoWebUIObject::setContent(std::shared_ptr<ZuBMMessageContent> content) {
    BaseZuBMMessageContentWebUIObject::setContent(content);
    // Stays in force for a video without a thumbnail. The same size later serves as the base for
    // the playback frame.
    thumbDisplay_ = QSizeF(480, 320);
    // Each content gets a new loader, so a rebuild cannot show the picture that belonged to the
    // previous one.
    resourceLoader_ =
        std::make_shared<MessageContentResourceLoader>(ContentElements::services(context()));
    auto video = std::dynamic_pointer_cast<ZuBMMessageContentVideo>(content);
    if (video && video->contentType() == ZuBMContentType::Video && !video->thumbMd5.empty()) {
        std::weak_ptr<IWebUIObject> weak = weak_from_this();
        resourceLoader_->loadResourceForContent(
            content, message() ? message()->message() : nullptr,
            [weak](std::optional<std::string> path, ErrorPtr error) {
                // The path itself is not used here. The callback only asks for a rebuild, and
                // createElement() reads the path from the loader; on a failure the default picture
                // simply stays.
                if (!path || error)
                    return;
                auto self = weak.lock();
                if (!self)
                    return;
                if (auto host = self->delegate())
                    host->onWebUIObjectNeedsUpdate(self);
            });
        thumbDisplay_ = cardSize(video->thumbSize.first, video->thumbSize.second);
    }
    // Binding does not depend on the thumbnail, so a video without one can still be downloaded.
    bindRequest();
}

void ZuBMMessageContentVideoWebUIObject::bindRequest() {
    // Cleared first and assigned only at the very end, so an early return or an exception leaves
    // the card without a request instead of with a half-prepared one.
    cloudFileRequest_.reset();
    auto files = CloudFileBubbleFiles::managerOf(context());
    auto core = message() ? message()->message() : nullptr;
    if (!files || !core || !CloudFileManager::getVideoMessageContentFromMessage(core))
        return;
    try {
        auto request = files->buildDownloadFileRequest(core, CloudFileBubbleFiles::chatOf(context()));
        if (!request)
            return;
        // Only a waiting request is adjusted from stored data; a running or failed one keeps its
        // own state. The bookmark is consulted only when there is no info object for the video.
        if (request->status() == kCloudFileWaiting) {
            const auto info =
                files->getVideoInfo(std::to_string(static_cast<int64_t>(request->requestId())));
            if (info && info->is_object()) {
                const int64_t reason = integerOf(*info, "cannotdownreason").value_or(0);
                if (reason > 0) {
                    // Any positive reason marks the request as failed. Reasons 2 and 1 also set
                    // the codes that hintFor() maps to a disabled button; for other reasons the
                    // error code is left as it was.
                    request->setStatus(kCloudFileFailed);
                    if (reason == 2)
                        request->setErrorCode(30015);
                    else if (reason == 1)
                        request->setErrorCode(30024);
                }
            } else {
                const auto record = files->queryCloudFileBookmarkData(request->fileId());
                // A bookmark counts only when its status is done. The path taken from it is
                // checked on disk just below.
                if (hasKeys(record) && integerOf(record, "STATUS") == kCloudFileDone) {
                    request->setStatus(kCloudFileDone);
                    request->setLocalFilePath(videoRecordText(record, "LOCALPATH"));
                }
            }
        }
        // Runs after the bookmark step so that a path from there is tested too. When the file is
        // gone the bookmark is deleted as well, otherwise the next binding would declare the video
        // done again. A done request with an empty path is not caught here; a click on it finds no
        // file and marks it as missing.
        if (request->status() == kCloudFileDone && !request->localFilePath().empty() &&
            !videoFileExists(request->localFilePath())) {
            request->setStatus(kCloudFileWaiting);
            request->setLastStatus(kCloudFileWaiting);
            files->deleteCloudFileBookmarkData(request->fileId());
        }
        // The missing mark set by a click lasts until the content is bound again; from then on the
        // card offers a normal download without the hint.
        if (request->status() == kLocalFileMissing) {
            request->setStatus(kCloudFileWaiting);
            request->setLastStatus(kCloudFileWaiting);
        }
        cloudFileRequest_ = std::move(request);
    } catch (const Exception& e) {
        // The failure ends here: the card is still drawn, with the waiting look, and clicks on it
        // return early.
        QUENDA_LOG(3, "A video card found no transfer: %s", e.what());
    }
}

// The new card is built from the request's current status, so callers set status and error code
// before they call this.
void ZuBMMessageContentVideoWebUIObject::rebuild() {
    if (auto host = delegate())
        host->onWebUIObjectNeedsUpdate(shared_from_this());
}

// --- the card -------------------------------------------------------------------------------

std::unique_ptr<ui::PageElement> ZuBMMessageContentVideoWebUIObject::createElement() {
    // Content that is not a video gives no element at all.
    auto video = std::dynamic_pointer_cast<ZuBMMessageContentVideo>(content());
    if (!video || video->contentType() != ZuBMContentType::Video)
        return nullptr;
    const std::string id = objId().value_or(std::string());
    // Both conditions are needed, because the path is dereferenced below and its presence is
    // tested only here.
    const bool loaded = resourceLoader_ &&
                        resourceLoader_->loadingStatus() == MessageContentResourceLoader::kLoaded &&
                        resourceLoader_->resourcePath();
    const int64_t status = cloudFileRequest_ ? cloudFileRequest_->status() : kCloudFileWaiting;
    const int64_t code = cloudFileRequest_ ? cloudFileRequest_->errorCode() : 0;

    auto card = videoDiv("video_item");
    card->setAttribute("ondragstart", "return false");
    card->setAttribute("onselectstart", "return false");
    // Returning false suppresses the browser's own context menu, so only the host's menu appears.
    card->setAttribute("oncontextmenu", event("onVideoRightMouseClick", id) + "return false;");
    char style[96];
    // A card of 600x337 gives "width:600.0px;height:337.0px;".
    std::snprintf(style, sizeof style, "width:%0.1fpx;height:%0.1fpx;", thumbDisplay_.width(),
                  thumbDisplay_.height());
    card->setAttribute("style", style);

    if (loaded) {
        card->appendChild(
            classedImg("video_thumbimg",
                       ContentElements::pictureSource(*this, *resourceLoader_->resourcePath())));
        card->appendChild(classedImg("video_bottom_bg", "./video_bottom_bg.png"));
    } else {
        card->appendChild(videoDiv("video_defaultimg_back"));
        card->appendChild(classedImg("video_defaultimg", "./video_default_img.png"));
    }
    auto size = videoDiv("video_size", stringForVideoSize(video->size));
    auto duration = videoDiv("video_duration", stringForVideoDuration(video->duration));
    if (!loaded) {
        size->setAttribute("style", "color:#999999;");
        duration->setAttribute("style", "color:#999999;");
    }
    card->appendChild(std::move(size));
    card->appendChild(std::move(duration));
    if (status == kCloudFileFailed || status == kLocalFileMissing)
        card->appendChild(videoDiv("video_thumbimg_mark"));

    const Hint hint = hintFor(status, code);
    if (hint.key) {
        auto line = videoDiv("video_hint", ContentElements::text(hint.key));
        line->setAttribute("style", loaded ? "margin-top: 52px;" : "margin-top: 65px;");
        card->appendChild(std::move(line));
    }

    // The ring of an earlier build leaves the page with that build's card, which this one
    // replaces, so its id is free again.
    auto box = videoDiv("video_process_box");
    auto canvas = MessageWebUIHelper::createNode("canvas", "video_" + id, std::nullopt, std::string("0"));
    canvas->setAttribute("width", "100px");
    canvas->setAttribute("height", "100px");
    box->appendChild(std::move(canvas));
    card->appendChild(std::move(box));

    // A disabled button shows the failure picture and gets no handlers, so it cannot start
    // anything. In the other case the empty source is filled in below.
    auto button = classedImg("video_img_action", hint.disabled ? "./video_fail.png" : "");
    if (hint.disabled) {
        button->setAttribute("style", "cursor:default;");
    } else {
        button->setAttribute("onclick", event("onVideoActionButtonClick", id));
        struct Pictures {
            const char* normal;
            const char* hover;
            const char* down;
            bool ring;
        };
        // While transferring, the button stops the download and the ring flag is off, so hovering
        // or pressing does not overwrite the progress shown in the ring. Done offers play; each
        // remaining status offers the download.
        const Pictures pictures =
            status == kCloudFileTransferring
                ? Pictures{"./video_download_stop.png", "./video_download_stop_hover.png",
                           "./video_download_stop_down.png", false}
            : status == kCloudFileDone
                ? Pictures{"./video_play.png", "./video_play_hover.png", "./video_play_down.png", true}
                : Pictures{"./video_download_start.png", "./video_download_start_hover.png",
                           "./video_download_start_down.png", true};
        // The name is put between single quotes inside a script attribute without escaping, so
        // only fixed file names free of quotes may be passed.
        auto picture = [](const char* src) { return std::string("this.src='") + src + "';"; };
        button->setAttribute("src", pictures.normal);
        button->setAttribute("onmouseover",
                             picture(pictures.hover) + (pictures.ring ? ring(id, "1", "0") : ""));
        button->setAttribute("onmousedown",
                             picture(pictures.down) + (pictures.ring ? ring(id, "1", "1") : ""));
        // Used for release and for leaving the button, so a press that is dragged off the button
        // also returns to the normal picture.
        const std::string up = picture(pictures.normal) + (pictures.ring ? ring(id, "0", "101") : "");
        button->setAttribute("onmouseup", up);
        button->setAttribute("onmouseout", up);
    }
    card->appendChild(std::move(button));

    // The ring shows the progress once the card is in the page.
    char progress[32];
    std::snprintf(progress, sizeof progress, "%0.2f",
                  status == kCloudFileTransferring && cloudFileRequest_ ? cloudFileRequest_->progress() : 0.0);
    // Progress is sent only during a transfer, with two decimals, so 42.5 goes out as "42.50". Any
    // other status resets the ring to "0".
    if (auto host = delegate())
        host->executeJavascript(ring(id, "0", status == kCloudFileTransferring ? progress : "0"));
    return card;
}

// --- page events ----------------------------------------------------------------------------

bool ZuBMMessageContentVideoWebUIObject::handleEvent(std::string_view name) {
    // These names have to match the ones createElement() writes into the card's attributes. An
    // unknown name returns false and changes nothing.
    if (name == "onVideoActionButtonClick")
        onVideoActionButtonClick();
    else if (name == "onVideoRightMouseClick")
        onVideoRightMouseClick();
    else
        return false;
    return true;
}

void ZuBMMessageContentVideoWebUIObject::onVideoActionButtonClick() {
    // A local reference keeps the request alive through the handler even if a rebuild replaces the
    // member.
    auto request = cloudFileRequest_;
    if (!request)
        return;
    QUENDA_LOG(1, "视频按钮点击,文件名:%s,status=%d", fileName().c_str(),
               static_cast<int>(request->status()));
    auto files = CloudFileBubbleFiles::managerOf(context());
    const int64_t status = request->status();
    if (status == kCloudFileWaiting || status == kCloudFileCancelled || status == kCloudFileFailed ||
        status == kLocalFileMissing) {
        // Without a context or services the user counts as offline. Code -1 yields the network
        // hint and keeps the button enabled, so the next click tries again.
        const bool online = context() && context()->services ? context()->services->isOnline() : false;
        if (!online) {
            request->setStatus(kCloudFileFailed);
            request->setErrorCode(-1);
            rebuild();
            return;
        }
        if (!files)
            return;
        // The bookmark is read again at click time because the file may have been downloaded since
        // the card was bound. A record without a status counts as waiting.
        const auto record = files->queryCloudFileBookmarkData(request->fileId());
        if (hasKeys(record)) {
            request->setStatus(integerOf(record, "STATUS").value_or(kCloudFileWaiting));
            request->setLocalFilePath(videoRecordText(record, "LOCALPATH"));
            if (request->status() == kCloudFileDone && !request->localFilePath().empty()) {
                // A file that is already there only turns the card into its play state; playing
                // takes another click. If the file is not there, the request is started further
                // down.
                if (videoFileExists(request->localFilePath())) {
                    rebuild();  // downloaded already
                    return;
                }
                request->setLastStatus(kCloudFileWaiting);
            }
        }
        files->startRequest(request);
    } else if (status == kCloudFileTransferring) {
        if (files)
            files->cancelRequest(request);
    } else if (status == kCloudFileDone) {
        // The file can be deleted while the card is on screen, so it is checked on each click.
        // When it is gone the card shows the deleted hint with the download button, and the next
        // click takes the download branch above.
        if (videoFileExists(request->localFilePath())) {
            PlayVideoWithPreviewPanel();
        } else {
            request->setStatus(kLocalFileMissing);
            request->setLastStatus(kLocalFileMissing);
            rebuild();
            QUENDA_LOG(1, "视频被删除,文件名:%s", fileName().c_str());
        }
    }
}

void ZuBMMessageContentVideoWebUIObject::onVideoRightMouseClick() {
    auto request = cloudFileRequest_;
    // The menu acts on the local file, so it exists only for a finished download.
    if (!request || request->status() != kCloudFileDone)
        return;
    auto files = CloudFileBubbleFiles::managerOf(context());
    const auto record = files ? files->queryCloudFileBookmarkData(request->fileId()) : nlohmann::json();
    // Both the bookmark and the file are required. Without a file manager the record is null,
    // which counts as no record and marks the video as missing.
    if (!hasKeys(record) || !videoFileExists(request->localFilePath())) {
        request->setStatus(kLocalFileMissing);
        request->setLastStatus(kLocalFileMissing);
        rebuild();
        return;
    }
    auto menu = std::make_shared<MemberMenu>();
    // The menu is about the video's sender (its items are decided only for someone).
    auto core = message() ? message()->message() : nullptr;
    std::shared_ptr<ZuBMBaseCharacter> about = core ? core->addresser() : nullptr;
    // Falls back to the chat's target when the message names no sender.
    if (!about && context())
        about = context()->target;
    // The character is captured by shared pointer, so it stays alive as long as the menu can ask
    // for it.
    menu->setClickedItemSource([about] { return about; });
    menu->setMenuItemProcessBlock([](MemberMenu::Item& item, const MemberMenu::Character&) {
        // MemberMenu goes through its items and this block decides on each: the three file actions
        // stay, everything else is hidden. The titles are string table keys and not finished
        // texts.
        item.hidden = item.tag != kMenuOpen && item.tag != kMenuCopy && item.tag != kMenuSaveAs;
        item.enabled = true;
        item.separatorBefore = item.tag == kMenuSaveAs;
        if (item.tag == kMenuOpen)
            item.title = "zuBMMessageContentVideoWebUIObject_Open";
        else if (item.tag == kMenuCopy)
            item.title = "global_Copy";
        else if (item.tag == kMenuSaveAs)
            item.title = "global_SaveAs2";
    });
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    menu->setMenuItemOperationBlock([weak](const MemberMenu::Item& item, const MemberMenu::Character&) {
        auto self = std::dynamic_pointer_cast<ZuBMMessageContentVideoWebUIObject>(weak.lock());
        // False reports that the choice was not handled, because the card went away while the menu
        // was open.
        if (!self)
            return false;
        self->onRightMenuClick(item.tag);
        return true;
    });
    // Held in a member so that the menu outlives this function, which returns while the menu may
    // still be open.
    menu_ = menu;
    if (auto host = delegate())
        host->displayContextMenu(menu, shared_from_this());
}

void ZuBMMessageContentVideoWebUIObject::onRightMenuClick(int tag) {
    if (tag == kMenuOpen)
        performVideoOpen();
    else if (tag == kMenuCopy)
        performVideoCopy();
    else if (tag == kMenuSaveAs)
        performVideoSave();
    QUENDA_LOG(1, "视频右键菜单,文件名:%s,action=%d", fileName().c_str(), tag);
}

// --- actions --------------------------------------------------------------------------------

void ZuBMMessageContentVideoWebUIObject::performVideoOpen() {
    const std::string path = localFile();
    if (!path.empty())
        CloudFileBubbleFiles::openFile(path);
}

void ZuBMMessageContentVideoWebUIObject::performVideoCopy() {
    const std::string path = localFile();
    if (path.empty())
        return;
    // The clipboard takes ownership in setMimeData(), so this object must not be deleted here.
    auto* data = new QMimeData();
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    // The URL list lets file managers paste the video itself, while the text form gives text
    // fields the file URL.
    data->setUrls({url});
    data->setText(url.toString());
    QGuiApplication::clipboard()->setMimeData(data);
}

QString ZuBMMessageContentVideoWebUIObject::proposedSaveName(const std::string& fileName) {
    // File names may be percent-encoded: "my%20clip.mp4" becomes "my clip.mp4". Only a name
    // without a suffix is shortened, from 26 characters on, to its first 25; cutting one with a
    // suffix could lose the file type.
    QString name = QUrl::fromPercentEncoding(QByteArray::fromStdString(fileName));
    if (QFileInfo(name).suffix().isEmpty() && name.size() >= 26)
        name = name.left(25);
    return name;
}

// Returns nothing on success and the reason as text on failure, which the caller appends to its
// alert.
std::optional<QString> ZuBMMessageContentVideoWebUIObject::saveCopy(const QString& source,
                                                                    const QString& destination) {
    if (!QFileInfo(source).isFile())
        return QStringLiteral("the video is not a file");
    // Has to come before the copy, because replacing the destination would here mean replacing the
    // source.
    if (ui::isSameFile(source, destination))
        return std::nullopt;  // saved onto itself: nothing to do
    return ui::copyFileReplacing(source, destination);
}

void ZuBMMessageContentVideoWebUIObject::performVideoSave() {
    const std::string path = localFile();
    if (path.empty())
        return;
    auto contents = ContentElements::services(context());
    QWidget* window = contents ? contents->sheetWindow() : nullptr;
    // The dialog stays open after this function returns, so it lives on the heap and deletes
    // itself when closed, whether a file was chosen or not.
    auto* dialog = new QFileDialog(window);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->selectFile(proposedSaveName(fileName()));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    // The window may be destroyed while the dialog is open. The guarded pointer then turns null,
    // and the alert gets no parent instead of a dangling one.
    QPointer<QWidget> owner(window);
    const QString source = QString::fromStdString(path);
    // The dialog is also the context object, so the connection ends with it. The source path is
    // captured by value, so a later change of the request does not alter what is copied.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [weak, owner, source](const QString& file) {
        // If the card is gone by the time a file is chosen, nothing is copied.
        if (!weak.lock())
            return;
        const auto error = saveCopy(source, file);
        if (!error)
            return;
        QUENDA_LOG(2, "A video was not saved: %s", error->toUtf8().constData());
        ui::AlertTexts texts;
        texts.message = ui::localized(QStringLiteral("global_Tip"));
        texts.defaultButton = ui::localized(QStringLiteral("global_OK"));
        texts.informative =
            ui::localized(QStringLiteral("zuBMMessageContentVideoWebUIObject_SaveFail")) + *error;
        ui::Alert::beginSheet(texts, owner.data(), [](int) {});
    });
    // open() returns at once, and the result arrives through the signal connected above.
    dialog->open();
}

void ZuBMMessageContentVideoWebUIObject::PlayVideoWithPreviewPanel() {
    auto contents = ContentElements::services(context());
    auto core = message() ? message()->message() : nullptr;
    if (!contents || !core)
        return;
    const QPoint mouse = QCursor::pos();
    const double w = thumbDisplay_.width();
    const double h = thumbDisplay_.height();
    // A frame of half the card's size, centred on the mouse in screen coordinates. For a 600x337
    // card and the mouse at (1000, 500) it starts at (850, 415) and measures 300x168, with
    // fractions cut off.
    const QRect frame(static_cast<int>(mouse.x() - w * 0.25), static_cast<int>(mouse.y() - h * 0.25),
                      static_cast<int>(w * 0.5), static_cast<int>(h * 0.5));
    contents->playVideo(localFile(), frame, core->s_basemsgid());
    QUENDA_LOG(1, "调用预览播放视频,文件名:%s", fileName().c_str());
}

}  // namespace quenda::app
