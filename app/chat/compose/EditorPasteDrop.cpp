/*
 * Decides what becomes of data pasted into or dropped on a text edit. install() hangs one event
 * filter on the edit and its viewport; the filter sends the clipboard to paste() and dropped data
 * to drop(). Both look for local files first and for text last, and paste() also takes raw
 * pictures in between. The outcome is a picture handed to the appendImage callback, plain text
 * inserted in the document, or a notification that passes files on for sending. The callbacks in
 * Editor supply the chat's state and its restrictions.
 */
#include "app/chat/compose/EditorPasteDrop.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QUrl>
#include <vector>

#include "app/chat/ChatEvents.h"
#include "app/kernel/FileMangeHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda::app::EditorPasteDrop {
namespace {

const QString kOpenImage = QStringLiteral("javascript:openImage('");
const QString kOpenUrl = QStringLiteral("javascript:openUrl('");
const QString kFileScheme = QStringLiteral("file://");

void log(int level, const std::string& text) {
    LogHelper::logWithLevel(level, "EditorPasteDrop", text);
}

// A callback that is not set counts as false, so a missing isStranger or dragDisable restricts
// nothing.
bool call(const std::function<bool()>& f) {
    return f && f();
}

bool insideFolder(const QString& path, const QString& folder) {
    if (folder.isEmpty())
        return false;
    // The added slash keeps sibling folders out: "/a/faces2/x.png" is not inside "/a/faces".
    // cleanPath also resolves "..", so "/a/faces/../x.png" is outside too. An empty folder has to
    // be refused earlier, as its base would be "/" and match every absolute path.
    const QString base = QDir::cleanPath(folder);
    return QDir::cleanPath(path).startsWith(base + QLatin1Char('/'));
}

// Hands files to the chat page's file sending; the user confirms them there.
void sendFiles(const QStringList& files, const ChatUIContextPtr& context) {
    std::vector<std::string> paths;
    for (const QString& file : files)
        paths.push_back(file.toStdString());
    // The context travels with the paths, so the receiver knows which chat the files were meant
    // for.
    NotificationCenter::defaultCenter().post(ChatEvent::FilesHandedOver::kName, nullptr,
                                             ChatEvent::FilesHandedOver{paths, context}.payload());
}

QStringList localFiles(const QMimeData* data) {
    QStringList files;
    if (!data->hasUrls())
        return files;
    // Web addresses are skipped. Data holding nothing else gives an empty list, and the callers go
    // on to their picture or text rules.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

// Inserts text at the cursor in the editor's own format (the pasted fonts, colours and links
// are dropped).
void insertPlain(const Editor& editor, const QString& text, bool atEnd) {
    if (editor.text == nullptr || text.isEmpty())
        return;
    // textCursor() returns a copy, so the edit shows the new caret position only after
    // setTextCursor below. Without atEnd, insertText replaces the current selection; with it, the
    // move to the end drops the selection first and no text is replaced.
    QTextCursor cursor = editor.text->textCursor();
    if (atEnd)
        cursor.movePosition(QTextCursor::End);
    // One edit: the editor lays the text out once, not once per line.
    cursor.beginEditBlock();
    cursor.insertText(text, editor.text->currentCharFormat());
    cursor.endEditBlock();
    editor.text->setTextCursor(cursor);
}

// Pasted rich text, reduced to its text: every picture or object of another program is left
// out (logged).
QString textOfHtml(const QString& html) {
    // The document is never shown; it only parses the markup. Its blocks are joined with line
    // breaks and none is put before the first, so two paragraphs "a" and "b" become "a", a line
    // break and "b".
    QTextDocument document;
    document.setHtml(html);
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            text += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Qt marks an embedded object with a replacement character in the text. That character
            // is removed and whatever text shares the fragment is kept, so no stray marks reach
            // the message.
            if (fragment.charFormat().isImageFormat() ||
                fragment.text().contains(QChar::ObjectReplacementCharacter)) {
                log(2, "Text Attachment not supported now");
                QString rest = fragment.text();
                rest.remove(QChar::ObjectReplacementCharacter);
                text += rest;
                continue;
            }
            text += fragment.text();
        }
    }
    return text;
}

