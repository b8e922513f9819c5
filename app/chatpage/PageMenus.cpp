/*
 * Decides what a right-click on a chat or history web page offers, builds the menu and carries out
 * its actions. An install function sets a builder on the view; each request becomes a list of
 * items, and buildMenu binds every item to its action with the text or picture address captured by
 * value. Picture actions resolve that address to a local file through picturePath only when they
 * run. Quoting leaves as a notification, while copying needs two asynchronous round trips to the
 * page's script. Views, pages and the controller are held through QPointer, since the callbacks
 * can outlive them.
 */
#include "app/chatpage/PageMenus.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QSaveFile>
#include <QUrl>
#include <nlohmann/json.hpp>
#include <QWebEngineContextMenuRequest>
#include <QWebEnginePage>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/PageScript.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/pagekit/WebViewEx.h"
#include "app/chatpage/ZuWebView.h"
#include "app/kernel/CustomEmoticons.h"
#include "app/kernel/FileMangeHelper.h"
#include "app/kernel/Navigator.h"
#include "model/entity/ChatTypeCodes.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/FileCopy.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace PageMenus {
namespace {

bool isPicture(const QWebEngineContextMenuRequest& request) {
    return request.mediaType() == QWebEngineContextMenuRequest::MediaTypeImage;
}

}  // namespace

std::vector<Item> chatPageItems(const QWebEngineContextMenuRequest& request,
                                const QString& pageSelection) {
    std::vector<Item> items;
    // The selection is tested apart from what lies under the pointer, so a right-click on a
    // picture while text is selected gives four items: the quote, then the three picture items.
    if (!pageSelection.isEmpty())
        items.push_back({QStringLiteral("global_Quote"), Action::Quote, pageSelection});
    if (isPicture(request)) {
        // The address stays percent-encoded in the item; suggestedSaveName decodes it when it
        // needs a readable name.
        const QString src = request.mediaUrl().toString(QUrl::FullyEncoded);
        items.push_back({QStringLiteral("global_SaveAs"), Action::SaveAs, src});
        items.push_back({QStringLiteral("global_AddEmotion"), Action::AddEmotion, src});
        items.push_back({QStringLiteral("global_CopyImage"), Action::CopyImage, src});
        return items;
    }
    // Text or a link under the pointer: the copy item; the background offers the quote alone.
    if (!request.selectedText().isEmpty() || request.linkUrl().isValid())
        items.push_back({QStringLiteral("global_Copy"), Action::Copy, QString()});
    return items;
}

// The result has three states that the caller must keep apart: items to show, an empty list for no
// menu at all, and nullopt for the engine's standard menu.
std::optional<std::vector<Item>> historyPageItems(const QWebEngineContextMenuRequest& request) {
    if (isPicture(request)) {
        const QString src = request.mediaUrl().toString(QUrl::FullyEncoded);
        return std::vector<Item>{{QStringLiteral("global_SaveAs"), Action::SaveAs, src},
                                 {QStringLiteral("global_CopyImage"), Action::CopyImage, src}};
    }
    if (request.selectedText().isEmpty() && !request.linkUrl().isValid() &&
        !request.isContentEditable())
        return std::vector<Item>{};  // the background: no menu
    return std::nullopt;
}

// Each line break or tab becomes one blank and runs are not merged, so the length is unchanged
// before the cut: "a", a line break, a tab and "b" give "a", two blanks and "b".
QString quoteText(const QString& selection) {
    QString text = selection;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return text.left(100);
}

bool postQuote(const QString& selection) {
    const QString text = quoteText(selection);
    QUENDA_LOG(1, "引用: text=%s", text.toUtf8().constData());
    auto reply = std::make_shared<ZuBMMessageContentReply>();
    reply->type = 2;
    reply->content = text.toStdString();
    reply->nodeID = "";
    ui::ReplyQuote quote;
    quote.type = 2;
    quote.content = text;
    // The picture is made before anything is posted, so receivers of the notification get the
    // reply and a non-null image together.
    const QImage image = ui::MiscHelper::generateImage(quote);
    if (image.isNull())
        return false;
    NotificationCenter::defaultCenter().post(
        "ReplyNotification", nullptr,
        Dictionary{{"message", std::shared_ptr<ZuBMMessageContent>(reply)}, {"image", image}});
    return true;
}

