/*
 * Drives a CloudFileAgent against a test peer that answers as the file services do, and checks
 * both what the agent hands back and what the peer recorded. Most uploads follow one path: ask for
 * a sign, PUT the bytes to the storage with it, then report success or complete the parts. The
 * file id, URL, upload id and sign from one answer feed the next call, so the order of calls
 * matters. Recorded requests pile up in the peer, so tests that count or index them clear them
 * first. The last two tests need no peer: they check configuration parsing and URL redaction.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "runtime/files/FileHelper.h"
#include "platform/foundation/Exception.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

using nlohmann::json;
using test::patternBytes;
using test::readFile;
using test::writeFile;

std::string header(const peer::PeerCloudFiles::Recorded& r, const std::string& name) {
    for (const auto& [key, value] : r.headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0)
            return value;
    return "<none>";
}

// Picks the recorded requests whose path begins with the prefix, in recorded order. The recorded
// path includes the query, so a prefix without one still matches. The result holds copies, so it
// stays usable after the peer's record is cleared.
std::vector<peer::PeerCloudFiles::Recorded> requestsTo(peer::PeerCloudFiles& peer,
                                                       const std::string& prefix) {
    std::vector<peer::PeerCloudFiles::Recorded> out;
    // rfind with start position 0 can match at the very beginning of the path and nowhere else,
    // which makes it a plain "starts with" test.
    for (auto& r : peer.requests())
        if (r.path.rfind(prefix, 0) == 0)
            out.push_back(r);
    return out;
}

std::string exceptionName(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.name();
    }
    return "<none>";
}

// The three members depend on their order of declaration: agent_ is made from cloud_, so cloud_
// must come first. They are destroyed in reverse, so the fixture gives up its agent before the
// peer goes, and the folder goes last. Google Test builds a new fixture for each test, so no test
// sees another's members.
class CloudFileAgentTest : public ::testing::Test {
  protected:
    // Writes a file with the given content into the test's own folder and returns its full path,
    // ready to be passed to the agent.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = (dir_.path() / name).string();
        writeFile(path, bytes);
        return path;
    }
    // A file that cannot be hashed gives an empty string instead of an exception, so a mistake in
    // a test shows up as a failed comparison.
    static std::string md5(const std::string& path) {
        return FileHelper::md5HashOfFileAtPath(path).value_or("");
    }

    test::TempDir dir_{"quenda-cloud-agent"};
    test::CloudFilePeer cloud_;
    std::shared_ptr<CloudFileAgent> agent_ = cloud_.agent();
};

// The full round trip of a group file: sign, PUT, success notice, download grant, download. The
// recorded requests are checked in between, so a field that the peer would tolerate when wrong is
// still caught.
TEST_F(CloudFileAgentTest, GroupFileGoesUpSignedAndComesBackByItsGrant) {
    *cloud_.serverTime() = Date{1456819509.4};  // the local clock is not used
    const std::string bytes = patternBytes(100000, 1);
    const std::string path = file("report.pdf", bytes);
    // The answer comes back as a pointer to JSON. It is asserted before it is read, because
    // reading through a null pointer would crash the whole run instead of failing this test.
    const auto sign = agent_->cloudFileUploadsign(77, path, md5(path), "group", nullptr);
    ASSERT_TRUE(sign);
    ASSERT_EQ((*sign)["code"], 0);
    EXPECT_TRUE(agent_->traskUploadFile((*sign)["url"], path, FileHelper::md5ToBmd5(md5(path)),
                                        (*sign)["sign"], nullptr));
    const auto success = agent_->cloudFileUploadSuccess(77, (*sign)["fid"], "group", nullptr);
    ASSERT_TRUE(success);
    EXPECT_EQ((*success)["code"], 0);

    // What the services were sent.
    const auto share = requestsTo(cloud_.peer(), "/fileshare/group/get/uploadsign");
    // The size is asserted before share[0] is used, since indexing an empty vector is undefined
    // behaviour.
    ASSERT_EQ(share.size(), 1u);
    // The file share service gets the passport pair alone. Compare the velm upload further down,
    // whose cookie also carries a path and a domain.
    EXPECT_EQ(header(share[0], "Cookie"), "KRSID=peer-krsid");
    // An empty User-Agent: the field goes out without a value, never a library's own.
    EXPECT_TRUE(header(share[0], "User-Agent") == "" || header(share[0], "User-Agent") == "<none>");
    const json body = json::parse(share[0].body);
    EXPECT_EQ(body["gid"], 77);
    EXPECT_EQ(body["fn"], "report.pdf");
    EXPECT_EQ(body["fs"], 100000);
    EXPECT_EQ(body["md5"], md5(path));
    EXPECT_EQ(body["bmd5"], FileHelper::md5ToBmd5(md5(path)));
    // The sign request names the storage host that the PUT will go to, here the peer itself.
    EXPECT_EQ(body["host"], cloud_.peer().hostAndPort());
    const auto put = requestsTo(cloud_.peer(), "/trask/");
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].method, "PUT");
    EXPECT_EQ(put[0].bodySize, bytes.size());
    // The peer's time 1456819509.4 falls 29109 seconds after midnight GMT on 1 March 2016. That is
    // 8 hours, 5 minutes and 9 seconds, and the fraction is dropped. A header made from the local
    // clock would not match.
    EXPECT_EQ(header(put[0], "Date"), "Tue, 01 Mar 2016 08:05:09 GMT");
    EXPECT_EQ(header(put[0], "Authorization"), (*sign)["sign"]);
    // The header carries the same converted digest that the sign request announced as "bmd5", not
    // the hex form.
    EXPECT_EQ(header(put[0], "Content-Md5"), FileHelper::md5ToBmd5(md5(path)));
    EXPECT_EQ(header(put[0], "User-Agent"), CloudFileAgent::kBrowserUserAgent);
    EXPECT_EQ(header(put[0], "x-tamrek-request-id").size(), 36u);
    EXPECT_EQ(header(requestsTo(cloud_.peer(), "/fileshare/group/set/uploadsuccess")[0],
                     "Content-Type"),
              "application/json");

    const auto grant = agent_->cloudFileDownloadsign(77, (*sign)["fid"], "group", nullptr);
    ASSERT_TRUE(grant);
    ASSERT_EQ((*grant)["code"], 0);
    const json grantBody =
        json::parse(requestsTo(cloud_.peer(), "/fileshare/group/get/downloadsign")[0].body);
    EXPECT_EQ(grantBody["rd"], 0);
    const std::string target = (dir_.path() / "back.bin").string();
    EXPECT_EQ(agent_->traskDownloadFile((*grant)["url"], target, (*grant)["sign"], nullptr),
              target);
    // Comparing the bytes, and not just the returned path, shows that the download wrote the whole
    // content to the target.
    EXPECT_EQ(readFile(target), bytes);
    // A topic: "tid" in the body, "gid" in the quota query.
    const auto quota = agent_->cloudFileGetQuota(5, "topic", nullptr);
    ASSERT_TRUE(quota);
    EXPECT_EQ(requestsTo(cloud_.peer(), "/fileshare/topic/get/quota")[0].path,
              "/fileshare/topic/get/quota?gid=5");
}

// A topic upload in two parts. Each part's answer is collected as it comes and passed on unchanged
// to the completion, so the fields the agent puts in it are the ones the service has to
// understand.
TEST_F(CloudFileAgentTest, PartsCarryTheirUnquotedETagsIntoTheCompletion) {
    const std::string bytes = patternBytes(3000, 2);
    const std::string path = file("two.bin", bytes);
    const auto init = agent_->cloudFileInitMultiUpload(9, path, md5(path), "topic", nullptr);
    ASSERT_TRUE(init);
    ASSERT_EQ((*init)["code"], 0);
    EXPECT_TRUE(json::parse(requestsTo(cloud_.peer(), "/fileshare/topic/get/initmultiupload")[0]
                                .body)
                    .contains("tid"));
    json parts = json::array();
    for (int pn = 1; pn <= 2; ++pn) {
        // Part numbers start at 1 while offsets start at 0. With 3000 bytes, part 1 covers 0 to
        // 1499 and part 2 covers 1500 to 2999.
        const std::string piece = bytes.substr((pn - 1) * 1500, 1500);
        const Bytes data(piece.begin(), piece.end());
        const std::string b = FileHelper::md5ToBmd5(FileHelper::md5(data));
        // A sign is asked for one part at a time and is bound to its number and digest in the
        // request, so the loop needs a new one for each PUT.
        const auto sign = agent_->cloudFileUploadPartSign(9, (*init)["fid"], (*init)["upid"], b, pn,
                                                         "topic", nullptr);
        ASSERT_TRUE(sign);
        const auto part = agent_->traskUploadPartFile((*init)["url"], data, b, pn, (*init)["upid"],
                                                      (*sign)["signs"][0]["sign"], nullptr);
        ASSERT_TRUE(part);
        EXPECT_EQ((*part)["eTag"], FileHelper::md5(data));  // quotes removed
        EXPECT_EQ((*part)["partNumber"], pn);
        parts.push_back(*part);
    }
    const auto puts = requestsTo(cloud_.peer(), "/trask/");
    ASSERT_EQ(puts.size(), 2u);
    // The part number and the upload id travel in the query of the PUT. The puts ran one after the
    // other, so index 1 is part 2.
    EXPECT_NE(puts[1].path.find("?partNumber=2&uploadId="), std::string::npos);
    const auto done = agent_->cloudFileCompleteMultiPartUpload(9, (*init)["fid"], (*init)["upid"],
                                                              parts, "topic", nullptr);
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["code"], 0);
    // The completion's code alone would not show a wrong join, so the stored object is compared
    // with the source byte by byte.
    EXPECT_EQ(readFile(*cloud_.peer().objectFile((*init)["fid"])), bytes);
}

// The storage takes the parts of an upload in any order, also two at once, and joins what the
// completion lists, checking the whole against the MD5 announced at the start.
// Every case twice: with parts of whole digest blocks (the storage digests them in turn, beside
// the whole, and a part's answer waits for that) and with parts that end mid-block (each part
// digested on its own, the whole again at the completion).
TEST_F(CloudFileAgentTest, PartsInAnyOrderJoinIntoTheAnnouncedWhole) {
    // pieceOf captures this by reference and reads it on each call, so the loop must set it before
    // any part is cut. At 0 each piece would be empty.
    size_t partSize = 0;
    // Cuts part pn out of the given content, counting from 1. With a part size of 4000, part 3
    // begins at offset 8000.
    auto pieceOf = [&partSize](int pn, const std::string& from) {
        const std::string piece = from.substr((pn - 1) * partSize, partSize);
        return Bytes(piece.begin(), piece.end());
    };
    // One upload scenario: which parts are put and in what order, which of them carry changed
    // bytes, what the completion lists and the code it must answer.
    struct Case {
        const char* name;
        std::vector<int> order;     // parts as they are put, by number
        // An empty list has a meaning of its own: the puts then run on threads. Otherwise it needs
        // one entry for each entry of order, because the loop reads both with the same index.
        std::vector<bool> changed;  // per put: the changed bytes of part 2
        std::vector<int> listed;    // what the completion lists
        int code;
        // The put whose body is part 2's changed bytes under the digest of its right ones: the
        // storage refuses it.
        int damaged = -1;
    };
    // Read the codes by their cases. 10004 comes when a listed part was never put. 10005 comes
    // when the listed parts are there but do not add up to the announced MD5, through wrong last
    // bytes or a part left out. In the last case damaged is 1, an index into order: the second put
    // is refused and the third sends part 2 again.
    const Case cases[] = {
        {"in turn", {1, 2, 3}, {false, false, false}, {1, 2, 3}, 0},
        {"backwards", {3, 2, 1}, {false, false, false}, {1, 2, 3}, 0},
        {"two at once", {1, 2, 3}, {}, {1, 2, 3}, 0},
        {"a part again with the same bytes",
         {1, 2, 2, 3},
         {false, false, false, false},
         {1, 2, 3},
         0},
        {"a part again, the last bytes right",
         {1, 2, 3, 2},
         {false, true, false, false},
         {1, 2, 3},
         0},
        {"a part again, the last bytes wrong",
         {1, 2, 3, 2},
         {false, false, false, true},
         {1, 2, 3},
         10005},
        {"a stored part not listed", {1, 2, 3}, {false, false, false}, {1, 2}, 10005},
        {"a listed part never put", {1, 3}, {false, false}, {1, 2, 3}, 10004},
        {"a damaged part refused, then put again",
         {1, 2, 2, 3},
         {false, false, false, false},
         {1, 2, 3},
         0,
         1},
    };
    // Raised before use, so the 18 runs, two sizes by nine cases, take seeds 51 to 68. The seed
    // also goes into the file name, which keeps the files apart.
    uint32_t seed = 50;
    // MD5 works on blocks of 64 bytes. 4096 is exactly 64 blocks, while 4000 is 62 blocks and 32
    // bytes over, so its parts end inside a block.
    for (const size_t size : {size_t{4096}, size_t{4000}}) {
        for (const Case& c : cases) {
            partSize = size;
            SCOPED_TRACE(std::string(c.name) + ", parts of " + std::to_string(size) + " bytes");
            // Content of its own: the storage answers content it holds without an upload.
            const std::string bytes = patternBytes(3 * size, ++seed);
            const std::string path = file("three-" + std::to_string(seed) + ".bin", bytes);
            std::string other = bytes;
            // Offset size is the first byte of part 2, so parts 1 and 3 are the same in both
            // strings. XOR with a mask that is not zero is bound to change the byte.
            other[size] ^= 0x5a;  // part 2 with one byte changed
            const auto init =
                agent_->cloudFileInitMultiUpload(9, path, md5(path), "group", nullptr);
            ASSERT_TRUE(init);
            ASSERT_EQ((*init)["code"], 0);
            // Guards records, which the put threads below may fill at the same moment.
            std::mutex recordsMutex;
            // Keyed by part number, so a part put again replaces its earlier answer and the
            // completion lists the latest one.
            std::map<int, json> records;
            // Signs and sends one part and keeps its answer. A failed ASSERT here leaves only this
            // lambda, not the test, so the run goes on to the completion without a record for that
            // part.
            auto put = [&](int pn, bool changed, bool damaged = false) {
                const Bytes data = pieceOf(pn, changed ? other : bytes);
                // The digest follows the bytes chosen above. A changed part is therefore accepted
                // as a valid part of its own, and the difference comes out only when the whole is
                // checked at the completion.
                const std::string b = FileHelper::md5ToBmd5(FileHelper::md5(data));
                const auto sign = agent_->cloudFileUploadPartSign(
                    9, (*init)["fid"], (*init)["upid"], b, pn, "group", nullptr);
                ASSERT_TRUE(sign);
                // Here the body comes from the changed content while b is still the digest of the
                // right bytes. The refusal must reach the caller as an exception, and nothing is
                // recorded, so a later put of the same part has to supply the entry.
                if (damaged) {
                    EXPECT_EQ(exceptionName([&] {
                                  agent_->traskUploadPartFile((*init)["url"], pieceOf(pn, other), b,
                                                              pn, (*init)["upid"],
                                                              (*sign)["signs"][0]["sign"], nullptr);
                              }),
                              "HttpResponseException");
                    return;
                }
                const auto part =
                    agent_->traskUploadPartFile((*init)["url"], data, b, pn, (*init)["upid"],
                                                (*sign)["signs"][0]["sign"], nullptr);
                ASSERT_TRUE(part);
                // Taken after the request has been answered. Holding it during the upload would
                // make the threads take turns, and the parts would no longer overlap.
                std::lock_guard lock(recordsMutex);
                records[pn] = *part;
            };
            if (c.changed.empty()) {
                std::vector<std::thread> puts;
                // pn is captured by value, because the loop variable moves on while the thread may
                // still be starting. put can be captured by reference since the threads are joined
                // before it goes out of scope.
                for (int pn : c.order)
                    puts.emplace_back([&put, pn] { put(pn, false); });
                // Joining comes before the completion for two reasons: all parts must have been
                // answered, and records is read below without the lock.
                for (auto& t : puts)
                    t.join();
            } else {
                // The loop index is compared with damaged, so it picks a put and not a part
                // number. The default of -1 equals no index.
                for (size_t i = 0; i < c.order.size(); ++i)
                    put(c.order[i], c.changed[i], static_cast<int>(i) == c.damaged);
            }
            json parts = json::array();
            // A part without an answer still gets an entry, with the ETag "0". This is how the
            // case that lists a part never put can send its number to the service at all.
            for (int pn : c.listed)
                parts.push_back(records.count(pn) ? records[pn]
                                                  : json{{"eTag", "0"}, {"partNumber", pn}});
            const auto done = agent_->cloudFileCompleteMultiPartUpload(
                9, (*init)["fid"], (*init)["upid"], parts, "group", nullptr);
            ASSERT_TRUE(done);
            EXPECT_EQ((*done)["code"], c.code);
            // After a refused completion the peer must hold no object under the file id, so a
            // failed join leaves nothing that could be downloaded.
            if (c.code == 0)
                EXPECT_EQ(readFile(*cloud_.peer().objectFile((*init)["fid"])), bytes);
            else
                EXPECT_FALSE(cloud_.peer().objectFile((*init)["fid"]));
        }
    }
}

// Covers failures at three points: an answer that lacks what the agent needs, input the agent
// turns down before sending, and a refusal by the storage. Each has its own exception name, so
// callers can tell them apart.
TEST_F(CloudFileAgentTest, ObjectStorageRefusalsAndMalformedAnswers) {
    const std::string path = file("x.bin", patternBytes(10, 3));
    const Bytes data{1, 2, 3};
    // A part answered 200 without an ETag fails: no completion may go out with a part missing.
    cloud_.peer().scriptNext("/trask/", {200, "text/plain", "", false});
    EXPECT_EQ(exceptionName([&] {
                  agent_->traskUploadPartFile("/trask/F1", data, "AAAA", 1, "U1", "s", nullptr);
              }),
              "ServerOperationException");
    // An unreadable file never goes out as an empty body.
    cloud_.peer().clearRequests();
    // gone.bin is never written. The empty request list below shows that the agent failed on the
    // file before it contacted the storage.
    EXPECT_EQ(exceptionName([&] {
                  agent_->traskUploadFile("/trask/F1", (dir_.path() / "gone.bin").string(), "b",
                                          "s", nullptr);
              }),
              "FileIOException");
    EXPECT_TRUE(requestsTo(cloud_.peer(), "/trask/").empty());
    // Paths and hosts from answers are checked before use.
    struct Case {
        // The path as an answer would give it. It is passed to the agent unchanged, control
        // characters included.
        const char* objectPath;
        // Null selects the upload call that takes no host, so one table serves both calls.
        const char* host;
    };
    // Each entry breaks one rule. A path must begin with a single slash, and may hold neither a
    // space nor a line break, which would end the request line or start a new header. A host may
    // not bring a path, a space or a user part, and its port must fit in 16 bits: 99999 is above
    // 65535.
    for (const Case& c : {Case{"//evil.example/x", nullptr}, Case{"/a\r\nX-Evil: 1", nullptr},
                          Case{"trask/F1", nullptr}, Case{"/a b", nullptr},
                          Case{"/trask/F1", "evil.example/x"}, Case{"/trask/F1", "a b"},
                          Case{"/trask/F1", "h:99999"}, Case{"/trask/F1", "user@h"}}) {
        SCOPED_TRACE(std::string(c.objectPath) + " " + (c.host ? c.host : ""));
        const std::string name = exceptionName([&] {
            if (c.host)
                agent_->traskPersonalUploadFile(c.objectPath, path, "b", "s", c.host, nullptr);
            else
                agent_->traskUploadFile(c.objectPath, path, "b", "s", nullptr);
        });
        EXPECT_EQ(name, "InvalidArgumentException");
    }
    // The record was cleared before the missing-file check, so this covers the whole table: none
    // of its entries led to a request to the storage.
    EXPECT_TRUE(requestsTo(cloud_.peer(), "/trask/").empty());
    // A wrong sign is refused by the storage with a status the caller sees.
    EXPECT_EQ(exceptionName([&] {
                  // Path and file are valid this time, so the call passes the agent's own checks.
                  // The different exception name shows that the refusal came from the storage's
                  // answer.
                  agent_->traskUploadFile("/trask/F1", path, "b", "wrong", nullptr);
              }),
              "HttpResponseException");
}

// A PUT the storage answers without needing its body (a scripted refusal) leaves the kept
// connection as clean as any other exchange: the next calls on it reach their routes whole.
// The bodies end without a line end, so a stray body would hold the next request open at the
// storage (until its read time-out, also when it stops) or spoil its first line.
TEST_F(CloudFileAgentTest, AnAnswerBeforeTheBodyIsReadLeavesTheKeptConnectionClean) {
    // Three bytes, the same length as the part body below, so both recorded PUTs must show a body
    // size of 3.
    const std::string path = file("plain.bin", "abc");
    struct Case {
        const char* name;
        peer::PeerCloudFiles::Answer answer;
        const char* exception;
    };
    const Case cases[] = {
        {"a part answered 200 without an ETag",
         {200, "text/plain", "", false},
         "ServerOperationException"},
        {"a refusal",
         {403, "application/xml", "<Error><Code>AccessDenied</Code></Error>", false},
         "HttpResponseException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that indexes 0 to 2 below mean this case's part PUT, file PUT
        // and quota call.
        cloud_.peer().clearRequests();
        cloud_.peer().scriptNext("/trask/", c.answer);
        EXPECT_EQ(exceptionName([&] {
                      agent_->traskUploadPartFile("/trask/F1", Bytes{'a', 'b', 'c'}, "AAAA", 1,
                                                  "U1", "s", nullptr);
                  }),
                  c.exception);
        // A scripted answer serves one request, so it has to be set again for the second PUT.
        cloud_.peer().scriptNext("/trask/", c.answer);
        // A whole-file upload does not need an ETag, so a bare 200 counts as success here although
        // the part upload failed on it. The 403 fails both.
        EXPECT_EQ(
            exceptionName([&] { agent_->traskUploadFile("/trask/F1", path, "b", "s", nullptr); }),
            c.answer.status == 200 ? "<none>" : c.exception);
        // The next call goes out on the kept connection and is answered by its route.
        std::shared_ptr<json> quota;
        EXPECT_EQ(exceptionName([&] { quota = agent_->cloudFileGetQuota(1, "group", nullptr); }),
                  "<none>");
        ASSERT_TRUE(quota);
        EXPECT_EQ((*quota)["code"], 0);
        const auto recorded = cloud_.peer().requests();
        ASSERT_EQ(recorded.size(), 3u);
        // The full body size is recorded even though the answer was scripted, which shows that the
        // body was taken off the connection and not left for the next request.
        EXPECT_EQ(recorded[0].bodySize, 3u);
        EXPECT_EQ(recorded[1].bodySize, 3u);
        EXPECT_EQ(recorded[2].path, "/fileshare/group/get/quota?gid=1");
    }
    // Every connection is between requests: the storage stops at once.
    cloud_.peer().stop();
}

// A missing passport is reported inside a normal JSON answer, not as an exception, so callers must
// look at "code". The group and the personal service use different numbers for it. The passport is
// changed through the peer's pointer, and the agent made earlier uses the new value on its next
// call.
TEST_F(CloudFileAgentTest, PassportMissingGivesTheServiceCodes) {
    *cloud_.krsid() = "expired";
    const auto group = agent_->cloudFileGetQuota(1, "group", nullptr);
    ASSERT_TRUE(group);
    EXPECT_EQ((*group)["code"], 10000);
    const auto user = agent_->traskPersonalCloudFileQueryWith({{"what", "quota"}}, nullptr);
    ASSERT_TRUE(user);
    EXPECT_EQ((*user)["code"], 30001);
    *cloud_.krsid() = "peer-krsid";
    const auto host = agent_->traskPersonalCloudFileQueryWith({{"what", "traskpub"}}, nullptr);
    ASSERT_TRUE(host);
    EXPECT_EQ((*host)["traskpub"], cloud_.peer().hostAndPort());
}

// A personal file's way from upload through notice and sharing to download. The file id returned
// by the notice is the one used for sharing and for the grants.
TEST_F(CloudFileAgentTest, PersonalFilesShareAndDownloadByTheirGrant) {
    const std::string bytes = patternBytes(5000, 4);
    const std::string path = file("notes.txt", bytes);
    const std::string host = cloud_.peer().hostAndPort();
    const auto sign = agent_->cloudPersonFileUploadsignWithFile(path, md5(path), 0, host, nullptr);
    ASSERT_TRUE(sign);
    ASSERT_EQ((*sign)["code"], 0);
    agent_->traskPersonalUploadFile((*sign)["url"], path, FileHelper::md5ToBmd5(md5(path)),
                                    (*sign)["sign"], host, nullptr);
    const auto notify =
        agent_->traskPersonFileUploadNotifyWithFid((*sign)["fid"], "", nullptr, nullptr);
    ASSERT_TRUE(notify);
    EXPECT_EQ((*notify)["code"], 0);
    // Without parts the notice carries the file id alone.
    EXPECT_EQ(json::parse(requestsTo(cloud_.peer(), "/fileshare/user/set/upnotify")[0].body),
              json({{"fid", (*sign)["fid"]}}));
    const auto shared =
        agent_->traskPersonFileUploadShareWithReceiver(10002, (*notify)["fid"], "notes.txt",
                                                       5000, nullptr);
    ASSERT_TRUE(shared);
    EXPECT_EQ((*shared)["code"], 0);
    // Asks the peer directly, so the share is confirmed by its state and not just by the code in
    // the answer.
    EXPECT_EQ(cloud_.peer().sharedWith(10002).count((*notify)["fid"]), 1u);
    // The same content again: the storage already holds it.
    const auto again = agent_->cloudPersonFileUploadsignWithFile(path, md5(path), 256, host, nullptr);
    // The sign request itself reports known content with this code, so a caller can leave out the
    // upload.
    EXPECT_EQ((*again)["code"], 30005);

    for (const char* type : {"group", "topic", "person"}) {
        SCOPED_TRACE(type);
        // Without this, index 0 below would still be the first pass's request and the later types
        // would not be checked at all.
        cloud_.peer().clearRequests();
        const auto grant = agent_->personFileDownloadsign(10001, 55, (*notify)["fid"], type, nullptr);
        ASSERT_TRUE(grant);
        const json body = json::parse(requestsTo(cloud_.peer(), "/fileshare/user/get/download")[0].body);
        // The group id 55 is passed for all three types, but it goes into the body for "group" and
        // "topic" and is left out for "person".
        EXPECT_EQ(body.contains("gid"), std::string(type) != "person");
        EXPECT_EQ(header(requestsTo(cloud_.peer(), "/fileshare/user/get/download")[0], "User-Agent"),
                  CloudFileAgent::kBrowserUserAgent);
    }
    const auto grant =
        agent_->personalTraskFileDownloadsign(10001, 55, (*notify)["fid"], "group", host, nullptr);
    ASSERT_TRUE(grant);
    // This call leaves out the group id even for type "group", unlike personFileDownloadsign.
    // back() is needed because the record still holds the request of the loop's last pass.
    EXPECT_FALSE(json::parse(requestsTo(cloud_.peer(), "/fileshare/user/get/download").back().body)
                     .contains("gid"));
    const std::string target = (dir_.path() / "got.txt").string();
    ASSERT_EQ(agent_->traskDownloadFile((*grant)["url"], target, (*grant)["sign"], nullptr), target);
    EXPECT_EQ(readFile(target), bytes);
}

// A personal file shared with a receiver, then the services stopped and started again on the
// same folder (as a restarted peer does with its state file): the receiver still gets its grant
// and the bytes, and a new upload takes no stored file of the earlier run.
TEST_F(CloudFileAgentTest, APersonalFileStillDownloadsAfterTheServicesStartAgainOnTheirFolder) {
    // Declared before both peers so that it outlives them. The second one finds the files of the
    // first here.
    test::TempDir kept{"quenda-cloud-kept"};
    // Handed to both peers. The index has to be kept by the first run for the second to know the
    // file ids and shares again.
    const auto keep = [](peer::PeerCloudFiles& files) { files.keepIndex(); };
    const std::string bytes = patternBytes(5000, 9);
    const std::string path = file("kept.txt", bytes);
    std::string fid;
    {
        // The inner scope ends the first peer before the second starts on the same folder. Only
        // the file id is carried out of it, as a copy.
        test::CloudFilePeer first(keep, kept.path().string());
        auto agent = first.agent();
        const std::string host = first.peer().hostAndPort();
        const auto sign = agent->cloudPersonFileUploadsignWithFile(path, md5(path), 0, host, nullptr);
        ASSERT_TRUE(sign);
        ASSERT_EQ((*sign)["code"], 0);
        agent->traskPersonalUploadFile((*sign)["url"], path, FileHelper::md5ToBmd5(md5(path)),
                                       (*sign)["sign"], host, nullptr);
        const auto notify =
            agent->traskPersonFileUploadNotifyWithFid((*sign)["fid"], "", nullptr, nullptr);
        ASSERT_TRUE(notify);
        fid = (*notify)["fid"];
        const auto shared =
            agent->traskPersonFileUploadShareWithReceiver(10002, fid, "kept.txt", 5000, nullptr);
        ASSERT_TRUE(shared);
        ASSERT_EQ((*shared)["code"], 0);
    }
    test::CloudFilePeer again(keep, kept.path().string());
    EXPECT_EQ(again.peer().sharedWith(10002).count(fid), 1u);
    auto agent = again.agent();
    // Read again from the new peer, because the first one's address belonged to a server that has
    // stopped.
    const std::string host = again.peer().hostAndPort();
    // 10002 is the receiver the file was shared with in the first run, so the grant depends on the
    // share having survived the restart.
    const auto grant = agent->personalTraskFileDownloadsign(10002, 55, fid, "person", host, nullptr);
    ASSERT_TRUE(grant);
    const std::string target = (dir_.path() / "kept-again.txt").string();
    ASSERT_EQ(agent->traskDownloadFile((*grant)["url"], target, (*grant)["sign"], nullptr), target);
    EXPECT_EQ(readFile(target), bytes);
    // Another file now: stored apart, under a number of its own.
    const std::string other = file("other.txt", patternBytes(3000, 10));
    // Puts the object straight into the peer, without the agent, since just the choice of id and
    // storage place is being tested.
    const std::string newFid = again.peer().putObject(readFile(other), "other.txt");
    EXPECT_NE(newFid, fid);
    EXPECT_NE(again.peer().objectFile(newFid), again.peer().objectFile(fid));
    const std::string target2 = (dir_.path() / "kept-third.txt").string();
    // The kept file is fetched a second time, after the new object was stored, and into a new
    // target. Reusing the earlier target could hide a failure behind the bytes already there.
    const auto grant2 = agent->personalTraskFileDownloadsign(10002, 55, fid, "person", host, nullptr);
    ASSERT_TRUE(grant2);
    ASSERT_EQ(agent->traskDownloadFile((*grant2)["url"], target2, (*grant2)["sign"], nullptr), target2);
    EXPECT_EQ(readFile(target2), bytes) << "the new file took the kept one's place";
}

// The folder is chosen by the extension without regard to case, so Report.PDF counts as a
// document. Directories in the name do not matter, and an unknown or absent extension falls into
// the last, general folder.
TEST_F(CloudFileAgentTest, VelmFoldersByExtension) {
    const std::string base = CloudFileAgent::kVelmFolder;
    struct Case {
        const char* name;
        const char* folder;
    };
    for (const Case& c : {Case{"Report.PDF", "文档"}, Case{"Song.MP3", "音乐"},
                          Case{"clip.mkv", "视频"}, Case{"a.svgz", "图片"},
                          Case{"archive.zip", "其他"}, Case{"README", "其他"},
                          Case{"/x/y/sheet.xltx", "文档"}}) {
        EXPECT_EQ(CloudFileAgent::getCloudfileDir(c.name), base + c.folder) << c.name;
    }
}

// A rapid upload offers the digests of a file in place of its bytes. The test pins down when the
// agent asks at all, and what it sends when it does.
TEST_F(CloudFileAgentTest, VelmRapidUploadOnlyForLargeFilesNotLogs) {
    struct Case {
        const char* name;
        size_t size;
        bool asks;
    };
    // The limit is exclusive: 262144 bytes are not asked about, 262145 are. The check for logs
    // respects case, so trace.log is skipped while TRACE.LOG of the same size is asked about.
    for (const Case& c : {Case{"small.bin", 262144, false}, Case{"big.bin", 262145, true},
                          Case{"trace.log", 300000, false}, Case{"TRACE.LOG", 300000, true}}) {
        SCOPED_TRACE(c.name);
        cloud_.peer().clearRequests();
        const std::string path = file(c.name, patternBytes(c.size, 5));
        // Both outcomes give nullopt here, skipped or asked and not known, so the request count
        // below is what tells them apart.
        EXPECT_EQ(agent_->rapidUploadFile(path, nullptr), std::nullopt);  // unknown content
        const auto asked = requestsTo(cloud_.peer(), "/rest/2.0/velm/file");
        ASSERT_EQ(asked.size(), c.asks ? 1u : 0u);
        if (c.asks) {
            // The path is a query value, so its slashes must go out as %2F.
            EXPECT_NE(asked[0].path.find("method=rapidupload&app_id=7654321&path=%2Fapps%2FKorvaZu%2F"),
                      std::string::npos);
            EXPECT_NE(asked[0].path.find("&content-length=" + std::to_string(c.size) +
                                         "&content-md5=" + md5(path)),
                      std::string::npos);
            // The helper returns the checksum as hex text, but the query carries it in decimal:
            // "ff" would go out as 255. The conversion below repeats that step for the comparison.
            const std::string crc =
                FileHelper::crc32OfFileAtPath(path, nullptr).value_or("0");
            EXPECT_NE(asked[0].path.find("&content-crc32=" +
                                         std::to_string(std::stoull(crc, nullptr, 16)) +
                                         "&ondup=newcopy"),
                      std::string::npos);
        }
    }
    // A missing file is an error of the caller and throws, so it cannot be mistaken for the
    // nullopt that means "upload it the normal way".
    EXPECT_EQ(exceptionName([&] {
                  agent_->rapidUploadFile((dir_.path() / "missing.bin").string(), nullptr);
              }),
              "InvalidArgumentException");
}

// The steps build on one another: the upload makes the content known for the rapid copy, supplies
// the file to download, and takes the name that the merge must then avoid.
TEST_F(CloudFileAgentTest, VelmUploadFragmentsMergeAndDownload) {
    const std::string bytes = patternBytes(400000, 6);
    const std::string path = file("deck.pptx", bytes);
    const std::string stored = agent_->uploadCloudFile(path, nullptr);
    EXPECT_EQ(stored, "/apps/KorvaZu/文档/deck.pptx");
    const auto upload = requestsTo(cloud_.peer(), "/rest/2.0/velm/file")[0];
    // The cookie text holds the domain and path next to the passport. find is used instead of
    // equality, so other text around it is allowed.
    EXPECT_NE(header(upload, "Cookie").find("KRSID=peer-krsid; path=/; domain=.quenda.test"),
              std::string::npos);
    EXPECT_EQ(header(upload, "x-velm-request-id").size(), 36u);
    // Now the storage knows the content: a rapid upload takes it without its bytes.
    cloud_.peer().clearRequests();
    const std::string copy = file("copy.pptx", bytes);
    const auto rapid = agent_->rapidUploadFile(copy, nullptr);
    ASSERT_TRUE(rapid);
    // At 400000 bytes the copy is above the rapid upload limit, so the agent does ask, and the
    // result comes without a single body byte reaching the peer.
    EXPECT_EQ(cloud_.peer().bodyBytesReceived(), 0u);

    const std::string target = (dir_.path() / "down.pptx").string();
    ASSERT_EQ(agent_->downloadCloudFile(stored, 10001, "demo", target, nullptr), target);
    EXPECT_EQ(readFile(target), bytes);
    const auto get = requestsTo(cloud_.peer(), "/velmdl/download").back();
    // A blank User-Agent (the server trims it away), never a library's own.
    const std::string agent = header(get, "User-Agent");
    EXPECT_TRUE(agent == "<none>" || agent.find_first_not_of(' ') == std::string::npos) << agent;

    // Fragments: the last one only sends what is left of the file.
    const std::string first = agent_->uploadCloudFileFragment(path, 0, 300000, nullptr);
    // Asks for 300000 bytes from offset 300000, but the file ends at 400000, so 100000 bytes are
    // sent.
    const std::string second = agent_->uploadCloudFileFragment(path, 300000, 300000, nullptr);
    // A fragment is named by the MD5 of its bytes. tail.bin holds exactly the last 100000 bytes,
    // so equal digests show that the fragment was cut at the right place.
    EXPECT_EQ(second, FileHelper::md5HashOfFileAtPath(file("tail.bin", bytes.substr(300000))));
    // The fragments are listed in file order, which the byte comparison below relies on.
    const std::string merged =
        agent_->mergeCloudFileWithFragments({first, second}, "deck.pptx", nullptr);
    // deck.pptx is already taken by the upload above, so the merged file gets a numbered name.
    // Callers must use the returned path and not build it from the name they passed.
    EXPECT_EQ(merged, "/apps/KorvaZu/文档/deck(1).pptx");
    EXPECT_EQ(readFile(*cloud_.peer().velmFile(merged)), bytes);
    EXPECT_EQ(exceptionName([&] { agent_->mergeCloudFileWithFragments({}, "x", nullptr); }),
              "InvalidArgumentException");

    // A download with a passport the storage does not know is refused.
    *cloud_.krsid() = "other";
    // The stored file was downloaded with success above, so the changed passport is what makes
    // this attempt fail.
    EXPECT_EQ(exceptionName([&] {
                  agent_->downloadCloudFile(stored, 10001, "demo",
                                            (dir_.path() / "no.pptx").string(), nullptr);
              }),
              "HttpResponseException");
    // A refused download must leave no file at the target, or a caller could take an error body
    // for the document.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "no.pptx"));
}

// An error can arrive with HTTP status 200, so the agent has to look into the body. The code and
// the file path travel in the exception's user info for the caller.
TEST_F(CloudFileAgentTest, VelmAnswerCheckCarriesTheErrorCode) {
    const std::string path = file("bad.txt", "x");
    cloud_.peer().scriptNext("/rest/2.0/velm/file",
                             {200, "application/json", R"({"error_code": 31062})", false});
    // exceptionName would keep the name alone. The exception is caught by hand because its user
    // info is checked as well.
    try {
        agent_->uploadCloudFile(path, nullptr);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), "ServerOperationException");
        // The lookup gives a pointer, asserted before it is read, so a missing entry fails the
        // test and does not crash it.
        const auto* code = dictionaryValue<int64_t>(e.userInfo(), "errCode");
        ASSERT_TRUE(code);
        EXPECT_EQ(*code, 31062);
        EXPECT_TRUE(dictionaryValue<std::string>(e.userInfo(), "filePath"));
    }
    // The scripted error belonged to the upload alone. The same agent must work again on the next
    // call.
    const auto quota = agent_->velmCloudFileGetQuota(nullptr);
    ASSERT_TRUE(quota);
    EXPECT_TRUE(quota->contains("quota"));
}

// Each address is checked on its own: one that is turned down becomes an empty string, and the
// others in the same configuration are still taken over.
TEST(CloudFileEndpointsTest, ConfigurationIsHttpsAndHostsAreChecked) {
    const auto endpoints = CloudFileEndpoints::fromCoreConfig(R"({"app": {
        "fileshare_service": "https://fs.example:8443/fileshare/",
        "velm_service": "http://velm.example",
        "velm_download_service": "https://dl.example",
        "trask_host": "trask.example:443",
        "velm_app_id": 1234567,
        "velm_cookie_domain": ".example"}})");
    // The trailing slash is removed while the port and path stay, so a request path that begins
    // with a slash can be appended without doubling it.
    EXPECT_EQ(endpoints.fileShareBase, "https://fs.example:8443/fileshare");
    EXPECT_EQ(endpoints.velmBase, "");  // plain HTTP would carry the passport in the clear
    EXPECT_EQ(endpoints.velmDownloadBase, "https://dl.example");
    EXPECT_EQ(endpoints.traskHost, "trask.example:443");
    EXPECT_EQ(endpoints.velmAppId, 1234567);
    EXPECT_EQ(endpoints.velmCookieDomain, ".example");
    // An empty configuration gives an empty base and no exception, so the absence of a service has
    // to be noticed where the base is used.
    EXPECT_EQ(CloudFileEndpoints::fromCoreConfig("{}").fileShareBase, "");
}

// Logged URLs keep their shape and their harmless values, while the values of uk, zutoken and sign
// are replaced by their lengths.
TEST(CloudFileEndpointsTest, SecretsInLoggedUrlsShowOnlyTheirLength) {
    // Covers a hidden value in the first place, followed by another parameter, and one at the end
    // with no "&" after it. The four characters of ABCD become <4 chars>, and the path between
    // them stays as it was.
    EXPECT_EQ(CloudFileAgent::redactedUrl("https://h/download?uk=ABCD&path=%2Fa&zutoken=0123456789"),
              "https://h/download?uk=<4 chars>&path=%2Fa&zutoken=<10 chars>");
    EXPECT_EQ(CloudFileAgent::redactedUrl("https://h/x?sign=abc&fid=F1"),
              "https://h/x?sign=<3 chars>&fid=F1");
}

}  // namespace
}  // namespace quenda::app
