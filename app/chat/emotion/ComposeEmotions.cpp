/*
 * Ties one compose area to the emoticon picker that all areas share. A click on the emoticon
 * button places, refreshes and shows the picker and then registers this object as its delegate, so
 * the page's choices come back through the delegate methods. A chosen key is looked up in the four
 * lists of the current emoticon store, and the picture's path is appended to the editor. Callbacks
 * that reach back into the area hold it weakly and lock it first, which needs an object owned by a
 * shared_ptr, as create() returns it.
 */
#include "app/chat/emotion/ComposeEmotions.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "app/chat/ChatWindowSlots.h"
#include "app/chat/emotion/EmotionItems.h"
#include "app/kernel/CustomEmoticons.h"
#include "app/kernel/EmoticonKeeping.h"
#include "app/pagekit/WebViewEx.h"
#include "app/kernel/Navigator.h"
#include "app/toolkit/AlertWindow.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "runtime/log/LogHelper.h"
#include "model/session/IZuBMEmoticons.h"

namespace quenda::app {
namespace {

// A missing store and a store without a list for the set both read as an empty list, so callers
// can loop without checks.
std::vector<nlohmann::json> listOf(const std::shared_ptr<IZuBMEmoticons>& emoticons, int set) {
    if (!emoticons)
        return {};
    return emoticons->emotionListWithType(set).value_or(std::vector<nlohmann::json>{});
}

}  // namespace

std::shared_ptr<ComposeEmotions> ComposeEmotions::create(Area area) {
    return std::shared_ptr<ComposeEmotions>(new ComposeEmotions(std::move(area)));
}

ComposeEmotions::ComposeEmotions(Area area) : area_(std::move(area)) {}

bool ComposeEmotions::supportsCustom(const ChatUIContextPtr& context) {
    if (!context)
        return false;
    // Tested before the target, so any-chat mode answers true even for a chat without one.
    // Otherwise a missing target means no, relation 1 means no and relation 2 means yes.
    if (context->isAnyChatModeEnabled())
        return true;
    auto target = context->target();
    return target && target->relation() >= 2;
}

void ComposeEmotions::onEmotionButtonClick(const QPoint& mouse) {
    auto& picker = ChatEmotionWindowController::shareInstance();
    picker.placeAtMouse(mouse);
    const bool custom = supportsCustom(area_.context ? area_.context() : nullptr);
    ChatEmotionView* view = picker.chatEmotionView();
    view->refreshCustomEmotion();
    view->setSupportCustom(custom);
    // Shown and made active after setSupportCustom, so the page hears "onReload()" after it.
    picker.window()->show();
    picker.window()->raise();
    picker.window()->activateWindow();
    // The picker has room for one delegate. From here on its choices go to this area and no longer
    // to the one that opened it before.
    view->setDelegate(weak_from_this());
}

void ComposeEmotions::closeEmotionWindow() {
    // Asked before shareInstance(), which would otherwise make a picker only to close it.
    if (ChatEmotionWindowController::isEmpty())
        return;
    auto& picker = ChatEmotionWindowController::shareInstance();
    if (!picker.window()->isVisible())
        return;
    picker.chatEmotionView()->setDelegate({});
    picker.closeWindow();
}

std::optional<QString> ComposeEmotions::getFacePath(const QString& key) const {
    // The lists are read anew for each lookup, so an emoticon added or deleted meanwhile is taken
    // into account. The numbers 1 to 4 are the values of EmotionItems::Set.
    auto emoticons = CustomEmoticons::current();
    EmotionItems::Lists lists;
    lists.defaults = listOf(emoticons, 1);
    lists.bear = listOf(emoticons, 2);
    lists.grayBear = listOf(emoticons, 3);
    lists.custom = listOf(emoticons, 4);
    return EmotionItems::facePath(key, lists, WebViewEx::pagesFolder());
}

void ComposeEmotions::insert(const QString& key, const QString& description) {
    if (area_.view) {
        area_.view->window()->raise();
        area_.view->window()->activateWindow();
    }
    // The picker is closed even when the key turns out to be unknown or there is no editor; in
    // those cases nothing is inserted and the focus is not moved.
    closeEmotionWindow();
    const auto path = getFacePath(key);
    IChatEditor* editor = area_.editor ? area_.editor() : nullptr;
    if (!path || editor == nullptr)
        return;
    editor->appendImageByPath(*path, description);
    if (area_.focus)
        area_.focus();
}

void ComposeEmotions::emotionSelected(const QString& key) {
    insert(key, QStringLiteral("face"));
}

void ComposeEmotions::emotionSelectedCustomPath(const QString& key) {
    if (key != QString::fromLatin1(EmotionItems::kAddKey)) {
        insert(key, QStringLiteral("cface"));
        return;
    }
    // The add entry: a picture file chosen in a panel on the compose area's window; the picker
    // stays and goes away when it loses the focus.
    if (openDlg_) {
        // A second click on the add entry replaces the panel that is still open. Its deletion is
        // left to the event loop, because the panel may still be handling events.
        openDlg_->reject();
        openDlg_->deleteLater();
    }
    if (!area_.view)
        return;
    QStringList patterns;
    for (const char* type : kImageTypes)
        patterns << QStringLiteral("*.") + QString::fromLatin1(type);
    auto* panel = ZuOpenPanel::openPanel(area_.view->window());
    panel->setFileMode(QFileDialog::ExistingFile);
    // The patterns form one filter separated by spaces, "*.jpe *.tif *.tiff" and so on, so all
    // picture types show together.
    panel->setNameFilter(patterns.join(QLatin1Char(' ')));
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    openDlg_ = panel;
    std::weak_ptr<ComposeEmotions> weak = weak_from_this();
    // The panel is also the connection's context object, so its raw pointer is valid whenever this
    // runs. value(0) gives an empty string when nothing is selected.
    QObject::connect(panel, &QFileDialog::accepted, panel, [weak, panel] {
        auto self = weak.lock();
        const QString file = panel->selectedFiles().value(0);
        if (self && !file.isEmpty())
            self->addEmotionFile(file);
    });
    panel->open();
}

void ComposeEmotions::addEmotionFile(const QString& path) {
    if (!area_.view)
        return;
    QPointer<QWidget> view = area_.view;
    std::weak_ptr<ComposeEmotions> weak = weak_from_this();
    EmoticonKeeping::EmotionSink sink;
    sink.count = [] { return CustomEmoticons::storeEntries(); };
    sink.add = [weak](const std::string& file) {
        auto self = weak.lock();
        // An area that is gone, or one without a navigator, reports the picture as not added.
        return self && self->area_.navigator && self->area_.navigator->addCustomEmotion(file);
    };
    sink.showFailure = [weak, view](const QString& tip) {
        auto self = weak.lock();
        if (!self || !self->area_.navigator || !view)
            return;
        self->area_.navigator->showAddEmotionFailure(tip, view);
    };
    sink.showSaved = [weak, view] {
        auto self = weak.lock();
        if (!self || !self->area_.navigator || !view)
            return;
        QWidget* button = self->area_.emotionButton ? self->area_.emotionButton() : nullptr;
        self->area_.navigator->showAddEmotionSaved(button != nullptr ? button : view.data(), -20.0f,
                                                   5.0f);
    };
    EmoticonKeeping::keepLocalPicture(path, std::move(sink), view);
}

std::optional<QString> ComposeEmotions::md5OfSource(const QString& source) {
    QByteArray bytes;
    if (source.startsWith(QStringLiteral("data:"))) {
        // "data:image/gif;base64,R0lG" is split at its first comma: the head ends with ";base64",
        // so "R0lG" is decoded to the three bytes "GIF". A head without that ending gives nothing.
        const qsizetype comma = source.indexOf(QLatin1Char(','));
        if (comma < 0 || !source.left(comma).endsWith(QStringLiteral(";base64")))
            return std::nullopt;
        bytes = QByteArray::fromBase64(source.mid(comma + 1).toLatin1());
    } else {
        const QUrl url(source);
        // An address with a scheme other than "file", such as "qrc:", leaves the path empty and so
        // yields no digest.
        const QString path = url.isLocalFile() ? url.toLocalFile()
                             : url.scheme().isEmpty() ? source
                                                      : QString();
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            return std::nullopt;
        bytes = file.readAll();
    }
    // Empty input has a valid MD5 too, so it is turned away here rather than hashed.
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

void ComposeEmotions::emotionDelete(const QString& source) {
    auto emoticons = CustomEmoticons::current();
    if (!emoticons)
        return;
    // Only the MD5 of the page's picture counts: the store removes its own entry of that
    // picture and its own stored file, whatever the page named.
    const auto digest = md5OfSource(source);
    if (!digest)
        return;
    const QString md5 = *digest;
    std::optional<std::string> stored;
    for (const auto& entry : listOf(emoticons, 4)) {
        if (EmotionItems::isAddEntry(entry) || !entry.is_object())
            continue;
        const std::string entryMd5 = entry.value("md5", "");
        // toHex() writes lower-case digits while the stored MD5 may use upper case, hence the
        // comparison without case.
        if (QString::fromStdString(entryMd5).compare(md5, Qt::CaseInsensitive) == 0) {
            stored = entry.value("path", "");
            break;
        }
    }
    if (!stored || stored->empty())
        return;  // no custom emoticon: nothing changes
    std::weak_ptr<ComposeEmotions> weak = weak_from_this();
    emoticons->deleteEmotion(*stored, [weak](const std::string& removed) {
        // Tested again when the deletion reports back: the area or the picker may be gone by then,
        // and shareInstance() would make a new picker.
        if (!weak.lock() || removed.empty() || ChatEmotionWindowController::isEmpty())
            return;
        ChatEmotionWindowController::shareInstance().chatEmotionView()->removeEmotion(removed);
    }, true);
}

}  // namespace quenda::app