// The prefix must match exactly, case included, and only the five listed types are known. For
// "data:image/jpeg;base64,AAAA" the 23 characters of the prefix are dropped, "AAAA" decodes to
// three bytes and the extension is "jpg". The bytes are not checked to be a picture of that type,
// and the extension is written only on success.
std::optional<QByteArray> dataUrlPicture(const QString& source, QString* extension) {
    static const char* const kinds[][2] = {{"png", "png"}, {"jpeg", "jpg"}, {"gif", "gif"},
                                           {"bmp", "bmp"}, {"webp", "webp"}};
    for (const auto& kind : kinds) {
        const QString prefix = QStringLiteral("data:image/%1;base64,").arg(QLatin1String(kind[0]));
        if (!source.startsWith(prefix))
            continue;
        // Aborting on errors makes one stray character reject the whole address; the default
        // decoding would skip it and yield different bytes.
        const auto decoded = QByteArray::fromBase64Encoding(source.mid(prefix.size()).toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            return std::nullopt;
        if (extension != nullptr)
            *extension = QLatin1String(kind[1]);
        return decoded.decoded;
    }
    return std::nullopt;
}

// Tries the three kinds of address in turn: one of the stored picture scheme, a local file, then a
// data URL. A stored address resolves only while the page that issued it lives, because its token
// leaves the registry with the page.
std::optional<QString> picturePath(const QString& source) {
    if (auto stored = storedPictureFile(source.toStdString()))
        return QString::fromStdString(*stored);
    if (auto path = localPicturePath(source))
        return path;
    QString extension;
    const auto bytes = dataUrlPicture(source, &extension);
    if (!bytes)
        return std::nullopt;
    // The chat page shows its pictures as data URLs of their files' bytes: the bytes go to a
    // file of the picture cache named by their digest.
    const QString folder =
        QString::fromStdString(FileMangeHelper::cacheBase()) + QStringLiteral("/page_pictures");
    if (!QDir().mkpath(folder))
        return std::nullopt;
    const QString path = folder + QLatin1Char('/') +
                         QString::fromStdString(SecurityHelper::md5(std::string_view(bytes->constData(), bytes->size()))) +
                         QLatin1Char('.') + extension;
    // The name carries the digest of the bytes, so the same picture shown twice shares one file.
    // The size is compared as well, so a file of another length under that name is written anew;
    // the content itself is not read again.
    QFile existing(path);
    if (existing.exists() && existing.size() == bytes->size())
        return path;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no partial picture under the digest's name.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size() || !out.commit())
        return std::nullopt;
    return path;
}

QString suggestedSaveName(const QString& source) {
    QString extension;
    if (source.startsWith(QStringLiteral("data:")) && dataUrlPicture(source, &extension))
        return QStringLiteral("picture.") + extension;
    // A stored address ends in a bare number, which would propose a name such as "7.png", so the
    // name comes from the file behind it. That path is taken as it is, since a "%" in a real file
    // name is no escape; other addresses are decoded, "my%20cat.jpg" becoming "my cat.jpg".
    const auto stored = storedPictureFile(source.toStdString());
    const QString decoded =
        stored ? QString::fromStdString(*stored) : QUrl::fromPercentEncoding(source.toUtf8());
    QString name = decoded.section(QLatin1Char('/'), -1);
    // A name of 40 characters without an extension keeps its first 25 and gains ".png", 29 in all;
    // a name with an extension is not cut.
    if (QFileInfo(name).suffix().isEmpty())
        name = name.left(25) + QStringLiteral(".png");
    return name;
}

// The optional holds the error, so an empty result means success. saveImage appends the text to
// its localized message.
std::optional<QString> copyPictureTo(const QString& sourcePath, const QString& destination) {
    if (!QFileInfo(sourcePath).isFile())
        return QStringLiteral("the picture is not a file");
    if (ui::isSameFile(sourcePath, destination))
        return QStringLiteral("the picture cannot be saved over itself");
    return ui::copyFileReplacing(sourcePath, destination);
}

void saveImage(QWidget* window, const QString& source) {
    auto* dialog = new QFileDialog(window);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->selectFile(suggestedSaveName(source));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> owner(window);
    // The source is resolved once a file is chosen, so a cancelled dialog writes nothing to the
    // picture cache. The dialog deletes itself on closing, and nothing is copied if the window has
    // gone by then.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [owner, source](const QString& file) {
        if (!owner)
            return;
        const auto path = picturePath(source);
        const std::optional<QString> error =
            path ? copyPictureTo(*path, file) : std::optional<QString>(QStringLiteral("not a local picture"));
        if (!error)
            return;
        QUENDA_LOG(2, "A picture was not saved: %s", error->toUtf8().constData());
        ui::AlertTexts texts;
        texts.message = ui::localized(QStringLiteral("global_Tip"));
        texts.defaultButton = ui::localized(QStringLiteral("global_OK"));
        texts.informative =
            ui::localized(QStringLiteral("v2ChatMessageViewController_SaveFail")) + *error;
        ui::Alert::beginSheet(texts, owner->window(), nullptr);
    });
    dialog->open();
}

