#include "app/shell/SingleInstance.h"

#include <unistd.h>
#include <QLocalServer>
#include <QLocalSocket>
#include <thread>

#include "model/runtime/LogHelper.h"

namespace quenda::app {
namespace {

constexpr int kIoTimeoutMs = 2000;
constexpr int kMaxLinkBytes = 64 * 1024;

}  // namespace

QString SingleInstance::defaultName() {
    const QString overridden = qEnvironmentVariable("QUENDA_INSTANCE_NAME");
    if (!overridden.isEmpty())
        return overridden;
    return QStringLiteral("quenda-%1").arg(::getuid());
}

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::setLinkHandler(std::function<void(const QString&)> handler) {
    handler_ = std::move(handler);
}

void SingleInstance::setTerminating(bool terminating) {
    terminating_ = terminating;
}

SingleInstance::Handover SingleInstance::handOver(const QString& link) {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kIoTimeoutMs)) {
        return Handover::NoServer;
    }
    socket.write(link.toUtf8() + '\n');
    socket.flush();
    QByteArray answer;
    while (!answer.contains('\n') && socket.waitForReadyRead(kIoTimeoutMs)) {
        answer += socket.readAll();
    }
    if (answer.startsWith("ok"))
        return Handover::Taken;
    // Turned away by a process that is ending, or it ended while answering: wait for it to go.
    socket.abort();
    return Handover::Refused;
}

bool SingleInstance::listen() {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (socket->bytesAvailable() > kMaxLinkBytes) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine())
                    return;
                const QString link = QString::fromUtf8(socket->readLine()).trimmed();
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
    const auto deadline = std::chrono::steady_clock::now() + waitForExit;
    while (true) {
        switch (handOver(link)) {
            case Handover::Taken:
                return false;
            case Handover::NoServer:
                // Nobody answers: a socket file left by a process that died is removed.
                QLocalServer::removeServer(name_);
                if (listen())
                    return true;
                break;
            case Handover::Refused:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The old process is still ending: run anyway rather than not at all.
            QLocalServer::removeServer(name_);
            listen();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace quenda::app
