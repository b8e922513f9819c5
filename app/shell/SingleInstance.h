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

    explicit SingleInstance(QString name = defaultName());
    ~SingleInstance();

    // True when this process is now the running instance. False when the link went to the
    // running instance, which took it; this process should then exit.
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
    enum class Handover { Taken, Refused, NoServer };
    Handover handOver(const QString& link);

    QString name_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QString&)> handler_;
    bool terminating_ = false;
    int turnedAway_ = 0;
};

}  // namespace quenda::app
