/*
 * Connects the application to the desktop: opening links and documents, revealing files,
 * restarting, and deciding what a link may do. openFile checks a file's type and contents first
 * and falls back to revealing it. linkActionForURL only classifies; the caller carries out the
 * action. The current workspace and the list of own schemes are process-wide, each reached through
 * a function under one shared mutex.
 */
#include "platform/ui/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QProcess>
#include <QUrl>
#include <mutex>

namespace quenda::ui {

namespace {

// The shared state sits in function-local statics, created on first use, so it is ready even when
// called during static initialisation elsewhere.
std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IWorkspace>& currentWorkspace() {
    static std::shared_ptr<IWorkspace> current = std::make_shared<DesktopWorkspace>();
    return current;
}

QStringList& ownSchemes() {
    static QStringList schemes{QStringLiteral("zu"), QStringLiteral("korva")};
    return schemes;
}

}  // namespace

bool DesktopWorkspace::openURL(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

// Three checks in order: a regular file without execute permission, a listed type by its name, and
// contents that do not contradict that name. Nothing is opened or launched here.
bool DesktopWorkspace::isOpenableDocument(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.isExecutable()) {
        return false;
    }
    // Documents, pictures, sound and video that their viewers show without running anything:
    // no scripts, archives, web pages, vector drawings or documents with macros.
    static const QStringList kDocuments{
        QStringLiteral("text/plain"),
        QStringLiteral("text/csv"),
        QStringLiteral("application/pdf"),
        QStringLiteral("application/rtf"),
        QStringLiteral("application/msword"),
        QStringLiteral("application/vnd.ms-excel"),
        QStringLiteral("application/vnd.ms-powerpoint"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
        QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
        QStringLiteral(
            "application/vnd.openxmlformats-officedocument.presentationml.presentation"),
        QStringLiteral("application/vnd.oasis.opendocument.text"),
        QStringLiteral("application/vnd.oasis.opendocument.spreadsheet"),
        QStringLiteral("application/vnd.oasis.opendocument.presentation"),
        QStringLiteral("image/png"),
        QStringLiteral("image/jpeg"),
        QStringLiteral("image/gif"),
        QStringLiteral("image/bmp"),
        QStringLiteral("image/webp"),
        QStringLiteral("image/tiff"),
        QStringLiteral("audio/mpeg"),
        QStringLiteral("audio/x-wav"),
        QStringLiteral("audio/ogg"),
        QStringLiteral("audio/aac"),
        QStringLiteral("video/mp4"),
        QStringLiteral("video/quicktime"),
        QStringLiteral("video/x-msvideo"),
        QStringLiteral("video/webm"),
    };
    const auto listed = [](const QMimeType& type) {
        if (kDocuments.contains(type.name())) {
            return true;
        }
        // The MIME database may know a listed type under another main name and carry the listed
        // one as an alias; without this loop such files would be refused.
        for (const QString& alias : type.aliases()) {
            if (kDocuments.contains(alias)) {
                return true;
            }
        }
        return false;
    };
    const QMimeDatabase db;
    // Goes by the file name alone, so that the contents can be compared as a second, independent
    // opinion.
    const QMimeType named = db.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    if (!listed(named)) {
        return false;
    }
    // What the bytes say must agree: the named type itself or a type it is made of (a word
    // processing document is a zip file), or nothing recognisable at all.
    const QMimeType content = db.mimeTypeForFile(info, QMimeDatabase::MatchContent);
    // Inheritance is tested from the named type to the content type, not the reverse. A .docx
    // whose bytes say zip passes, as does a .csv that reads as plain text; a .txt whose bytes are
    // recognised as a web page fails. Empty files and unrecognised bytes pass on their name alone.
    return content == named || named.inherits(content.name()) || content.isDefault() ||
           content.name() == QLatin1String("application/x-zerosize");
}

bool DesktopWorkspace::openFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return false;
    }
    if (!isOpenableDocument(path)) {
        // The result of revealing is not passed on: false means "not opened", whether or not a
        // file manager window appeared.
        revealInFileManager(path);
        return false;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool DesktopWorkspace::revealInFileManager(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            fileManagerService_, QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString()} << QString();
        // Blocks the calling thread for at most two seconds. An error reply or a timeout is not a
        // ReplyMessage and leads to the folder fallback below.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage) {
            return true;
        }
    }
    // No file manager answered: open the folder that holds the file (a folder opens as itself).
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

bool DesktopWorkspace::relaunch() {
    // The new process is detached, so it survives the end of this one; it is started without this
    // instance's command-line arguments.
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

// The lock covers only the lookup, not the use of the result. Fetch the workspace anew for each
// use rather than keeping the reference across a setWorkspace call.
IWorkspace& workspace() {
    std::lock_guard lock(stateMutex());
    return *currentWorkspace();
}

// Null restores a fresh DesktopWorkspace, so there is always one to return. The previous workspace
// may be destroyed under the lock, so its destructor must not call these functions.
void setWorkspace(std::shared_ptr<IWorkspace> workspace) {
    std::lock_guard lock(stateMutex());
    currentWorkspace() = workspace ? std::move(workspace) : std::make_shared<DesktopWorkspace>();
}

// Answers a copy, so callers can loop over it without holding the lock.
QStringList ownURLSchemes() {
    std::lock_guard lock(stateMutex());
    return ownSchemes();
}

void setOwnURLSchemes(const QStringList& schemes) {
    std::lock_guard lock(stateMutex());
    ownSchemes() = schemes;
}

// The built-in schemes are decided before the own ones, so listing "file" as an own scheme does
// not turn Reveal into Open. Own schemes match without regard to case.
LinkAction linkActionForURL(const QUrl& url) {
    if (!url.isValid()) {
        return LinkAction::Refuse;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        return url.host().isEmpty() ? LinkAction::Refuse : LinkAction::Open;
    }
    if (scheme == QLatin1String("mailto")) {
        return LinkAction::Open;
    }
    if (scheme == QLatin1String("file")) {
        return url.isLocalFile() ? LinkAction::Reveal : LinkAction::Refuse;
    }
    for (const QString& own : ownURLSchemes()) {
        if (scheme == own.toLower()) {
            return LinkAction::Open;
        }
    }
    return LinkAction::Refuse;
}

}  // namespace quenda::ui
