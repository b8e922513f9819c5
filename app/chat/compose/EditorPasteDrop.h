#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/chat/ChatUIContext.h"

class QMimeData;
class QTextEdit;

namespace quenda::app::EditorPasteDrop {

// Pictures up to these sizes go into the draft; larger ones are sent as files.
inline constexpr qint64 kPastePictureLimit = 999999;
inline constexpr qint64 kDropPictureLimit = 1048575;
// Pasted HTML above this size is taken as plain text (the parse would hold the window).
inline constexpr qsizetype kHtmlLimit = 4 * 1024 * 1024;

// What paste and drop need of the compose editor.
struct Editor {
    QTextEdit* text = nullptr;
    // Inserts a picture with its send type ("copy", "face", "cface", "history", "capture").
    std::function<void(const QString& path, const QString& description)> appendImage;
    std::function<bool()> isStranger;
    // Set while the chat takes no files.
    std::function<bool()> dragDisable;
    std::function<ChatUIContextPtr()> context;
    // Puts a copy from the editor itself back as it was; true when the data held one (none: no
    // such copies).
    std::function<bool(const QMimeData*)> pasteOwnCopy;
    // The mention search after a paste in a group or discussion group (none: nothing).
    std::function<void()> mentionSearch;
    // Whether a file is one of the built-in emoticon pictures (none: no file is).
    std::function<bool(const QString& path)> isBuiltInEmotion;
    // The folder of the user's custom emoticons (none: no folder).
    std::function<QString()> customFolder;
};

// A file that may be a picture of the draft: a picture extension, or a file of the image cache.
bool isCandidatePicture(const QString& path);
enum class PictureCopy { NotAPicture, Copied, CopyFailed };
// The picture test up to `limit` bytes; a passing file is copied to a new temporary picture
// path (`copied`), so that the draft does not change with the user's file.
PictureCopy copyPicture(const QString& path, qint64 limit, QString* copied);

// The paste of the editor: files, pictures, page links and text, as the rules of the draft
// say. Answers false when the editor's own paste should run instead.
bool paste(const QMimeData* data, const Editor& editor);
// Whether a drag may drop here (not the editor's own drag; files or text).
bool acceptsDrag(const QMimeData* data, bool fromEditor);
// The drop; answers whether it was taken.
bool drop(const QMimeData* data, const Editor& editor, bool fromEditor);

// Takes over the editor's paste key and the drags and drops on it (the filter lives as long as
// the editor).
void install(QTextEdit* text, Editor editor);

// The text between a page link's prefix and the first "')" (percent-decoded); none when there is
// no closing "')" (the whole string is then plain text).
std::optional<QString> linkArgument(const QString& text, const QString& prefix);

}  // namespace quenda::app::EditorPasteDrop