// A picture named by a page or an emoticon link: inside the custom emoticon folder a custom
// face, else `otherwise`.
void insertNamedPicture(const Editor& editor, const QString& path, const QString& otherwise) {
    if (!editor.appendImage || path.isEmpty())
        return;
    const QString folder = editor.customFolder ? editor.customFolder() : QString();
    // Without a customFolder callback the folder is empty, insideFolder says no, and the picture
    // goes in as `otherwise`.
    editor.appendImage(path, insideFolder(path, folder) ? QStringLiteral("cface") : otherwise);
}

QString pathOfFileLink(const QString& link) {
    QString path = link.mid(kFileScheme.size());
    path.remove(QStringLiteral("@2x"));
    return QUrl::fromPercentEncoding(path.toUtf8());
}

// The argument comes from linkArgument already decoded. Decoding it again here would turn a
// literal "%20" in a file name into a space.
QString pathOfImageArgument(QString argument) {
    if (argument.startsWith(kFileScheme))
        argument = argument.mid(kFileScheme.size());
    return argument;
}

// Mentions are searched only in group and topic chats; without a context or a search callback
// nothing happens.
void afterPaste(const Editor& editor) {
    auto context = editor.context ? editor.context() : nullptr;
    if (!context || !editor.mentionSearch)
        return;
    if (context->chatType() == ZUBMChatType::Group || context->chatType() == ZUBMChatType::Topic)
        editor.mentionSearch();
}

}  // namespace

// Goes by name and place only and does not open the file. The suffix is compared in lower case, so
// "A.JPG" passes. A file directly in the image folder passes with any suffix, but one in a
// subfolder of it still needs a listed suffix.
bool isCandidatePicture(const QString& path) {
    static const QStringList kExtensions = {QStringLiteral("jpg"),  QStringLiteral("png"),
                                            QStringLiteral("gif"),  QStringLiteral("tif"),
                                            QStringLiteral("bmp"),  QStringLiteral("jpe"),
                                            QStringLiteral("jpeg"), QStringLiteral("tiff")};
    const QFileInfo file(path);
    if (kExtensions.contains(file.suffix().toLower()))
        return true;
    const QString cache = QDir::cleanPath(QString::fromStdString(FileMangeHelper::GetZuImageDir()));
    return QDir::cleanPath(file.absolutePath()) == cache;
}

// The three results matter to the callers: paste() sends a NotAPicture file as a file but drops a
// CopyFailed one, while drop() sends the file in both cases. A file of exactly `limit` bytes is
// still accepted, and `copied` is written only on success.
PictureCopy copyPicture(const QString& path, qint64 limit, QString* copied) {
    const QFileInfo file(path);
    if (!file.isFile() || !isCandidatePicture(path) || file.size() > limit)
        return PictureCopy::NotAPicture;
    // The name alone is not enough: the reader looks at the content, so a text file renamed to
    // ".png" is treated as an ordinary file.
    QImageReader reader(path);
    if (!reader.canRead())
        return PictureCopy::NotAPicture;
    const QString target = QString::fromStdString(FileMangeHelper::GetZuTmpImagePathByTime());
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy does not overwrite, so a file already at the target would make the copy fail.
    QFile::remove(target);
    if (!QFile::copy(path, target)) {
        log(3, "the picture could not be copied to the image cache");
        return PictureCopy::CopyFailed;
    }
    if (copied != nullptr)
        *copied = target;
    return PictureCopy::Copied;
}

std::optional<QString> linkArgument(const QString& text, const QString& prefix) {
    if (!text.startsWith(prefix))
        return std::nullopt;
    // The argument ends at the first "')" after the prefix, and anything behind that is ignored.
    // Decoding comes after the cut, so an encoded quote, as in "%27)", does not end the argument
    // early.
    const qsizetype end = text.indexOf(QStringLiteral("')"), prefix.size());
    if (end < 0)
        return std::nullopt;
    return QUrl::fromPercentEncoding(text.mid(prefix.size(), end - prefix.size()).toUtf8());
}

