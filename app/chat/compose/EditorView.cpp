/*
 * Implements the message draft's text editor, in which pictures, quoted replies and mentions stand
 * as single image characters among plain text. Each such character's format carries a generated
 * name, and attachments_ leads from that name to the attachment's data; drawing, clicking,
 * copying, pasting and sending look it up there. Key presses, pastes and mouse presses run the
 * owner's callbacks around the base class's handling. For sending, getMessageContent cuts the
 * document into ordered pieces, uploads pictures and custom faces in one batch, and hands over the
 * whole list or nothing.
 */
#include "app/chat/compose/EditorView.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextObjectInterface>
#include <QUrl>
#include <QUuid>
#include <deque>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>

#include "app/chat/compose/EditorContents.h"
#include "model/session/IZuBMEmoticons.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/OnMain.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

// Added behind a picture's own name, so "cat.png" is kept as "cat.png.ATTACHEMENT_IMAGE".
// getMessageContent takes it off again to reach the real extension, so both places must use this
// constant.
const QString EditorView::kImageExtension = QStringLiteral("ATTACHEMENT_IMAGE");
const QString EditorView::kReplyExtension = QStringLiteral("ATTACHEMENT_REPLY");
const QString EditorView::kMentionExtension = QStringLiteral("ATTACHEMENT_AT");
// The private clipboard format: a JSON array of text and attachment pieces, written by
// createMimeDataFromSelection and read back by insertOwnCopy. The two must change together.
const QString EditorView::kPiecesMimeType = QStringLiteral("application/x-quenda-editor-pieces");

namespace {

const QString kObjectPrefix = QStringLiteral("quenda-attachment:");
// Pictures are shown no higher than this in the editor (the file is sent as it is).
constexpr double kMaxPictureHeight = 150;
// Replies and mentions sit this much lower than the text's baseline.
constexpr double kTextImageDrop = 3;

QString newIdentifier() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Judged by the bytes, not by the file name. The length test asks for at least one byte behind the
// three-letter signature.
bool isGif(const QByteArray& data) {
    return data.size() >= 4 && data.startsWith("GIF");
}

// The last extension of a file name and the name without it.
std::pair<QString, QString> splitExtension(const QString& name) {
    // Cuts at the last dot, so it can be applied repeatedly: "cat.png.ATTACHEMENT_IMAGE" gives
    // "cat.png" and the outer extension, and "cat.png" then gives "cat" and "png". A name with no
    // dot comes back whole with an empty extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot + 1)};
}

}  // namespace

// Draws the attachments of the document, replies and mentions a little lower, and notes where
// each was drawn. Images of the document that are no attachment are drawn from its resources.
class AttachmentObjects : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

  public:
    // A child of the view, so it is deleted with it and the plain pointer view_ does not outlive
    // its target.
    explicit AttachmentObjects(EditorView* view) : QObject(view), view_(view) {}

    // Asked by the layout when it places an image character. The size of an attachment is worked
    // out anew from the viewport's present width rather than read from the format, where
    // insertAttachment stored the size of that moment.
    QSizeF intrinsicSize(QTextDocument* document, int, const QTextFormat& format) override {
        const QTextImageFormat image = format.toImageFormat();
        if (const EditorAttachment* attachment = view_->attachmentNamed(image.name()))
            return view_->displaySize(*attachment);
        const QVariant resource = document->resource(QTextDocument::ImageResource, QUrl(image.name()));
        const QImage picture = resource.value<QImage>();
        // An image that the resources do not hold as a QImage still gets a 16 by 16 place, so the
        // line keeps room for its character; drawObject then paints nothing there.
        return picture.isNull() ? QSizeF(16, 16) : QSizeF(picture.size());
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document,
                    int position, const QTextFormat& format) override {
        const QTextImageFormat image = format.toImageFormat();
        const EditorAttachment* attachment = view_->attachmentNamed(image.name());
        if (!attachment) {
            const QImage picture =
                document->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
            if (!picture.isNull())
                painter->drawImage(rect, picture);
            return;
        }
        QRectF frame = rect;
        // Moves the drawing alone; the layout keeps its own rectangle. With a top of 10, a mention
        // is painted from 13, while a picture stays at 10.
        if (attachment->kind != EditorAttachment::Kind::Image)
            frame.translate(0, kTextImageDrop);
        painter->save();
        // The full-size image is scaled down at each paint, so smoothing matters here. The
        // surrounding save and restore keep the hint from reaching what the text control paints
        // next.
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(frame, attachment->image);
        // Where it is on the view, for the frame drawn over the selection's tint.
        view_->drawnFrames_[position] = painter->transform().mapRect(frame);
        painter->restore();
    }

  private:
    EditorView* view_;
};

