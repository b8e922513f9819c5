#pragma once

#include <QImage>
#include <QRectF>
#include <QTextEdit>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/ChatRoomService.h"
#include "model/message/ZuBMMessageContent.h"

namespace quenda {
class IZuBMEmoticons;
}  // namespace quenda

namespace quenda::app {

class AttachmentObjects;

// One attachment of a draft: a picture or emoticon, a quoted reply, or a mention. In the
// document it is one object character (U+FFFC) whose image name is "quenda-attachment:" and its
// file name; the file name's extension tells the kind.
struct EditorAttachment {
    enum class Kind { Image, Reply, Mention };
    Kind kind = Kind::Image;
    // The source file's name with ".ATTACHEMENT_IMAGE", or an identifier with
    // ".ATTACHEMENT_REPLY" or ".ATTACHEMENT_AT".
    QString fileName;
    QImage image;
    // The picture file's bytes as read when it was put in (pictures and emoticons).
    QByteArray data;
    // Where the picture came from.
    QString imagePath;
    // 0 built-in emoticon, 1 custom emoticon, 2 picture.
    int sendType = 0;
    // The reply or mention content, sent unchanged.
    ZuBMMessageContentPtr content;
};

// The compose text view: typed text with pictures, emoticons, quoted replies and mentions as
// inline attachments. Return or Enter asks for a send while it is editable, Ctrl+Return puts a
// line break. A click on an attachment selects it; the attachment selected alone is framed.
class EditorView : public QTextEdit {
  public:
    static const QString kImageExtension;    // "ATTACHEMENT_IMAGE"
    static const QString kReplyExtension;    // "ATTACHEMENT_REPLY"
    static const QString kMentionExtension;  // "ATTACHEMENT_AT"
    // The clipboard type of a copy from an editor: the copied text and attachments in order
    // (JSON: text runs and attachment names), so that a paste puts them back as they were.
    static const QString kPiecesMimeType;
    // The colour of mention names.
    static constexpr QRgb kMentionColour = 0x3372B3;

    explicit EditorView(QWidget* parent);
    ~EditorView() override;

    // Asked for on Return or Enter while the view is editable.
    std::function<void()> onSend;
    // Before and after every change the user makes by keys or paste.
    std::function<void()> onWillChangeText;
    std::function<void()> onDidChangeText;
    // Sees every key first; true when it took the key.
    std::function<bool(QKeyEvent*)> keyFilter;
    // After a click in the text, and when the view loses the keyboard.
    std::function<void()> onMousePressed;
    std::function<void()> onEndEditing;
    // Every paste (the paste key, the menu's Paste) goes here first; true when it took the data.
    std::function<bool(const QMimeData*)> pasteHandler;
    // The chat's ids for the log lines of the conversion.
    std::function<std::pair<int64_t, int>()> logTarget;

    // Puts the picture file at the selection as an attachment: "face" a built-in emoticon,
    // "cface" a custom emoticon, anything else a picture. A file that is no picture puts
    // nothing.
    void appendImageByPath(const QString& path, const QString& description);
    // Puts a quoted reply at the selection, drawn as the image, then a line break.
    void appendImage(const QImage& image, const ZuBMMessageContentPtr& reply);
    // Puts a mention drawn as "@name" in place of the range, followed by two spaces.
    void appendAtInfoImage(const QImage& image,
                           const std::shared_ptr<ZuBMMessageContentGroupAt>& mention, int start,
                           int length);
    // "@name" drawn as plain text in the mention colour.
    static QImage mentionImage(const QString& text, const QFont& font);

    // Shows another document (a draft kept aside), taking it over; the one shown goes.
    void showDocument(QTextDocument* document);

    // The attachment at a position of the document, or null.
    const EditorAttachment* attachmentAt(int position) const;
    // The attachment behind an image name of the document, or null.
    const EditorAttachment* attachmentNamed(const QString& name) const;
    // Puts a copy from this editor back at the selection: its text runs as plain text,
    // pictures, emoticons and replies as attachments again, a mention as its display text; an
    // attachment this editor does not know is left out. False when the data holds no such
    // copy.
    bool insertOwnCopy(const QMimeData* data);
    // The draft's text with U+FFFC for each attachment and "\n" between paragraphs.
    QString draftText() const;

    // The draft as message contents in its order: text and links, replies and mentions as
    // they are, pictures and custom emoticons once uploaded, built-in emoticons. `done` gets
    // nothing when an upload failed; it runs on the GUI thread, never when the view is gone.
    using ContentsDone = std::function<void(std::optional<std::vector<ZuBMMessageContentPtr>>)>;
    // Uploads the pictures and custom faces of a draft in one batch, answered in order (the
    // session's resource console); empty without one.
    using PictureUploads =
        std::function<void(std::vector<ImageUploadItem>, IChatRoomService::PicturesAnswer)>;
    void getMessageContent(PictureUploads pictureUploads, std::shared_ptr<IZuBMEmoticons> emoticons,
                           ContentsDone done);

    // The emoticon name of an attachment's base name (built-in sets by icon, the gray-bear set
    // by MD5, the custom set by MD5), or nothing.
    static std::optional<std::string> getFaceName(const IZuBMEmoticons* emoticons,
                                                  const std::string& name);
    // Whether a file is the picture of a built-in emoticon: the icon of a normal or bear entry
    // in the "emotion" folder of `resources`, or a gray-bear entry's picture in its
    // "GrayBearEmotion" folder or its own "path".
    static bool checkEmotion(const IZuBMEmoticons* emoticons, const QString& path,
                             const QString& resources);
    // Whether a name is the icon of a normal or bear entry (our built-in pictures are named by
    // their icon, not with the "face_" mark).
    static bool isBuiltInIcon(const IZuBMEmoticons* emoticons, const QString& name);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void focusOutEvent(QFocusEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

  private:
    friend class AttachmentObjects;
    void insertAttachment(std::shared_ptr<EditorAttachment> attachment, QTextCursor cursor);
    QSizeF displaySize(const EditorAttachment& attachment) const;
    QString objectName(const EditorAttachment& attachment) const;
    void installObjects();

    std::map<QString, std::shared_ptr<EditorAttachment>> attachments_;
    // Where each attachment was drawn in the last paint, on the viewport, by position.
    std::map<int, QRectF> drawnFrames_;
    AttachmentObjects* objects_ = nullptr;
};

}  // namespace quenda::app