// True means the paste is dealt with, even if nothing was inserted; the filter then keeps the key
// from the text edit. False leaves the paste to QTextEdit's own handling.
bool paste(const QMimeData* data, const Editor& editor) {
    if (data == nullptr || editor.text == nullptr)
        return false;
    // A copy from the editor carries its attachments by name: they go back as themselves (a
    // stranger's chat takes the copy's files and pictures by the rules below: none).
    if (!call(editor.isStranger) && editor.pasteOwnCopy && editor.pasteOwnCopy(data)) {
        afterPaste(editor);
        return true;
    }
    const QStringList files = localFiles(data);
    if (!files.isEmpty()) {
        // Both cases insert nothing but still answer true, so that QTextEdit does not paste the
        // data in its own way.
        if (call(editor.isStranger) || files.size() > 1)
            return true;
        const QString path = files.front();
        const QFileInfo file(path);
        // Tested before copyPicture, so a built-in emoticon goes in under its own path and is not
        // copied to the image cache.
        if (editor.isBuiltInEmotion && editor.isBuiltInEmotion(path)) {
            editor.appendImage(path, QStringLiteral("face"));
            return true;
        }
        if (file.isDir()) {
            log(1, "Paste dir not supported.");
        } else if (file.exists()) {
            QString copy;
            switch (copyPicture(path, kPastePictureLimit, &copy)) {
                case PictureCopy::Copied:
                    editor.appendImage(copy, QStringLiteral("copy"));
                    break;
                case PictureCopy::CopyFailed:
                    break;
                case PictureCopy::NotAPicture:
                    // Asked only once the file has turned out not to be a picture: a picture
                    // within the limit goes in even where dragDisable holds.
                    if (call(editor.dragDisable))
                        return true;
                    if (auto context = editor.context ? editor.context() : nullptr)
                        sendFiles({path}, context);
                    break;
            }
        }
        afterPaste(editor);
        return true;
    }
    if (data->hasImage()) {
        if (call(editor.isStranger))
            return true;
        // A picture of the chat page or an emoticon names its file.
        const QString link = data->hasUrls() && !data->urls().isEmpty()
                                 ? data->urls().front().toString(QUrl::FullyEncoded)
                                 : QString();
        if (link.startsWith(kFileScheme)) {
            insertNamedPicture(editor, pathOfFileLink(link), QStringLiteral("face"));
        } else if (auto argument = linkArgument(link, kOpenImage)) {
            insertNamedPicture(editor, pathOfImageArgument(*argument), QStringLiteral("history"));
        } else {
            // A picture without a usable link is encoded as PNG in memory and stored as a file,
            // because appendImage takes a path. If storing fails, the false answer hands the paste
            // back to QTextEdit.
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            qvariant_cast<QImage>(data->imageData()).save(&buffer, "PNG");
            const auto stored = FileMangeHelper::ConvertTIFFDataToLocalPng(
                std::vector<uint8_t>(bytes.begin(), bytes.end()));
            if (!stored)
                return false;
            editor.appendImage(QString::fromStdString(*stored), QStringLiteral("capture"));
        }
        afterPaste(editor);
        return true;
    }
    if (data->hasHtml() || data->hasText()) {
        const QString plain = data->text();
        const QString html = data->hasHtml() ? data->html() : QString();
        // Markup longer than kHtmlLimit is not parsed and the plain text is used instead. Either
        // way insertPlain gives the text the editor's own format.
        if (!html.isEmpty() && html != plain && html.size() <= kHtmlLimit)
            insertPlain(editor, textOfHtml(html), false);
        else
            insertPlain(editor, plain, false);
        afterPaste(editor);
        return true;
    }
    return false;
}

// Looks only at the kind of data and at where the drag began. The chat's own restrictions are
// asked in drop().
bool acceptsDrag(const QMimeData* data, bool fromEditor) {
    return data != nullptr && !fromEditor && (data->hasUrls() || data->hasText());
}

