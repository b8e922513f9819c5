/*
 * Plays a cloud storage over HTTP or HTTPS: file-share calls hand out file ids and signs, signed
 * PUT and GET requests under /trask/ move the bytes, and the velm calls keep files by path. The
 * bytes live as numbered blob files in one folder; objects, signs, shares and paths live in Impl
 * under one mutex, and an optional index file carries the finished ones over a restart. A
 * PeerPartChain digests the parts of a multipart upload as they arrive, and completion checks the
 * whole against the announced MD5. keepIndex and addRoute belong before start.
 */
#include "peer/PeerCloudFiles.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <unistd.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <variant>

#include <nlohmann/json.hpp>

#include "runtime/crypto/Md5Twin.h"
#include "runtime/files/FileHelper.h"
#include "peer/PeerCertificate.h"

namespace quenda::peer {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A larger body is recorded with its size but an empty text, so big uploads do not pile up in
// memory.
constexpr size_t kRecordedBodyLimit = 64 * 1024;
// 64 GiB, that is 68719476736 bytes; the cast keeps the shift in 64 bits, where a plain int would
// overflow.
constexpr int64_t kDefaultQuota = int64_t{64} << 30;
// How much of a part is written before its object's chain hears of it.
constexpr uint64_t kChainStep = 1 << 20;

// Two digits per byte, high half first: 0xAF gives "AF" or "af". The case matters to the callers,
// which compare digests as plain strings: announced MD5s are matched in upper case, ETags are made
// in lower case.
std::string hex(const unsigned char* data, size_t size, bool upper) {
    static const char* lower = "0123456789abcdef";
    static const char* capital = "0123456789ABCDEF";
    const char* digits = upper ? capital : lower;
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// Twice as many characters as bytes: the default 12 bytes give 24 hex digits, and the 6 used for
// upload ids give 12.
std::string randomToken(size_t bytes = 12) {
    std::vector<unsigned char> data(bytes);
    RAND_bytes(data.data(), static_cast<int>(data.size()));
    return hex(data.data(), data.size(), false);
}

// A running MD5.
class Md5 {
  public:
    Md5() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr); }
    ~Md5() { EVP_MD_CTX_free(ctx_); }
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void add(const char* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }
    // Finishes the digest, so one object gives one result: call either raw or upperHex, once, and
    // add nothing afterwards.
    std::vector<unsigned char> raw() {
        std::vector<unsigned char> out(16);
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_, out.data(), &size);
        return out;
    }
    std::string upperHex() {
        const auto digest = raw();
        return hex(digest.data(), digest.size(), true);
    }

  private:
    EVP_MD_CTX* ctx_;
};

std::string base64(const std::vector<unsigned char>& data) {
    // Four characters per started group of three bytes, and one more for the zero byte
    // EVP_EncodeBlock writes at the end. A 16-byte MD5 needs 4 * 6 + 1 = 25 here, and the resize
    // below leaves the 24 characters that count.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// A stored file written as its bytes arrive, straight under its name (a part's digest chain
// reads it as it grows); `finish` says whether every byte reached the disk. A file that was not
// finished whole is removed.
class BlobWriter {
  public:
    explicit BlobWriter(std::string path)
        : path_(std::move(path)),
          fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
          fine_(fd_ >= 0) {}
    // Covers the ways out that never reach a good finish, such as an early return: the descriptor
    // is closed if finish has not done so, and the partial file is removed.
    ~BlobWriter() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!finished_)
            ::unlink(path_.c_str());
    }
    BlobWriter(const BlobWriter&) = delete;
    BlobWriter& operator=(const BlobWriter&) = delete;
    // Appends; after a failed write the rest is dropped (finish then says false).
    void write(const char* data, size_t size) {
        fine_ = fine_ && FileHelper::writeAll(fd_, data, size);
    }
    bool fine() const { return fine_; }
    // The sync comes before the close because it needs the open descriptor. The close is tried
    // whatever happened before, so a failed write does not leak the descriptor, and setting fd_ to
    // -1 keeps the destructor from closing the same number again, which might by then belong to
    // another file.
    bool finish() {
        fine_ = fine_ && ::fsync(fd_) == 0;
        fine_ = ::close(fd_) == 0 && fine_;
        fd_ = -1;
        finished_ = fine_;
        return fine_;
    }

  private:
    std::string path_;
    int fd_;
    bool fine_;
    bool finished_ = false;
};

// On false nothing is left under the path, since the writer's destructor removes what finish did
// not accept.
bool writeBlob(const std::string& path, const std::string& bytes) {
    BlobWriter out(path);
    out.write(bytes.data(), bytes.size());
    return out.finish();
}

std::string md5OfFile(const std::string& path, std::vector<unsigned char>* raw = nullptr) {
    std::ifstream in(path, std::ios::binary);
    Md5 md5;
    std::vector<char> buffer(1 << 20);
    // The last read usually comes up short and ends the loop; gcount still says how many of its
    // bytes are valid, so the tail is digested too. A file that does not open adds nothing, and
    // the result is then the digest of no bytes.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        md5.add(buffer.data(), static_cast<size_t>(in.gcount()));
    }
    const auto digest = md5.raw();
    if (raw)
        *raw = digest;
    return hex(digest.data(), digest.size(), true);
}

// The digests of an object's parts 1, 2, ... in turn, made on a thread of its own from the
// part files as the parts arrive, in any order and on any connection: the whole object's
// digest and, side by side in the same pass (Md5Twin), each part's own, which a part upload
// waits for instead of digesting its bytes as they come in. The chain follows a part it takes
// while its bytes are still being written, so its digest is ready soon after its last byte.
// Each byte of a part is thus digested once for both checks, off the receive path.
//
// A part upload digests its part itself when the chain cannot get to it: the part is behind
// the chain already, an earlier part is neither stored nor on the way, another upload of the
// same part is on the way, or the chain is spoiled. A part stored again after its turn was
// taken, or one whose check failed after the chain took it, spoils the whole digest (the
// completion then digests the joined file).
class PeerPartChain {
  public:
    using Digest = Md5Twin::Digest;

