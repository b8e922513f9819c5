/*
 * Checks how configuration text turns into switches, ports, host names and retry intervals, and
 * how connection attempts walk through a relocation list. The fixture passes each text through a
 * temporary file to load(), which replaces the tree only if the text is accepted. Two positions
 * live beside the tree: the port rotation, which carries on across loads, and the place in the
 * relocation list, which skip_currentip() moves. BestHost() uses both and decides what
 * host_runout() reports, so the tests read that after it. A login store belonging to the fixture
 * supplies the backup address, except in the instance test, which uses the process-wide one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "EngineLogCapture.h"
#include "core/engine/DataCenter.h"
#include "core/engine/ZuCoreConfig.h"
#include "tests/support/TempDir.h"

namespace quenda::engine {
namespace {

using test::EngineLogCapture;

// A configuration as the application ships it: a JSON file, read and handed over as text.
class ZuCoreConfigTest : public ::testing::Test {
  protected:
    // Writes the text to a newly numbered file, reads it back and returns the result of load(), so
    // tests can also assert a refusal.
    bool loadFile(const std::string& json) {
        const auto path = dir_.path() / ("zucore" + std::to_string(files_++) + ".cfg");
        {
            // The inner scope closes the stream, which flushes the text to disk before it is
            // opened for reading.
            std::ofstream out(path, std::ios::binary);
            out << json;
        }
        std::ifstream in(path, std::ios::binary);
        // The parentheses around the first iterator keep this line from being parsed as a function
        // declaration.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        return config_.load(text);
    }

    quenda::test::TempDir dir_{"quenda-zucore"};
    int files_ = 0;
    // Must be declared before config_, which is built on it.
    DataCenter store_;
    ZuCoreConfig config_{store_};
};

TEST_F(ZuCoreConfigTest, DefaultsWithoutKeys) {
    ASSERT_TRUE(loadFile("{}"));
    EXPECT_EQ(config_.isEnablePB(), 0);
    // Fast login is the one switch here that is on by default.
    EXPECT_EQ(config_.isEnableFastLogin(), 1);
    EXPECT_EQ(config_.isEnableCacheIp(), 0);
    EXPECT_EQ(config_.isCheckXml2Pb(), 0);
    EXPECT_EQ(config_.isPrintSendXml(), 0);
    EXPECT_EQ(config_.isPrintSendPBString(), 0);
    EXPECT_EQ(config_.isPrintReceivedPBString(), 0);
    EXPECT_EQ(config_.hostName(), "");
    EXPECT_EQ(config_.hostName_p1(), "");
    EXPECT_EQ(config_.hostPort(), 1863u);
    // The second call shows that the fallback port does not rotate.
    EXPECT_EQ(config_.hostPort(), 1863u);
    EXPECT_EQ(config_.reloginInterval(0), 16);
    EXPECT_EQ(config_.getInteger("keep_alive.default_interval", 0), 0);
    EXPECT_EQ(config_.getString("client.imversion", ""), "");
    EXPECT_TRUE(config_.getRelocateIpList().empty());
    // With no list, an address counts as needing relocation.
    EXPECT_TRUE(config_.need_relocate_ip("10.0.0.1"));
}

TEST_F(ZuCoreConfigTest, ReadsValuesAndSwitchesOnlyFromPlainIntegers) {
    ASSERT_TRUE(loadFile(R"({
        "debug": {"enablepb": true, "fastlogin": 0, "checkxml2pb": "1", "printsendxml": 2,
                  "printsendpbstring": "on", "printreceivedpbstring": 1.5},
        "host": {"cacheip": 1},
        "keep_alive": {"default_interval": 30, "default_echo_interval": 10},
        "client": {"imversion": "3.2.1", "client_type": "pc", "platform": "linux"},
        "redirect_times": "2"
    })"));
    // A switch takes an integer or a text such as "1" that reads as one. The values true, "on" and
    // 1.5 fall back to the default, while 2 is returned as it is, so a result is not limited to 0
    // and 1.
    EXPECT_EQ(config_.isEnablePB(), 0);  // JSON true is not an integer: the default applies
    EXPECT_EQ(config_.isEnableFastLogin(), 0);
    EXPECT_EQ(config_.isCheckXml2Pb(), 1);
    EXPECT_EQ(config_.isPrintSendXml(), 2);
    EXPECT_EQ(config_.isPrintSendPBString(), 0);
    EXPECT_EQ(config_.isPrintReceivedPBString(), 0);
    EXPECT_EQ(config_.isEnableCacheIp(), 1);
    EXPECT_EQ(config_.getInteger("keep_alive.default_interval", 0), 30);
    EXPECT_EQ(config_.getInteger("keep_alive.default_echo_interval", 0), 10);
    // The key exists but holds "linux", so the caller's default comes back just as for a missing
    // key.
    EXPECT_EQ(config_.getInteger("client.platform", -5), -5);
    EXPECT_EQ(config_.getString("client.imversion", ""), "3.2.1");
    EXPECT_EQ(config_.getString("redirect_times", ""), "2");
    EXPECT_EQ(config_.getString("client.pc_code", "none"), "none");

    ASSERT_TRUE(loadFile(R"({"debug": {"enablepb": 1}})"));
    EXPECT_EQ(config_.isEnablePB(), 1);
}

TEST_F(ZuCoreConfigTest, InvalidJsonKeepsThePreviousTree) {
    ASSERT_TRUE(loadFile(R"({"debug": {"enablepb": 1}, "host": {"host_name": ["a.example"]}})"));
    EngineLogCapture log;
    // The text is cut off before its closing braces. Its enablepb of 0 must not take effect, so
    // the switch still reads 1 below.
    EXPECT_FALSE(loadFile(R"({"debug": {"enablepb": 0)"));
    EXPECT_FALSE(loadFile("not json"));
    EXPECT_TRUE(log.contains("exception caught: ")) << log.all();
    EXPECT_EQ(config_.isEnablePB(), 1);
    EXPECT_EQ(config_.hostName(), "a.example");
}

TEST_F(ZuCoreConfigTest, PortsAreUsedInTurn) {
    ASSERT_TRUE(loadFile(R"({"host": {"host_port": [8000, 8001]}})"));
    EXPECT_EQ(config_.hostPort(), 8000u);
    EXPECT_EQ(config_.hostPort(), 8001u);
    // Two ports and a running count: calls 0, 1 and 2 take elements 0, 1 and 0.
    EXPECT_EQ(config_.hostPort(), 8000u);

    // Port texts are read by their leading digits. The rotation carries on across loads: the
    // next call takes the second element.
    ASSERT_TRUE(loadFile(R"({"host": {"host_port": ["none", "9090x"]}})"));
    // The count stands at 3, and 3 % 2 is 1, so "9090x" comes first and gives 9090. Then 4 % 2 is
    // 0, and "none" has no leading digits, which gives 0 and not the default port.
    EXPECT_EQ(config_.hostPort(), 9090u);
    EXPECT_EQ(config_.hostPort(), 0u);

    // A scalar where a list belongs is an empty list.
    ASSERT_TRUE(loadFile(R"({"host": {"host_port": 8000}})"));
    EXPECT_EQ(config_.hostPort(), 1863u);
}

TEST_F(ZuCoreConfigTest, HostNamesAndTheBackupAddress) {
    ASSERT_TRUE(loadFile(R"({"host": {"host_name": ["only.example"],
                                      "host_name_p1": ["p1.example", "p2.example", "p3.example"]}})"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(config_.hostName(), "only.example");
    }
    const std::vector<std::string> preferred = {"p1.example", "p2.example", "p3.example"};
    for (int i = 0; i < 3; ++i) {
        // The order of the picks is left open; each one only has to come from the list.
        EXPECT_NE(std::find(preferred.begin(), preferred.end(), config_.hostName_p1()),
                  preferred.end());
    }

    // Set after the load: the store is consulted on each call, so no new load is needed. The
    // backup address replaces the result of hostName() but must not appear in that of
    // hostName_p1().
    store_.updateLoginReq([](LoginREQ& req) { req.backup_ip = "192.0.2.7"; });
    EngineLogCapture log;
    EXPECT_EQ(config_.hostName(), "192.0.2.7");
    EXPECT_TRUE(log.contains("use given ip: 192.0.2.7"));
    EXPECT_EQ(config_.hostName_p1().find("192.0.2.7"), std::string::npos);
}

TEST_F(ZuCoreConfigTest, ReloginIntervals) {
    ASSERT_TRUE(loadFile(R"({"retry_login": {"interval": [2, 4, -1]}})"));
    EXPECT_EQ(config_.reloginInterval(0), 2);
    EXPECT_EQ(config_.reloginInterval(1), 4);
    // The configured -1 is returned unchanged, so it is a value from the list and no sign of a bad
    // index. An index past the end or below zero gives 16.
    EXPECT_EQ(config_.reloginInterval(2), -1);
    EXPECT_EQ(config_.reloginInterval(3), 16);
    EXPECT_EQ(config_.reloginInterval(-1), 16);
}

TEST_F(ZuCoreConfigTest, DisableListMatchesLowerCasedKeys) {
    ASSERT_TRUE(loadFile(R"({"debug": {"disable_pb_list": ["user_query_r", "MSG_Msg_R"]}})"));
    // isDisablePb() lowers the key in place and then compares it with the list elements as they
    // are written. Because the variable is overwritten, it is set again before the later cases.
    std::string key = "USER_query_R";
    EXPECT_EQ(config_.isDisablePb(key), 1);
    EXPECT_EQ(key, "user_query_r");  // the caller sees the lowered key
    key = "msg_msg_r";
    EXPECT_EQ(config_.isDisablePb(key), 0);  // an element written with capitals never matches
    key = "MSG_Msg_R";
    EXPECT_EQ(config_.isDisablePb(key), 0);
    EXPECT_EQ(key, "msg_msg_r");

    ASSERT_TRUE(loadFile("{}"));
    key = "USER_query_R";
    EXPECT_EQ(config_.isDisablePb(key), 0);
    EXPECT_EQ(key, "USER_query_R");  // an empty list leaves the key alone
}

// Brackets nested `depth` deep around a value.
std::string nested(size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST_F(ZuCoreConfigTest, DeeplyNestedJsonIsRefusedWithoutRecursing) {
    EngineLogCapture log;
    const size_t bound = ZuCoreConfig::kMaxJsonDepth;
    // At the bound the text loads; one level more, or twenty thousand, is refused.
    EXPECT_TRUE(loadFile(R"({"a": )" + nested(bound - 1) + "}"));
    EXPECT_FALSE(loadFile(R"({"a": )" + nested(bound) + "}"));
    // Far past the bound, to show that the depth is checked before anything descends level by
    // level and exhausts the stack.
    EXPECT_FALSE(loadFile(nested(20000)));
    EXPECT_TRUE(log.contains("JSON nested deeper than 64 levels"));
    // A pushed relocation list nested that deep leaves the list in place.
    ASSERT_TRUE(loadFile("{}"));
    config_.saveRelocateCfg(R"([{"ip": "10.0.0.1", "ports": [9000]}])");
    config_.saveRelocateCfg(nested(20000, R"({"ip": "10.0.0.9", "ports": [1]})"));
    const std::vector<HostNamePort> expected = {{9000, "10.0.0.1"}};
    EXPECT_EQ(config_.getRelocateIpList(), expected);
}

TEST_F(ZuCoreConfigTest, RelocationListGivesOneEntryPerPort) {
    ASSERT_TRUE(loadFile("{}"));
    config_.saveRelocateCfg(
        R"([{"ip": "10.0.0.1", "ports": [9000, 9001]}, {"ip": "10.0.0.2", "ports": [9100]}])");
    // HostNamePort takes the port first and the address second. The order of the list and of the
    // ports within an entry is kept.
    const std::vector<HostNamePort> expected = {
        {9000, "10.0.0.1"}, {9001, "10.0.0.1"}, {9100, "10.0.0.2"}};
    EXPECT_EQ(config_.getRelocateIpList(), expected);
    // The rotation still stands at the first entry, so its address needs no relocation. The second
    // one does, although it is in the list.
    EXPECT_FALSE(config_.need_relocate_ip("10.0.0.1"));
    EXPECT_TRUE(config_.need_relocate_ip("10.0.0.2"));

    // Text that does not parse leaves the list in place.
    config_.saveRelocateCfg("[{\"ip\": ");
    EXPECT_EQ(config_.getRelocateIpList(), expected);

    // A port that is not a plain number, or a missing key, fails the list as a whole.
    const char* broken[] = {
        R"([{"ip": "10.0.0.1", "ports": [9000]}, {"ip": "10.0.0.2", "ports": ["91x"]}])",
        R"([{"ip": "10.0.0.1", "ports": [9000]}, {"ip": "10.0.0.2"}])",
        R"([{"ports": [9000]}])",
    };
    for (const char* json : broken) {
        SCOPED_TRACE(json);
        config_.saveRelocateCfg(json);
        // Text that parses but has bad content clears the list, unlike text that does not parse.
        // In the first round the three entries from above are still stored, so the empty result
        // proves the clearing; the valid first entry is not kept either.
        EXPECT_TRUE(config_.getRelocateIpList().empty());
    }

    // A load replaces the whole tree, the saved list included.
    config_.saveRelocateCfg(R"([{"ip": "10.0.0.1", "ports": [9000]}])");
    ASSERT_TRUE(loadFile("{}"));
    EXPECT_TRUE(config_.getRelocateIpList().empty());
}

TEST_F(ZuCoreConfigTest, BestHostWalksTheRelocationListThenRunsOut) {
    ASSERT_TRUE(
        loadFile(R"({"host": {"host_name": ["main.example"], "host_port": [8000, 8001, 8002]}})"));
    const HostNamePort first = config_.BestHost();  // no relocation list yet
    // True because BestHost() had no relocation entry to offer and fell back to the configured
    // host.
    EXPECT_TRUE(config_.host_runout());
    EXPECT_EQ(first, (HostNamePort{8000, "main.example"}));

    config_.saveRelocateCfg(
        R"([{"ip": "10.0.0.1", "ports": [9000]}, {"ip": "10.0.0.2", "ports": [9100]}])");
    EXPECT_EQ(config_.BestHost(), (HostNamePort{9000, "10.0.0.1"}));
    EXPECT_FALSE(config_.host_runout());
    // BestHost() does not move through the list by itself; this call makes the next attempt take
    // the second entry.
    config_.skip_currentip();
    EXPECT_EQ(config_.BestHost(), (HostNamePort{9100, "10.0.0.2"}));
    EXPECT_FALSE(config_.host_runout());
    config_.skip_currentip();
    // Every attempt advanced the port rotation, also those that used a relocation entry.
    EXPECT_EQ(config_.BestHost(), (HostNamePort{8000, "main.example"}));
    EXPECT_TRUE(config_.host_runout());
}

TEST_F(ZuCoreConfigTest, SavingTheSameListKeepsTheRotation) {
    ASSERT_TRUE(loadFile("{}"));
    const std::string list =
        R"([{"ip": "10.0.0.1", "ports": [9000]}, {"ip": "10.0.0.2", "ports": [9100]}])";
    config_.saveRelocateCfg(list);
    // Moves to the second entry. Saving an equal list must not move back, or a repeated push would
    // return to an address already skipped.
    config_.skip_currentip();
    config_.saveRelocateCfg(list);
    EXPECT_EQ(config_.BestHost().ip, "10.0.0.2");

    // Another first address restarts it.
    config_.saveRelocateCfg(
        R"([{"ip": "10.0.0.3", "ports": [9000]}, {"ip": "10.0.0.2", "ports": [9100]}])");
    EXPECT_EQ(config_.BestHost().ip, "10.0.0.3");
    // So does another length.
    config_.skip_currentip();
    // The first address is unchanged, so only the length differs. Without a restart the position
    // would be 1, past the end of a list of one, and BestHost() would run out.
    config_.saveRelocateCfg(R"([{"ip": "10.0.0.3", "ports": [9000]}])");
    EXPECT_EQ(config_.BestHost().ip, "10.0.0.3");
    EXPECT_FALSE(config_.host_runout());
}

TEST(ZuCoreConfigInstanceTest, UsesTheProcessLoginStore) {
    ZuCoreConfig& config = ZuCoreConfig::instance();
    EXPECT_EQ(&config, &ZuCoreConfig::instance());
    ASSERT_TRUE(config.load(R"({"host": {"host_name": ["main.example"]}})"));
    DataCenter::instance().updateLoginReq([](LoginREQ& req) { req.backup_ip = "192.0.2.8"; });
    EXPECT_EQ(config.hostName(), "192.0.2.8");
    // Also leaves the shared store without a backup address for tests that run later in the same
    // process.
    DataCenter::instance().updateLoginReq([](LoginREQ& req) { req.backup_ip.clear(); });
    EXPECT_EQ(config.hostName(), "main.example");
}

// The caller's thread pushes relocation lists and reloads while the connection path picks
// addresses: no access may race (the suite also runs under ThreadSanitizer).
TEST_F(ZuCoreConfigTest, ConcurrentPushesLoadsAndAttempts) {
    ASSERT_TRUE(loadFile(R"({"host": {"host_name": ["a.example", "b.example"],
                                      "host_port": [8000, 8001]}})"));
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        for (int i = 0; i < 300; ++i) {
            // The address changes with i % 3, so each push differs from the one before and
            // restarts the rotation while the other thread may be using it.
            config_.saveRelocateCfg(R"([{"ip": "10.0.0.)" + std::to_string(i % 3) +
                                    R"(", "ports": [9000, 9001]}])");
            if (i % 50 == 0) {
                // This text has no host_name and drops the relocation list, so until the next push
                // BestHost() can return an empty address.
                config_.load(R"({"host": {"host_port": [8000]}})");
            }
        }
        stop = true;
    });
    std::thread connector([&] {
        while (!stop) {
            const HostNamePort best = config_.BestHost();
            // An empty address is allowed only together with host_runout(). The pair can be
            // checked because this thread alone calls BestHost(), so the flag belongs to the call
            // just made.
            EXPECT_FALSE(best.ip.empty() && !config_.host_runout());
            config_.skip_currentip();
            (void)config_.reloginInterval(0);
            (void)config_.isEnablePB();
        }
    });
    pusher.join();
    connector.join();
}

}  // namespace
}  // namespace quenda::engine
