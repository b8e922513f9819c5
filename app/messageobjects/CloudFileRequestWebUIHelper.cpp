/*
 * Builds the page fragment of a file transfer from one request. buildCloudFileNodeWithFileRequest
 * puts together the icon, the description with its progress bar, the buttons and the tip, and the
 * request's status decides which of these parts appear and in which form. Clicks are written into
 * the elements as script calls that carry the object id and an event name, so the bubble with that
 * id can answer them. The only state kept between calls is the cache of icon data, guarded by its
 * own mutex.
 */
#include "app/messageobjects/CloudFileRequestWebUIHelper.h"

#include <QFile>
#include <QString>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/pagekit/PageScript.h"
#include "app/cloudfiles/CloudFileRequest.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "runtime/base/Utf16Text.h"
#include "runtime/text/StringFormatter.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

std::string text(const char* key) {
    return ui::localized(QString::fromUtf8(key)).toStdString();
}

// The pattern must take one double and then one string, in that order. snprintf stays within the
// 64 bytes and ends the text with a zero, so an overlong result is cut at 63 characters.
std::string format(const char* pattern, double value, const char* unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value, unit);
    return buffer;
}

// The part cut to 8 units and three middle dots when it has 9 units or more.
std::u16string shorten(std::u16string part) {
    if (part.size() < 9)
        return part;
    // Units 0 to 7 are kept. If unit 7 is the first half of a surrogate pair, its second half
    // would be lost, so the cut moves back to 7: seven letters followed by an emoji (9 units)
    // become the seven letters and the dots.
    size_t cut = 8;
    if (part[cut - 1] >= 0xD800 && part[cut - 1] <= 0xDBFF)
        --cut;
    part.resize(cut);
    part += u"\u00B7\u00B7\u00B7";
    return part;
}

// The type icon as a data address: the page (loaded from the application's resources) does
// not load local files, and the icon is small. Read once per icon file.
std::string iconSource(const QString& path) {
    static std::mutex mutex;
    static std::map<QString, std::string> sources;
    // Held during the file read too, so two callers asking for the same new icon do not both read
    // it.
    std::lock_guard lock(mutex);
    auto it = sources.find(path);
    if (it != sources.end())
        return it->second;
    std::string source;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // The read stops at 262144 bytes, which bounds the length of the address put into the
        // page.
        const QByteArray bytes = file.read(256 * 1024);
        if (!bytes.isEmpty())
            source = "data:image/png;base64," + bytes.toBase64().toStdString();
    }
    // A failed or empty read is not stored, so the next bubble with that icon tries the file
    // again.
    if (!source.empty())
        sources.emplace(path, source);
    return source;
}

// The names passed here must be spelled as handleButtonEvent compares them, or the click reaches
// no file handler.
std::string pageEvent(const char* name, const std::string& objId) {
    return PageScript::call("onWebUIObjectEvent", {name, objId});
}

}  // namespace

std::string CloudFileRequestWebUIHelper::speedToString(double s) {
    // Only an exact zero takes the short form. Otherwise the unit is chosen before rounding: 1536
    // gives "1.50 KB/s", while 1023.999 is still below 1024 and gives "1024.00 B/s".
    if (s == 0)
        return "0 B/s";
    if (s >= 1048576)
        return format("%.2f %s", s / 1048576, "MB/s");
    if (s >= 1024)
        return format("%.2f %s", s / 1024, "KB/s");
    return format("%.2f %s", s, "B/s");
}

std::string CloudFileRequestWebUIHelper::generateDisplayName(const CloudFileRequest& request) {
    return generateDisplayName(request.fileName());
}