    PeerPartChain() : worker_([this] { run(); }) {}
    // The flag is set under the lock so that the worker cannot check it, find it false and go to
    // sleep just after the notification. The join must come before the members go, because the
    // worker uses them to its last step.
    ~PeerPartChain() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        worker_.join();
    }
    PeerPartChain(const PeerPartChain&) = delete;
    PeerPartChain& operator=(const PeerPartChain&) = delete;

    // An accepted upload of part pn is about to write `file`; true when the chain will digest
    // it (the writer then reports what it has written with written, and its end with stored).
    bool arriving(int64_t pn, const std::string& file) {
        std::lock_guard lock(mutex_);
        // Parts below taken_ have had their turn, and a digest made in order cannot go back for
        // them. Once spoiled, the chain takes no more parts at all.
        if (pn < taken_ || spoiled_)
            return false;
        if (files_.count(pn) > 0) {
            spoiled_ = true;  // two uploads of one part at once: which one the chain takes is open
            changed_.notify_all();
            return false;
        }
        // Entered before the upload has created its file. The worker may take the part right away,
        // but it does not open the file until some bytes are reported.
        files_[pn] = Incoming{file, 0, false};
        return true;
    }

    // The first `bytes` bytes of part pn's file are written.
    void written(int64_t pn, uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            // The entry may be gone, because the worker drops it when the chain is spoiled in the
            // middle of the part; the report then has no reader.
            const auto it = files_.find(pn);
            if (it == files_.end())
                return;
            it->second.ready = bytes;
        }
        changed_.notify_all();
    }

    // Part pn is stored whole in `file`, `bytes` long: by an upload announced by arriving, or
    // by one that digested the part itself.
    void stored(int64_t pn, const std::string& file, uint64_t bytes) {
        {
            std::lock_guard lock(mutex_);
            // Three cases. The same file under this number is the announced upload reaching its
            // end, even if the worker is already reading it. A part whose turn has passed, or
            // another file waiting under the number, means the digest may hold other bytes than
            // the stored part, so it is spoiled. Anything else is a new part, entered whole for
            // its later turn.
            const auto it = files_.find(pn);
            if (it != files_.end() && it->second.file == file)
                it->second = Incoming{file, bytes, true};
            else if (pn < taken_ || it != files_.end())
                spoiled_ = true;
            else
                files_[pn] = Incoming{file, bytes, true};
        }
        changed_.notify_all();
    }

    // A part the chain may have taken failed its check.
    void rejected() {
        {
            std::lock_guard lock(mutex_);
            spoiled_ = true;
        }
        changed_.notify_all();
    }

    // The digest of stored part pn once the chain has taken it; nothing when the chain cannot
    // get to it (the caller then digests the part itself).
    std::optional<Digest> partDigest(int64_t pn) {
        std::unique_lock lock(mutex_);
        std::optional<Digest> out;
        // The wait ends when the digest is there or when it cannot come. With part 1 not announced
        // and taken_ at 1, a question for part 3 returns at once with nothing, even if part 2 is
        // waiting. The caller must have reported its part with stored before, or the wait might
        // not end. A finished digest is looked for first, so it is still handed out after the
        // chain has been spoiled by another part.
        changed_.wait(lock, [&] {
            if (const auto it = parts_.find(pn); it != parts_.end()) {
                out = it->second;
                return true;
            }
            if (pn < done_ || spoiled_ || stop_)
                return true;
            for (int64_t q = taken_; q < pn; ++q)
                if (files_.count(q) == 0)
                    return true;  // an earlier part the chain would wait for without end
            return false;
        });
        // Handed out once. A second question for the same part finds it below done_ without an
        // entry and gets nothing.
        if (out)
            parts_.erase(pn);
        return out;
    }

    // The upper-case hex digest of parts 1..count once they are digested, or empty when the
    // digest is spoiled or other parts came into it. Once only: the digest is finished then.
    std::string digestOf(int64_t count) {
        std::unique_lock lock(mutex_);
        // Waits for parts 1..count, so the caller must know that each of them was stored; a
        // spoiled chain ends the wait too. For count = 3, done_ must be exactly 4: a 5 would mean
        // that part 4 went into the digest as well. taken_ equal to done_ says the worker is
        // between two parts, so with the lock held md5_ can be finished here without the worker
        // touching it.
        changed_.wait(lock, [&] { return done_ > count || spoiled_; });
        const bool usable = !spoiled_ && done_ == count + 1 && taken_ == done_;
        // Set on the usable path as well: the digest is used up, and no later part may be added to
        // it.
        spoiled_ = true;
        if (!usable)
            return std::string();
        const Digest digest = md5_.finishWhole();
        return hex(digest.data(), digest.size(), true);
    }

  private:
    struct Incoming {
        std::string file;
        uint64_t ready = 0;     // bytes written so far
        bool complete = false;  // `ready` is the part's length
    };

    // Digests part pn from its file as it is written; false when it cannot.
    bool digestPart(int64_t pn, std::vector<char>& buffer, std::unique_lock<std::mutex>& lock) {
        // Closes the file on each way out, also when md5_ throws during an update.
        struct Descriptor {
            int fd = -1;
            ~Descriptor() {
                if (fd >= 0)
                    ::close(fd);
            }
        } file;
        int& fd = file.fd;
        uint64_t done = 0;
        bool fine = true;
        for (;;) {
            // Sleeps until there is something new: more bytes than were digested, the end of the
            // part, or a reason to give up. The reference into files_ holds because only the
            // worker erases entries, after this method.
            changed_.wait(lock, [&] {
                const Incoming& part = files_[pn];
                return stop_ || spoiled_ || part.complete || part.ready > done;
            });
            if (stop_ || spoiled_) {
                fine = false;
                break;
            }
            // A copy, so that the file name and the byte count can be used once the lock is
            // released.
            const Incoming part = files_[pn];
            // The part is done when its final length is known and reached. An empty part leaves
            // here without its file being opened, and counts as digested.
            if (part.complete && part.ready <= done)
                break;
            // Reading and digesting run without the lock, so uploads can go on reporting their
            // progress meanwhile. The file is opened only now, when bytes have been reported and
            // it is thus sure to have been created.
            lock.unlock();
            if (fd < 0)
                fd = ::open(part.file.c_str(), O_RDONLY | O_CLOEXEC);
            fine = fd >= 0;
            while (fine && done < part.ready) {
                // Never reads past what the upload has reported as written. If 3 MiB are ready and
                // 1 MiB is done, two reads of at most 1 MiB bring it level, and the outer loop
                // then waits for more. A read that gives no bytes where some were promised fails
                // the part.
                const size_t want =
                    static_cast<size_t>(std::min<uint64_t>(buffer.size(), part.ready - done));
                const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
                fine = n > 0;
                if (fine) {
                    md5_.update(buffer.data(), static_cast<size_t>(n));
                    done += static_cast<uint64_t>(n);
                }
            }
            lock.lock();
            if (!fine)
                break;
        }
        return fine;
    }

    void run() {
        std::vector<char> buffer(1 << 20);
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || spoiled_ || files_.count(taken_) > 0; });
            if (stop_ || spoiled_)
                return;
            // The number is taken before the digesting starts, so arriving and stored can tell
            // from now on that a new copy of this part comes too late. done_ follows only at the
            // end; between the two the worker is busy with this part.
            const int64_t pn = taken_++;
            std::optional<Digest> digest;
            // md5_ can throw while digestPart has let the lock go. The handler takes it back,
            // because the lines below change shared state and the next wait needs it held. The
            // digest stays empty, which spoils the chain.
            try {
                if (digestPart(pn, buffer, lock))
                    digest = md5_.finishSection();
            } catch (const std::logic_error&) {
                // A part after one whose size is not a whole number of digest blocks.
                if (!lock.owns_lock())
                    lock.lock();
            }
            // The result, or the spoiled mark, is entered before done_ moves on, all under the
            // lock. A waiter therefore never sees the part counted as done while its digest is
            // still to come.
            files_.erase(pn);
            if (digest)
                parts_[pn] = *digest;
            else
                spoiled_ = true;
            ++done_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;  // guards all below but the digests, which the worker alone updates
    std::condition_variable changed_;
    std::map<int64_t, Incoming> files_;  // parts on the way or stored, not yet digested
    std::map<int64_t, Digest> parts_;    // digested parts not yet asked for
    int64_t taken_ = 1;                  // the next part to digest
    int64_t done_ = 1;                   // parts before this one are in the digest
    bool spoiled_ = false;
    bool stop_ = false;
    Md5Twin md5_;
    std::thread worker_;  // last: it starts once the rest is made
};

// A malformed text gives a discarded value and no exception. That value is neither an object nor
// an array, which is what the callers test for.
json parseBody(const std::string& body) {
    return json::parse(body, nullptr, false);
}

