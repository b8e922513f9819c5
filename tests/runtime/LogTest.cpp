/*
 * Exercises the rolling log from the logging call to the bytes on disk, and reads the files back
 * with a decoder of its own. A logged line passes through the log queue into a buffer in memory,
 * and a flush moves that buffer to a file in the user's folder, so tests drain the queue, flush,
 * and only then read. Level, sink and file logger are shared by the whole process; the fixture
 * therefore resets them around its tests and supplies the folder, clock and user id. Further tests
 * cover the older scrambler, the developer log and the engine's log hook.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log/DeveloperLog.h"
#include "runtime/log/LogHelper.h"
#include "runtime/crypto/RC4Cipher.h"
#include "runtime/log/RollingFileLogger.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/MainQueue.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using quenda::LogHelper;
using quenda::RollingFileLogger;

namespace {

// ---- An independent reader of the log file format ---------------------------------------------
// Written here from the format's description, sharing no code with the writer.

const std::u16string kLogKey = u"wolfgrindtapeset";

// One record as stored: the value of its length prefix and the bytes after it, still scrambled.
struct RawRecord {
    uint32_t length;
    std::string bytes;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits a file into records of a four-byte little-endian length followed by that many bytes.
// Scrambled text may contain zero bytes or line breaks, so the length is the only boundary. For
// the bytes 01 00 00 00 36, n is 1, the record holds the single byte 0x36, and pos moves on to 5.
// A file that cannot be opened reads as empty and gives no records.
std::vector<RawRecord> readRecords(const fs::path& path) {
    const std::string data = readFile(path);
    std::vector<RawRecord> records;
    size_t pos = 0;
    // The test of n below keeps pos from passing the end of the data, so this unsigned subtraction
    // cannot wrap around.
    while (data.size() - pos >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
        // The top byte is widened before the shift because a value of 128 or more, shifted left by
        // 24, does not fit in an int.
        const uint32_t n = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        if (data.size() - pos - 4 < n) {
            break;  // cut short: the reader drops it
        }
        records.push_back({n, data.substr(pos + 4, n)});
        pos += 4 + n;
    }
    return records;
}

// Valid UTF-8 only (the writer must produce valid UTF-8).
std::u16string decodeUtf8(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int extra;
        // The lead byte tells how many bytes follow. For 0xE6, b >> 4 is 14, so two more follow
        // and cp starts as 6; with 0x97 and 0xA5 it grows to 0x197 and then 0x65E5.
        if (b < 0x80) {
            cp = b, extra = 0;
        } else if (b >> 5 == 6) {
            cp = b & 0x1F, extra = 1;
        } else if (b >> 4 == 14) {
            cp = b & 0x0F, extra = 2;
        } else {
            cp = b & 0x07, extra = 3;
        }
        // The last continuation byte would be at i + extra. If that lies outside the text, the
        // test is marked as failed and the units decoded so far are returned.
        if (i + extra >= s.size() && extra > 0) {
            ADD_FAILURE() << "truncated UTF-8 sequence";
            break;
        }
        for (int k = 1; k <= extra; ++k) {
            cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += 1 + extra;
        // Code points above 0xFFFF take two UTF-16 units. For U+1F600 the remainder is 0xF600,
        // whose upper bits give 0xD83D and whose lower ten bits give 0xDE00.
        if (cp >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

// The XOR works on UTF-16 units, not on UTF-8 bytes, so the text has to be decoded first. Because
// the key index starts at 0 in each call, a record can be read without the ones before it.
std::u16string unscramble(const std::string& bytes) {
    std::u16string units = decodeUtf8(bytes);
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] ^= kLogKey[i % kLogKey.size()];
    }
    return units;
}

// One record gives one entry, even if its text contains line breaks, as tagged messages do.
std::vector<std::u16string> readLines(const fs::path& path) {
    std::vector<std::u16string> lines;
    for (const auto& r : readRecords(path)) {
        lines.push_back(unscramble(r.bytes));
    }
    return lines;
}

// ASCII-only lines as narrow text (non-ASCII units become '?').
std::string narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(c < 0x80 ? char(c) : '?');
    }
    return out;
}

std::vector<std::string> readAsciiLines(const fs::path& path) {
    std::vector<std::string> out;
    for (const auto& l : readLines(path)) {
        out.push_back(narrow(l));
    }
    return out;
}

// "[pid:queue][yyyy-MM-dd HH:mm:ss.SSS][LEVEL] " followed by the message.
std::string linePattern(const std::string& queue, const std::string& level,
                        const std::string& messagePattern) {
    // The three arguments become part of the expression unescaped, so callers have to escape
    // special characters themselves, as in "\\(null\\)" for a level.
    return "^\\[" + std::to_string(getpid()) + ":" + queue +
           "\\]\\[\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\]\\[" + level + "\\] " +
           messagePattern + "$";
}

// ---- Fixture -----------------------------------------------------------------------------------

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Records still queued by an earlier test must reach the buffer before the flush below;
        // otherwise they would turn up in this test's files.
        drainLogQueue();
        auto& logger = LogHelper::fileLogger();
        // Whatever earlier tests left in memory goes to a folder nobody reads.
        logger.setUserIdProvider(nullptr);
        logger.setDocumentsDirectory((scratch_.path() / "leftovers").string());
        logger.flushLog();

        logger.setDocumentsDirectory(docs_.path().string());
        logger.setLastFolder("");
        logger.setUserIdProvider([this] { return userId_.load(); });
        logger.setClock([this] { return clock_.load(); });
        // The timed flush counts from this date. Setting it level with the clock means no flush is
        // due until a test moves the clock on by more than 10 seconds.
        logger.setLogDate(clock_.load());
        // Several tests shrink these limits and leave them that way, so they are put back here.
        logger.setOutputFileMaxCount(RollingFileLogger::kDefaultMaxCount);
        logger.setOutputFileMaxSize(RollingFileLogger::kDefaultMaxSize);
        logger.setMaxPendingBytes(RollingFileLogger::kDefaultMaxPendingBytes);
        LogHelper::setOutputLevel(1);
        LogHelper::setRealTimeLog(0);
        LogHelper::setRealTimeSink(nullptr);
    }
    void TearDown() override {
        // Records still in the queue may ask for this fixture's clock and user id, so they are
        // finished before either is detached.
        drainLogQueue();
        LogHelper::setOutputLevel(1);
        // Both callbacks capture the fixture and must be gone before its members are destroyed.
        LogHelper::fileLogger().setUserIdProvider(nullptr);
        LogHelper::fileLogger().setClock(nullptr);
        LogHelper::setRealTimeLog(0);
        LogHelper::setRealTimeSink(nullptr);
    }

    // The empty job gets its turn only after the jobs queued before it, so when sync returns their
    // records have been handled.
    static void drainLogQueue() {
        LogHelper::logQueue()->sync([] {});
    }
    // A flush writes only what is already in the buffer, so a record still in the queue would be
    // left out without the drain.
    void flushAll() {
        drainLogQueue();
        LogHelper::flushLog();
    }
    fs::path userFolder(int64_t id) const {
        return docs_.path() / "KorvaMacZu/Share/App/Log" / std::to_string(id);
    }
    fs::path currentFile(int64_t id) const { return userFolder(id) / "logtrace.log"; }

    quenda::test::TempDir docs_{"quenda-log-docs"};
    quenda::test::TempDir scratch_{"quenda-log-scratch"};
    // A test changes these two values while work on the log queue may be reading them through the
    // callbacks, hence the atomics.
    std::atomic<int64_t> userId_{42};
    std::atomic<double> clock_{1'000'000.0};
};

// ---- Tests -------------------------------------------------------------------------------------

TEST_F(LogTest, EightThreadsLogWhileSignedInAndAReaderDecodesEveryLine) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 250;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                if (i % 2 == 0) {
                    LogHelper::logWithLevelAndTag(1, "worker:7", "thread %d record %d", t, i);
                } else {
                    LogHelper::logWithLevelAndFormat(2, "thread %d record %d", t, i);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // QUENDA_LOG puts its own line number into the tag, so the macro has to stay directly below
    // this statement. Anything inserted between the two breaks the last check of this test.
    const int macroLine = __LINE__ + 1;
    QUENDA_LOG(3, "done %s", "logging");
    flushAll();

    const auto lines = readAsciiLines(currentFile(42));
    // Eight threads with 250 records each, and the macro's one: 2001 lines.
    ASSERT_EQ(lines.size(), size_t(kThreads * kPerThread + 1));
    const std::regex tagged(
        linePattern("unknown", "INFO", "\\[worker:7\\]\r\nthread (\\d) record (\\d+)"));
    const std::regex plain(linePattern("unknown", "WARNING", "thread (\\d) record (\\d+)"));
    // Holds the number expected next from each thread. The threads may interleave in any way, but
    // within one thread a gap, a repeat or a swap shows up at once.
    std::vector<int> next(kThreads, 0);
    // Stops before the last line, which comes from the macro and is checked separately.
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        std::smatch m;
        const bool isTagged = std::regex_match(lines[k], m, tagged);
        ASSERT_TRUE(isTagged || std::regex_match(lines[k], m, plain)) << lines[k];
        const int t = std::stoi(m[1]);
        const int i = std::stoi(m[2]);
        EXPECT_EQ(isTagged, i % 2 == 0);
        // Each thread's records keep their order.
        EXPECT_EQ(i, next[t]) << lines[k];
        next[t] = i + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
    // GoogleTest places the test's code in a method named TestBody, and the tag shows that name.
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex(linePattern(
                          "quenda.main-operation-queue", "ERROR",
                          "\\[TestBody:" + std::to_string(macroLine) + "\\]\r\ndone logging"))))
        << lines.back();
}

TEST_F(LogTest, RecordFormatAtTheByteLevel) {
    // "A" is one byte: 'A' XOR 'w'.
    LogHelper::appendCrptyToFile("A");
    flushAll();
    // Four bytes of length, then 0x41 XOR 0x77 = 0x36. The size 5 is passed explicitly because the
    // zero bytes would otherwise end the string early.
    EXPECT_EQ(readFile(currentFile(42)), std::string("\x01\x00\x00\x00\x36", 5));
    // The next batch starts with a new file, so its first record has index 0.
    fs::remove(currentFile(42));

    // A record keeps at most 18,432 units: this text loses its last 1,568, while the next one fits
    // exactly and stays whole.
    const std::string longLine(20000, 'x');
    const std::string exact(18432, 'y');
    // A cut that would split a surrogate pair keeps the pair out rather than losing the record.
    const std::string cutInPair = std::string(18431, 'z') + "\xF0\x9F\x98\x80";
    for (const std::string& line :
         {std::string("w"), std::string(), longLine, exact, cutInPair, std::string("same"),
          std::string("same"), std::string("日志 😀 ok")}) {
        LogHelper::appendCrptyToFile(line);
    }
    flushAll();
    const auto records = readRecords(currentFile(42));
    ASSERT_EQ(records.size(), 7u);  // the empty line made none
    // A character equal to its key unit is stored as a zero byte and still counted.
    EXPECT_EQ(records[0].length, 1u);
    EXPECT_EQ(records[0].bytes, std::string(1, '\0'));
    EXPECT_EQ(unscramble(records[1].bytes), std::u16string(18432, u'x'));
    EXPECT_EQ(unscramble(records[2].bytes), std::u16string(18432, u'y'));
    EXPECT_EQ(unscramble(records[3].bytes), std::u16string(18431, u'z'));
    // The key restarts in every record.
    EXPECT_EQ(records[4].bytes, records[5].bytes);
    EXPECT_EQ(unscramble(records[6].bytes), u"日志 😀 ok");
    for (const auto& r : records) {
        EXPECT_EQ(r.length, r.bytes.size());
    }

    // The scrambler undoes itself; an empty key changes nothing.
    const std::string text = "日志 😀 text";
    EXPECT_EQ(
        quenda::RC4Cipher::enctyptOrDectyptOrign(
            quenda::RC4Cipher::rc4EncryteWithOrign(text, "wolfgrindtapeset"), "wolfgrindtapeset"),
        text);
    EXPECT_EQ(quenda::RC4Cipher::rc4EncryteWithOrign(text, ""), text);
    EXPECT_EQ(quenda::RC4Cipher::startRC4WithOrign(
                  quenda::RC4Cipher::startRC4WithOrign(text, "key"), "key"),
              text);
}

// Fixed values of the older keyed-stream scrambler (worked out by hand from its schedule of 255
// rounds and its output step without exchanges), so a change of either is caught, not just a
// change that fails to undo itself.
TEST(OlderLogScrambler, GoldenBytes) {
    struct Case {
        const char* text;
        const char* key;
        std::string expected;
    } cases[] = {
        {"Hello, log!", "wolfgrindtapeset",
         "\xC2\xB9\xC3\x94\x5A\x65\xC3\x82\x11\xC2\xA4\x02\xC3\x8B\xC3\x93\xC2\xA3"},
        {"日志 ok", "key", "\xE6\x97\xAE\xE5\xBE\xBB\x14\xC2\x82\x4F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quenda::RC4Cipher::startRC4WithOrign(c.text, c.key), c.expected) << c.text;
        // The reverse direction takes raw bytes instead of a string. Checking it against the same
        // fixed values shows that text scrambled earlier can still be read.
        EXPECT_EQ(quenda::RC4Cipher::oldRC4DecryteWithNSDataOrign(
                      std::vector<uint8_t>(c.expected.begin(), c.expected.end()), c.key),
                  c.text);
    }
}

TEST_F(LogTest, LevelsTagsTrimmingAndQueueLabels) {
    // Synchronous records from a thread of no operation queue show "unknown".
    std::thread([] {
        // The fixture sets the output level to 1, so this record is dropped and the expected lines
        // begin with "odd level".
        LogHelper::synclogWithLevel(0, "dropped at level 1");
        // Level 4 has no name and appears as "(null)", but the record is written all the same.
        LogHelper::synclogWithLevel(4, "odd level");
        LogHelper::synclogWithLevel(1, "fn:12", "text with breaks\r\n\n  ");
        // This message trims to nothing, and the blank after the level goes with it. The record is
        // still written, as a bare prefix.
        LogHelper::synclogWithLevel(2, " \n\t ");
    }).join();
    // The main thread is on the main operation queue.
    LogHelper::logError(quenda::Error{"net", 404, "not found"});
    drainLogQueue();
    auto queue = quenda::DispatchQueue::create("net");
    queue->sync([] { LogHelper::logWithLevel(1, "from net"); });
    // The queued records have to be written before the sink is installed, or they would be sent to
    // it too and the count of one below would be wrong.
    drainLogQueue();
    LogHelper::setRealTimeLog(1);
    std::vector<std::pair<std::string, int32_t>> sent;
    LogHelper::setRealTimeSink([&sent](const std::string& line, int32_t id) {
        sent.emplace_back(line, id);
        // The result false does not keep the line out of the file: the same text is expected as
        // lines[5].
        return false;
    });
    LogHelper::synclogWithLevel(1, "real time");
    // With 2 the sink gets nothing more, while the file still receives the record.
    LogHelper::setRealTimeLog(2);
    LogHelper::synclogWithLevel(1, "not real time");
    flushAll();

    const auto lines = readAsciiLines(currentFile(42));
    const std::vector<std::string> patterns = {
        linePattern("unknown", "\\(null\\)", "odd level"),
        linePattern("unknown", "INFO", "\\[fn:12\\]\r\ntext with breaks"),
        "^\\[\\d+:unknown\\]\\[[^\\]]+\\]\\[WARNING\\]$",
        linePattern("quenda.main-operation-queue", "ERROR",
                    "Error code 404: Domain: net Description: not found"),
        linePattern("net", "INFO", "from net"),
        linePattern("quenda.main-operation-queue", "INFO", "real time"),
        linePattern("quenda.main-operation-queue", "INFO", "not real time"),
    };
    ASSERT_EQ(lines.size(), patterns.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << lines[i];
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, lines[5]);
    // The number sent along is the real time in seconds since 1970, not the fixture's clock, so a
    // few seconds of difference are allowed.
    EXPECT_NEAR(sent[0].second, std::time(nullptr), 5);
}

TEST_F(LogTest, TheLevelIsReadWhenTheRecordIsWrittenNotWhenLogged) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    // The gate holds up the log queue, so the info record is still waiting when the level rises to
    // 2. Once released, it is compared as 1 against 2 and dropped; without the gate it might be
    // written before the change.
    LogHelper::logQueue()->async([gate] { gate.wait(); });
    LogHelper::logWithLevel(1, "logged at info");
    LogHelper::setOutputLevel(2);
    release.set_value();
    LogHelper::logWithLevel(2, "kept");
    flushAll();
    const auto lines = readAsciiLines(currentFile(42));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

// On "logQueue" itself a record is written at once, behind the ones already waiting.
TEST_F(LogTest, ARecordLoggedOnTheLogQueueIsWrittenInline) {
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::atomic<bool> writtenAtOnce{false};
    LogHelper::logQueue()->async([gate, &writtenAtOnce] {
        // The test queues "waiting" before it opens the gate, so that record is already behind
        // this job when "inline" is logged. It has to be written first, which is why it is
        // lines[0] below.
        gate.wait();
        LogHelper::logWithLevel(1, "inline");
        writtenAtOnce = !LogHelper::fileLogger().logCacheData().empty();
    });
    LogHelper::logWithLevel(1, "waiting");  // waits behind the gate
    release.set_value();
    drainLogQueue();
    EXPECT_TRUE(writtenAtOnce);
    LogHelper::flushLog();
    const auto lines = readAsciiLines(currentFile(42));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(linePattern("quenda.main-operation-queue", "INFO", "waiting"))))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(linePattern("logQueue", "INFO", "inline"))))
        << lines[1];
}

TEST_F(LogTest, NothingIsWrittenWhileNobodyIsSignedIn) {
    // The id 0 means that nobody is signed in. Records then stay in memory, and not even the top
    // folder is created.
    userId_ = 0;
    LogHelper::logWithLevel(1, "before sign-in 1");
    drainLogQueue();
    clock_ = clock_ + 11;  // the interval passes, but nobody is signed in
    LogHelper::logWithLevel(1, "before sign-in 2");
    drainLogQueue();
    EXPECT_FALSE(fs::exists(docs_.path() / "KorvaMacZu"));

    // The first record more than 10 s after the last check while signed in writes them all.
    userId_ = 7;
    // The check at 11 seconds wrote nothing but still restarted the interval. Five seconds later
    // is therefore too early, and six more make 11, which is due.
    clock_ = clock_ + 5;
    LogHelper::logWithLevel(1, "signed in, too early");
    drainLogQueue();
    EXPECT_FALSE(fs::exists(currentFile(7)));
    clock_ = clock_ + 6;
    LogHelper::logWithLevel(1, "signed in, due");
    drainLogQueue();
    auto lines = readAsciiLines(currentFile(7));
    // The two records from before the sign-in come first, in their old order, and land in the
    // folder of user 7.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("before sign-in 1"), std::string::npos);
    EXPECT_NE(lines[3].find("signed in, due"), std::string::npos);

    // After sign-out the records stay with the last user; the timed flush waits.
    userId_ = 0;
    clock_ = clock_ + 11;
    LogHelper::logWithLevel(1, "after sign-out");
    drainLogQueue();
    EXPECT_EQ(readAsciiLines(currentFile(7)).size(), 4u);
    // An explicit flush does not wait for a sign-in. It writes to the folder of the last user, so
    // no folder named 0 appears.
    LogHelper::flushLog();
    lines = readAsciiLines(currentFile(7));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[4].find("after sign-out"), std::string::npos);
    EXPECT_FALSE(fs::exists(userFolder(0)));
}

TEST_F(LogTest, RollingKeepsTheConfiguredNumberOfFiles) {
    auto& logger = LogHelper::fileLogger();
    logger.setOutputFileMaxCount(3);
    logger.setOutputFileMaxSize(100);
    // The padding alone is longer than the maximum of 100 bytes, so one batch fills a file and
    // each later flush starts a new one.
    const std::string pad(120, '.');
    for (int batch = 0; batch < 6; ++batch) {
        LogHelper::appendCrptyToFile("batch " + std::to_string(batch) + pad);
        LogHelper::flushLog();
    }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(userFolder(42))) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"logtrace.log", "logtrace1.log", "logtrace2.log"}));
    for (int index = 0; index < 3; ++index) {
        const auto lines = readAsciiLines(logger.getLogFileAtIndex(index));
        ASSERT_EQ(lines.size(), 1u);
        // Index 0 is the newest file. After batches 0 to 5, the three files hold batches 5, 4 and
        // 3, and the older ones are gone.
        EXPECT_EQ(lines[0], "batch " + std::to_string(5 - index) + pad);
    }

    // The size test comes before the write: one byte under the maximum still takes a batch.
    logger.setOutputFileMaxSize(static_cast<int64_t>(fs::file_size(currentFile(42))) + 1);
    LogHelper::appendCrptyToFile("joins the current file");
    LogHelper::flushLog();
    EXPECT_EQ(readAsciiLines(currentFile(42)).size(), 2u);
    // A file whose size equals the maximum counts as full, so the next batch rolls it.
    logger.setOutputFileMaxSize(static_cast<int64_t>(fs::file_size(currentFile(42))));
    LogHelper::appendCrptyToFile("starts a new file");
    LogHelper::flushLog();
    EXPECT_EQ(readAsciiLines(currentFile(42)), std::vector<std::string>{"starts a new file"});
    EXPECT_EQ(readAsciiLines(userFolder(42) / "logtrace1.log").size(), 2u);
    EXPECT_FALSE(fs::exists(userFolder(42) / "logtrace3.log"));

    // With a count of 1 the full file is deleted rather than rolled.
    logger.setOutputFileMaxCount(1);
    logger.setOutputFileMaxSize(1);
    LogHelper::appendCrptyToFile("alone");
    LogHelper::flushLog();
    EXPECT_EQ(readAsciiLines(currentFile(42)), std::vector<std::string>{"alone"});
    // An index below zero gives the same path as index 0.
    EXPECT_EQ(logger.getLogFileAtIndex(0), logger.getLogFileAtIndex(-3));
}

TEST_F(LogTest, AFlushThatCannotWriteKeepsItsBatchWithinTheBound) {
    // A plain file where the folder tree should begin makes every write fail.
    const fs::path blocker = docs_.path() / "KorvaMacZu";
    std::ofstream(blocker) << "in the way";
    LogHelper::appendCrptyToFile("first");
    LogHelper::appendCrptyToFile("second");
    LogHelper::flushLog();
    // The failed flush leaves its batch in the buffer. "third" is added behind it, so the next
    // flush that succeeds writes all three in order.
    EXPECT_FALSE(LogHelper::fileLogger().logCacheData().empty());
    LogHelper::appendCrptyToFile("third");

    fs::remove(blocker);
    LogHelper::flushLog();
    EXPECT_EQ(readAsciiLines(currentFile(42)),
              (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_TRUE(LogHelper::fileLogger().logCacheData().empty());

    // Over the bound the oldest whole records give way.
    fs::remove_all(blocker);
    std::ofstream(blocker) << "in the way";
    // Each record here takes 4 + 8 = 12 bytes. Two make 24 and fit within 30, a third would make
    // 36, so the oldest is dropped each time and records 3 and 4 remain.
    LogHelper::fileLogger().setMaxPendingBytes(30);
    for (const char* line : {"record 1", "record 2", "record 3", "record 4"}) {
        LogHelper::appendCrptyToFile(line);
        LogHelper::flushLog();
    }
    EXPECT_LE(LogHelper::fileLogger().logCacheData().size(), 30u);
    fs::remove(blocker);
    LogHelper::flushLog();
    EXPECT_EQ(readAsciiLines(currentFile(42)), (std::vector<std::string>{"record 3", "record 4"}));
}

TEST_F(LogTest, ExceptionChainIsOneRecord) {
    auto inner = std::make_shared<const quenda::Exception>("InnerName", "inner reason");
    quenda::Exception outer("OuterName", "outer reason",
                            {{"INNER_EXCEPTION", quenda::ExceptionPtr(inner)},
                             {"additionalDetail", std::string("detail")}});
    // With false the text has no call stack and can be compared with a fixed string. The text from
    // logException below does include one, so there only parts are checked.
    EXPECT_EQ(LogHelper::exceptionChainText(outer, false),
              "Exception: OuterName\nReason: outer reason\nUserInfo:{\n"
              "    INNER_EXCEPTION = Exception: InnerName: inner reason;\n"
              "    additionalDetail = detail;\n}"
              "\n===Caused By===\n"
              "Exception: InnerName\nReason: inner reason\nUserInfo:{\n}");
    LogHelper::logException(outer);
    flushAll();
    const auto lines = readAsciiLines(currentFile(42));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ERROR] Exception: OuterName\nReason: outer reason"),
              std::string::npos);
    EXPECT_NE(lines[0].find("\nCall Stack:\n"), std::string::npos);
    EXPECT_NE(lines[0].find("===Caused By===\nException: InnerName"), std::string::npos);
}

TEST_F(LogTest, TimedLevelChangeRestoresThePreviousLevel) {
    // An "hour" now lasts one millisecond, so the change below, made for "2" hours, ends after
    // about two.
    LogHelper::setLevelChangeHour(std::chrono::milliseconds(1));
    LogHelper::setLogLevel(3, "2");
    EXPECT_TRUE(quenda::MainQueue::runUntil([] { return LogHelper::currentLogLevel() == 1; },
                                            std::chrono::seconds(10)));
    // No number, zero or less: the change lasts; no restore is pending. A restore for such a
    // duration would be due at once; timers post in the order of their due times, so once a
    // one-shot on "logQueue" due several "hours" later has run, that restore would have too.
    for (const char* forever : {"0", "-1", "no number"}) {
        LogHelper::setOutputLevel(1);
        LogHelper::setLogLevel(2, forever);
        std::atomic<bool> sentinel{false};
        auto later = quenda::DispatchTimer::after(
            LogHelper::logQueue(), std::chrono::milliseconds(5), [&] { sentinel = true; });
        EXPECT_TRUE(
            quenda::MainQueue::runUntil([&] { return sentinel.load(); }, std::chrono::seconds(10)));
        drainLogQueue();
        EXPECT_EQ(LogHelper::currentLogLevel(), 2) << forever;
    }
    // The fixture does not reset the length of an hour, so a later test would otherwise inherit
    // the short one.
    LogHelper::setLevelChangeHour(std::chrono::hours(1));
}

// The mask removes the file type bits and leaves the permissions. If stat fails, the test is
// marked as failed and the result is 0, because the struct starts out zeroed.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Logs tell what the user did: the folders the log makes and the files in them are the user's
// alone, whatever the process's umask.
TEST_F(LogTest, LogFilesAndFoldersAreCreatedPrivate) {
    // With a umask of 0 the system removes no permission bits, so private modes can come only from
    // the log's own calls. The umask belongs to the whole process and is put back afterwards.
    const mode_t before = ::umask(0);
    LogHelper::appendCrptyToFile("private");
    LogHelper::flushLog();
    testing::internal::CaptureStderr();  // "Creating file at ..."
    quenda::append("developer line\n");
    testing::internal::GetCapturedStderr();
    ::umask(before);

    // Walks up from the user's folder and checks each level the log had to create. The documents
    // folder belongs to the test and ends the walk.
    for (fs::path folder = userFolder(42); folder != docs_.path(); folder = folder.parent_path()) {
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    }
    EXPECT_EQ(modeOf(currentFile(42)), 0600u);
    EXPECT_EQ(modeOf(docs_.path() / "logfile.txt"), 0600u);
    // Rolled files keep the mode.
    LogHelper::fileLogger().setOutputFileMaxSize(1);
    LogHelper::appendCrptyToFile("next");
    LogHelper::flushLog();
    EXPECT_EQ(modeOf(userFolder(42) / "logtrace1.log"), 0600u);
    EXPECT_EQ(modeOf(currentFile(42)), 0600u);
}

TEST_F(LogTest, DeveloperLogWritesPlainTextToStandardErrorAndLogfile) {
    const fs::path file = docs_.path() / "logfile.txt";
    // The developer log follows the documents folder set by the fixture, and the checks below read
    // the file at that path.
    ASSERT_EQ(quenda::developerLogPath(), file.string());
    testing::internal::CaptureStderr();
    quenda::_LogToFile("dev>", nullptr, 7, "sendPacket", "seq %d of %s", 3, "日志");
    quenda::_LogToFile("", nullptr, 1234, "f", "second");
    const std::string err = testing::internal::GetCapturedStderr();
    // The function name is right-aligned in 50 columns: 40 blanks before the ten letters of
    // sendPacket, 49 before f. The line number is padded to three places, so 7 gets two blanks and
    // 1234 appears whole. The notice about the new file comes once, with the first line.
    EXPECT_EQ(err, "dev>" + std::string(40, ' ') + "sendPacket:  7 - seq 3 of 日志\n" +
                       "Creating file at " + file.string() + "\n" + std::string(49, ' ') +
                       "f:1234 - second\n");
    EXPECT_EQ(readFile(file),
              "function : sendPacket . line : 7 . log : \nseq 3 of 日志\n"
              "function : f . line : 1234 . log : \nsecond\n");
    // Never scrambled, never part of the rolling log.
    EXPECT_FALSE(fs::exists(userFolder(42)));
}

TEST_F(LogTest, FileHandleHelpers) {
    auto& logger = LogHelper::fileLogger();
    // Counts the process's open descriptors. The one that the listing itself needs is part of each
    // count, so comparing two counts is still fair.
    const auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    LogHelper::appendCrptyToFile("some bytes");
    LogHelper::flushLog();
    const auto open = openDescriptors();
    EXPECT_EQ(logger.getFileOffSetInHandle(-1), 0);
    EXPECT_EQ(openDescriptors(), open);  // the handle it opened is not left behind
    const int fd = ::open(currentFile(42).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    RollingFileLogger::closeFile(fd);
    // On a closed descriptor fcntl fails with -1, which shows that closeFile really closed it.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    RollingFileLogger::closeFile(-1);  // nothing to close
    EXPECT_EQ(RollingFileLogger::checkHeader(), (std::array<uint8_t, 4>{0, 1, 2, 3}));
}

// Copies each text by the given length, so it neither needs a terminating zero nor keeps a pointer
// into the caller's buffer.
struct CollectingCallback : quenda::ILogCallback {
    std::vector<std::string> texts;
    void onLog(const char* text, int32_t length) override { texts.emplace_back(text, length); }
};

TEST_F(LogTest, EngineLogHook) {
    EXPECT_EQ(quenda::EnableZuCoreLog(0), 0);
    EXPECT_EQ(quenda::PrintLog("off %d", 1), 0);
    CollectingCallback callback;
    EXPECT_EQ(quenda::EnableZuCoreLog(5), 1);
    quenda::InitZuCoreLogCallback(&callback);
    const std::string big(3000, 'e');
    // At most 2047 characters are passed on, and the result is that length, not the 3000 of the
    // full text.
    EXPECT_EQ(quenda::PrintLog("%s", big.c_str()), 2047);
    // The leading line break is dropped before the text is passed on, so the seven characters of
    // "\nline 7" become six.
    EXPECT_EQ(quenda::PrintLog("\nline %d", 7), 6);
    ASSERT_EQ(callback.texts.size(), 2u);
    EXPECT_EQ(callback.texts[0], big.substr(0, 2047));
    EXPECT_EQ(callback.texts[1], "line 7");
    // The callback is a local object and the hook outlives this test, so the hook has to let go of
    // it here.
    quenda::InitZuCoreLogCallback(nullptr);
    quenda::EnableZuCoreLog(0);
}

}  // namespace