bool copyImage(const QString& source) {
    const auto path = picturePath(source);
    if (!path)
        return false;
    // QImage reads a single frame, so an animated GIF reaches the clipboard as a still picture.
    const QImage image(*path);
    if (image.isNull())
        return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

void addToEmotions(const QString& source, EmotionSink sink, QWidget* guard) {
    // The path is resolved here on the calling thread, including the decoding and writing of a
    // data URL; a source without a local file is passed on as an empty optional for keepFile to
    // handle.
    EmoticonKeeping::keepFile(picturePath(source), std::move(sink), guard);
}

QMenu* buildMenu(const std::vector<Item>& items, QWidget* view,
                 std::shared_ptr<INavigator> navigator, std::function<void()> copy,
                 std::function<void()> quoted) {
    if (items.empty())
        return nullptr;
    // The view owns the menu, and the menu is the context of every connection, so the actions are
    // disconnected when it is destroyed.
    auto* menu = new QMenu(view);
    QPointer<QWidget> target(view);
    for (const auto& item : items) {
        QAction* action = menu->addAction(ui::localized(item.titleKey));
        // The untranslated key travels with the action, so an item can be recognised whatever
        // language its title is shown in.
        action->setData(item.titleKey);
        const QString value = item.represented;
        switch (item.action) {
            case Action::Quote:
                QObject::connect(action, &QAction::triggered, menu, [value, quoted] {
                    // The callback runs before postQuote, whose result is not used, so it is
                    // called even when no quote could be posted.
                    if (quoted)
                        quoted();
                    postQuote(value);
                });
                break;
            case Action::Copy:
                QObject::connect(action, &QAction::triggered, menu, [copy] {
                    if (copy)
                        copy();
                });
                break;
            case Action::SaveAs:
                QObject::connect(action, &QAction::triggered, menu, [target, value] {
                    if (target)
                        saveImage(target, value);
                });
                break;
            case Action::AddEmotion:
                QObject::connect(action, &QAction::triggered, menu, [target, value, navigator] {
                    if (target)
                        addToEmotions(value, navigatorEmotionSink(target, navigator), target);
                });
                break;
            case Action::CopyImage:
                QObject::connect(action, &QAction::triggered, menu, [value] { copyImage(value); });
                break;
        }
    }
    return menu;
}

// First asks the page for the ids of the selected shares, then looks up their links here and hands
// them to the page's copyMarkup, whose answer fills the clipboard. It returns before any of this
// is finished, so a caller that depends on the clipboard must wait for done.
void copySelection(QWebEnginePage* page, ShareLink shareLink, std::function<void(bool)> done) {
    if (page == nullptr) {
        if (done)
            done(false);
        return;
    }
    QPointer<QWebEnginePage> target(page);
    // A page that does not define copyShareIds answers with an empty list, and the copy goes on
    // without links.
    page->runJavaScript(QStringLiteral("typeof copyShareIds === 'function' ? copyShareIds() : []"),
                        [target, shareLink, done](const QVariant& answer) {
        if (!target) {
            if (done)
                done(false);
            return;
        }
        // The links of the wholly selected share titles, as JSON.
        nlohmann::json links = nlohmann::json::object();
        // An id that is not an unsigned decimal number, or whose message has no link, is left out
        // of the object; the rest of the selection is still copied. The key is the id's text as
        // the page gave it.
        for (const QVariant& id : answer.toList()) {
            bool ok = false;
            const qulonglong baseId = id.toString().toULongLong(&ok);
            if (!ok || !shareLink)
                continue;
            if (auto link = shareLink(baseId))
                links[id.toString().toStdString()] = *link;
        }
        const QString script = QString::fromStdString(PageScript::call("copyMarkup", {links}));
        target->runJavaScript(script, [done](const QVariant& copy) {
            const QVariantMap parts = copy.toMap();
            // An answer that is no object also turns into an empty map, so the clipboard keeps its
            // former content in that case.
            if (parts.isEmpty()) {
                if (done)
                    done(false);
                return;
            }
            // The clipboard takes ownership of the data, so it must not be deleted here.
            auto* data = new QMimeData();
            data->setHtml(parts.value(QStringLiteral("html")).toString());
            data->setText(parts.value(QStringLiteral("text")).toString());
            QGuiApplication::clipboard()->setMimeData(data);
            if (done)
                done(true);
        });
    });
}

}  // namespace PageMenus

