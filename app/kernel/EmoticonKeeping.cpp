/*
 * Checks a picture file and hands it to an emoticon store through the callbacks of an EmotionSink.
 * keepLocalPicture turns a source address into a path, and keepFile reads and judges the file on
 * the calling thread. Only an accepted picture goes to the background queue, where anything but a
 * GIF is converted, and then back to the GUI thread for the sink. navigatorEmotionSink builds the
 * sink that joins this to the navigator.
 */
#include "app/kernel/EmoticonKeeping.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <vector>

#include "app/kernel/CustomEmoticons.h"
#include "app/kernel/FileMangeHelper.h"
#include "app/kernel/Navigator.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app::EmoticonKeeping {

// The first failing test decides the tip, so a full store (179 or more) answers TooMany even for
// an unreadable file.
EmotionCheck checkEmotion(int32_t count, uint64_t size, bool isGif, bool readable) {
    if (count >= kMaxCustomEmotions)
        return EmotionCheck::TooMany;
    if (!readable)
        return EmotionCheck::Unreadable;
    // The limits differ at the boundary: a GIF of exactly 1048576 bytes passes, a picture of
    // exactly 4194304 is refused.
    if (isGif && size > kMaxGifBytes)
        return EmotionCheck::GifTooBig;
    if (!isGif && size >= kMaxPictureBytes)
        return EmotionCheck::PictureTooBig;
    return EmotionCheck::Ok;
}

QString emotionTip(EmotionCheck check) {
    switch (check) {
        case EmotionCheck::TooMany:
            return ui::localized(QStringLiteral("pageMenus_EmotionsTooMany"));
        case EmotionCheck::GifTooBig:
            return ui::localized(QStringLiteral("pageMenus_EmotionGifTooBig"));
        case EmotionCheck::PictureTooBig:
            return ui::localized(QStringLiteral("pageMenus_EmotionPictureTooBig"));
        case EmotionCheck::Unreadable:
            return ui::localized(QStringLiteral("v2ChatMessageViewController_EmotionUnreadable"));
        case EmotionCheck::Ok:
            break;
    }
    return QString();
}

std::optional<QString> localPicturePath(const QString& source) {
    if (source.isEmpty())
        return std::nullopt;
    const QUrl url(source);
    QString path;
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (url.scheme().isEmpty() || source.startsWith(QLatin1Char('/')))
        path = QUrl::fromPercentEncoding(source.toUtf8());
    else
        return std::nullopt;  // a page's own or a remote address is no file
    // A relative path such as "pics/a.png" is refused, as it would depend on the working
    // directory.
    const QFileInfo info(path);
    if (!info.isAbsolute())
        return std::nullopt;
    return info.absoluteFilePath();
}

void keepFile(const std::optional<QString>& path, EmotionSink sink, QWidget* guard) {
    const int32_t count = sink.count ? sink.count() : 0;
    std::vector<uint8_t> data;
    bool readable = false;
    if (path) {
        QFile file(*path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            data.assign(bytes.begin(), bytes.end());
            // Having bytes is not enough: Qt must be able to decode them as a picture.
            readable = !data.empty() && !QImage::fromData(bytes).isNull();
        }
    }
    const bool isGif = FileMangeHelper::fileType(data) == "gif";
    const EmotionCheck check = checkEmotion(count, data.size(), isGif, readable);
    if (check != EmotionCheck::Ok) {
        if (sink.showFailure)
            sink.showFailure(emotionTip(check));
        return;
    }
    QPointer<QWidget> weak(guard);
    // The path can be dereferenced here because Ok requires `readable`, which is set only when a
    // path was given. The sink is copied into the work, so it outlives this call.
    DispatchQueue::global()->async([weak, sink, data = std::move(data), path = path->toStdString(), isGif] {
        std::string kept = path;
        // A picture that is no GIF is kept as a PNG copy, never as the cache file itself.
        if (!isGif) {
            auto png = FileMangeHelper::ConvertTIFFDataToLocalPng(data);
            kept = png.value_or("");
        }
        if (kept.empty())
            return;
        ui::onMain(weak, [sink, kept] {
            if (sink.add && sink.add(kept)) {
                if (sink.showSaved)
                    sink.showSaved();
            } else if (sink.showFailure) {
                // A refusal by the store has no tip of its own and shares the one for an
                // unreadable file.
                sink.showFailure(emotionTip(EmotionCheck::Unreadable));
            }
        });
    });
}

void keepLocalPicture(const QString& source, EmotionSink sink, QWidget* guard) {
    keepFile(localPicturePath(source), std::move(sink), guard);
}

EmotionSink navigatorEmotionSink(QWidget* view, std::shared_ptr<INavigator> navigator) {
    // The callbacks hold the view weakly and the navigator strongly: once the view is destroyed
    // the tips are skipped, while adding still works.
    QPointer<QWidget> target(view);
    EmotionSink sink;
    sink.count = [] { return CustomEmoticons::storeEntries(); };
    // Through the navigator, which also shows the new emoticon in the picker.
    sink.add = [navigator](const std::string& path) {
        return navigator && navigator->addCustomEmotion(path);
    };
    sink.showFailure = [target, navigator](const QString& tip) {
        if (navigator && target)
            navigator->showAddEmotionFailure(tip, target);
    };
    sink.showSaved = [target, navigator] {
        if (navigator && target)
            navigator->showAddEmotionSaved(target, 10.0f, 5.0f);
    };
    return sink;
}

}  // namespace quenda::app::EmoticonKeeping
