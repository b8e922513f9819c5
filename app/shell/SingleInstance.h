#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;

namespace quenda::app {

// One running application per user: the first process listens on a local socket; a later
// process hands its link (possibly empty) to the first and exits. A process that is shutting
// down (a relaunch) turns newcomers away, and they wait for it to go and then take its place.
class SingleInstance {
  public:
    // The default name is per user; QUENDA_INSTANCE_NAME overrides it (tests, several homes).
    static QString defaultName();
    // Where the socket of that name lies: a name with a "/" stands as it is; any other lies in
    // "$XDG_RUNTIME_DIR/quenda" when the runtime folder is this user's and closed to others,
    // else in "<temp>/quenda-<uid>". That folder is made 0700 and used only when it is a real
    // folder of this user that nobody else may enter; empty when no such folder can be had.
    static QString socketPath(const QString& name);

    explicit SingleInstance(QString name = defaultName());
    ~SingleInstance();

    // The longest link handed over, in UTF-8 bytes; the running instance answers "too long"
    // to a longer one.
    static constexpr int kMaxLinkBytes = 64 * 1024;
    // Whether `link` can be handed over (and opened) at all.
    static bool linkFits(const QString& link);

    // True when this process is now the running instance. False when this process should exit:
    // the running instance took the link, refused it as too long (a link that does not fit is
    // never sent), or still answers on its socket after `waitForExit` without taking it. The
    // socket is removed only when nobody accepts connections on it.
    bool claim(const QString& link,
               std::chrono::milliseconds waitForExit = std::chrono::seconds(10));
    // Links handed over by later processes, on the main thread.
    void setLinkHandler(std::function<void(const QString&)> handler);
    // While set, newcomers are told to wait for this process to end (a relaunch sets it before
    // starting the new instance, and clears it when that failed).
    void setTerminating(bool terminating = true);
    // How many newcomers were told to wait.
    int turnedAway() const { return turnedAway_; }

  private:
    bool listen();
    // Taken: the link went over. TooLong: the running instance is there, and the link does not
    // fit. Refused: a server accepted the connection but did not take the link (it is ending,
    // or busy). NoServer: the connection was refused, or the socket is another user's.
    enum class Handover { Taken, TooLong, Refused, NoServer };
    Handover handOver(const QString& link);

    QString name_;
    QString path_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QString&)> handler_;
    bool terminating_ = false;
    int turnedAway_ = 0;
};

}  // namespace quenda::app
