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

std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IWorkspace>& currentWorkspace() {
    static std::shared_ptr<IWorkspace> current = std::make_shared<DesktopWorkspace>();
    return current;
}

QStringList& ownSchemes() {
    static QStringList schemes{QStringLiteral("zu")};
    return schemes;
}

}  // namespace

bool DesktopWorkspace::openURL(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

bool DesktopWorkspace::looksExecutable(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        return false;
    }
    if (info.isExecutable()) {
        return true;
    }
    static const QStringList kRunnable{
        QStringLiteral("application/x-executable"),
        QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-shellscript"),
        QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-ms-dos-executable"),
        QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-perl"),
        QStringLiteral("text/x-python"),
        QStringLiteral("application/x-java-archive"),
        QStringLiteral("application/vnd.appimage"),
    };
    const QMimeDatabase db;
    for (const QMimeType& type : {db.mimeTypeForFile(info, QMimeDatabase::MatchExtension),
                                  db.mimeTypeForFile(info, QMimeDatabase::MatchContent)}) {
        for (const QString& name : kRunnable) {
            if (type.inherits(name)) {
                return true;
            }
        }
    }
    return false;
}

bool DesktopWorkspace::openFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return false;
    }
    if (looksExecutable(path)) {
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
    return QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

IWorkspace& workspace() {
    std::lock_guard lock(stateMutex());
    return *currentWorkspace();
}

void setWorkspace(std::shared_ptr<IWorkspace> workspace) {
    std::lock_guard lock(stateMutex());
    currentWorkspace() = workspace ? std::move(workspace) : std::make_shared<DesktopWorkspace>();
}

QStringList ownURLSchemes() {
    std::lock_guard lock(stateMutex());
    return ownSchemes();
}

void setOwnURLSchemes(const QStringList& schemes) {
    std::lock_guard lock(stateMutex());
    ownSchemes() = schemes;
}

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
