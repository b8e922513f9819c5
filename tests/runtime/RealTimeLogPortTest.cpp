/*
 * Exercises the port that carries log lines from a sender to a listener over local sockets, the
 * log's flag that feeds it, the notifications sent to several observers and the choice of folder
 * for the sockets. Much of the state belongs to the whole process: the shared port, the log's flag
 * and sink, the receiving callback and two environment variables. The environment object sets the
 * folders before the tests run, the fixture closes the port around each of its tests, and tests
 * that replace the callback or a variable put it back themselves.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/log/LogHelper.h"
#include "runtime/log/ProcessMsgPortCon.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quenda::LogHelper;
using quenda::ProcessMsgPortCon;

namespace {

// Every test process gets its own runtime and temp folders, so parallel test processes never
// meet at one port.
class PrivateRuntimeFolders : public testing::Environment {
  public:
    // Runs before the program's tests, so they find both variables set. The final 1 overwrites
    // values inherited from the user's session, which would otherwise lead the tests to a port in
    // real use.
    void SetUp() override {
        runtime_ = std::make_unique<quenda::test::TempDir>("quenda-runtime");
        temp_ = std::make_unique<quenda::test::TempDir>("quenda-tmp");
        setenv("XDG_RUNTIME_DIR", runtime_->path().c_str(), 1);
        setenv("TMPDIR", temp_->path().c_str(), 1);
    }
    void TearDown() override {
        runtime_.reset();
        temp_.reset();
    }

  private:
    std::unique_ptr<quenda::test::TempDir> runtime_;
    std::unique_ptr<quenda::test::TempDir> temp_;
};
// The variable exists only so that its initializer registers the environment before main runs the
// tests. GoogleTest owns the object and deletes it.
[[maybe_unused]] const auto* const kFolders =
    testing::AddGlobalTestEnvironment(new PrivateRuntimeFolders);

// Copies at most one byte less than sun_path holds into a zeroed struct, so the path stays
// zero-terminated and bind can be given the full struct size.
sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

struct Received {
    std::string text;
    int32_t id;
};

// What arrives through callBackData, waited for on the test thread.
class Inbox {
  public:
    // The callback holds this object's address and is set for the whole process, so only one Inbox
    // can receive at a time, and the destructor must clear the callback before the members go.
    Inbox() {
        quenda::setCallBackData([this](const std::string& text, int32_t id, const void* context) {
            EXPECT_EQ(context, nullptr);
            std::lock_guard lock(mutex_);
            items_.push_back({text, id});
            cv_.notify_all();
        });
    }
    ~Inbox() { quenda::setCallBackData(nullptr); }

    // Waits until `count` items are in (a generous bound only guards against a hang).
    std::vector<Received> waitFor(size_t count) {
        // Returns a copy of everything received so far. After a timeout that can be fewer than
        // `count`, and it can also be more, so callers check the size before indexing. Items that
        // came before the call count too, because the predicate is tested first.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return items_.size() >= count; });
        return items_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> items_;
};

class RealTimeLogPortTest : public testing::Test {
  protected:
    void SetUp() override {
        // The shared port outlives each test. If one were left listening, the next startListening
        // would close it instead of opening it.
        port().endLisening();
        // Other tests of this program replace the log's real-time sink; these send through the
        // port, as the log does by default.
        LogHelper::setRealTimeSink([](const std::string& line, int32_t id) {
            return ProcessMsgPortCon::sharedInstance().sendMessage(line, id);
        });
    }
    void TearDown() override {
        // Turned off so that lines logged by later tests do not go to the port. The sink set above
        // stays in place.
        LogHelper::setRealTimeLog(0);
        port().endLisening();
    }
    static ProcessMsgPortCon& port() { return ProcessMsgPortCon::sharedInstance(); }
};

// With the flag on, the log line goes through the sink to a port nobody has opened. The send
// reports false, and the log must carry on regardless.
TEST_F(RealTimeLogPortTest, SendWithoutListenerFailsAndLoggingGoesOn) {
    ASSERT_FALSE(port().isListening());
    EXPECT_FALSE(port().sendMessage("nobody hears this", 1));
    LogHelper::setRealTimeLog(1);
    LogHelper::synclogWithLevel(3, "a line while nobody listens");  // must neither block nor fail
    EXPECT_FALSE(port().sendMessage("still nobody", 2));
}

// Covers the edges of both fields: multi-byte text, an empty line that must still arrive as a
// message, a negative id and the largest id. All are sent before the first wait, so the test also
// fixes that they arrive in order.
TEST_F(RealTimeLogPortTest, LinesArriveUnchangedWithTheirIds) {
    Inbox inbox;
    port().startListening();
    ASSERT_TRUE(port().isListening());
    // 0x4800 * 3 is 55296 bytes, which must arrive as one message, neither split nor shortened.
    const std::string bigLine(0x4800 * 3, 'x');  // a record cut to its longest, all 3-byte units
    const std::vector<Received> sent = {
        {"ascii line", 42},
        {"非 ASCII：日志 ✓ émoji 😀", -7},
        {"", 0},
        {bigLine, INT32_MAX},
    };
    for (const auto& item : sent) {
        EXPECT_TRUE(port().sendMessage(item.text, item.id));
    }
    const auto got = inbox.waitFor(sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(got[i].text, sent[i].text) << i;
        EXPECT_EQ(got[i].id, sent[i].id) << i;
    }
    EXPECT_EQ(ProcessMsgPortCon::onRecvMessageCallBack(1, "abc"), "i have receive:abc");
}

// Only the flag value 1 sends lines to the port; 0 and 2 do not. The unsent lines are logged
// first, so a leak would show up as the first item received.
TEST_F(RealTimeLogPortTest, TheLogSendsWrittenLinesOnlyWithTheFlagOn) {
    Inbox inbox;
    port().startListening();
    ASSERT_TRUE(port().isListening());
    LogHelper::setRealTimeLog(0);
    LogHelper::synclogWithLevel(3, "not for the port");
    LogHelper::setRealTimeLog(2);
    LogHelper::synclogWithLevel(3, "not for the port either");
    LogHelper::setRealTimeLog(1);
    // The log reads the precise real-time clock; time() reads a coarser one that can still show
    // the previous second just after a second begins.
    const auto seconds = [] {
        return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    // The id sent with a line is its time in whole seconds, so it must lie between clock readings
    // taken just before and just after the call.
    const auto before = seconds();
    LogHelper::synclogWithLevel(3, "实时日志 line");
    const auto after = seconds();
    const auto got = inbox.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].text.find("[ERROR] 实时日志 line"), std::string::npos) << got[0].text;
    EXPECT_GE(got[0].id, before);
    EXPECT_LE(got[0].id, after);
    // The lines above were sent (or not) before this one; had they gone out they would be first.
    EXPECT_EQ(got[0].text.find("not for the port"), std::string::npos);
}

// startListening acts as a switch: a call while listening closes the port, and the next one opens
// it again. endLisening may be repeated freely. No callback is installed here, so a true result
// from sendMessage does not depend on one.
TEST_F(RealTimeLogPortTest, StartingWhileListeningStopsAndEndingIsHarmless) {
    port().endLisening();  // nothing open: nothing happens
    port().endLisening();
    port().startListening();
    EXPECT_TRUE(port().isListening());
    EXPECT_TRUE(port().sendMessage("first", 1));
    port().startListening();
    EXPECT_FALSE(port().isListening());
    EXPECT_FALSE(port().sendMessage("second", 2));
    port().startListening();
    EXPECT_TRUE(port().isListening());
    EXPECT_TRUE(port().sendMessage("third", 3));
    port().endLisening();
    EXPECT_FALSE(port().isListening());
    EXPECT_FALSE(port().sendMessage("fourth", 4));
    port().endLisening();
}

TEST_F(RealTimeLogPortTest, OneListenerAtATimeAndAStaleSocketIsReplaced) {
    ProcessMsgPortCon other;
    port().startListening();
    ASSERT_TRUE(port().isListening());
    other.startListening();  // the name is taken
    EXPECT_FALSE(other.isListening());
    EXPECT_TRUE(port().sendMessage("still the first", 1));
    // Frees the name for the bind below, which would fail if the port's socket file were still
    // there.
    port().endLisening();

    // A socket file left behind by a listener that ended without cleaning up.
    const std::string path = ProcessMsgPortCon::portPath();
    ASSERT_FALSE(path.empty());
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // the same trace as a listener that crashed.
    const int stale = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    const sockaddr_un address = addressOf(path);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    EXPECT_FALSE(port().sendMessage("to nobody", 2));
    Inbox inbox;
    // Must tell a dead socket file from the live listener met above: the dead one is replaced,
    // while the live one kept its name.
    other.startListening();
    ASSERT_TRUE(other.isListening());
    // Sent through the shared port, which is not listening itself: a message goes to whichever
    // instance holds the name.
    EXPECT_TRUE(port().sendMessage("to the new listener", 3));
    const auto got = inbox.waitFor(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, "to the new listener");
    other.endLisening();
}

TEST_F(RealTimeLogPortTest, AReceiverMayCloseThePortFromItsCallback) {
    std::mutex mutex;
    std::condition_variable cv;
    bool closed = false;
    quenda::setCallBackData([&](const std::string&, int32_t, const void*) {
        // Called from inside the callback, so an endLisening that waited for the running callback
        // to finish would never return. `closed` is set only afterwards, so the wait below also
        // proves that the call came back.
        port().endLisening();
        std::lock_guard lock(mutex);
        closed = true;
        cv.notify_all();
    });
    port().startListening();
    ASSERT_TRUE(port().sendMessage("close", 1));
    {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return closed; });
        EXPECT_TRUE(closed);
    }
    // The callback refers to locals of this test and must be gone before they are.
    quenda::setCallBackData(nullptr);
    EXPECT_FALSE(port().isListening());
    EXPECT_FALSE(port().sendMessage("after", 2));
}

// A datagram socket of another observer of the notification.
struct RawObserver {
    // Keeps the result of bind in `bound` for the test to assert, since ASSERT macros cannot be
    // used in a constructor. The 20-second receive timeout turns a lost notification into a
    // failure instead of a hang.
    explicit RawObserver(const std::string& path) : path(path) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        const sockaddr_un address = addressOf(path);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawObserver() {
        ::close(fd);
        ::unlink(path.c_str());
    }
    // Reads one datagram of up to 4096 bytes. An error or a timeout gives an empty string, which
    // the caller's JSON check then rejects.
    std::string receive() const {
        std::string buffer(4096, '\0');
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        return n < 0 ? std::string() : buffer.substr(0, static_cast<size_t>(n));
    }
    std::string path;
    int fd = -1;
    bool bound = false;
};

TEST_F(RealTimeLogPortTest, NotificationsReachEveryObserver) {
    ProcessMsgPortCon& con = port();
    con.addNotifyListening();
    // Unlike startListening, a second call does not switch listening off, and the socket count
    // below shows that it adds no second socket.
    con.addNotifyListening();  // once is enough
    ASSERT_TRUE(con.isNotifyListening());
    const fs::path dir =
        fs::path(ProcessMsgPortCon::socketFolder(false)) / (std::string(con.kPortName) + ".notify");
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Bound only after addNotifyListening, which has to have made the folder.
    RawObserver observer((dir / "observer").string());
    ASSERT_TRUE(observer.bound);
    {  // an observer that ended without removing its socket
        const int gone = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        const sockaddr_un address = addressOf((dir / "gone").string());
        ASSERT_EQ(::bind(gone, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(gone);
    }
    ASSERT_TRUE(fs::exists(dir / "gone"));

    con.sentNotifyMessage("通知 line", 77);
    // Parsing without exceptions gives a discarded value for bad or empty input, so the next
    // assertion fails cleanly.
    const auto json = nlohmann::json::parse(observer.receive(), nullptr, false);
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.value("msgId", 0), 77);
    EXPECT_EQ(json.value("msg", std::string()), "通知 line");
    // Sending also tidies up: a socket that no longer has an owner is removed from the folder, and
    // its failure does not keep the message from the live observer.
    EXPECT_FALSE(fs::exists(dir / "gone"));

    size_t sockets = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        sockets += entry.is_socket() ? 1 : 0;
    }
    EXPECT_EQ(sockets, 2u);  // ours and the raw observer
    con.removeNotifyListening();
    EXPECT_FALSE(con.isNotifyListening());
    sockets = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        sockets += entry.is_socket() ? 1 : 0;
    }
    // Only the raw observer's socket is left: removing our own listening deletes our file and
    // leaves the others alone.
    EXPECT_EQ(sockets, 1u);
    con.removeNotifyListening();
}

TEST(RealTimeLogPortFolderTest, OnlyAPrivateFolderOfThisUserIsUsed) {
    // Copied into a string because the setenv calls below may invalidate the pointer getenv
    // returned, and the value is needed again to restore the variable.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string temp = std::getenv("TMPDIR");
    EXPECT_EQ(ProcessMsgPortCon::socketFolder(false), runtime);
    EXPECT_EQ(ProcessMsgPortCon::portPath(), runtime + "/" + ProcessMsgPortCon::kPortName);

    // A runtime folder that others may enter is passed over for a private one in the temp folder.
    quenda::test::TempDir open("quenda-open");
    ASSERT_EQ(::chmod(open.path().c_str(), 0755), 0);
    setenv("XDG_RUNTIME_DIR", open.path().c_str(), 1);
    const std::string fallback = temp + "/quenda-" + std::to_string(::geteuid());
    // Clears any folder made earlier, so that the next two checks show the argument alone deciding
    // whether it is created.
    fs::remove_all(fallback);
    EXPECT_EQ(ProcessMsgPortCon::socketFolder(false), "");  // not made without asking
    EXPECT_EQ(ProcessMsgPortCon::socketFolder(true), fallback);
    struct stat info {};
    ASSERT_EQ(::stat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A fallback folder that others may enter is not used at all.
    ASSERT_EQ(::chmod(fallback.c_str(), 0777), 0);
    // Permission to create the folder does not help here: one that exists with mode 0777 is
    // refused, not tightened. With no folder left to use, startListening leaves the port closed
    // and sendMessage fails.
    EXPECT_EQ(ProcessMsgPortCon::socketFolder(true), "");
    ProcessMsgPortCon con;
    con.startListening();
    EXPECT_FALSE(con.isListening());
    EXPECT_FALSE(con.sendMessage("line", 1));

    fs::remove_all(fallback);
    // Later tests in this process look for the port through this variable.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
}

}  // namespace