EditorView::EditorView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("composeEditor"));
    // Keeps the base class's own paste to plain text, so that foreign styles and images do not
    // enter the draft by that way.
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    // Must exist before installObjects, which hands this object to the document's layout.
    objects_ = new AttachmentObjects(this);
    installObjects();
    // A framed attachment loses its frame as soon as the selection changes.
    connect(this, &QTextEdit::selectionChanged, viewport(), qOverload<>(&QWidget::update));
}

EditorView::~EditorView() = default;

// Makes `next` the view's child and shows it. A document that was already the view's child is
// deleted afterwards; showing the same document again deletes nothing, because `ours` is then
// false.
void EditorView::showDocument(QTextDocument* next) {
    QTextDocument* shown = document();
    // Whose the shown document is must be known before it is replaced: the text control deletes
    // a document of its own (the first one) as it takes the next, and that one is not to be
    // touched again.
    const bool ours = shown != next && shown->parent() == this;
    next->setParent(this);
    // No layout before the view gives the document its width: a draft kept aside is a copy
    // that has none yet, and would otherwise be laid out once at the width it was copied with
    // and again at the view's.
    next->setPageSize(QSizeF(0, 0));
    setDocument(next);
    // The drawing handler is registered with one document's layout and does not follow the view to
    // another. Without this call the attachments of the new document would not be drawn by
    // AttachmentObjects.
    installObjects();
    if (ours)
        delete shown;
}

void EditorView::installObjects() {
    // Every image of the document goes through the attachment drawing.
    document()->documentLayout()->registerHandler(QTextFormat::ImageObject, objects_);
}

// Looks from the attachment back to its name by comparing addresses, walking the whole map. An
// attachment pasted again is held under several names; the first one found is returned, and each
// of them leads to the same attachment. The result is empty when the map does not hold it.
QString EditorView::objectName(const EditorAttachment& attachment) const {
    for (const auto& [name, entry] : attachments_)
        if (entry.get() == &attachment)
            return name;
    return {};
}

const EditorAttachment* EditorView::attachmentNamed(const QString& name) const {
    auto it = attachments_.find(name);
    return it == attachments_.end() ? nullptr : it->second.get();
}

const EditorAttachment* EditorView::attachmentAt(int position) const {
    // characterCount includes the closing paragraph separator, which cannot be an attachment. An
    // empty document counts 1, so even position 0 is refused. Callers may therefore pass positions
    // just outside the text, such as -1.
    if (position < 0 || position >= document()->characterCount() - 1)
        return nullptr;
    QTextCursor cursor(document());
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    if (cursor.selectedText() != QString(QChar::ObjectReplacementCharacter))
        return nullptr;
    // A cursor's charFormat describes the character before its position. The cursor stands at
    // position + 1 here, so this is the format of the character asked about.
    const QTextCharFormat format = cursor.charFormat();
    return format.isImageFormat() ? attachmentNamed(format.toImageFormat().name()) : nullptr;
}

QSizeF EditorView::displaySize(const EditorAttachment& attachment) const {
    QSizeF size = attachment.image.size();
    // Replies and mentions keep their image's own size. An empty picture is returned as it is,
    // which also keeps the divisions below from dividing by zero.
    if (attachment.kind != EditorAttachment::Kind::Image || size.isEmpty())
        return size;
    // The picture is fitted to the width first and then to the height, and is not enlarged. In a
    // viewport 624 wide the room is 600: a picture of 1200 by 600 gets 0.5 from the width and 0.25
    // from the height limit of 150, so it shows at 300 by 150. The floor of 40 holds while the
    // viewport is very narrow.
    const double room = std::max(40, viewport()->width() - 24);
    double scale = std::min(1.0, room / size.width());
    scale = std::min(scale, kMaxPictureHeight / size.height());
    return size * scale;
}

// Each block break becomes one character and each attachment stays as its one object character, so
// an index into this string is also a position in the document. Blocks "ab" and "c" give "ab\nc",
// with "c" at 3 in both.
QString EditorView::draftText() const {
    QString text;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            text += QLatin1Char('\n');
        text += block.text();
    }
    return text;
}

void EditorView::insertAttachment(std::shared_ptr<EditorAttachment> attachment, QTextCursor cursor) {
    // The fresh identifier gives each insertion a name of its own, even when the same attachment
    // is inserted again. The file name at the end is not parsed back out of it; the attachment's
    // own fileName is used for that.
    const QString name = kObjectPrefix + newIdentifier() + QLatin1Char('/') + attachment->fileName;
    attachments_[name] = attachment;
    QTextImageFormat format;
    format.setName(name);
    const QSizeF size = displaySize(*attachment);
    format.setWidth(size.width());
    format.setHeight(size.height());
    cursor.insertImage(format);
    // What is typed next is plain text again.
    cursor.setCharFormat(QTextCharFormat());
    setTextCursor(cursor);
    setCurrentCharFormat(QTextCharFormat());
    ensureCursorVisible();
}