std::string CloudFileRequestWebUIHelper::generateDisplayName(const std::string& fileName) {
    const std::u16string name = Utf16Text::fromUtf8(fileName);
    // The last dot splits the name: "archive.tar.gz" has the base "archive.tar" (11 units, cut to
    // "archive.") and the extension "gz", which gives "archive.···.gz". A dot at the very end
    // leaves an empty extension and is kept.
    const size_t dot = name.rfind(u'.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::u16string::npos || dot == 0)
        return Utf16Text::toUtf8(shorten(name));
    const std::u16string base = shorten(name.substr(0, dot));
    const std::u16string extension = shorten(name.substr(dot + 1));
    return Utf16Text::toUtf8(base + u"." + extension);
}

std::unique_ptr<ui::PageElement> CloudFileRequestWebUIHelper::buildFileDescNode(
    const CloudFileRequest& request) {
    auto desc = MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{"filedescribe"},
                                              std::nullopt);
    auto name = MessageWebUIHelper::createDiv(std::nullopt, std::nullopt,
                                              generateDisplayName(request));
    // The full name stays readable in the title, since the visible text may be shortened.
    name->setAttribute("title", request.fileName());
    desc->appendChild(std::move(name));
    auto sizeSpeed = MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"size-speed", "clearfix"}, std::nullopt);
    sizeSpeed->appendChild(MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"filesize"},
        StringFormatter::stringForDataSize(request.size())));
    const int64_t status = request.status();
    const bool withProgress = status == kCloudFileTransferring || status == kCloudFileFailed;
    // The move leaves sizeSpeed null, so the speed is added below through the reference
    // appendChild returns.
    ui::PageElement& sizeSpeedNode = desc->appendChild(std::move(sizeSpeed));
    if (withProgress) {
        const std::string objId = request.objId();
        sizeSpeedNode.appendChild(MessageWebUIHelper::createDiv(
            "speed_" + objId, std::vector<std::string>{"speed"}, speedToString(request.speed())));
        // A failed transfer keeps its bar at the point it reached; only the class names change to
        // the error variants.
        const bool failed = status == kCloudFileFailed;
        const std::string left = failed ? "finish-left-err" : "finish-left";
        const std::string middle = failed ? "finish-err" : "finish";
        const std::string right = failed ? "finish-right-err" : "finish-right";
        auto fill = MessageWebUIHelper::createDiv("process_" + objId,
                                                  std::vector<std::string>{middle}, std::nullopt);
        char width[48];
        // One decimal is written: a progress of 42.53 gives "width: 42.5%".
        std::snprintf(width, sizeof width, "width: %.1f%%", request.progress());
        fill->setAttribute("style", width);
        auto bar = MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"bar", "clearfix"}, std::nullopt);
        bar->appendChild(MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"bar-left"}, std::nullopt));
        bar->appendChild(
            MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{left}, std::nullopt));
        auto track = MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"progressbar"}, std::nullopt);
        track->appendChild(std::move(fill));
        bar->appendChild(std::move(track));
        // The unrounded value is compared, so the right end piece appears only at exactly 100,
        // never while the transfer is merely close to it.
        if (request.progress() == 100.0) {
            bar->appendChild(MessageWebUIHelper::createDiv(
                std::nullopt, std::vector<std::string>{right}, std::nullopt));
        }
        bar->appendChild(MessageWebUIHelper::createDiv(
            std::nullopt, std::vector<std::string>{"bar-right"}, std::nullopt));
        desc->appendChild(std::move(bar));
    }
    return desc;
}

