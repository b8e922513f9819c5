#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <atomic>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/shell/SingleInstance.h"
#include "peer/PeerAppServices.h"
#include "peer/PeerHttpServer.h"
#include "peer/WirePeer.h"
#include "tests/app/shell/PeerClientConfig.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace quenda::app {
namespace {

// The real application program against the peer, as processes.
class InstanceProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(wire.start());
        ASSERT_TRUE(http.start());
        ASSERT_TRUE(services.start());
        config = home.path() / "zucore.cfg";
        std::ofstream(config) << test::peerClientConfig(wire, http, services);

        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUENDA_CORE_CONFIG", QString::fromStdString(config.string()));
        env.insert("QUENDA_INSTANCE_NAME", instanceName);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            env.insert(name, QString::fromStdString((home.path() / name).string()));
        }
    }
    void TearDown() override {
        for (QProcess* p : {&first, &second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    void start(QProcess& process, const QStringList& arguments) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral(QUENDA_APP_BINARY), arguments);
        ASSERT_TRUE(process.waitForStarted(5000));
    }
    std::string pendingLink() const {
        std::ifstream in(home.path() / "XDG_CONFIG_HOME" / "Quenda" / "app-defaults.json");
        const auto json = nlohmann::json::parse(in, nullptr, false);
        return json.is_object() ? json.value("ZuWebUrlRequest", std::string()) : std::string();
    }

    test::ShellHome home;
    peer::WirePeer wire;
    peer::PeerHttpServer http;
    peer::PeerAppServices services;
    std::filesystem::path config;
    QProcessEnvironment env;
    QString instanceName = QStringLiteral("quenda-test-%1").arg(::getpid());
    QProcess first, second;
};

TEST_F(InstanceProcessTest, ASecondProcessHandsItsLinkToTheRunningOneAndExits) {
    start(first, {});
    // The running instance answers on its socket once it is up.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            QLocalSocket probe;
            probe.connectToServer(instanceName);
            return probe.waitForConnected(100);
        },
        15000));

    start(second, {QStringLiteral("zu://message?demo=1")});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    // Nobody is signed in: the link waits for the next sign-in.
    EXPECT_TRUE(QTest::qWaitFor([this] { return pendingLink() == "zu://message?demo=1"; }, 5000));
    EXPECT_EQ(first.state(), QProcess::Running);

    // A termination signal takes the shutdown road and ends the process cleanly.
    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
}  // namespace quenda::app

namespace quenda::app {
namespace {

TEST(SingleInstanceTest, ANewcomerWaitsForAnEndingInstanceAndTakesItsPlace) {
    const QString name = QStringLiteral("quenda-ending-%1").arg(::getpid());
    auto running = std::make_unique<SingleInstance>(name);
    ASSERT_TRUE(running->claim({}));
    std::vector<QString> handed;
    running->setLinkHandler([&handed](const QString& link) { handed.push_back(link); });
    running->setTerminating(true);

    std::atomic<int> outcome{-1};
    std::thread newcomer([&outcome, name] {
        SingleInstance next(name);
        outcome = next.claim({}, std::chrono::seconds(20)) ? 1 : 0;
    });
    // The newcomer is turned away while this instance ends, then takes its place.
    ASSERT_TRUE(QTest::qWaitFor([&running] { return running->turnedAway() > 0; }, 10000));
    EXPECT_EQ(outcome, -1);
    running.reset();
    EXPECT_TRUE(QTest::qWaitFor([&outcome] { return outcome != -1; }, 20000));
    newcomer.join();
    EXPECT_EQ(outcome, 1);
    EXPECT_TRUE(handed.empty());
}

}  // namespace
}  // namespace quenda::app