// Takes a JSON integer or a string of digits: 7 and "7" both give 7. A missing key, a fraction, a
// text without a leading number or one beyond 64 bits gives 0, so 0 cannot be told from absent.
int64_t number(const json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end())
        return 0;
    if (it->is_number_integer())
        return it->get<int64_t>();
    if (it->is_string()) {
        try {
            return std::stoll(it->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

// An absent key and a value of another type both read as an empty string.
std::string text(const json& body, const char* key) {
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool validRfc1123(const std::string& date) {
    // "Tue, 01 Mar 2016 08:05:09 GMT"
    if (date.size() != 29 || date.compare(25, 4, " GMT") != 0 || date[3] != ',')
        return false;
    return true;
}

constexpr const char* kOriginalTypeHeader = "X-Peer-Original-Content-Type";

// One part of a multipart body.
struct FormPart {
    std::string name;
    std::string filename;
    std::string content;
};

// The parts of a multipart body as the client writes it (the closing delimiter may or may not
// be followed by CR LF).
std::map<std::string, FormPart> parseMultipart(const std::string& type, const std::string& body) {
    std::map<std::string, FormPart> parts;
    // Without a boundary nothing can be split, and the caller sees an empty map. A boundary ends
    // at the next semicolon, where another parameter of the type may follow; it is taken as
    // written, quotes included.
    const size_t at = type.find("boundary=");
    if (at == std::string::npos)
        return parts;
    std::string boundary = type.substr(at + 9);
    if (const size_t semi = boundary.find(';'); semi != std::string::npos)
        boundary.resize(semi);
    const std::string delimiter = "--" + boundary;
    size_t pos = body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0)
            break;  // the closing delimiter
        if (body.compare(pos, 2, "\r\n") != 0)
            break;
        pos += 2;
        // A part's head ends at the first blank line and its content at the line break before the
        // next delimiter, so line breaks inside the content are kept. A part that is cut off is
        // dropped, while those before it stay in the map.
        const size_t headEnd = body.find("\r\n\r\n", pos);
        if (headEnd == std::string::npos)
            break;
        const std::string head = body.substr(pos, headEnd - pos);
        const size_t contentStart = headEnd + 4;
        const size_t next = body.find("\r\n" + delimiter, contentStart);
        if (next == std::string::npos)
            break;
        FormPart part;
        // Takes the text between the quotes after the first match. In `name="file";
        // filename="a.txt"` the search for name= stops at the first field, although filename=
        // holds the same letters; the order of the two therefore matters.
        auto value = [&head](const std::string& key) {
            const std::string wanted = key + "=\"";
            const size_t k = head.find(wanted);
            if (k == std::string::npos)
                return std::string();
            const size_t end = head.find('"', k + wanted.size());
            return head.substr(k + wanted.size(), end - k - wanted.size());
        };
        part.name = value("name");
        part.filename = value("filename");
        part.content = body.substr(contentStart, next - contentStart);
        // Parts are filed by name, so a name that comes twice keeps its last part.
        parts[part.name] = std::move(part);
        // Steps over the line break alone, so that the loop finds the delimiter at pos again, as
        // it did the first time.
        pos = next + 2;
    }
    return parts;
}

}  // namespace

struct PeerCloudFiles::Impl {
    struct Object {
        std::string fid;
        std::string name;
        std::string md5;  // of the whole file, as announced (upper-case hex)
        int64_t size = 0;
        std::string file;  // the stored bytes, once complete
        // A completed multipart object: its part files in order, served one after the other
        // (as a storage completes an upload without copying it); `file` empty until asked for.
        std::vector<std::string> pieces;
        bool complete = false;
        std::string uploadId;
        std::map<int64_t, std::pair<std::string, std::string>> parts;  // pn -> (etag, file)
        // The digest of the parts in turn, begun with the first part stored.
        std::shared_ptr<PeerPartChain> chain;
        int64_t gid = 0;  // the group or topic, 0 for a personal file
        bool picture = false;
        std::string pictureData;  // multipart picture so far
    };
    // What one handed-out sign allows. A request must match all three fields, so a sign for part 2
    // does not open part 3. Signs stay in the map after use, and the same part may be sent again
    // with the same sign.
    struct Sign {
        std::string fid;
        std::string method;  // "PUT" or "GET"
        int64_t part = 0;    // 0: the whole object
    };

    explicit Impl(std::string folder) : folder(std::move(folder)) {}

    std::string folder;
    std::unique_ptr<httplib::Server> listener;
    std::thread thread;
    int port = 0;
    std::atomic<bool> stopping{false};

    // Guards the plain members below; the atomics can be read without it. It is not recursive:
    // methods named ...Locked, groupUsed and storedByMd5 expect it held, while newFile, record,
    // scriptedFor, knownPassport and issueSign take it themselves and would deadlock if called
    // under it. A chain's own lock may be taken while this one is held, never the other way round.
    mutable std::mutex mutex;
    std::set<std::string> passports{"peer-krsid"};
    UkDecoder ukDecoder;
    PassportCheck passportCheck;
    TokenDecoder tokenDecoder;
    std::map<std::string, Object> objects;
    std::map<std::string, Sign> signs;
    // Total and used bytes by group. The used figure set here is a base to which the sizes of the
    // group's stored files are added.
    std::map<int64_t, std::pair<int64_t, int64_t>> groupQuota;
    std::pair<int64_t, int64_t> personalQuota{kDefaultQuota, 0};
    std::pair<int64_t, int64_t> velmQuota{kDefaultQuota, 0};
    std::map<std::string, std::string> velm;             // cloud path -> stored file
    std::map<std::string, std::string> velmFragments;     // md5 -> stored file
    std::map<int64_t, std::map<std::string, std::string>> shares;
    // A path prefix with its answer and the number of times it is still to be given.
    std::vector<std::pair<std::string, std::pair<Answer, int>>> scripted;
    std::vector<Recorded> recorded;
    std::vector<std::tuple<std::string, std::string, Route>> extraRoutes;
    std::atomic<uint64_t> bodyBytes{0};
    std::atomic<uint64_t> throttle{0};
    // Holds a body's stream back to the throttle's rate.
    void pace(uint64_t bytes) {
        // Sleeps for as long as the bytes would take at the set rate: 16384 bytes at 1048576 bytes
        // a second give 15625 microseconds. A rate of 0 means no limit and also keeps the division
        // away from zero.
        if (const uint64_t rate = throttle.load(); rate > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(bytes * 1000000 / rate));
    }
    uint64_t nextFile = 0;
    int64_t nextFid = 1000;
    // Whether the index is kept in the folder, and what was written there last.
    bool keepIndex = false;
    std::string keptIndex;

    // Only finished objects are listed; uploads under way, signs and fragments end with the
    // process. Shares are written as pairs because the receiver is a number, and the keys of a
    // JSON object must be strings.
    json indexLocked() const {
        json list = json::array();
        for (const auto& [fid, o] : objects)
            if (o.complete)
                list.push_back({{"fid", fid}, {"name", o.name}, {"md5", o.md5}, {"size", o.size},
                                {"file", o.file}, {"pieces", o.pieces}, {"gid", o.gid},
                                {"picture", o.picture}});
        json shared = json::array();
        for (const auto& [receiver, files] : shares)
            shared.push_back(json::array({receiver, files}));
        return {{"objects", list}, {"shares", shared}, {"velm", velm},
                {"nextFile", nextFile}, {"nextFid", nextFid}};
    }
    void takeIndexLocked(const json& index) {
        // Missing fields fall back to empty values, and an entry without a file id is dropped.
        // Everything listed was finished when it was written, so each object is marked complete.
        for (const auto& o : index.value("objects", json::array())) {
            Object object;
            object.fid = o.value("fid", std::string());
            object.name = o.value("name", std::string());
            object.md5 = o.value("md5", std::string());
            object.size = o.value("size", int64_t{0});
            object.file = o.value("file", std::string());
            object.pieces = o.value("pieces", std::vector<std::string>());
            object.gid = o.value("gid", int64_t{0});
            object.picture = o.value("picture", false);
            object.complete = true;
            if (!object.fid.empty())
                objects[object.fid] = std::move(object);
        }
        for (const auto& entry : index.value("shares", json::array()))
            if (entry.is_array() && entry.size() == 2)
                shares[entry[0].get<int64_t>()] = entry[1].get<std::map<std::string, std::string>>();
        velm = index.value("velm", std::map<std::string, std::string>());
        // Numbers and file names handed out stay taken.
        nextFile = std::max(nextFile, index.value("nextFile", uint64_t{0}));
        nextFid = std::max(nextFid, index.value("nextFid", int64_t{0}));
    }
    std::string indexPath() const { return (fs::path(folder) / "index.json").string(); }
    // Writes the index when it changed, whole or not at all: a full disk leaves the index kept
    // before as it was. False when it could not be written; the caller then undoes its change
    // and answers an error. Under the lock, so that no one is shown a change before it is kept.
    bool keepIndexLocked() {
        // Without an index, changes live in memory only and count as kept. An unchanged text is
        // not written again, which matters because this runs after each routed request. Bytes that
        // are not valid UTF-8, as a client's file name may hold, are replaced in the dump, where
        // the default would throw.
        if (!keepIndex)
            return true;
        const std::string text = indexLocked().dump(-1, ' ', false, json::error_handler_t::replace);
        if (text == keptIndex)
            return true;
        if (!FileHelper::writeWhole(indexPath(), text.data(), text.size()))
            return false;
        keptIndex = text;
        return true;
    }
    // The answer to a request whose change could not be kept.
    static void storeFailed(httplib::Response& res) {
        // Carries the failure under both keys, since the file-share answers report through "code"
        // and the velm answers through "error_code".
        res.status = 500;
        res.set_content(json{{"code", 500}, {"error_code", 500},
                             {"error_msg", "the change could not be stored"}}.dump(),
                        "application/json");
    }
    // The stored files the index lists, by name.
    std::set<std::string> listedFilesLocked() const;
    // Removes the folder's stored files that the index does not list: pieces of uploads that
    // never finished and fragments of personal uploads (kept in memory only).
    void removeUnlistedLocked();

    std::string newFile() {
        // Takes the lock itself; code that already holds it builds the name from nextFile
        // directly. With nextFile at 4 the result ends in "blob-5". The number is used up even if
        // the file is never finished, so two uploads do not share a name.
        std::lock_guard lock(mutex);
        return (fs::path(folder) / ("blob-" + std::to_string(++nextFile))).string();
    }
    // The listed parts' files in order, or the file-share code of the failure (10004: a part
    // missing, out of order or with another ETag; 10005: not every stored part listed, or the
    // whole differs from the announced MD5). Under the lock.
    std::variant<std::vector<std::string>, int> joinPartsLocked(Object& object, const json& parts);
    std::string newFidLocked() { return "F" + std::to_string(++nextFid); }
    // Completes a multipart object from its joined parts, kept in the index; false (the object
    // as it was) when the index could not be written.
    bool completeFromPartsLocked(Object& object, std::vector<std::string> pieces) {
        // The part files become the object without being copied. The object must be marked
        // complete before the index is written, since the index leaves unfinished objects out; if
        // the writing fails, the mark and the pieces are taken back and the client may complete
        // again.
        object.pieces = std::move(pieces);
        object.file.clear();
        object.complete = true;
        if (keepIndexLocked())
            return true;
        object.pieces.clear();
        object.complete = false;
        return false;
    }
    // Completes an object whose bytes are in `file`, kept in the index; false (the object as it
    // was, the file removed) when the index could not be written.
    bool completeFromFileLocked(Object& object, const std::string& file) {
        // Same order as above: mark, write the index, undo on failure. Here the file goes as well,
        // because nothing would refer to it any more.
        object.file = file;
        object.complete = true;
        if (keepIndexLocked())
            return true;
        object.file.clear();
        object.complete = false;
        fs::remove(file);
        return false;
    }

    void record(const httplib::Request& req, uint64_t bodySize) {
        // The size is passed in because a body read through a content reader never gets into
        // req.body; for such an upload the record has the true size and an empty text. The record
        // is put together before the lock is taken, which keeps the copying outside it.
        Recorded r{req.method, req.target, {}, bodySize, {}};
        for (const auto& [name, value] : req.headers)
            r.headers.emplace(name, value);
        if (req.body.size() <= kRecordedBodyLimit)
            r.body = req.body;
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(r));
    }

    // The scripted answer for this path, if one is due.
    std::optional<Answer> scriptedFor(const std::string& path) {
        // The first entry whose prefix starts the path is used, in the order the answers were
        // scripted. An answer set for 2 times is given twice and then removed, after which a later
        // entry with the same prefix gets its turn. A count of 0 is still given once.
        std::lock_guard lock(mutex);
        for (auto it = scripted.begin(); it != scripted.end(); ++it) {
            if (path.rfind(it->first, 0) == 0) {
                Answer answer = it->second.first;
                if (--it->second.second <= 0)
                    scripted.erase(it);
                return answer;
            }
        }
        return std::nullopt;
    }

    void serve(httplib::Response& res, const Answer& answer) {
        // A hanging answer sends its headers and then a single space about every 100 ms, so the
        // client sees a live connection whose body never ends. The wait is cut into steps of 5 ms
        // so that stop is noticed quickly; the provider then returns false, which frees the server
        // thread that stop has to wait for.
        if (answer.hang) {
            res.set_chunked_content_provider("application/json",
                                             [this](size_t, httplib::DataSink& sink) {
                                                 for (int i = 0; i < 20 && !stopping; ++i)
                                                     std::this_thread::sleep_for(
                                                         std::chrono::milliseconds(5));
                                                 if (stopping)
                                                     return false;
                                                 return sink.write(" ", 1);
                                             });
            return;
        }
        res.status = answer.status;
        res.set_content(answer.body, answer.contentType);
    }

    bool knownPassport(const std::string& krsid) {
        // The check is copied under the lock and called outside it, so a slow one holds up no
        // other request, and one that calls back into this object does not deadlock. It is asked
        // only about a non-empty passport that is not in the set.
        PassportCheck check;
        {
            std::lock_guard lock(mutex);
            if (passports.count(krsid))
                return true;
            check = passportCheck;
        }
        return !krsid.empty() && check && check(krsid);
    }

    // The passport of the request's "KRSID" cookie is one the peer knows.
    bool hasPassport(const httplib::Request& req) {
        // Looks at each "KRSID=" that starts a cookie, at the beginning or after a space or
        // semicolon, so "XKRSID=" is passed over. In "a=1; KRSID=k1; b=2" the name starts at 5 and
        // the semicolon is at 13, which leaves 13 - 5 - 6 = 2 characters: "k1". One known passport
        // among several is enough.
        const std::string cookie = req.get_header_value("Cookie");
        size_t at = 0;
        while ((at = cookie.find("KRSID=", at)) != std::string::npos) {
            if (at == 0 || cookie[at - 1] == ' ' || cookie[at - 1] == ';') {
                const size_t end = cookie.find(';', at);
                const std::string krsid = cookie.substr(
                    at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
                if (knownPassport(krsid))
                    return true;
            }
            at += 6;
        }
        return false;
    }

    static void answer(httplib::Response& res, const json& body, int status = 200) {
        res.status = status;
        res.set_content(body.dump(), "application/json");
    }

    std::string issueSign(const std::string& fid, const std::string& method, int64_t part) {
        // Takes the lock, which is why the callers release theirs before they ask for a sign. The
        // text returned is also the key under which traskPut and traskGet look up the
        // Authorization header.
        std::lock_guard lock(mutex);
        const std::string sign = "TRASK " + randomToken();
        signs[sign] = Sign{fid, method, part};
        return sign;
    }

    int64_t groupUsed(int64_t gid) {
        // Counts finished objects only, so an announced upload does not use up quota until its
        // bytes are in.
        int64_t used = 0;
        for (const auto& [fid, object] : objects)
            if (object.gid == gid && object.complete)
                used += object.size;
        return used;
    }

    // An object of that content already complete, or null.
    const Object* storedByMd5(const std::string& md5) {
        // Matches the announced text as it stands, so the case of the digits counts. The pointer
        // leads into the map and is good only while the caller keeps the lock and the object
        // stays.
        for (const auto& [fid, object] : objects)
            if (object.complete && object.md5 == md5)
                return &object;
        return nullptr;
    }

    void routes();
    void fileShare(const httplib::Request& req, httplib::Response& res);
    void userFiles(const std::string& op, const json& body, const httplib::Request& req,
                   httplib::Response& res);
    void groupFiles(const std::string& kind, const std::string& op, const json& body,
                    const httplib::Request& req, httplib::Response& res);
    void picture(const std::string& kind, bool multipart, const httplib::Request& req,
                 httplib::Response& res);
    void traskPut(const httplib::Request& req, httplib::Response& res,
                  const httplib::ContentReader& reader);
    void traskGet(const httplib::Request& req, httplib::Response& res);
    void velmFile(const httplib::Request& req, httplib::Response& res);
    void velmDownload(const httplib::Request& req, httplib::Response& res);
    void serveFile(httplib::Response& res, const std::string& path);
    // The files one after the other as one body.
    void serveFiles(httplib::Response& res, const std::vector<std::string>& paths);
};

void PeerCloudFiles::Impl::serveFile(httplib::Response& res, const std::string& path) {
    serveFiles(res, {path});
}

void PeerCloudFiles::Impl::serveFiles(httplib::Response& res,
                                      const std::vector<std::string>& paths) {
    struct Body {
        std::vector<std::pair<std::string, uint64_t>> files;  // path, size
        size_t open = SIZE_MAX;                               // the file `in` reads
        std::ifstream in;
    };
    // Shared, because the provider below runs after this method has returned, and the library
    // keeps it in a copyable function object, which an open stream could not be part of.
    auto body = std::make_shared<Body>();
    uint64_t total = 0;
    // All sizes are needed before the first byte goes out, since the total becomes the content
    // length. One file that cannot be sized turns the whole answer into an error while that is
    // still possible.
    for (const auto& path : paths) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (ec) {
            answer(res, json{{"error_code", 31066}, {"error_msg", "file does not exist"}});
            return;
        }
        body->files.emplace_back(path, size);
        total += size;
    }
    res.set_content_provider(
        static_cast<size_t>(total), "application/octet-stream",
        [this, body](size_t offset, size_t length, httplib::DataSink& sink) {
            // Finds the file that holds the offset. With files of 100 and 50 bytes, offset 120
            // falls in the second: start is 100, the read begins at 20 and 30 bytes are left.
            // Empty files are stepped over, since the offset is never below their end.
            size_t index = 0;
            uint64_t start = 0;  // of file `index` in the body
            while (index < body->files.size() && offset >= start + body->files[index].second)
                start += body->files[index++].second;
            if (index == body->files.size())
                return false;
            // The stream stays open from one call to the next and is replaced only when the body
            // moves on to another file.
            if (body->open != index) {
                body->in = std::ifstream(body->files[index].first, std::ios::binary);
                body->open = index;
            }
            const uint64_t left = start + body->files[index].second - offset;
            // One call sends no more than the library asks for, than the file has left and than
            // 256 KiB. Under a throttle the limit is 16 KiB, so the pauses are short and the flow
            // even.
            std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(
                std::min<uint64_t>(length, left), throttle.load() > 0 ? 1 << 14 : 1 << 18)));
            pace(buffer.size());
            body->in.seekg(static_cast<std::streamoff>(offset - start));
            body->in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto n = static_cast<size_t>(body->in.gcount());
            // No bytes where the size promised some means the file has shrunk or gone; false
            // breaks the answer off, as the announced length can no longer be met.
            return n > 0 && sink.write(buffer.data(), n);
        });
}