std::unique_ptr<ui::PageElement> CloudFileRequestWebUIHelper::buildFileOperationNode(
    const CloudFileRequest& request, const std::string& objId) {
    auto op = MessageWebUIHelper::createDiv(
        std::nullopt, std::vector<std::string>{"fileop", "clearfix"}, std::nullopt);
    const int64_t status = request.status();
    // Appends to op through a reference, so op may be moved away only after the last button. The
    // kind is the class of the element, the label a key of the string table.
    const auto button = [&](const char* kind, const char* label, const char* event) {
        auto div = MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{kind},
                                                 text(label));
        div->setAttribute("onmousedown", pageEvent(event, objId));
        op->appendChild(std::move(div));
    };
    // A running transfer can only be cancelled, in either direction. Otherwise an upload offers a
    // download when its local file is missing, a retry when it failed or was cancelled, and
    // nothing while waiting or done; a download offers its button in every state but done.
    if (status == kCloudFileTransferring) {
        button("cancel", "cloudFileRequestWebUIHelper_Cancel", "onCancelClick");
    } else if (request.isUpload()) {
        if (status == kLocalFileMissing)
            button("download", "cloudFileRequestWebUIHelper_Download", "onStartClick");
        else if (status != kCloudFileWaiting && status != kCloudFileDone)
            button("retry", "cloudFileRequestWebUIHelper_Retry", "onStartClick");
    } else if (status != kCloudFileDone) {
        button("download", "cloudFileRequestWebUIHelper_Download", "onStartClick");
    }
    // An upload has a local file from the start, a download only once it finished. The download is
    // judged by lastStatus, so the link depends on the last outcome recorded and not on the
    // current status.
    if ((request.isUpload() || request.lastStatus() == kCloudFileDone) &&
        !request.localFilePath().empty()) {
        auto link = MessageWebUIHelper::createNode(
            "a", std::nullopt, std::vector<std::string>{"lookup"},
            text("cloudFileRequestWebUIHelper_OpenFolder"));
        link->setAttribute("onmousedown", pageEvent("onOpenFolderClick", objId));
        op->appendChild(std::move(link));
    }
    return op;
}

std::string CloudFileRequestWebUIHelper::tipKey(bool upload, int64_t status) {
    if (upload) {
        switch (status) {
        case kCloudFileCancelled: return "cloudFileRequestWebUIHelper_CanceledTrans";
        case kCloudFileDone: return "uploadCloudFileRequest_TransSuccess";
        case kCloudFileFailed: return "uploadCloudFileRequest_TransFail";
        case kLocalFileMissing: return "cloudFileRequestWebUIHelper_LocalFileNotExist";
        default: return {};
        }
    }
    // A cancelled download falls into the default and shows no tip, unlike a cancelled upload.
    switch (status) {
    case kCloudFileDone: return "cloudFileRequestWebUIHelper_DownloadSuccess";
    case kCloudFileFailed: return "cloudFileRequestWebUIHelper_DownloadFail";
    case kLocalFileMissing: return "cloudFileRequestWebUIHelper_LocalFileNotExist";
    default: return {};
    }
}

std::unique_ptr<ui::PageElement> CloudFileRequestWebUIHelper::buildCloudFileTipNode(
    const CloudFileRequest& request) {
    // Without a key the string table is not asked, but the element is still made with empty text,
    // so the fragment has the same four children in every state.
    const std::string key = tipKey(request.isUpload(), request.status());
    return MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{"fileTip"},
                                         key.empty() ? std::string() : text(key.c_str()));
}

std::unique_ptr<ui::PageElement> CloudFileRequestWebUIHelper::buildCloudFileNodeWithFileRequest(
    const CloudFileRequest& request, const std::string& objId) {
    auto container = MessageWebUIHelper::createDiv(std::nullopt, std::nullopt, std::nullopt);
    container->setAttribute("style", "min-width: 340px;");
    // Only a finished transfer opens on a double click; in other states the handler and its hint
    // are left out.
    if (request.status() == kCloudFileDone) {
        container->setAttribute("ondblclick", pageEvent("onOpenFileClick", objId));
        container->setAttribute("title", text("cloudFileRequestWebUIHelper_DbClickOpen"));
    }
    auto icon = MessageWebUIHelper::createDiv(std::nullopt, std::vector<std::string>{"file-icon"},
                                              std::nullopt);
    // The icon is looked up by file name, not by local path, so a file not yet downloaded can have
    // one too.
    const auto iconPath = ui::MiscHelper::iconPathFromFile(QString::fromStdString(request.fileName()));
    const std::string source = iconPath && !iconPath->isEmpty() ? iconSource(*iconPath) : std::string();
    // Without icon data the element stays in place, only without a background of its own.
    if (!source.empty()) {
        icon->setAttribute("style", "background:" + PageScript::cssUrl(source) +
                                        " no-repeat;background-size:100%;");
    }
    container->appendChild(std::move(icon));
    container->appendChild(buildFileDescNode(request));
    container->appendChild(buildFileOperationNode(request, objId));
    container->appendChild(buildCloudFileTipNode(request));
    return container;
}

}  // namespace quenda::app