void EditorView::appendImageByPath(const QString& path, const QString& description) {
    // A file that cannot be opened or decoded leaves the draft unchanged, without a message to the
    // caller.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = file.readAll();
    QImage image;
    if (!image.loadFromData(data))
        return;
    auto attachment = std::make_shared<EditorAttachment>();
    attachment->kind = EditorAttachment::Kind::Image;
    attachment->fileName = QFileInfo(path).fileName() + QLatin1Char('.') + kImageExtension;
    attachment->image = image;
    // The file's original bytes are kept beside the decoded image, because the upload sends these.
    // The QImage serves for display, so an animated GIF goes out with all its frames.
    attachment->data = data;
    attachment->imagePath = path;
    // Any description other than "face" and "cface", such as "capture" or "history", gives 2.
    // getMessageContent reads 0 as a possible built-in emoticon, 1 as a custom face to upload and
    // 2 as an ordinary picture.
    attachment->sendType = description == QLatin1String("face")    ? 0
                           : description == QLatin1String("cface") ? 1
                                                                   : 2;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    insertAttachment(attachment, cursor);
    cursor.endEditBlock();
}

void EditorView::appendImage(const QImage& image, const ZuBMMessageContentPtr& reply) {
    if (image.isNull() || !reply)
        return;
    auto attachment = std::make_shared<EditorAttachment>();
    attachment->kind = EditorAttachment::Kind::Reply;
    attachment->fileName = newIdentifier() + QLatin1Char('.') + kReplyExtension;
    attachment->image = image;
    attachment->content = reply;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    insertAttachment(attachment, cursor);
    // A new block puts the reply on a line of its own, and what is typed next starts below it. The
    // edit block joins both insertions into one undo step.
    cursor.insertBlock();
    cursor.endEditBlock();
    setTextCursor(cursor);
}

// Replaces the document positions from `start` up to `start + length` with the mention and two
// plain spaces. With start 4 and length 3, positions 4 to 6 are removed, the mention stands at 4,
// the spaces at 5 and 6, and the caret ends at 7. All of it is one undo step.
void EditorView::appendAtInfoImage(const QImage& image,
                                   const std::shared_ptr<ZuBMMessageContentGroupAt>& mention,
                                   int start, int length) {
    if (image.isNull() || !mention)
        return;
    auto attachment = std::make_shared<EditorAttachment>();
    attachment->kind = EditorAttachment::Kind::Mention;
    attachment->fileName = newIdentifier() + QLatin1Char('.') + kMentionExtension;
    attachment->image = image;
    attachment->content = mention;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.setPosition(start + length, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertAttachment(attachment, cursor);
    cursor.insertText(QStringLiteral("  "), QTextCharFormat());
    cursor.endEditBlock();
    setTextCursor(cursor);
}

QImage EditorView::mentionImage(const QString& text, const QFont& font) {
    // Drawn as plain text: whatever a name holds is shown as it is.
    return ui::MiscHelper::generateImage(text, kMentionColour, font);
}

void EditorView::paintEvent(QPaintEvent* event) {
    // drawObject fills this while the base class paints, keyed by document position, so it must be
    // emptied before and read after. An attachment that this pass did not paint has no entry and
    // gets no frame.
    drawnFrames_.clear();
    QTextEdit::paintEvent(event);
    // The attachment selected alone gets a 1-pt black frame.
    const QTextCursor cursor = textCursor();
    if (cursor.selectionEnd() - cursor.selectionStart() != 1)
        return;
    auto it = drawnFrames_.find(cursor.selectionStart());
    if (it == drawnFrames_.end())
        return;
    QPainter painter(viewport());
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen of width 1 is centred on its rectangle's edge. Moving each side in by half a unit
    // keeps the whole line on the image instead of half of it outside.
    painter.drawRect(it->second.adjusted(0.5, 0.5, -0.5, -0.5));
}

void EditorView::keyPressEvent(QKeyEvent* event) {
    // The filter comes before all other handling; when it answers true, the key is used up and
    // neither sending nor typing happens.
    if (keyFilter && keyFilter(event))
        return;
    const bool newline = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (newline && (event->modifiers() & Qt::ControlModifier)) {
        if (!isReadOnly())
            textCursor().insertText(QStringLiteral("\n"));
        return;
    }
    // Return with any modifier other than Control also comes here and sends. In a read-only view
    // it goes on to the base class instead.
    if (newline && !isReadOnly()) {
        if (onSend)
            onSend();
        return;
    }
    // This is a guess made before the key is handled: Backspace in an empty draft counts as
    // changing although nothing is removed. So onWillChangeText can run with no change after it,
    // while onDidChangeText waits for the document's revision to move.
    const bool changing = !isReadOnly() && (!event->text().isEmpty() ||
                                            event->key() == Qt::Key_Backspace ||
                                            event->key() == Qt::Key_Delete);
    if (changing && onWillChangeText)
        onWillChangeText();
    // Text typed right after an attachment is plain text.
    if (textCursor().charFormat().isImageFormat())
        setCurrentCharFormat(QTextCharFormat());
    const int revision = document()->revision();
    QTextEdit::keyPressEvent(event);
    if (changing && document()->revision() != revision && onDidChangeText)
        onDidChangeText();
}

void EditorView::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    if (onEndEditing)
        onEndEditing();
}