// Puts the handlers on a fresh listener; start calls it before binding. The built-in routes share
// one order: record the request, give a scripted answer if one is due, and only then do the real
// work. A scripted answer therefore comes before any passport check.
void PeerCloudFiles::Impl::routes() {
    httplib::Server& server = *listener;
    // Multipart bodies are split here (parseMultipart), as the client writes them: the type is
    // renamed before the library reads the body.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        if (req.is_multipart_form_data()) {
            auto& request = const_cast<httplib::Request&>(req);  // not yet read
            const std::string type = request.get_header_value("Content-Type");
            request.headers.erase("Content-Type");
            request.headers.emplace(kOriginalTypeHeader, type);
            request.headers.emplace("Content-Type", "application/octet-stream");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Numbers handed out (file names, file ids) are kept before the answer that tells them.
    server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex);
        if (!keepIndexLocked())
            storeFailed(res);
    });
    // Registered before the built-in routes, and the library takes the first pattern that fits, so
    // an added route can stand in for a built-in one. Whatever is not "POST" is registered for
    // GET.
    for (const auto& [method, pattern, route] : extraRoutes) {
        auto handler = [this, route = route](const httplib::Request& req, httplib::Response& res) {
            record(req, req.body.size());
            // The route gets the full body, whereas the record made above drops one beyond the
            // limit.
            Recorded request{req.method, req.target, {}, req.body.size(), req.body};
            for (const auto& [name, value] : req.headers)
                request.headers.emplace(name, value);
            auto scripted = scriptedFor(req.path);
            serve(res, scripted ? *scripted : route(request));
        };
        method == "POST" ? server.Post(pattern, handler) : server.Get(pattern, handler);
    }
    server.Post(R"(/fileshare/.+)", [this](const httplib::Request& req, httplib::Response& res) {
        record(req, req.body.size());
        if (auto scripted = scriptedFor(req.path)) {
            serve(res, *scripted);
            return;
        }
        fileShare(req, res);
    });
    server.Put(R"(/trask/.+)", [this](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
        if (auto scripted = scriptedFor(req.path)) {
            // The body is read to its end before the answer, as by any route: left unread on a
            // kept connection, its bytes would be taken for the start of the next request,
            // which then never completes (the client sends nothing more on it).
            uint64_t size = 0;
            reader([&size](const char*, size_t length) {
                size += length;
                return true;
            });
            record(req, size);
            serve(res, *scripted);
            return;
        }
        traskPut(req, res, reader);
    });
    server.Get(R"(/trask/.+)", [this](const httplib::Request& req, httplib::Response& res) {
        record(req, 0);
        if (auto scripted = scriptedFor(req.path)) {
            serve(res, *scripted);
            return;
        }
        traskGet(req, res);
    });
    server.Post(R"(/rest/2\.0/velm/(file|quota))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    record(req, req.body.size());
                    if (auto scripted = scriptedFor(req.path)) {
                        serve(res, *scripted);
                        return;
                    }
                    // Checked here for both velm calls and with status 403, unlike the file-share
                    // calls, which report a missing passport as a code in a normal answer.
                    if (!hasPassport(req)) {
                        answer(res, json{{"error_code", 31045}, {"error_msg", "no passport"}}, 403);
                        return;
                    }
                    velmFile(req, res);
                });
    server.Get("/velmdl/download", [this](const httplib::Request& req, httplib::Response& res) {
        record(req, 0);
        if (auto scripted = scriptedFor(req.path)) {
            serve(res, *scripted);
            return;
        }
        velmDownload(req, res);
    });
}

