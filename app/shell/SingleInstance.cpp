#include "app/shell/SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <string>
#include <thread>

#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

constexpr int kIoTimeoutMs = 2000;
constexpr const char* kTooLongAnswer = "too long\n";

// A folder of this user that nobody else may enter: made 0700 when missing, tightened when it
// is ours but open to others; a link or anybody else's folder is refused.
bool privateFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return false;
    return (info.st_mode & 077) == 0 || ::chmod(native.constData(), 0700) == 0;
}

// The runtime folder is usable when it is this user's folder and closed to others.
bool usableRuntimeFolder(const QString& path) {
    struct stat info {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Whether the process at the other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    return descriptor >= 0 &&
           ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials,
                        &length) == 0 &&
           credentials.uid == ::geteuid();
}

}  // namespace

QString SingleInstance::socketPath(const QString& name) {
    if (name.contains(QLatin1Char('/')))
        return name;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (usableRuntimeFolder(runtime)) {
        const QString folder = runtime + QStringLiteral("/quenda");
        if (privateFolder(folder))
            return folder + QLatin1Char('/') + name;
    }
    const QString folder = QDir::tempPath() + QStringLiteral("/quenda-%1").arg(::geteuid());
    if (privateFolder(folder))
        return folder + QLatin1Char('/') + name;
    return {};
}

QString SingleInstance::defaultName() {
    const QString overridden = qEnvironmentVariable("QUENDA_INSTANCE_NAME");
    if (!overridden.isEmpty())
        return overridden;
    return QStringLiteral("quenda-%1").arg(::getuid());
}

SingleInstance::SingleInstance(QString name)
    : name_(std::move(name)), path_(socketPath(name_)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::setLinkHandler(std::function<void(const QString&)> handler) {
    handler_ = std::move(handler);
}

void SingleInstance::setTerminating(bool terminating) {
    terminating_ = terminating;
}

bool SingleInstance::linkFits(const QString& link) {
    // The link and its line end.
    return link.toUtf8().size() + 1 <= kMaxLinkBytes;
}

SingleInstance::Handover SingleInstance::handOver(const QString& link) {
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(kIoTimeoutMs)) {
        // Only a socket nobody listens on is free to take; one whose server is slow to accept
        // is still in use.
        const auto error = socket.error();
        return error == QLocalSocket::ConnectionRefusedError ||
                       error == QLocalSocket::ServerNotFoundError
                   ? Handover::NoServer
                   : Handover::Refused;
    }
    if (!peerIsThisUser(socket.socketDescriptor())) {
        // Another user's socket in our place: it gets no link, and ours replaces it.
        LogHelper::logWithLevel(2, "the instance socket belongs to another user");
        socket.abort();
        return Handover::NoServer;
    }
    if (!linkFits(link)) {
        socket.abort();
        return Handover::TooLong;
    }
    socket.write(link.toUtf8() + '\n');
    socket.flush();
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(kIoTimeoutMs)) {
        answer += socket.readAll();
    }
    if (answer.startsWith("ok"))
        return Handover::Taken;
    if (answer.startsWith(kTooLongAnswer))
        return Handover::TooLong;
    // Turned away by a process that is ending, or it ended while answering: wait for it to go.
    socket.abort();
    return Handover::Refused;
}

bool SingleInstance::listen() {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                LogHelper::logWithLevel(2, "a connection from another user was refused");
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // A link longer than any handed over is answered, not cut off: the sender
                // then knows this instance is alive, and leaves.
                auto tooLong = [socket] {
                    QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
                    LogHelper::logWithLevel(2, "a link handed over was too long");
                    socket->write(kTooLongAnswer);
                    socket->flush();
                    socket->disconnectFromServer();
                };
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > kMaxLinkBytes)
                        tooLong();
                    return;
                }
                const QByteArray line = socket->readLine();
                if (line.size() > kMaxLinkBytes) {
                    tooLong();
                    return;
                }
                const QString link = QString::fromUtf8(line).trimmed();
                if (terminating_) {
                    ++turnedAway_;
                    socket->write("bye\n");
                    socket->flush();
                    return;
                }
                socket->write("ok\n");
                socket->flush();
                LogHelper::logWithLevel(1, "link handed over by a second process");
                if (handler_)
                    handler_(link);
            });
        }
    });
    return true;
}

bool SingleInstance::claim(const QString& link, std::chrono::milliseconds waitForExit) {
    if (path_.isEmpty()) {
        // No folder of our own for the socket: run, without handing links over.
        LogHelper::logWithLevel(2, "no private folder for the instance socket");
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + waitForExit;
    while (true) {
        switch (handOver(link)) {
            case Handover::Taken:
                return false;
            case Handover::TooLong:
                LogHelper::logWithLevel(2, "a link of " + std::to_string(link.toUtf8().size()) +
                                               " bytes is too long to hand over: not opened");
                return false;
            case Handover::NoServer:
                // Nobody answers: a socket file left by a process that died is removed.
                QLocalServer::removeServer(path_);
                if (listen())
                    return true;
                break;
            case Handover::Refused:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // A server still accepts connections there: its socket stays, and this process
            // does not run beside it on the same data.
            LogHelper::logWithLevel(2, "the running instance did not take the link in time");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace quenda::app