void EditorView::mousePressEvent(QMouseEvent* event) {
    QTextEdit::mousePressEvent(event);
    if (onMousePressed)
        onMousePressed();
    if (event->button() != Qt::LeftButton)
        return;
    // A click on an attachment selects it.
    const QPointF point = event->position() + QPointF(horizontalScrollBar()->value(),
                                                      verticalScrollBar()->value());
    // The event gives viewport coordinates and the layout wants document coordinates, hence the
    // scroll offsets added above.
    const int hit = document()->documentLayout()->hitTest(point, Qt::FuzzyHit);
    // The hit is a caret position between characters. A click on the right half of an attachment
    // at 5 can answer 6, so the character before the hit is tried as well.
    for (int position : {hit, hit - 1}) {
        const EditorAttachment* attachment = attachmentAt(position);
        if (!attachment)
            continue;
        QTextCursor cursor(document());
        cursor.setPosition(position);
        const QRect caret = cursorRect(cursor);
        const QSizeF size = displaySize(*attachment);
        const QPointF at = event->position();
        // A fuzzy hit answers the nearest position even for a click in the empty space beside the
        // text. The click must lie within the attachment's shown width, or it would be selected
        // from far away.
        if (at.x() >= caret.left() && at.x() <= caret.left() + size.width()) {
            cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
            setTextCursor(cursor);
            viewport()->update();
            return;
        }
    }
}

void EditorView::insertFromMimeData(const QMimeData* source) {
    if (!isReadOnly() && onWillChangeText)
        onWillChangeText();
    const int revision = document()->revision();
    // The rules of the draft first; the text view's own insertion when they leave the data.
    if (!pasteHandler || !pasteHandler(source))
        QTextEdit::insertFromMimeData(source);
    // A handler may take the data without touching the draft, as when a large picture is sent as a
    // file. The revision then stays the same and no change is reported.
    if (document()->revision() != revision && onDidChangeText)
        onDidChangeText();
}

// Offers the selection in two ways at once: common formats (text, file addresses, one image) for
// other programs, and the ordered pieces for a paste back into an editor. The caller owns the
// returned object.
QMimeData* EditorView::createMimeDataFromSelection() const {
    // The text view's own data lists only its text formats: they are copied into plain data
    // that can carry files and an image beside them.
    std::unique_ptr<QMimeData> text(QTextEdit::createMimeDataFromSelection());
    auto* data = new QMimeData;
    if (text)
        for (const QString& format : text->formats())
            data->setData(format, text->data(format));
    const QTextCursor cursor = textCursor();
    // Pictures go out as their files, a reply or mention as its image.
    QList<QUrl> files;
    QImage image;
    for (int position = cursor.selectionStart(); position < cursor.selectionEnd(); ++position) {
        const EditorAttachment* attachment = attachmentAt(position);
        if (!attachment)
            continue;
        // Mime data holds a single image, so the first reply or mention selected supplies it and
        // later ones are left to the pieces below.
        if (attachment->kind == EditorAttachment::Kind::Image && !attachment->imagePath.isEmpty())
            files << QUrl::fromLocalFile(attachment->imagePath);
        else if (attachment->kind != EditorAttachment::Kind::Image && image.isNull())
            image = attachment->image;
    }
    if (!files.isEmpty())
        data->setUrls(files);
    if (!image.isNull())
        data->setImageData(image);
    // The copy in order, with the attachments by their names.
    nlohmann::json pieces = nlohmann::json::array();
    QString run;
    // Closes the text gathered so far as one piece, so it must run before an attachment is added
    // and once after the loop. A selection of "hi", a picture and "yo" gives three pieces: text,
    // attachment name, text.
    auto flush = [&] {
        if (!run.isEmpty())
            pieces.push_back({{"text", run.toStdString()}});
        run.clear();
    };
    for (int position = cursor.selectionStart(); position < cursor.selectionEnd(); ++position) {
        const QChar c = document()->characterAt(position);
        const EditorAttachment* attachment =
            c == QChar::ObjectReplacementCharacter ? attachmentAt(position) : nullptr;
        if (attachment) {
            flush();
            pieces.push_back({{"attachment", objectName(*attachment).toStdString()}});
        } else if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
            run += QLatin1Char('\n');
        } else if (c != QChar::ObjectReplacementCharacter) {
            run += c;
        }
    }
    flush();
    data->setData(kPiecesMimeType, QByteArray::fromStdString(pieces.dump()));
    return data;
}