void PeerCloudFiles::Impl::fileShare(const httplib::Request& req, httplib::Response& res) {
    // /fileshare/<kind>/<verb>/<op>
    const std::string rest = req.path.substr(std::string("/fileshare/").size());
    // For "/fileshare/group/get/quota" the rest is "group/get/quota": kind is "group" and op is
    // "get/quota", with its slash. The second slash is looked for only to make sure the path has
    // three pieces.
    const size_t a = rest.find('/');
    const size_t b = a == std::string::npos ? a : rest.find('/', a + 1);
    if (b == std::string::npos) {
        res.status = 404;
        return;
    }
    const std::string kind = rest.substr(0, a);
    const std::string op = rest.substr(a + 1);
    if (!hasPassport(req)) {
        answer(res, json{{"code", kind == "user" ? 30001 : 10000}});
        return;
    }
    // Pictures come as multipart forms, so they branch off before the body is read as JSON.
    if (op == "put/pic" || op == "put/multipartpic") {
        picture(kind, op == "put/multipartpic", req, res);
        return;
    }
    // No body counts as an empty object, because calls such as get/quota carry their values in the
    // query string.
    const json body = req.body.empty() ? json::object() : parseBody(req.body);
    if (!body.is_object()) {
        answer(res, json{{"code", 10001}});
        return;
    }
    if (kind == "user")
        userFiles(op, body, req, res);
    else if (kind == "group" || kind == "topic")
        groupFiles(kind, op, body, req, res);
    else
        res.status = 404;
}

void PeerCloudFiles::Impl::groupFiles(const std::string& kind, const std::string& op,
                                      const json& body, const httplib::Request& req,
                                      httplib::Response& res) {
    const char* idKey = kind == "topic" ? "tid" : "gid";
    // Held through the whole call, so what is looked up stays true until it is answered. The
    // branches that issue a sign release it first, and after that use only their own copies.
    std::unique_lock lock(mutex);
    if (op == "get/quota") {
        const int64_t gid = std::atoll(req.get_param_value("gid").c_str());
        const auto it = groupQuota.find(gid);
        const auto quota = it == groupQuota.end() ? std::make_pair(kDefaultQuota, int64_t{0})
                                                  : it->second;
        // If 100 bytes were set as used and the group's finished files add up to 50, "capu" is
        // 150.
        answer(res, json{{"code", 0}, {"capt", quota.first}, {"capu", quota.second + groupUsed(gid)}});
        return;
    }
    if (op == "get/uploadsign" || op == "get/initmultiupload") {
        const std::string md5 = text(body, "md5");
        const int64_t gid = number(body, idKey);
        if (md5.size() != 32 || gid == 0) {
            answer(res, json{{"code", 10001}});
            return;
        }
        // The content is there already: an empty url and the file id of the stored object, with no
        // sign, so there is nothing to upload.
        if (const Object* stored = storedByMd5(md5)) {
            answer(res, json{{"code", 0}, {"url", ""}, {"fid", stored->fid}});
            return;
        }
        // The object is entered unfinished, with what the client announced; the upload is measured
        // against that md5 later. The file id is copied out because the move below takes it from
        // the object.
        Object object;
        object.fid = newFidLocked();
        object.name = text(body, "fn");
        object.md5 = md5;
        object.size = number(body, "fs");
        object.gid = gid;
        const std::string fid = object.fid;
        json out{{"code", 0}, {"fid", fid}, {"url", "/trask/" + fid}};
        if (op == "get/initmultiupload") {
            object.uploadId = "U" + randomToken(6);
            out["upid"] = object.uploadId;
        }
        objects[fid] = std::move(object);
        lock.unlock();
        // A whole upload gets its one sign here, for part 0. A multipart upload gets an upload id
        // instead and asks for a sign per part later.
        if (op == "get/uploadsign")
            out["sign"] = issueSign(fid, "PUT", 0);
        answer(res, out);
        return;
    }
    if (op == "get/uploadpartsign") {
        const std::string fid = text(body, "fid");
        const auto it = objects.find(fid);
        const json& parts = body.contains("parts") ? body["parts"] : json();
        // The upload id must be the one given out for this object, and the list must not be empty,
        // since its first entry is read below. One sign is made per call, for that first entry.
        if (it == objects.end() || it->second.uploadId != text(body, "upid") ||
            !parts.is_array() || parts.empty()) {
            answer(res, json{{"code", 10001}});
            return;
        }
        const int64_t pn = number(parts[0], "pn");
        lock.unlock();
        answer(res, json{{"code", 0}, {"signs", json::array({{{"sign", issueSign(fid, "PUT", pn)}}})}});
        return;
    }
    if (op == "set/uploadsuccess") {
        const auto it = objects.find(text(body, "fid"));
        // Changes nothing: the object was completed by the PUT itself, and this call only confirms
        // it.
        if (it == objects.end() || !it->second.complete) {
            answer(res, json{{"code", 10003}});
            return;
        }
        answer(res, json{{"code", 0}});
        return;
    }
    if (op == "set/completemultipartupload") {
        // The ids come from the query string here and only the list of parts from the body.
        const auto it = objects.find(req.get_param_value("fid"));
        const json parts = body.value("parts", json::array());
        if (it == objects.end() || it->second.uploadId != req.get_param_value("upid") ||
            !parts.is_array()) {
            answer(res, json{{"code", 10001}});
            return;
        }
        Object& object = it->second;
        // Every part in order, each with the ETag it was answered.
        const auto joined = joinPartsLocked(object, parts);
        if (const int* code = std::get_if<int>(&joined)) {
            answer(res, json{{"code", *code}});
            return;
        }
        if (!completeFromPartsLocked(object, std::get<std::vector<std::string>>(joined))) {
            storeFailed(res);
            return;
        }
        answer(res, json{{"code", 0}});
        return;
    }
    if (op == "get/downloadsign") {
        const std::string fid = text(body, "fid");
        const auto it = objects.find(fid);
        // The group or topic asked with must be the one the object belongs to; otherwise the
        // answer is the same as for an unknown file.
        if (it == objects.end() || !it->second.complete || it->second.gid != number(body, idKey)) {
            answer(res, json{{"code", 30014}});
            return;
        }
        lock.unlock();
        answer(res, json{{"code", 0}, {"url", "/trask/" + fid}, {"sign", issueSign(fid, "GET", 0)}});
        return;
    }
    res.status = 404;
}

void PeerCloudFiles::Impl::userFiles(const std::string& op, const json& body,
                                     const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    // Enters an unfinished personal object, with gid 0, and returns its id. It relies on the lock
    // taken above.
    auto fresh = [&](const std::string& name, const std::string& md5, int64_t size) {
        Object object;
        object.fid = newFidLocked();
        object.name = name;
        object.md5 = md5;
        object.size = size;
        const std::string fid = object.fid;
        objects[fid] = std::move(object);
        return fid;
    };
    if (op == "get/query") {
        const std::string what = text(body, "what");
        if (what == "traskpub") {
            // The storage address given out is this same server, so the uploads and downloads that
            // follow come to the /trask/ routes.
            answer(res, json{{"code", 0}, {"traskpub", "127.0.0.1:" + std::to_string(port)}});
        } else {
            answer(res, json{{"code", 0}, {"total", personalQuota.first}, {"used", personalQuota.second}});
        }
        return;
    }
    if (op == "get/uponeshot") {
        const std::string md5 = text(body, "md5");
        // Known content is answered with code 30005 and the stored file's id in place of a sign.
        if (const Object* stored = storedByMd5(md5)) {
            answer(res, json{{"code", 30005}, {"fid", stored->fid}});
            return;
        }
        const std::string fid = fresh(text(body, "fn"), md5, number(body, "fs"));
        lock.unlock();
        answer(res, json{{"code", 0}, {"fid", fid}, {"url", "/trask/" + fid}, {"sign", issueSign(fid, "PUT", 0)}});
        return;
    }
    if (op == "get/upmulti") {
        const std::string what = text(body, "op");
        if (what == "init") {
            const std::string md5 = text(body, "md5");
            if (const Object* stored = storedByMd5(md5)) {
                answer(res, json{{"code", 30005}, {"fid", stored->fid}});
                return;
            }
            const std::string fid = fresh(text(body, "fn"), md5, number(body, "fs"));
            objects[fid].uploadId = "U" + randomToken(6);
            answer(res, json{{"code", 0}, {"fid", fid}, {"uploadId", objects[fid].uploadId}});
            return;
        }
        if (what == "getsign") {
            const std::string fid = text(body, "fid");
            const auto it = objects.find(fid);
            const json parts = body.value("parts", json::array());
            // As for groups: the upload id must fit the object, and the first listed part is the
            // one that gets a sign.
            if (it == objects.end() || it->second.uploadId != text(body, "uploadId") ||
                !parts.is_array() || parts.empty()) {
                answer(res, json{{"code", 10001}});
                return;
            }
            const int64_t pn = number(parts[0], "pn");
            lock.unlock();
            answer(res, json{{"code", 0}, {"url", "/trask/" + fid},
                             {"parts", json::array({{{"pn", pn}, {"sign", issueSign(fid, "PUT", pn)}}})}});
            return;
        }
        answer(res, json{{"code", 10001}});
        return;
    }
    if (op == "set/upnotify") {
        const auto it = objects.find(text(body, "fid"));
        if (it == objects.end()) {
            answer(res, json{{"code", 10001}});
            return;
        }
        Object& object = it->second;
        // With a parts list this call completes a multipart upload. Without one it only checks
        // that a single PUT has completed the object, and 10003 says that it has not.
        if (body.contains("parts")) {
            const auto joined = joinPartsLocked(object, body["parts"]);
            if (const int* code = std::get_if<int>(&joined)) {
                answer(res, json{{"code", *code}});
                return;
            }
            if (!completeFromPartsLocked(object, std::get<std::vector<std::string>>(joined))) {
                storeFailed(res);
                return;
            }
        }
        if (!object.complete) {
            answer(res, json{{"code", 10003}});
            return;
        }
        answer(res, json{{"code", 0}, {"fid", object.fid}});
        return;
    }
    if (op == "set/share") {
        const auto it = objects.find(text(body, "fid"));
        if (it == objects.end() || !it->second.complete) {
            answer(res, json{{"code", 10003}});
            return;
        }
        auto& files = shares[number(body, "receiver")];
        const auto before = files.find(it->first);
        // The name shared before, if any, is remembered so that a failed write of the index can be
        // undone exactly: an old name comes back and a new entry goes.
        const std::optional<std::string> was =
            before == files.end() ? std::nullopt : std::optional<std::string>(before->second);
        files[it->first] = text(body, "fname");
        if (!keepIndexLocked()) {
            if (was)
                files[it->first] = *was;
            else
                files.erase(it->first);
            storeFailed(res);
            return;
        }
        answer(res, json{{"code", 0}, {"fid", it->first}, {"stime", 1700000000}});
        return;
    }
    if (op == "get/download") {
        const std::string fid = text(body, "fid");
        const auto it = objects.find(fid);
        if (it == objects.end() || !it->second.complete) {
            answer(res, json{{"code", 30014}});
            return;
        }
        lock.unlock();
        answer(res, json{{"code", 0}, {"url", "/trask/" + fid}, {"sign", issueSign(fid, "GET", 0)}});
        return;
    }
    res.status = 404;
}