// The hooks hold the controller weakly and give no link or record once it is gone. The navigator
// is left unset, so a caller that wants pictures kept as emoticons has to fill it in.
ChatPageMenuHooks chatPageMenuHooks(V2ChatMessageViewController& controller) {
    QPointer<V2ChatMessageViewController> target(&controller);
    ChatPageMenuHooks hooks;
    hooks.shareLink = [target](uint64_t baseId) -> std::optional<std::string> {
        auto message = target ? target->getCachedMessageById(baseId) : nullptr;
        if (!message || message->contents().empty())
            return std::nullopt;
        // Only the first content of the message is looked at; a share further back gives no link.
        auto share = std::dynamic_pointer_cast<ZuBMMessageContentShareMsg>(message->contents().front());
        if (!share)
            return std::nullopt;
        return share->originUrl;
    };
    hooks.quoted = [target] {
        const auto& context = target ? target->context() : nullptr;
        if (!context || !context->services)
            return;
        // With a log type of 3 the record reads "type=3 count=1".
        context->services->sendStatisticData(
            "reference", "type=" + std::to_string(ChatTypeCodes::logTypeFromChatType(context->chatType)) +
                             " count=1");
    };
    return hooks;
}

void installHistoryPageMenu(WebViewEx& view, std::shared_ptr<INavigator> navigator) {
    QPointer<WebViewEx> target(&view);
    view.setMenuBuilder([target, navigator](const QWebEngineContextMenuRequest& request) -> QMenu* {
        auto items = PageMenus::historyPageItems(request);
        if (!target)
            return nullptr;
        if (!items)
            return target->createStandardContextMenu();
        // No copy or quote callback is passed, because historyPageItems never offers those items.
        // An empty list makes buildMenu return null, which means no menu.
        return PageMenus::buildMenu(*items, target, navigator);
    });
    view.setConfirmHandler([target](const QString& message) {
        ui::AlertTexts texts;
        texts.informative = message;
        texts.defaultButton = ui::localized(QStringLiteral("global_Delete"));
        texts.alternateButton = ui::localized(QStringLiteral("global_Cancel"));
        QMessageBox* box = ui::Alert::create(texts, target ? target->window() : nullptr);
        box->setWindowModality(Qt::WindowModal);
        // The handler must return the answer itself, so it waits here until the box is closed.
        // Only the default button, titled "global_Delete", counts as yes, and the code is read
        // before the box is deleted.
        ui::execModal(*box);
        const bool yes = ui::Alert::returnCode(*box) == ui::kAlertDefaultReturn;
        delete box;
        return yes;
    });
}

void installChatPageMenu(ZuWebView& view, ChatPageMenuHooks hooks) {
    QPointer<ZuWebView> target(&view);
    // One function serves both the view's copy handler and the menu's item, so both put the same
    // markup and links on the clipboard.
    auto copy = [target, shareLink = hooks.shareLink] {
        if (target)
            PageMenus::copySelection(target->page(), shareLink);
    };
    view.setCopyHandler(copy);
    view.setMenuBuilder([target, copy, quoted = hooks.quoted, navigator = hooks.navigator](
                            const QWebEngineContextMenuRequest& request) -> QMenu* {
        if (!target)
            return nullptr;
        // The quote takes the selection of the whole page, while the copy item depends on the
        // request, so a click on the background can still offer the quote.
        const auto items = PageMenus::chatPageItems(request, target->page()->selectedText());
        return PageMenus::buildMenu(items, target, navigator, copy, quoted);
    });
}

}  // namespace quenda::app