// Answers false when there is no data, no pieces format or no readable array, so that the caller
// can try other formats. Once an array is read the answer is true, even if some of its pieces were
// skipped.
bool EditorView::insertOwnCopy(const QMimeData* data) {
    if (data == nullptr || !data->hasFormat(kPiecesMimeType))
        return false;
    const nlohmann::json pieces =
        nlohmann::json::parse(data->data(kPiecesMimeType).toStdString(), nullptr, false);
    // Parsing runs with exceptions turned off: broken JSON gives a discarded value, which is not
    // an array and ends here.
    if (!pieces.is_array())
        return false;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    for (const auto& piece : pieces) {
        if (!piece.is_object())
            continue;
        if (auto text = piece.find("text"); text != piece.end() && text->is_string()) {
            cursor.insertText(QString::fromStdString(text->get<std::string>()), QTextCharFormat());
            continue;
        }
        auto name = piece.find("attachment");
        if (name == piece.end() || !name->is_string())
            continue;
        // The clipboard carries names, not the attachments' data, so a name that this view's map
        // lacks cannot be restored. It is logged and skipped, and the remaining pieces are still
        // pasted.
        auto found = attachments_.find(QString::fromStdString(name->get<std::string>()));
        if (found == attachments_.end()) {
            LogHelper::logWithLevel(2, "EditorView", "Text Attachment not supported now");
            continue;
        }
        const std::shared_ptr<EditorAttachment> attachment = found->second;
        if (attachment->kind == EditorAttachment::Kind::Mention) {
            // A pasted mention is its name as text, no longer a mention.
            auto mention = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(attachment->content);
            if (mention)
                cursor.insertText(QString::fromStdString(mention->displayname), QTextCharFormat());
            continue;
        }
        // The same attachment goes in under a new name, so the old and the new character share its
        // image and bytes.
        insertAttachment(attachment, cursor);
        // insertAttachment works on its own copy of the cursor and leaves the view's cursor behind
        // the picture. Taking that one up makes the next piece follow in order.
        cursor = textCursor();
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    setCurrentCharFormat(QTextCharFormat());
    return true;
}

namespace {

// A missing key, a value that is not a string and an entry that is not an object all read as an
// empty string, so the emoticon searches need no checks of their own.
std::string field(const nlohmann::json& entry, const char* key) {
    if (!entry.is_object())
        return {};
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Compares path strings and does not look at the disk, so `path` must be spelled just as the
// pictures are laid out. With resources "/r" and an icon "b01.gif", the match is
// "/r/emotion/b01.gif".
bool EditorView::checkEmotion(const IZuBMEmoticons* emoticons, const QString& path,
                              const QString& resources) {
    if (!emoticons || path.isEmpty())
        return false;
    // "<resources>/<folder>/<base>.<extension>", as the pictures are laid out.
    auto imagePath = [&resources](const char* folder, const QString& base, const QString& extension) {
        return resources + QLatin1Char('/') + QLatin1String(folder) + QLatin1Char('/') + base +
               QLatin1Char('.') + extension;
    };
    for (int32_t set : {1, 2}) {
        if (auto list = emoticons->emotionListWithType(set)) {
            for (const auto& entry : *list) {
                const QString icon = QString::fromStdString(field(entry, "icon"));
                const qsizetype dot = icon.indexOf(QLatin1Char('.'));
                if (dot > 0 && path == imagePath("emotion", icon.left(dot), icon.mid(dot + 1)))
                    return true;
            }
        }
    }
    if (auto list = emoticons->emotionListWithType(3)) {
        for (const auto& entry : *list) {
            const QString md5 = QString::fromStdString(field(entry, "md5"));
            const QString type = QString::fromStdString(field(entry, "type"));
            if (!md5.isEmpty() && path == imagePath("GrayBearEmotion", md5, type))
                return true;
            // An entry without a path reads as empty here; it cannot match, because an empty
            // `path` was turned away at the start.
            if (path == QString::fromStdString(field(entry, "path")))
                return true;
        }
    }
    return false;
}

bool EditorView::isBuiltInIcon(const IZuBMEmoticons* emoticons, const QString& name) {
    if (!emoticons || name.isEmpty())
        return false;
    const std::string icon = name.toStdString();
    for (int32_t set : {1, 2})
        if (auto list = emoticons->emotionListWithType(set))
            for (const auto& entry : *list)
                if (field(entry, "icon") == icon)
                    return true;
    return false;
}

// Lists 1 and 2 are searched by icon, then 3 and 4 by md5, and the first match wins. An entry of
// list 4 answers with the md5 itself. A found entry can still have an empty name, which is not the
// same as no value.
std::optional<std::string> EditorView::getFaceName(const IZuBMEmoticons* emoticons,
                                                   const std::string& name) {
    if (!emoticons)
        return std::nullopt;
    for (int32_t set : {1, 2})
        if (auto list = emoticons->emotionListWithType(set))
            for (const auto& entry : *list)
                if (field(entry, "icon") == name)
                    return field(entry, "name");
    if (auto list = emoticons->emotionListWithType(3))
        for (const auto& entry : *list)
            if (field(entry, "md5") == name)
                return field(entry, "name");
    if (auto list = emoticons->emotionListWithType(4))
        for (const auto& entry : *list)
            if (field(entry, "md5") == name)
                return name;
    return std::nullopt;
}

namespace {

// One piece of the draft's conversion: the contents it gives, filled in when its upload answers
// or from its text run once the uploads are on their way.
struct Piece {
    std::vector<ZuBMMessageContentPtr> contents;
    QStringView text;
};

// The state of one conversion, shared by the callbacks so that it lives until the last of them is
// gone. Pieces hold views into `raw` and `joined`: `raw` must not change once a piece exists, and
// `joined` is a deque because its elements stay in place as it grows.
struct Conversion {
    // The draft's characters by their places in the document, each block ended by "\n": the
    // text runs are stretches of it.
    QString raw;
    // Text runs that are no single stretch of it (split by a frame), joined.
    std::deque<QString> joined;
    std::vector<Piece> pieces;
    // One failed upload is enough to fail the whole draft; finish then hands over no contents at
    // all.
    bool failed = false;
    EditorView::ContentsDone done;
};

}  // namespace

void EditorView::getMessageContent(PictureUploads pictureUploads,
                                   std::shared_ptr<IZuBMEmoticons> emoticons, ContentsDone done) {
    auto conversion = std::make_shared<Conversion>();
    conversion->done = std::move(done);
    const auto [toUid, userType] = logTarget ? logTarget() : std::pair<int64_t, int>{0, 0};
    conversion->raw = document()->toRawText();
    // Done before any view is taken. One character replaces one, so indexes into the raw text
    // remain document positions.
    conversion->raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    const QString& raw = conversion->raw;
    // The text run being read: the stretch [runFrom, runTo) of the raw text, or, once it is no
    // single stretch, a copy.
    qsizetype runFrom = 0;
    qsizetype runTo = 0;
    std::optional<QString> runCopy;
    auto append = [&](qsizetype from, qsizetype length) {
        // Adjoining stretches only widen the range: [0, 2) followed by 2 characters at 2 becomes
        // [0, 4), with nothing copied. If the next characters start at 5 instead, the run is
        // copied and continued as a string of its own.
        if (runCopy) {
            runCopy->append(QStringView(raw).sliced(from, length));
        } else if (runTo == runFrom) {
            runFrom = from;
            runTo = from + length;
        } else if (from == runTo) {
            runTo += length;
        } else {
            runCopy = raw.sliced(runFrom, runTo - runFrom);
            runCopy->append(QStringView(raw).sliced(from, length));
        }
    };
    // The line break between a block and the one before it, whose end is at `at`.
    auto appendLineBreak = [&](qsizetype at) {
        if (!runCopy && at >= 0 && at < raw.size() && raw.at(at) == QLatin1Char('\n')) {
            append(at, 1);
            return;
        }
        // The character before the block is no line break in the raw text, so there is no stretch
        // to extend. The run becomes a copy, even if empty so far, and the break is added by hand.
        if (!runCopy)
            runCopy = raw.sliced(runFrom, runTo - runFrom);
        runCopy->append(QLatin1Char('\n'));
    };
    // Ends the current text run as a piece; an empty run gives none. It must run before an
    // attachment's piece is added, or the text before the attachment would come after it.
    auto flush = [&] {
        if (runCopy) {
            if (!runCopy->isEmpty())
                conversion->pieces.push_back(
                    Piece{{}, QStringView(conversion->joined.emplace_back(std::move(*runCopy)))});
            runCopy.reset();
        } else if (runTo > runFrom) {
            conversion->pieces.push_back(
                Piece{{}, QStringView(raw).sliced(runFrom, runTo - runFrom)});
        }
        runFrom = runTo = 0;
    };
    // The uploads to start once the draft is read, by piece.
    struct Upload {
        // An index rather than a pointer, because `pieces` may move its elements as more are
        // added.
        size_t piece;
        QByteArray data;
        bool customFace;
        std::string faceName;
        std::string imageExtension;
    };
    std::vector<Upload> uploads;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin())
            appendLineBreak(block.position() - 1);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const EditorAttachment* attachment =
                format.isImageFormat() ? attachmentNamed(format.toImageFormat().name()) : nullptr;
            if (!attachment) {
                append(fragment.position(), fragment.length());
                continue;
            }
            // One fragment can hold several attachments of the same name (a copy pasted
            // twice): each character is one.
            for (int i = 0; i < fragment.length(); ++i) {
                if (attachment->kind != EditorAttachment::Kind::Image) {
                    flush();
                    conversion->pieces.push_back(Piece{{attachment->content}, {}});
                    continue;
                }
                const auto [base, outer] = splitExtension(attachment->fileName);
                if (outer != kImageExtension && outer.toLower() != QLatin1String("tiff")) {
                    // An attachment with another outer extension is treated as text: its object
                    // character joins the run.
                    append(fragment.position() + i, 1);
                    continue;
                }
                const auto [baseName, imageExtension] = splitExtension(base);
                const int sendType = attachment->sendType;
                flush();
                // Our built-in pictures carry their icon's name rather than the "face_" mark.
                const bool face = base.startsWith(QLatin1String("face_")) ||
                                  (base.startsWith(QLatin1Char('b')) &&
                                   imageExtension == QLatin1String("gif")) ||
                                  sendType == 1 || (sendType == 0 && isBuiltInIcon(emoticons.get(), base));
                if (!face) {
                    // The empty piece holds the picture's place in the order; settle fills it when
                    // the upload answers.
                    conversion->pieces.push_back(Piece{});
                    uploads.push_back({conversion->pieces.size() - 1, attachment->data, false, {},
                                       imageExtension.toStdString()});
                    continue;
                }
                // Custom faces are looked up by md5, without the extension, and built-in ones by
                // the icon's full name. "abc.png" of send type 1 is sought as "abc", while
                // "b01.gif" of send type 0 is sought as it stands.
                const QString name = sendType == 1 ? baseName : base;
                const auto faceName = getFaceName(emoticons.get(), name.toStdString());
                if (!faceName || sendType == 2)
                    continue;  // no emoticon of that name, or a picture named like one
                if (sendType == 1) {
                    conversion->pieces.push_back(Piece{});
                    uploads.push_back({conversion->pieces.size() - 1, attachment->data, true,
                                       *faceName, imageExtension.toStdString()});
                    continue;
                }
                auto icon = emoticons ? emoticons->getFaceIconWithId(std::string(), *faceName) : std::nullopt;
                auto content = std::make_shared<ZuBMMessageContentFace>();
                // The name is sent without its first character, so "abcd" goes as "bcd". The test
                // for an empty name is needed because substr(1) throws on an empty string. A
                // built-in face needs no upload and is complete at once.
                content->name = faceName->empty() ? std::string() : faceName->substr(1);
                if (icon && icon->contains("id") && (*icon)["id"].is_string())
                    content->nodeID = (*icon)["id"].get<std::string>();
                conversion->pieces.push_back(Piece{{content}, {}});
            }
        }
    }
    flush();

    // The text runs become contents while the uploads run.
    auto convertTexts = [conversion] {
        // Pieces without text are passed over, so attachments already in place and those awaiting
        // an upload are not touched.
        for (Piece& piece : conversion->pieces)
            if (!piece.text.isEmpty())
                piece.contents = contentsOfText(piece.text);
    };
    // Becomes null if the view is destroyed while uploads run, so a late answer holds no dangling
    // pointer to it.
    QPointer<QObject> self(this);
    auto finish = [conversion] {
        if (conversion->failed) {
            conversion->done(std::nullopt);
            return;
        }
        // Counted first so that the list is allocated once. The contents are then moved out of the
        // pieces, so finish may run just once for a conversion.
        size_t count = 0;
        for (const auto& piece : conversion->pieces)
            count += piece.contents.size();
        std::vector<ZuBMMessageContentPtr> contents;
        contents.reserve(count);
        for (auto& piece : conversion->pieces)
            for (auto& content : piece.contents)
                contents.push_back(std::move(content));
        conversion->done(std::move(contents));
    };
    // With nothing to upload, `done` is called before getMessageContent returns; callers must be
    // ready for that.
    if (uploads.empty()) {
        convertTexts();
        finish();
        return;
    }
    auto fail = [toUid, userType](const std::string& what, const std::string& md5,
                                  const std::string& why) {
        QUENDA_LOG(3, "%s fail in getMessageContent: toUid=%lld, userType=%d, imgMd5=%s, errinfo=%s",
                   what.c_str(), static_cast<long long>(toUid), userType, md5.c_str(), why.c_str());
    };
    // One upload's answer into its piece; every failed one is logged on its own.
    auto settle = [conversion, fail](const Upload& upload, const std::optional<std::string>& fileID,
                                     const ErrorPtr& error) {
        // An answer counts as success when there is no error and the identifier is present and not
        // empty.
        Piece& piece = conversion->pieces[upload.piece];
        if (error || !fileID || fileID->empty()) {
            fail(upload.customFace ? "uploadCFaceResource" : "uploadImageResource",
                 fileID.value_or(""), error ? error->description : "no identifier");
            conversion->failed = true;
        } else if (upload.customFace) {
            auto content = std::make_shared<ZuBMMessageContentCFace>();
            content->name = upload.faceName;
            content->fileID = upload.faceName;
            // The extension in the attachment's name comes first; the bytes decide between "gif"
            // and "png" when the name has none.
            content->type = !upload.imageExtension.empty() ? upload.imageExtension
                            : isGif(upload.data)           ? "gif"
                                                           : "png";
            piece.contents.push_back(content);
        } else {
            auto content = std::make_shared<ZuBMMessageContentPicture>();
            content->fileID = *fileID;
            content->type = isGif(upload.data) ? "gif" : "png";
            piece.contents.push_back(content);
        }
    };
    auto end = [conversion, finish, toUid, userType] {
        if (conversion->failed)
            QUENDA_LOG(
                1, "return getMessageContent: toUid=%lld, userType=%d,reason=no uploadImgSucess",
                static_cast<long long>(toUid), userType);
        finish();
    };
    // The pictures and custom faces go to the resource service together, in one batch whose
    // answers come back in order; those that cannot go fail without it.
    auto all = std::make_shared<std::vector<Upload>>(std::move(uploads));
    std::vector<size_t> sent, unsent;
    std::vector<ImageUploadItem> items;
    for (size_t i = 0; i < all->size(); ++i) {
        const Upload& upload = (*all)[i];
        // Without a service or without bytes there is nothing to send. These are kept apart and
        // settled as failures with the others, so that they are logged and counted in the same
        // way.
        if (!pictureUploads || upload.data.isEmpty()) {
            unsent.push_back(i);
            continue;
        }
        sent.push_back(i);
        // The picture's bytes go along shared with the draft, not copied.
        auto held = std::make_shared<const QByteArray>(upload.data);
        // The span is taken before `held` is moved away below. It stays valid because the move
        // passes on the ownership and leaves the byte array where it is.
        const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(held->constData()),
                                             static_cast<size_t>(held->size()));
        items.push_back({SharedImageBytes(bytes, std::move(held)), upload.customFace});
    }
    auto answerAll = [all, sent, unsent, settle, end,
                      hasResource = static_cast<bool>(pictureUploads)](
                         const std::vector<ImageUploadAnswer>& answers, const ErrorPtr& error) {
        for (size_t i : unsent)
            settle(
                (*all)[i], std::nullopt,
                makeError("compose", 1, hasResource ? "no picture data" : "no resource service"));
        // Answer k belongs to the k-th item sent, not to upload k. If upload 1 of four has no
        // data, `sent` is 0, 2, 3 and answers[1] is for upload 2. An error of the whole batch, or
        // an answer list that is too short, fails the items concerned one by one.
        for (size_t k = 0; k < sent.size(); ++k) {
            if (!error && k < answers.size())
                settle((*all)[sent[k]], answers[k].md5, answers[k].error);
            else
                settle((*all)[sent[k]], std::nullopt,
                       error ? error : makeError("compose", 2, "no answer"));
        }
        end();
    };
    // The answers are handled on the GUI thread after this call, so the texts are converted by
    // then.
    if (items.empty()) {
        // Also the way taken when there is no service, since no item is built then; so the empty
        // function is not called below. Going through onMain rather than answering directly lets
        // convertTexts run first.
        ui::onMain(self, [answerAll] { answerAll({}, nullptr); });
    } else {
        pictureUploads(
            std::move(items),
            [self, answerAll](std::vector<ImageUploadAnswer> answers, ErrorPtr error) {
                ui::onMain(self, [answerAll, answers = std::move(answers), error] {
                    answerAll(answers, error);
                });
            });
    }
    convertTexts();
}

}  // namespace quenda::app

#include "EditorView.moc"