void PeerCloudFiles::Impl::picture(const std::string& kind, bool multipart,
                                   const httplib::Request& req, httplib::Response& res) {
    const char* idKey = kind == "topic" ? "tid" : "gid";
    auto form = parseMultipart(req.get_header_value(kOriginalTypeHeader), req.body);
    // Both fields are needed further on, and a missing one would otherwise be made up empty by the
    // map's operator[].
    if (!form.count(idKey) || !form.count("gpic")) {
        answer(res, json{{"code", 10001}});
        return;
    }
    const int64_t gid = std::atoll(form[idKey].content.c_str());
    const FormPart& data = form["gpic"];
    const std::string md5 = req.get_param_value("md5");
    // Held to the end, also while the file is written, so the pieces of a picture cannot mix. That
    // is why the file names below are built by hand: newFile would take the same lock again.
    std::lock_guard lock(mutex);
    if (!multipart) {
        Object object;
        object.fid = newFidLocked();
        object.name = form["fn"].content;
        object.md5 = md5;
        object.size = static_cast<int64_t>(data.content.size());
        object.gid = gid;
        object.picture = true;
        bodyBytes += data.content.size();
        const std::string file =
            (fs::path(folder) / ("blob-" + std::to_string(++nextFile))).string();
        const std::string fid = object.fid;
        Object& stored = objects[fid] = std::move(object);
        // The object was entered before its file, so a failure of either step has to remove it
        // again; the client never learns this file id.
        if (!writeBlob(file, data.content) || !completeFromFileLocked(stored, file)) {
            objects.erase(fid);
            storeFailed(res);
            return;
        }
        answer(res, json{{"code", 0}, {"fid", fid}});
        return;
    }
    // The first piece names no file id: it creates the object, taking the size from "fs" and the
    // MD5 from the query. The answer tells the id, and later pieces must name it.
    std::string fid = form.count("fid") ? form["fid"].content : std::string();
    if (fid.empty()) {
        Object object;
        object.fid = newFidLocked();
        object.name = data.filename;
        object.md5 = md5;
        object.size = std::atoll(form["fs"].content.c_str());
        object.gid = gid;
        object.picture = true;
        fid = object.fid;
        objects[fid] = std::move(object);
    }
    const auto it = objects.find(fid);
    if (it == objects.end()) {
        answer(res, json{{"code", 10001}});
        return;
    }
    // Pieces are joined in the order they arrive and stay in memory until one has "fin" set to 1.
    // That one writes the file and is answered with fu 1; those before it get fu 0.
    it->second.pictureData += data.content;
    bodyBytes += data.content.size();
    int fu = 0;
    if (form["fin"].content == "1") {
        const std::string file =
            (fs::path(folder) / ("blob-" + std::to_string(++nextFile))).string();
        if (!writeBlob(file, it->second.pictureData) || !completeFromFileLocked(it->second, file)) {
            objects.erase(it);  // the picture is sent again from its start
            storeFailed(res);
            return;
        }
        it->second.pictureData.clear();
        fu = 1;
    }
    answer(res, json{{"code", 0}, {"fid", fid}, {"fu", fu}});
}

void PeerCloudFiles::Impl::traskPut(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
    // Takes one signed upload: partNumber gives the part, and none means the whole object, as 0.
    // The permission is settled before the body is read, the bytes go to a new file, the digest is
    // compared, and only then is the object changed. A refusal is held back until the body has
    // been read, so that the connection can be kept.
    const std::string fid = req.path.substr(std::string("/trask/").size());
    const int64_t pn = req.has_param("partNumber") ? std::atoll(req.get_param_value("partNumber").c_str()) : 0;
    const bool dated = validRfc1123(req.get_header_value("Date"));
    bool allowed = false;
    const std::string file = newFile();
    // A part of an accepted upload is digested by its object's chain, unless the chain cannot
    // get to it; a whole object on the way in.
    std::shared_ptr<PeerPartChain> chain;
    {
        std::lock_guard lock(mutex);
        const auto sign = signs.find(req.get_header_value("Authorization"));
        const auto object = objects.find(fid);
        // The sign must be for this object, for PUT and for this very part, and a part must also
        // name the upload id the object was given. With pn = 0 the upload id is not looked at.
        allowed = sign != signs.end() && sign->second.fid == fid && sign->second.method == "PUT" &&
                  sign->second.part == pn && object != objects.end() &&
                  (pn == 0 || object->second.uploadId == req.get_param_value("uploadId"));
        // Only an accepted part is announced, so bytes that will be refused never reach the chain.
        // `chain` stays null when the chain declines the part, and this request then digests the
        // bytes itself.
        if (allowed && dated && pn > 0) {
            if (!object->second.chain)
                object->second.chain = std::make_shared<PeerPartChain>();
            if (object->second.chain->arriving(pn, file))
                chain = object->second.chain;
        }
    }
    Md5 md5;
    uint64_t size = 0;
    BlobWriter out(file);
    {
        uint64_t told = 0;  // what the chain knows is written
        // The body is read to its end even when the disk refuses it (the connection is kept).
        reader([&](const char* data, size_t length) {
            pace(length);
            if (!chain)
                md5.add(data, length);
            out.write(data, length);
            size += length;
            // The chain hears of bytes only after they are written and only while all writes have
            // worked, so it never reads beyond the file. It is told after each further 1 MiB; the
            // rest is covered by the final report.
            if (chain && out.fine() && size - told >= kChainStep) {
                chain->written(pn, size);
                told = size;
            }
            return true;
        });
    }
    bodyBytes += size;
    record(req, size);
    // Finishing waits for the disk, so a part is acknowledged only when it is stored. If that
    // fails, the chain may already have digested some of it and has to be spoiled, which also
    // releases its worker from waiting for the end.
    if (!out.finish()) {
        // Not stored whole: an error, never an answer that names a cut file.
        if (chain)
            chain->rejected();
        res.status = 500;
        res.set_content("<Error><Code>InternalError</Code></Error>", "application/xml");
        return;
    }
    std::vector<unsigned char> digest;
    if (chain) {
        // The end has to be reported before the digest is asked for, since the chain completes the
        // part only when it knows its length. If the chain cannot get to the part, for example
        // part 2 while part 1 is not on its way, the file is read back here; the part still waits
        // in the chain for its turn.
        chain->stored(pn, file, size);
        if (const auto part = chain->partDigest(pn))
            digest.assign(part->begin(), part->end());
        else
            md5OfFile(file, &digest);
    } else {
        digest = md5.raw();
    }
    // The header carries the 16 raw digest bytes in base64, not the hex text. A part that fails
    // may already be in the running digest, so the chain is spoiled and completion digests the
    // files instead.
    const bool intact = req.get_header_value("Content-Md5") == base64(digest);
    if (chain && !intact)
        chain->rejected();
    // Taken again only now. The wait for the chain above may last until earlier parts have
    // arrived, and those uploads need this lock to get started.
    std::lock_guard lock(mutex);
    Object* object = nullptr;
    // Looked up afresh, because the lock was released while the body was read and the object may
    // be gone.
    if (const auto it = objects.find(fid); it != objects.end())
        object = &it->second;
    if (!allowed || !dated || !object) {
        fs::remove(file);
        res.status = 403;
        res.set_content("<Error><Code>AccessDenied</Code></Error>", "application/xml");
        return;
    }
    // A whole upload must also match the MD5 announced for the object. A part is checked against
    // its own header only; the whole is compared when the parts are joined.
    if (!intact || (pn == 0 && hex(digest.data(), digest.size(), true) != object->md5)) {
        fs::remove(file);
        res.status = 400;
        res.set_content("<Error><Code>BadDigest</Code></Error>", "application/xml");
        return;
    }
    const std::string etag = hex(digest.data(), digest.size(), false);
    if (pn == 0) {
        if (!completeFromFileLocked(*object, file)) {
            res.status = 500;
            res.set_content("<Error><Code>InternalError</Code></Error>", "application/xml");
            return;
        }
    } else {
        // A part sent again replaces the entry, so completion then expects the new ETag, which is
        // the part's MD5 in lower-case hex.
        object->parts[pn] = {etag, file};
        if (!object->chain)
            object->chain = std::make_shared<PeerPartChain>();
        // The chain declined this part because its turn had passed or it was spoiled. Reporting
        // the new file makes sure it is spoiled, so that the digest of an earlier copy is not
        // taken for this one.
        if (!chain)
            object->chain->stored(pn, file, size);
    }
    res.set_header("ETag", "\"" + etag + "\"");
    res.status = 200;
}