// True makes the filter accept the drop as a copy, false makes it ignore the drop. Dropped text
// goes to the end of the document, while pasted text goes to the cursor.
bool drop(const QMimeData* data, const Editor& editor, bool fromEditor) {
    if (data == nullptr || fromEditor || editor.text == nullptr)
        return false;
    const QStringList files = localFiles(data);
    if (!files.isEmpty()) {
        if (call(editor.dragDisable))
            return false;
        auto context = editor.context ? editor.context() : nullptr;
        if (!context)
            return true;
        // Only a single file is tried as a picture. Several files, or one that could not be
        // copied, are handed over together for sending.
        if (files.size() == 1) {
            QString copy;
            if (copyPicture(files.front(), kDropPictureLimit, &copy) == PictureCopy::Copied) {
                editor.appendImage(copy, QStringLiteral("copy"));
                return true;
            }
        }
        sendFiles(files, context);
        return true;
    }
    if (data->hasText()) {
        const QString text = data->text();
        if (text.startsWith(kFileScheme)) {
            if (call(editor.isStranger))
                return false;
            insertNamedPicture(editor, pathOfFileLink(text), QStringLiteral("face"));
        } else if (auto link = linkArgument(text, kOpenUrl)) {
            insertPlain(editor, *link, true);
        } else if (text.startsWith(kOpenImage) && call(editor.isStranger)) {
            // This test has to stay before the next one: it needs only the prefix, so in a
            // stranger's chat a picture link is refused even without its closing "')".
            return false;
        } else if (auto image = linkArgument(text, kOpenImage)) {
            insertNamedPicture(editor, pathOfImageArgument(*image), QStringLiteral("history"));
        } else {
            // Any other text, and a page link without its closing "')", as plain text.
            insertPlain(editor, text, true);
        }
        // The drag may have come from another window; the focus lets the user type on at once.
        editor.text->setFocus();
        return true;
    }
    return true;
}

namespace {

// A child of the text edit it watches, so it is deleted with the edit and text_ stays valid for as
// long as the filter lives.
class PasteDropFilter : public QObject {
  public:
    PasteDropFilter(QTextEdit* text, Editor editor) : QObject(text), text_(text), editor_(std::move(editor)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Key presses arrive at the edit itself, while drag and drop events arrive at its
        // viewport, so the two are told apart by the watched object.
        if (watched == text_ && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Paste) && !text_->isReadOnly())
                return paste(QGuiApplication::clipboard()->mimeData(), editor_);
            return false;
        }
        if (watched != text_->viewport())
            return false;
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // QDragEnterEvent derives from QDragMoveEvent, so the one cast serves both event
                // types.
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (event->type() == QEvent::DragEnter)
                    dragFromElsewhere_ = !fromEditor(drag->source());
                if (!text_->isReadOnly() && acceptsDrag(drag->mimeData(), fromEditor(drag->source()))) {
                    // Copy is forced so that the source does not delete its original, as it might
                    // after a move. accept() keeps this action, where acceptProposedAction() would
                    // put the proposed one back.
                    drag->setDropAction(Qt::CopyAction);
                    drag->accept();
                } else {
                    drag->ignore();
                }
                // True for refused drags as well, so QTextEdit's own drag handling does not run.
                return true;
            }
            case QEvent::Drop: {
                auto* dropped = static_cast<QDropEvent*>(event);
                if (!text_->isReadOnly() &&
                    drop(dropped->mimeData(), editor_, fromEditor(dropped->source()))) {
                    dropped->setDropAction(Qt::CopyAction);
                    dropped->accept();
                } else {
                    dropped->ignore();
                }
                dragEnded();
                return true;
            }
            case QEvent::DragLeave:
                dragEnded();
                return true;
            default:
                return false;
        }
    }

  private:
    bool fromEditor(QObject* source) const {
        // Qt may name either the edit or its viewport as the source. A drag from another
        // application has no source and so counts as coming from elsewhere.
        return source == text_ || source == text_->viewport();
    }
    // The end of a drag from elsewhere collapses the selection to its start.
    void dragEnded() {
        if (!dragFromElsewhere_)
            return;
        // Cleared before the early return, so each drag is ended once even when nothing is
        // selected.
        dragFromElsewhere_ = false;
        QTextCursor cursor = text_->textCursor();
        if (!cursor.hasSelection())
            return;
        // setPosition moves the anchor along with the caret: a selection from 3 to 8 becomes a
        // bare caret at 3.
        cursor.setPosition(cursor.selectionStart());
        text_->setTextCursor(cursor);
    }
    QTextEdit* text_;
    Editor editor_;
    // Set on entering and cleared on drop or leave; a drag that began in the editor leaves it
    // false and keeps its selection.
    bool dragFromElsewhere_ = false;
};

}  // namespace

void install(QTextEdit* text, Editor editor) {
    if (text == nullptr)
        return;
    // Overwrites whatever the caller put there, so the callbacks and the insertions work on the
    // same edit that is being watched.
    editor.text = text;
    auto* filter = new PasteDropFilter(text, std::move(editor));
    text->setAcceptDrops(true);
    text->installEventFilter(filter);
    text->viewport()->installEventFilter(filter);
}

}  // namespace quenda::app::EditorPasteDrop
