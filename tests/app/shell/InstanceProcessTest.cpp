/*
 * Checks that the application runs as one instance, first with whole processes and then on
 * SingleInstance alone. The fixture starts the test peer, writes a configuration for it and
 * launches up to three copies of the program in one shared environment; a link handed over is read
 * back from the defaults file. The other tests call socketPath and claim directly. An instance
 * answers its socket from this thread's event loop, so competing claims run on threads or in
 * forked children while QTest::qWaitFor keeps the loop turning.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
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
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

// The real application program against the peer, as processes.
class InstanceProcessTest : public ::testing::Test {
  protected:
    // The peers start before the configuration is written, because it carries the wire port and
    // service addresses they got. A failed ASSERT here makes gtest skip the test body, while
    // TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(wire.start());
        ASSERT_TRUE(http.start());
        ASSERT_TRUE(services.useTls());
        ASSERT_TRUE(services.start());
        config = home.path() / "zucore.cfg";
        std::ofstream(config) << test::peerClientConfig(wire, http, services,
                                                               (home.path() / "peer-ca.pem").string());

        env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QUENDA_CORE_CONFIG", QString::fromStdString(config.string()));
        env.insert("QUENDA_INSTANCE_NAME", instanceName);
        // socketPath passes over a runtime folder that is open to others, as the table of cases
        // below shows, so this one is narrowed to 0700. With a wider mode the program would listen
        // in its fallback folder and the path the tests probe would stay dead.
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
        // Each folder is named after its variable, for example XDG_CONFIG_HOME points to
        // home/XDG_CONFIG_HOME. pendingLink relies on that to find the settings of the started
        // program.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            env.insert(name, QString::fromStdString((home.path() / name).string()));
        }
    }
    void TearDown() override {
        for (QProcess* p : {&first, &second, &third}) {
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
    // Reads the file afresh on each call, so it can be polled. Parsing runs without exceptions: a
    // missing or half-written file gives a discarded value, which is no object, and the answer is
    // an empty string.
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
    // Must stay declared after home, since members are initialised in order of declaration and
    // this one uses home.path().
    std::filesystem::path runtime = home.path() / "runtime";
    QProcess first, second, third;
};

// The process that listens on a local socket, as the kernel tells it (0 when nobody does).
qint64 listenerOf(const QString& path) {
    QLocalSocket probe;
    probe.connectToServer(path);
    if (!probe.waitForConnected(2000))
        return 0;
    struct ucred credentials {};
    // On Linux, SO_PEERCRED on a connected client socket gives the credentials recorded when the
    // other side called listen, so the pid names the listener itself.
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(probe.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                     &credentials, &length) != 0)
        return 0;
    return credentials.pid;
}

TEST_F(InstanceProcessTest, ASecondProcessHandsItsLinkToTheRunningOneAndExits) {
    start(first, {});
    // The running instance answers on its socket, in the user's runtime folder, once it is up.
    const QString socket =
        QString::fromStdString((runtime / "quenda" / instanceName.toStdString()).string());
    // waitForStarted says only that the program was launched, so the test tries the socket until a
    // connection succeeds. Each try takes a new QLocalSocket, which hangs up without sending a
    // link.
    ASSERT_TRUE(QTest::qWaitFor(
        [&socket] {
            QLocalSocket probe;
            probe.connectToServer(socket);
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
    // QProcess reports a process killed by a signal as CrashExit, so NormalExit with code 0 shows
    // that the program caught SIGTERM and left by itself.
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

// A link longer than any handed over: the second process leaves at once, the running instance
// keeps its socket, and the next link reaches it.
TEST_F(InstanceProcessTest, ALinkTooLongLeavesTheRunningInstanceTheOne) {
    start(first, {});
    const QString socket =
        QString::fromStdString((runtime / "quenda" / instanceName.toStdString()).string());
    ASSERT_TRUE(QTest::qWaitFor([&] { return listenerOf(socket) == first.processId(); }, 15000));

    // The prefix has 18 characters, so 99982 letters bring the link to 100000. That stays under
    // the 128 KiB Linux allows for one program argument; a link beyond that would fail at launch
    // and never reach the code under test.
    const QString prefix = QStringLiteral("zu://message?long=");
    start(second, {prefix + QString(100000 - prefix.size(), QLatin1Char('a'))});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(listenerOf(socket), first.processId());
    EXPECT_EQ(pendingLink(), "");

    start(third, {QStringLiteral("zu://message?after=1")});
    ASSERT_TRUE(third.waitForFinished(15000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(QTest::qWaitFor([this] { return pendingLink() == "zu://message?after=1"; }, 5000));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(listenerOf(socket), first.processId());
}

}  // namespace
}  // namespace quenda::app

namespace quenda::app {
namespace {

// Sets an environment variable (or removes it, for a null value) while it lives.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        // The old value is copied, because the pointer from getenv may not survive the setenv that
        // follows. No value leaves old_ empty, and the destructor then removes the variable
        // instead of setting it to an empty string.
        if (const char* old = ::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

constexpr uid_t kNobody = 65534;

// lstat does not follow links, so a link in place of a folder shows up as a link. The result joins
// file type and permission bits, as in S_IFDIR | 0700, and is 0 when the path cannot be examined.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & (S_IFMT | 07777) : 0;
}

TEST(SingleInstanceTest, TheSocketLiesInAFolderOfThisUserAlone) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const fs::path& runtime, const fs::path& fallback)> prepare;
        bool useRuntime;  // XDG_RUNTIME_DIR set
        const char* expected;  // "runtime", "fallback", "path" or "" (no socket)
    };
    const auto chownNobody = [](const fs::path& path) {
        ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
    };
    // An unfit runtime folder sends the socket to the fallback. Our own fallback at 0777 is
    // narrowed to 0700 and used, whereas one that belongs to another user or is a link gives no
    // path at all.
    const Case cases[] = {
        {"the runtime folder", false, [](auto&, auto&) {}, true, "runtime"},
        {"no runtime folder", false, [](auto&, auto&) {}, false, "fallback"},
        {"a runtime folder open to others", false,
         [](const fs::path& runtime, auto&) { ::chmod(runtime.c_str(), 0755); }, true,
         "fallback"},
        {"another user's runtime folder", true,
         [&](const fs::path& runtime, auto&) { chownNobody(runtime); }, true, "fallback"},
        {"our own fallback folder left open", false,
         [](auto&, const fs::path& fallback) {
             fs::create_directory(fallback);
             ::chmod(fallback.c_str(), 0777);
         },
         false, "fallback"},
        {"a fallback folder another user made", true,
         [&](auto&, const fs::path& fallback) {
             fs::create_directory(fallback);
             ::chmod(fallback.c_str(), 0700);
             // With the mode already right at 0700, the owner is the only ground for refusal.
             chownNobody(fallback);
         },
         false, ""},
        {"a fallback that is a link", false,
         [](const fs::path& runtime, const fs::path& fallback) {
             // The link leads to a folder of ours with mode 0700, so being a link is the only
             // ground for refusal.
             fs::create_directory_symlink(runtime, fallback);
         },
         false, ""},
        {"a path of its own", false, [](auto&, auto&) {}, true, "path"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) {
            continue;  // acting as another user takes root
        }
        test::TempDir dir("quenda-instance");
        const fs::path runtime = dir.path() / "runtime";
        const fs::path temp = dir.path() / "tmp";
        const fs::path fallback = temp / ("quenda-" + std::to_string(::geteuid()));
        fs::create_directory(runtime);
        fs::create_directory(temp);
        ::chmod(runtime.c_str(), 0700);
        c.prepare(runtime, fallback);
        ScopedVariable xdg("XDG_RUNTIME_DIR", c.useRuntime ? runtime.c_str() : nullptr);
        ScopedVariable tmp("TMPDIR", temp.c_str());
        const std::string name = c.expected == std::string("path")
                                     ? (dir.path() / "elsewhere").string()
                                     : std::string("instance");
        const std::string path = SingleInstance::socketPath(QString::fromStdString(name)).toStdString();
        const std::string expected = c.expected;
        if (expected == "runtime") {
            EXPECT_EQ(path, (runtime / "quenda" / name).string()) << c.name;
            EXPECT_EQ(modeOf(runtime / "quenda"), S_IFDIR | 0700) << c.name;
        } else if (expected == "fallback") {
            EXPECT_EQ(path, (fallback / name).string()) << c.name;
            EXPECT_EQ(modeOf(fallback), S_IFDIR | 0700) << c.name;
        } else if (expected == "path") {
            EXPECT_EQ(path, name) << c.name;
        } else {
            EXPECT_EQ(path, "") << c.name;
        }
        // Without a folder of its own, the instance runs alone rather than not at all.
        if (path.empty()) {
            SingleInstance alone(QString::fromStdString(name));
            EXPECT_TRUE(alone.claim({}, std::chrono::milliseconds(100))) << c.name;
        }
        ::lchown(fallback.c_str(), ::geteuid(), ::getegid());
        ::lchown(runtime.c_str(), ::geteuid(), ::getegid());
    }
}

// Runs `body` in a child process as the user nobody; answers what it wrote to its pipe once
// it ended, after `alongside` ran in this process (Qt events are processed while it waits).
std::string runAsNobody(const std::function<void(int out)>& body,
                        const std::function<void()>& alongside = nullptr) {
    // The pipe is read only after the child has ended, so a body must write no more than the pipe
    // can hold, or it would block.
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        ::alarm(20);
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(2);
        // _exit follows the body, so exit handlers and static destructors copied from the parent
        // do not run a second time in the child.
        body(out[1]);
        ::_exit(0);
    }
    ::close(out[1]);
    if (alongside)
        alongside();
    int status = 0;
    // WNOHANG lets Qt events run between the looks at the child. The child's alarm of 20 seconds
    // fires before these 25 are over, so a hanging body is ended first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 25000))
        << "the child did not end";
    std::string text;
    char buffer[256];
    // The end of the data shows only because the parent has closed its own write end as well;
    // otherwise this read would wait forever.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    return text;
}

// Writes what it can; a child that cannot write has nothing else to do about it.
void put(int fd, const void* bytes, size_t count) {
    if (::write(fd, bytes, count) < 0)
        return;
}

int unixSocket(const std::string& path, bool listening) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    const bool ok = listening ? ::bind(fd, raw, sizeof address) == 0 && ::listen(fd, 4) == 0
                              : ::connect(fd, raw, sizeof address) == 0;
    return ok ? fd : -1;
}

TEST(SingleInstanceTest, AnotherUsersSocketGetsNoLinkAndAnotherUsersLinkIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user takes root";
    // A shared folder where another user can put a socket under our name.
    test::TempDir dir("quenda-squat");
    ::chmod(dir.path().c_str(), 0777);
    const std::string path = (dir.path() / "instance").string();

    // Another user listens there first and answers "ok" to whatever it is handed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    bool claimed = false;
    const std::string received = runAsNobody(
        [&](int out) {
            const int server = unixSocket(path, true);
            ::chmod(path.c_str(), 0777);
            // Written even when the socket failed, so that the parent does not wait in vain.
            put(ready[1], "r", 1);
            if (server < 0)
                return;
            const int connection = ::accept(server, nullptr, nullptr);
            char buffer[256];
            const ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n > 0)
                put(out, buffer, static_cast<size_t>(n));
            put(connection, "ok\n", 3);
        },
        [&] {
            ::close(ready[1]);  // the child's copy stays: an end without a byte is a failure
            ready[1] = -1;
            char byte = 0;
            ASSERT_EQ(::read(ready[0], &byte, 1), 1);
            SingleInstance instance(QString::fromStdString(path));
            // True means that the instance took the place itself; false would mean that it gave
            // way to the listener.
            claimed = instance.claim(QStringLiteral("zu://message?secret=1"),
                                     std::chrono::seconds(2));
        });
    ::close(ready[0]);
    EXPECT_TRUE(claimed) << "the link went to another user's socket";
    EXPECT_EQ(received, "");

    // Our instance listens there now; another user who reaches its socket is turned away.
    SingleInstance instance(QString::fromStdString(path));
    ASSERT_TRUE(instance.claim({}));
    std::vector<QString> handed;
    instance.setLinkHandler([&handed](const QString& link) { handed.push_back(link); });
    ::chmod(path.c_str(), 0777);
    // The mode 0777 lets the other user connect, so a refusal has to come from the instance and
    // not from the file system. It answers while runAsNobody waits with events running.
    const std::string answer = runAsNobody([&](int out) {
        const int fd = unixSocket(path, false);
        if (fd < 0) {
            // Told apart from an empty answer, which would otherwise pass as a refusal.
            put(out, "no connection", 13);
            return;
        }
        put(fd, "zu://message?from=nobody\n", 25);
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            put(out, buffer, static_cast<size_t>(n));
    });
    EXPECT_EQ(answer, "");
    EXPECT_TRUE(handed.empty());
}

// A link over the bound is answered "too long", however it arrives; a newcomer with such a link
// sends nothing and leaves; the instance takes the next link.
TEST(SingleInstanceTest, ALinkTooLongIsAnsweredAndTheInstanceGoesOn) {
    const QString name = QStringLiteral("quenda-long-%1").arg(::getpid());
    SingleInstance running(name);
    ASSERT_TRUE(running.claim({}));
    std::vector<QString> handed;
    running.setLinkHandler([&handed](const QString& link) { handed.push_back(link); });
    const QByteArray over(SingleInstance::kMaxLinkBytes + 100, 'a');
    struct Case {
        const char* tag;
        QByteArray bytes;
    };
    // The first case sends no line end: the instance must answer once the bound is passed, not
    // wait for a line that may never finish.
    const Case cases[] = {
        {"no line end yet", over},
        {"a whole line", over + '\n'},
    };
    for (const Case& c : cases) {
        QLocalSocket raw;
        raw.connectToServer(SingleInstance::socketPath(name));
        ASSERT_TRUE(raw.waitForConnected(2000)) << c.tag;
        raw.write(c.bytes);
        QByteArray answer;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // An answer may come in pieces, so they are gathered up to the line end. Both ends
                // of the connection live on this thread and are served by the same wait.
                answer += raw.readAll();
                return answer.contains('\n');
            },
            5000))
            << c.tag;
        EXPECT_EQ(answer, "too long\n") << c.tag;
    }
    EXPECT_TRUE(handed.empty());

    std::atomic<int> outcome{-1};
    // claim blocks until it has an outcome, and the running instance answers from this thread's
    // loop; called here, it would wait for an answer nobody can send.
    std::thread newcomer([&outcome, name] {
        SingleInstance next(name);
        // 13 characters of prefix and kMaxLinkBytes letters make the link 13 bytes too long.
        const QString link = QStringLiteral("zu://message?") +
                             QString(SingleInstance::kMaxLinkBytes, QLatin1Char('b'));
        outcome = next.claim(link, std::chrono::seconds(20)) ? 1 : 0;
    });
    EXPECT_TRUE(QTest::qWaitFor([&outcome] { return outcome != -1; }, 20000));
    newcomer.join();
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(handed.empty());

    std::thread later([&outcome, name] {
        SingleInstance next(name);
        outcome = next.claim(QStringLiteral("zu://message?short=1")) ? 1 : 0;
    });
    // outcome still holds 0 from the newcomer, so the wait looks at handed instead, and outcome is
    // read after the join.
    EXPECT_TRUE(QTest::qWaitFor([&handed] { return !handed.empty(); }, 20000));
    later.join();
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(handed, std::vector<QString>{QStringLiteral("zu://message?short=1")});
}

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
    // Being turned away is not an outcome: claim keeps trying, here for up to 20 seconds, and has
    // not returned yet.
    EXPECT_EQ(outcome, -1);
    running.reset();
    EXPECT_TRUE(QTest::qWaitFor([&outcome] { return outcome != -1; }, 20000));
    newcomer.join();
    EXPECT_EQ(outcome, 1);
    EXPECT_TRUE(handed.empty());
}

}  // namespace
}  // namespace quenda::app