std::variant<std::vector<std::string>, int> PeerCloudFiles::Impl::joinPartsLocked(
    Object& object, const json& parts) {
    if (!parts.is_array())
        return 10004;
    std::vector<std::string> files;
    int64_t expect = 1;
    for (const auto& part : parts) {
        const auto stored = object.parts.find(number(part, "partNumber"));
        // `expect` goes up with each entry, so the list must run 1, 2, 3 without a gap; after
        // three parts it stands at 4. The ETag is compared without quotes.
        if (number(part, "partNumber") != expect++ || stored == object.parts.end() ||
            stored->second.first != text(part, "eTag"))
            return 10004;
        files.push_back(stored->second.second);
    }
    const bool allListed = expect - 1 == static_cast<int64_t>(object.parts.size());
    // The parts' digest in turn holds exactly the listed parts when every stored part is listed.
    std::string md5 =
        allListed && object.chain ? object.chain->digestOf(expect - 1) : std::string();
    // Empty when the chain was spoiled, when there is none, or when an earlier completion has used
    // its digest up. The files are then read in order, which gives the same digest at the cost of
    // a second pass.
    if (md5.empty()) {
        Md5 whole;
        std::vector<char> buffer(1 << 20);
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            while (in) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                whole.add(buffer.data(), static_cast<size_t>(in.gcount()));
            }
        }
        md5 = whole.upperHex();
    }
    // Leaving out a stored part fails even if the listed ones are fine: with parts 1 to 3 stored,
    // a list of 1 and 2 gives 10005.
    if (!allListed || md5 != object.md5)
        return 10005;
    return files;
}

void PeerCloudFiles::Impl::traskGet(const httplib::Request& req, httplib::Response& res) {
    const std::string fid = req.path.substr(std::string("/trask/").size());
    std::vector<std::string> files;
    {
        std::lock_guard lock(mutex);
        const auto sign = signs.find(req.get_header_value("Authorization"));
        const auto object = objects.find(fid);
        if (sign == signs.end() || sign->second.fid != fid || sign->second.method != "GET" ||
            object == objects.end() || !object->second.complete ||
            !validRfc1123(req.get_header_value("Date"))) {
            res.status = 403;
            res.set_content("<Error><Code>AccessDenied</Code></Error>", "application/xml");
            return;
        }
        // The names are copied under the lock and the files are sent without it, so a long
        // download does not hold up other requests. The pieces come first, also once objectFile
        // has joined them into one file.
        files = object->second.pieces.empty() ? std::vector<std::string>{object->second.file}
                                              : object->second.pieces;
    }
    serveFiles(res, files);
}

void PeerCloudFiles::Impl::velmFile(const httplib::Request& req, httplib::Response& res) {
    const std::string method = req.get_param_value("method");
    // The quota route shares this handler and is told apart by the end of its path.
    if (req.path.size() >= 5 && req.path.compare(req.path.size() - 5, 5, "quota") == 0) {
        std::lock_guard lock(mutex);
        answer(res, json{{"quota", velmQuota.first}, {"used", velmQuota.second}});
        return;
    }
    // Lists the file under the path, kept in the index: the path given, or nothing (the path
    // not listed) when the index could not be written.
    auto storeAs = [this](std::string path, const std::string& file) -> std::optional<std::string> {
        // ondup=newcopy: a taken path gets a numbered copy.
        std::lock_guard lock(mutex);
        // The number goes before the extension: a taken "/a/b.txt" becomes "/a/b(1).txt", then
        // "/a/b(2).txt". A dot counts only after the last slash, so "/a.d/b" has no extension and
        // becomes "/a.d/b(1)".
        if (velm.count(path)) {
            const size_t dot = path.rfind('.');
            const size_t slash = path.rfind('/');
            const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
            const std::string stem = hasExt ? path.substr(0, dot) : path;
            const std::string ext = hasExt ? path.substr(dot) : std::string();
            for (int i = 1; velm.count(path); ++i)
                path = stem + "(" + std::to_string(i) + ")" + ext;
        }
        velm[path] = file;
        if (keepIndexLocked())
            return path;
        // The path was free a moment ago, so erasing it restores the state before.
        velm.erase(path);
        return std::nullopt;
    };
    if (method == "rapidupload") {
        const std::string md5 = req.get_param_value("content-md5");
        std::string found;
        {
            std::lock_guard lock(mutex);
            // Each stored file is digested until one fits, with the lock held, so this grows
            // slower with the number and size of the files. The new path then points to the same
            // stored file; the bytes are not copied.
            for (const auto& [path, file] : velm)
                if (md5OfFile(file) == md5) {
                    found = file;
                    break;
                }
        }
        if (found.empty()) {
            answer(res, json{{"error_code", 31079}, {"error_msg", "file md5 not found"}});
            return;
        }
        const auto path = storeAs(req.get_param_value("path"), found);
        if (!path) {
            storeFailed(res);
            return;
        }
        answer(res, json{{"path", *path}, {"md5", md5}});
        return;
    }
    if (method == "upload") {
        auto form = parseMultipart(req.get_header_value(kOriginalTypeHeader), req.body);
        if (!form.count("file")) {
            answer(res, json{{"error_code", 31023}, {"error_msg", "no file"}}, 400);
            return;
        }
        const FormPart& part = form["file"];
        bodyBytes += part.content.size();
        const std::string name = req.get_param_value("filename");
        // A fragment is filed by its MD5 alone and needs no name. A whole file needs one, and
        // without a slash, since it is put behind the directory below.
        const bool fragment = req.get_param_value("type") == "tmpfile";
        if (!fragment && (name.empty() || name.find('/') != std::string::npos)) {
            answer(res, json{{"error_code", 31062}, {"error_msg", "file name is invalid"}});
            return;
        }
        const std::string file = newFile();
        if (!writeBlob(file, part.content)) {
            storeFailed(res);
            return;
        }
        Md5 digest;
        digest.add(part.content.data(), part.content.size());
        const std::string md5 = digest.upperHex();
        if (fragment) {
            // Kept until the file it is a fragment of is made (or, never made, until the next
            // start); the same fragment again replaces it.
            std::lock_guard lock(mutex);
            // The old file is removed because the entry for this MD5 is about to point to the new
            // one.
            if (const auto it = velmFragments.find(md5); it != velmFragments.end())
                fs::remove(it->second);
            velmFragments[md5] = file;
            answer(res, json{{"md5", md5}});
            return;
        }
        const auto path = storeAs(req.get_param_value("dir") + "/" + name, file);
        if (!path) {
            fs::remove(file);
            storeFailed(res);
            return;
        }
        answer(res, json{{"path", *path}, {"md5", md5}, {"size", part.content.size()}});
        return;
    }
    if (method == "createsuperfile") {
        std::string param = req.get_param_value("param");
        // The list may come in the query or as a body that begins with "param="; the six
        // characters are cut off and the rest is parsed as it stands.
        if (param.empty() && req.body.rfind("param=", 0) == 0)
            param = req.body.substr(6);
        const json list = parseBody(param);
        if (!list.is_object() || !list.contains("block_list") || !list["block_list"].is_array() ||
            list["block_list"].empty()) {
            answer(res, json{{"error_code", 31023}, {"error_msg", "bad block list"}});
            return;
        }
        const std::string file = newFile();
        std::set<std::string> used;  // the fragments' files
        {
            // Declared outside the loop and inside this block, so that the early return for a
            // missing fragment destroys it unfinished, and its destructor removes the half-made
            // file.
            BlobWriter out(file);
            std::lock_guard lock(mutex);
            std::vector<char> buffer(1 << 20);
            // Fragments are appended in the order listed, and one that is listed twice is written
            // twice. `used` is a set of files, so each is removed once in the end.
            for (const auto& md5 : list["block_list"]) {
                const auto it = md5.is_string() ? velmFragments.find(md5.get<std::string>())
                                                : velmFragments.end();
                if (it == velmFragments.end()) {
                    answer(res, json{{"error_code", 31363}, {"error_msg", "block miss"}});
                    return;
                }
                used.insert(it->second);
                std::ifstream in(it->second, std::ios::binary);
                while (in && out.fine()) {
                    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                    out.write(buffer.data(), static_cast<size_t>(in.gcount()));
                }
            }
            if (!out.finish()) {
                storeFailed(res);
                return;
            }
        }
        const auto path =
            storeAs(req.get_param_value("dir") + "/" + req.get_param_value("filename"), file);
        if (!path) {
            fs::remove(file);
            storeFailed(res);
            return;
        }
        // The file is made and kept: its fragments are no longer needed.
        {
            std::lock_guard lock(mutex);
            // Compared by file and not by MD5: a fragment uploaded again in the meantime has a new
            // file and keeps its entry.
            std::erase_if(velmFragments, [&used](const auto& f) { return used.count(f.second) > 0; });
        }
        for (const auto& fragment : used)
            fs::remove(fragment);
        answer(res, json{{"path", *path}});
        return;
    }
    answer(res, json{{"error_code", 3}, {"error_msg", "unknown method"}}, 400);
}

void PeerCloudFiles::Impl::velmDownload(const httplib::Request& req, httplib::Response& res) {
    std::optional<uint32_t> uid;
    std::optional<std::string> krsid;
    if (ukDecoder)
        uid = ukDecoder(req.get_param_value("uk"));
    if (tokenDecoder)
        krsid = tokenDecoder(req.get_param_value("zutoken"));
    const bool known = krsid && knownPassport(*krsid);
    // Three things must hold: "uk" decodes to a user other than 0, the token decodes to a known
    // passport, and the cookie carries a known one as well. As long as no decoders are set, each
    // download is refused.
    if (!uid || *uid == 0 || !known || !hasPassport(req)) {
        answer(res, json{{"error_code", 31045}, {"error_msg", "user not exists"}}, 403);
        return;
    }
    std::string file;
    {
        std::lock_guard lock(mutex);
        const auto it = velm.find(req.get_param_value("path"));
        if (it != velm.end())
            file = it->second;
    }
    if (file.empty()) {
        answer(res, json{{"error_code", 31066}, {"error_msg", "file does not exist"}});
        return;
    }
    serveFile(res, file);
}

