/*
 * Checks the store that holds the login records, the cached host and its retry counter. Records
 * are changed by passing a callback to an update function and are read back as copies, so a reader
 * never holds a reference into the store. Log output is captured to check the count-down and the
 * dump, and the memory recorder shows which buffers a copied login request owns. The last test
 * runs writers and readers at once to show that each edit and each copy is indivisible. The tests
 * work on local objects, so none depends on what another left in the shared instance.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EngineLogCapture.h"
#include "core/engine/DataCenter.h"
#include "core/engine/MemoryRecorder.h"

namespace quenda::engine {
namespace {

using test::EngineLogCapture;

// Switches the memory recorder on for a scope.
struct DataCenterRecordingOn {
    // The switch is global, and the destructor sets it to 0 rather than to its earlier value, so
    // these scopes must not be nested.
    DataCenterRecordingOn() { enable_memory_record = 1; }
    ~DataCenterRecordingOn() { enable_memory_record = 0; }
};

TEST(DataCenterTest, FreshStoreDefaults) {
    DataCenter store;
    EXPECT_FALSE(store.isCacheHost());
    EXPECT_EQ(store.retryCacheTimes(), 3);
    EXPECT_EQ(store.cachePort(), 65535);
    EXPECT_EQ(store.cacheHostName(), "");
    EXPECT_EQ(store.loginReq().sign_hash, 0);
    EXPECT_EQ(store.loginReq().xLoginLength(), 0);
    EXPECT_EQ(store.extension().sessionid_length, 0);

    store.setCacheHostName("10.1.2.3");
    // Port 0 is stored like any other value and does not switch the cached host off.
    store.setCachePort(0);
    EXPECT_TRUE(store.isCacheHost());
    EXPECT_EQ(store.cachePort(), 0);
    store.setCacheHostName("");
    EXPECT_FALSE(store.isCacheHost());

    // Both calls must give the same object, not equal ones.
    EXPECT_EQ(&DataCenter::instance(), &DataCenter::instance());
}

TEST(DataCenterTest, CacheRetriesCountDownToZeroAndReset) {
    DataCenter store;
    EngineLogCapture log;
    // One call more than the counter holds: from 3 it goes 2, 1, 0 and then stays at 0 instead of
    // turning negative. The fourth call still logs its line.
    for (int i = 0; i < 4; ++i) {
        store.retryCacheTimesCountDown();
    }
    EXPECT_EQ(store.retryCacheTimes(), 0);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "retryCacheTimesCountDown: 2 ", "retryCacheTimesCountDown: 1 ",
                               "retryCacheTimesCountDown: 0 ", "retryCacheTimesCountDown: 0 "}));
    store.resetRetryCacheTimes();
    EXPECT_EQ(store.retryCacheTimes(), 3);
}

TEST(DataCenterTest, CopiedRequestOwnsItsXLoginBuffer) {
    DataCenterRecordingOn
        recording;  // to see the sizes the copies allocate; declared first, ends last
    // The zero in the middle shows that the copy goes by length. A copy that stopped at the first
    // zero would keep only 2 of the 5 bytes.
    const uint8_t bytes[5] = {'X', 'L', 0, 'G', 'N'};
    auto source = std::make_unique<LoginREQ>();
    source->account = "alice";
    source->sign_hash = -7;
    source->target_server = 1;
    source->setXLogin(bytes, 5);

    LoginREQ destination;
    // Gives the target a buffer of its own, which the assignment must release. If it were kept,
    // the record below would show 3 blocks and 16 bytes instead of 2 and 12.
    destination.setXLogin(reinterpret_cast<const uint8_t*>("old"), 3);
    destination = *source;
    ASSERT_NE(destination.xLogin(), nullptr);
    // Two different addresses mean the bytes were copied and not shared, so each request can free
    // its own buffer.
    EXPECT_NE(destination.xLogin(), source->xLogin());
    EXPECT_EQ(destination.xLoginLength(), 5);
    EXPECT_EQ(destination.account, "alice");
    EXPECT_EQ(destination.sign_hash, -7);
    EXPECT_EQ(destination.target_server, 1);

    {
        EngineLogCapture log;
        DumpMemoryRecord();
        // The source's and the destination's buffers: 6 bytes each (length + 1).
        EXPECT_TRUE(log.contains("Current used memory block: 2")) << log.all();
        EXPECT_TRUE(log.contains("Total used memory: 12 byte")) << log.all();
    }
    // Frees the source's buffer first, so the comparison shows that the copy does not depend on
    // it.
    source.reset();
    EXPECT_EQ(std::memcmp(destination.xLogin(), bytes, 5), 0);
    // Index 5 is the extra byte behind the 5 counted ones; it is kept at zero.
    EXPECT_EQ(destination.xLogin()[5], 0);

    // A request without X bytes still gives its copy a (zero-filled) buffer.
    LoginREQ empty;
    // Takes the copy constructor, where the case above took the assignment operator.
    LoginREQ copied(empty);
    ASSERT_NE(copied.xLogin(), nullptr);
    EXPECT_EQ(copied.xLoginLength(), 0);
    EXPECT_EQ(copied.xLogin()[0], 0);

    // Assigning a request to itself keeps its bytes.
    LoginREQ& alias = destination;
    // An assignment that freed its own buffer before reading the source would lose the bytes here,
    // since both are the same object.
    destination = alias;
    ASSERT_NE(destination.xLogin(), nullptr);
    EXPECT_EQ(std::memcmp(destination.xLogin(), bytes, 5), 0);
}

TEST(DataCenterTest, RecordsAreEditedInPlaceAndReadAsCopies) {
    DataCenter store;
    store.updateLoginAck([](LoginACK& ack) {
        ack.ack_code = "200";
        ack.imid = "100200";
        ack.seed[0] = 0x5A;
    });
    LoginACK copy = store.loginAck();
    copy.imid = "changed";  // a copy never reaches back into the store
    EXPECT_EQ(store.loginAck().imid, "100200");
    EXPECT_EQ(store.loginAck().seed[0], 0x5A);
    // Nothing fills domain, port or redirect_times.
    EXPECT_EQ(store.loginAck().domain, "");
    EXPECT_EQ(store.loginAck().port, "");
    EXPECT_EQ(store.loginAck().redirect_times, "");

    store.updateExtension([](LoginAckExtension& ext) {
        std::memcpy(ext.sessionid.data(), "0123456789abcdef0123456789abcdef0123", 37);
        // The size constant is 37: 36 characters and the terminating zero.
        ext.sessionid_length = LoginAckExtension::kSessionIdSize;
    });
    EXPECT_EQ(store.extension().sessionid_length, 37);
    store.updateExtension([](LoginAckExtension& ext) { ext.ClearSession(); });
    EXPECT_EQ(store.extension().sessionid_length, 0);
    // Clearing also resets the first byte, so code that reads the id as a C string and ignores the
    // length finds it empty as well.
    EXPECT_EQ(store.extension().sessionid[0], '\0');
}

// Each sensitive value contains the word SECRET, so one search of the whole dump covers them all.
// A new sensitive field needs a value with that word to be covered too.
TEST(DataCenterTest, DumpShowsTheStoreButNoSecret) {
    DataCenter store;
    store.updateLoginReq([](LoginREQ& req) {
        req.account = "alice";
        req.password = "pw-SECRET-1";
        req.device = "desk";
        req.backup_ip = "192.0.2.1";
        req.sign_hash = 42;
        req.setXLogin(reinterpret_cast<const uint8_t*>("XLOGIN-SECRET"), 13);
    });
    store.updateLoginAck([](LoginACK& ack) { ack.ack_code = "200"; });
    store.updateKickoutNotify([](KickoutNotify& kick) { kick.method = "kickout"; });
    store.updateExtension([](LoginAckExtension& ext) {
        ext.keep_alive = 20;
        std::memcpy(ext.sessionid.data(), "SESSION-SECRET-0123456789abcdef01234", 37);
        ext.sessionid_length = 37;
        ext.krsid = "KRSID-SECRET";
    });
    store.updateKeyinfo([](KeyInfo& keys) {
        keys.userquerykey0 = "QKEY0-SECRET";
        keys.userquerykey1 = "QKEY1-SECRET";
    });

    // Starts after the store is filled, so the first captured line is the heading of the dump.
    EngineLogCapture log;
    store.dumpSelf();
    const std::string text = log.all();
    EXPECT_EQ(log.lines().front(), "DataCenter ");
    EXPECT_NE(text.find("--cache ip: 0"), std::string::npos);
    // The host name line appears only while a cached host is set; the second dump below shows it.
    EXPECT_EQ(text.find("--cachehostname:"), std::string::npos);
    EXPECT_NE(text.find("--account: alice"), std::string::npos);
    EXPECT_NE(text.find("--backup_ip: 192.0.2.1"), std::string::npos);
    EXPECT_NE(text.find("--sign_hash: 42"), std::string::npos);
    // The 13 is the length of the X login bytes set above; the extension's own krsid value has 12
    // characters.
    EXPECT_NE(text.find("--krsid: (13 bytes)"), std::string::npos);
    EXPECT_NE(text.find("--ack_code: 200"), std::string::npos);
    EXPECT_NE(text.find(" --method: kickout"), std::string::npos);
    EXPECT_NE(text.find(" --keep_alive: 20"), std::string::npos);
    // The stored length of 37 includes the terminating zero, which the dump leaves out.
    EXPECT_NE(text.find(" --sessionid: (36 chars)"), std::string::npos);
    EXPECT_NE(text.find(" --userquerykey0:  (12 chars)"), std::string::npos);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;

    store.setCacheHostName("10.9.8.7");
    // Drops the first dump, so the checks below see only the second.
    log.clear();
    store.dumpSelf();
    EXPECT_TRUE(log.contains("--cache ip: 1"));
    EXPECT_TRUE(log.contains("--cachehostname:10.9.8.7 "));
    EXPECT_TRUE(log.contains("--retrycachetimes:3"));
}

// Writers on two threads (as the relay and I/O threads are) and readers on others: every read
// sees a whole record, never half of an edit.
TEST(DataCenterTest, ConcurrentWritersAndReadersSeeWholeRecords) {
    DataCenter store;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread relay([&] {
        for (int i = 0; i < 3000; ++i) {
            store.updateLoginReq([i](LoginREQ& req) {
                // Both fields get the same text within one edit. A reader that finds them
                // different has seen the edit half done.
                req.account = "user" + std::to_string(i);
                req.device = "user" + std::to_string(i);
            });
            // Edits the same record as the other thread but a different field, so the two kinds of
            // edit compete for one record.
            store.updateExtension([i](LoginAckExtension& ext) { ext.krsid = std::to_string(i); });
        }
    });
    std::thread io([&] {
        for (int i = 0; i < 3000; ++i) {
            store.updateExtension([i](LoginAckExtension& ext) {
                // The second matching pair, written by the other thread.
                ext.keep_alive = i;
                ext.sign_time = i;
            });
            store.setCacheHostName("10.0.0." + std::to_string(i % 255));
            store.retryCacheTimesCountDown();
            store.resetRetryCacheTimes();
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                // The two records are copied by separate calls and may come from different
                // moments, so fields are compared only within one record.
                const LoginREQ req = store.loginReq();
                const LoginAckExtension ext = store.extension();
                if (req.account != req.device || ext.keep_alive != ext.sign_time) {
                    ++torn;
                }
                (void)store.isCacheHost();
                (void)store.cacheHostName();
            }
        });
    }
    // The writers are joined before the flag is set, so the readers keep reading for as long as
    // anything is written. The flag must be set before the readers are joined, or their loops
    // would not end.
    relay.join();
    io.join();
    stop = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn, 0);
    // Both last values, 2999 from i < 3000, have to survive. If an update wrote back an old copy
    // of the whole record, one thread could undo the other's final edit.
    EXPECT_EQ(store.extension().keep_alive, 2999);
    EXPECT_EQ(store.extension().krsid, "2999");
}

}  // namespace
}  // namespace quenda::engine