PeerCloudFiles::PeerCloudFiles(std::string storageFolder)
    : impl_(std::make_unique<Impl>(std::move(storageFolder))) {
    std::error_code ec;
    fs::create_directories(impl_->folder, ec);
}

PeerCloudFiles::~PeerCloudFiles() {
    stop();
}

void PeerCloudFiles::keepIndex() {
    std::ifstream in(impl_->indexPath(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const json index = json::parse(text, nullptr, false);
    std::lock_guard lock(impl_->mutex);
    // An empty, missing or malformed index leaves everything as it is, including the stored files.
    // Call this before uploads begin: the clean-up removes any blob file the objects and paths do
    // not name, and an upload under way would be one.
    if (!text.empty() && index.is_object()) {
        impl_->takeIndexLocked(index);
        impl_->keptIndex = text;
        // Only an index read whole says which files are stored: without one nothing goes.
        impl_->removeUnlistedLocked();
    }
    // Switched on last; from here on each change is written.
    impl_->keepIndex = true;
}

std::set<std::string> PeerCloudFiles::Impl::listedFilesLocked() const {
    std::set<std::string> names;
    // Only the file name counts, so an index still fits its files when the folder is reached by
    // another path.
    auto add = [&names](const std::string& path) {
        if (!path.empty())
            names.insert(fs::path(path).filename().string());
    };
    for (const auto& [fid, object] : objects) {
        add(object.file);
        for (const auto& piece : object.pieces)
            add(piece);
    }
    for (const auto& [path, file] : velm)
        add(file);
    return names;
}

void PeerCloudFiles::Impl::removeUnlistedLocked() {
    const std::set<std::string> listed = listedFilesLocked();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Only regular files named "blob-..." are touched, which leaves the index and anything
        // else in the folder alone. Errors go into `ec`, so a file that cannot be removed does not
        // stop the start-up.
        if (name.rfind("blob-", 0) == 0 && entry.is_regular_file(ec) && listed.count(name) == 0)
            fs::remove(entry.path(), ec);
    }
}

bool PeerCloudFiles::start(std::shared_ptr<const PeerCertificate> certificate, int port) {
    if (impl_->thread.joinable())
        return true;
    std::signal(SIGPIPE, SIG_IGN);
    impl_->listener = makeHttpServer(certificate);
    if (!impl_->listener)
        return false;
    // The routes go in before the port is bound, so no request can arrive while a handler is still
    // missing.
    impl_->routes();
    impl_->listener->set_keep_alive_timeout(1);
    // A kept connection serves many calls, as a storage front end's does (the library's
    // default closes it after five).
    impl_->listener->set_keep_alive_max_count(1000);
    impl_->listener->set_read_timeout(120, 0);
    impl_->listener->set_tcp_nodelay(true);  // small answers go out at once
    // Port 0 lets the system choose; a fixed port that is refused becomes -1, and start returns
    // false. Binding before the thread starts means that the port is known on return.
    impl_->port = port == 0 ? impl_->listener->bind_to_any_port("127.0.0.1")
                            : (impl_->listener->bind_to_port("127.0.0.1", port) ? port : -1);
    if (impl_->port <= 0)
        return false;
    impl_->thread = std::thread([this] { impl_->listener->listen_after_bind(); });
    for (int i = 0; i < 2000 && !impl_->listener->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return impl_->listener->is_running();
}

void PeerCloudFiles::stop() {
    if (!impl_->thread.joinable())
        return;
    // Set before the listener is stopped, so that hanging answers end; otherwise the join would
    // wait for as long as their clients stay connected.
    impl_->stopping = true;
    impl_->listener->stop();
    impl_->thread.join();
}

int PeerCloudFiles::port() const {
    return impl_->port;
}

std::string PeerCloudFiles::hostAndPort() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}

std::string PeerCloudFiles::baseUrl() const {
    return "https://" + hostAndPort();
}

void PeerCloudFiles::setDecoders(UkDecoder uk, TokenDecoder token) {
    std::lock_guard lock(impl_->mutex);
    impl_->ukDecoder = std::move(uk);
    impl_->tokenDecoder = std::move(token);
}

void PeerCloudFiles::setPassportCheck(PassportCheck check) {
    std::lock_guard lock(impl_->mutex);
    impl_->passportCheck = std::move(check);
}

void PeerCloudFiles::addPassport(const std::string& krsid) {
    std::lock_guard lock(impl_->mutex);
    impl_->passports.insert(krsid);
}

void PeerCloudFiles::removePassport(const std::string& krsid) {
    std::lock_guard lock(impl_->mutex);
    impl_->passports.erase(krsid);
}

void PeerCloudFiles::setGroupQuota(int64_t gid, int64_t total, int64_t used) {
    std::lock_guard lock(impl_->mutex);
    impl_->groupQuota[gid] = {total, used};
}

void PeerCloudFiles::setPersonalQuota(int64_t total, int64_t used) {
    std::lock_guard lock(impl_->mutex);
    impl_->personalQuota = {total, used};
}

void PeerCloudFiles::setVelmQuota(int64_t total, int64_t used) {
    std::lock_guard lock(impl_->mutex);
    impl_->velmQuota = {total, used};
}

void PeerCloudFiles::scriptNext(const std::string& prefix, Answer answer, int times) {
    std::lock_guard lock(impl_->mutex);
    // Appended at the end: scripted answers with the same prefix are given in the order they were
    // added.
    impl_->scripted.push_back({prefix, {std::move(answer), times}});
}

void PeerCloudFiles::addRoute(const std::string& method, const std::string& pattern, Route route) {
    // Only noted here. routes() registers it when start runs, so a route added to a running peer
    // has no effect until the next start.
    impl_->extraRoutes.emplace_back(method, pattern, std::move(route));
}

bool PeerCloudFiles::knowsPassport(const std::string& krsid) {
    return impl_->knownPassport(krsid);
}

std::vector<PeerCloudFiles::Recorded> PeerCloudFiles::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

void PeerCloudFiles::clearRequests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded.clear();
    // The byte count starts again together with the list, so a test can measure the traffic of one
    // step.
    impl_->bodyBytes = 0;
}

void PeerCloudFiles::setThrottle(uint64_t bytesPerSecond) {
    impl_->throttle = bytesPerSecond;
}

uint64_t PeerCloudFiles::bodyBytesReceived() const {
    return impl_->bodyBytes.load();
}

std::optional<std::string> PeerCloudFiles::objectFile(const std::string& fid) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->objects.find(fid);
    if (it == impl_->objects.end() || !it->second.complete)
        return std::nullopt;
    Impl::Object& object = it->second;
    // A multipart object has no single file until someone asks for it. The joined copy is
    // remembered, so the next call returns it at once, and the pieces stay for the downloads. A
    // failed join removes the partial copy and leaves the object as it was.
    if (object.file.empty() && !object.pieces.empty()) {
        // Joined when asked for.
        const std::string file =
            (fs::path(impl_->folder) / ("blob-" + std::to_string(++impl_->nextFile))).string();
        BlobWriter out(file);
        std::vector<char> buffer(1 << 20);
        for (const auto& piece : object.pieces) {
            std::ifstream in(piece, std::ios::binary);
            while (in && out.fine()) {
                in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
                out.write(buffer.data(), static_cast<size_t>(in.gcount()));
            }
        }
        if (!out.finish())
            return std::nullopt;
        object.file = file;
    }
    return object.file;
}

std::optional<std::string> PeerCloudFiles::velmFile(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->velm.find(path);
    if (it == impl_->velm.end())
        return std::nullopt;
    return it->second;
}

std::map<std::string, std::string> PeerCloudFiles::sharedWith(int64_t receiver) const {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->shares.find(receiver);
    return it == impl_->shares.end() ? std::map<std::string, std::string>{} : it->second;
}

std::map<std::string, std::string> PeerCloudFiles::groupFiles(int64_t gid) const {
    std::lock_guard lock(impl_->mutex);
    std::map<std::string, std::string> out;
    for (const auto& [fid, object] : impl_->objects)
        if (object.gid == gid && object.complete)
            out[fid] = object.name;
    return out;
}

// Puts a finished object in place without an upload, its MD5 taken from the stored file; an empty
// string means the bytes could not be written. The index is not written here: the next routed
// request or change brings it up to date.
std::string PeerCloudFiles::putObject(const std::string& bytes, const std::string& name,
                                      int64_t gid) {
    const std::string file = impl_->newFile();
    if (!writeBlob(file, bytes))
        return std::string();
    std::lock_guard lock(impl_->mutex);
    Impl::Object object;
    object.fid = impl_->newFidLocked();
    object.name = name;
    object.md5 = md5OfFile(file);
    object.size = static_cast<int64_t>(bytes.size());
    object.file = file;
    object.complete = true;
    object.gid = gid;
    const std::string fid = object.fid;
    impl_->objects[fid] = std::move(object);
    return fid;
}

// Puts a file under the exact path and replaces what was listed there, where an upload through
// storeAs would get a numbered name.
void PeerCloudFiles::putVelmFile(const std::string& path, const std::string& bytes) {
    const std::string file = impl_->newFile();
    if (!writeBlob(file, bytes))
        return;
    std::lock_guard lock(impl_->mutex);
    impl_->velm[path] = file;
}

}  // namespace quenda::peer
