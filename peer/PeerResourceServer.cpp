/*
 * Serves file uploads and downloads over TCP in a binary protocol whose messages start with a
 * 36-byte header. The listener hands each accepted socket to Impl::accept, which registers it and
 * runs serve(), a loop that reads one message, updates the shared state and writes the answer.
 * Upload segments collect under the client's upload number until a query finds them complete; they
 * then become a file keyed by its md5, which downloads read in segments. The setters change what
 * the loop does with later messages, such as rejecting, dropping or reordering, and the getters
 * return what it has recorded.
 */
#include "peer/PeerResourceServer.h"

#include "peer/PeerStateFile.h"
#include "peer/PeerTcpListener.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace quenda::peer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using namespace bytes;

namespace {

// The common start of the answers: 36 bytes, zero except for the first three 16-bit fields.
// Callers resize it to add their body, so the body offsets below are written as 36 + n.
std::vector<uint8_t> header(uint16_t type) {
    std::vector<uint8_t> h(36, 0);
    put16(h, 0, 2);
    put16(h, 2, type);
    put16(h, 4, 0x1000);
    return h;
}

// Bytes of file data in one download segment; only a file's last segment may be shorter. Upload
// segments are kept at whatever size the client sent.
constexpr size_t kSegment = 1536;

}  // namespace

// The state shared by the connections and the public methods. The fields after `mutex` are used
// under it, but socket writes happen after it is released, under the connection's own writeMutex,
// so a client that reads slowly does not hold up the others.
struct PeerResourceServer::Impl {
    struct Upload {
        std::map<int, std::vector<uint8_t>> segments;
        // Number of the segment flagged as final, or -1 until that one has arrived; without it the
        // upload cannot count as complete.
        int last = -1;
    };
    struct File {
        std::vector<uint8_t> bytes;
        uint64_t fid = 0;
    };
    struct Connection {
        std::shared_ptr<tcp::socket> socket;
        // Keeps whole messages apart when sendRaw() writes while serve() is answering on the same
        // socket.
        std::mutex writeMutex;
    };

    PeerTcpListener listener;
    std::atomic<bool> running{false};
    // Signalled by stop() and also by each accepted connection, so waiters must check their own
    // condition after waking.
    std::condition_variable stopped;

    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    uint32_t token = 0;
    uint64_t session = 0x1122334455667788ull;
    int rejections = 0;
    ResourceServerFault fault = ResourceServerFault::None;
    int dropSegment = -1;
    bool shuffle = false;
    bool corrupt = false;
    std::string ignored;
    std::map<uint32_t, Upload> uploads;  // by the client's upload number
    std::map<std::string, File> files;
    std::string folder;  // where files are kept too ("" for nowhere)
    // Stores a file (under the mutex); false, keeping nothing, when it could not be kept.
    bool store(const std::string& md5, std::vector<uint8_t> bytes, uint64_t fid) {
        // The folder is written first: if that fails, the file is not entered in memory either,
        // and no download can find it.
        if (!folder.empty() && !keepFile(folder, md5 + "." + std::to_string(fid), bytes))
            return false;
        files[md5] = File{std::move(bytes), fid};
        return true;
    }
    uint64_t nextFid = 5000;
    int auths = 0;
    int accepted = 0;
    std::vector<uint16_t> types;
    std::vector<int> segments;
    // One entry per download request, as asked: first and last segment numbers in turn, empty when
    // the whole file was requested.
    std::vector<std::vector<uint16_t>> ranges;

    void write(Connection& c, const std::vector<uint8_t>& bytes) {
        std::lock_guard lock(c.writeMutex);
        asio::write(*c.socket, asio::buffer(bytes));
    }

    // Answers how much of an upload has arrived: status 0 for nothing, 1 for a part, with the runs
    // received so far, and 3 for a complete file, with its md5 and new fid. Completing happens
    // here and not when the last segment arrives, so a file exists only once the client has
    // queried it.
    std::vector<uint8_t> queryAnswer(uint32_t seq) {
        // under mutex
        auto out = header(44);
        out.resize(36 + 54, 0);
        put64(out, 36, session);
        put32(out, 36 + 8, seq);
        Upload& upload = uploads[seq];
        // Segments may arrive in any order, so the final one alone is not enough. With last at 2
        // and only 0 and 2 present, the loop stops at 1 and the upload stays partial.
        bool complete = upload.last >= 0;
        for (int i = 0; complete && i <= upload.last; ++i)
            complete = upload.segments.count(i) > 0;
        if (complete) {
            std::vector<uint8_t> bytes;
            for (auto& [n, data] : upload.segments)
                bytes.insert(bytes.end(), data.begin(), data.end());
            const auto md5 = md5Of(bytes);
            std::copy(md5.begin(), md5.end(), out.begin() + 36 + 12);
            const uint64_t fid = nextFid++;
            // `upload` refers into the map and must not be used after this, which is why the bytes
            // and md5 are taken first. The entry goes even when storing fails, so the client then
            // has to send all segments again.
            uploads.erase(seq);
            if (!store(hexOf(md5.data(), 16, true), std::move(bytes), fid)) {
                // Not kept: nothing usable was received (status 4), and no file is named.
                put16(out, 36 + 36, 4);
                return out;
            }
            put64(out, 36 + 28, fid);
            put16(out, 36 + 36, 3);
            return out;
        }
        put16(out, 36 + 36, upload.segments.empty() ? 0 : 1);
        // Joins neighbouring numbers into first-last pairs, relying on the map's sorted order.
        // Segments 0, 1, 2, 5 and 6 give (0,2) and (5,6): a run count of 2 and 8 bytes after the
        // fixed part.
        std::vector<std::pair<int, int>> runs;
        for (auto& [n, data] : upload.segments) {
            if (!runs.empty() && runs.back().second == n - 1) {
                runs.back().second = n;
            } else {
                runs.emplace_back(n, n);
            }
        }
        put16(out, 36 + 38, static_cast<uint16_t>(runs.size()));
        for (auto [first, last] : runs) {
            out.resize(out.size() + 4);
            put16(out, out.size() - 4, static_cast<uint16_t>(first));
            put16(out, out.size() - 2, static_cast<uint16_t>(last));
        }
        return out;
    }

    // Builds one segment's answer, or with a null file just md5, fid and status. For a file of
    // 4000 bytes, segment 2 starts at 3072 and holds 928 bytes. seqN must lie below the file's
    // segment count, or the unsigned size minus pos wraps around.
    std::vector<uint8_t> downloadAnswer(const std::vector<uint8_t>& md5, uint64_t fid,
                                        int16_t status, int seqN, const File* file) {
        auto out = header(0x8029);
        out.resize(36 + 60, 0);
        put64(out, 36, session);
        std::copy(md5.begin(), md5.end(), out.begin() + 36 + 8);
        put64(out, 36 + 24, fid);
        put16(out, 36 + 32, static_cast<uint16_t>(status));
        if (file) {
            const size_t pos = static_cast<size_t>(seqN) * kSegment;
            const size_t len = std::min(kSegment, file->bytes.size() - pos);
            put16(out, 36 + 34, static_cast<uint16_t>(seqN));
            put32(out, 36 + 36, static_cast<uint32_t>(pos));
            put32(out, 36 + 40, static_cast<uint32_t>(len));
            put32(out, 36 + 44, static_cast<uint32_t>(file->bytes.size()));
            out.insert(out.end(), file->bytes.begin() + static_cast<long>(pos),
                       file->bytes.begin() + static_cast<long>(pos + len));
        }
        return out;
    }

    void serve(const std::shared_ptr<Connection>& c) {
        try {
            for (;;) {
                std::vector<uint8_t> head(36);
                asio::read(*c->socket, asio::buffer(head));
                const uint16_t type = get16(head, 2);
                // Length of the part that follows the header, fixed for each type. An unknown type
                // ends the loop, because without its length the start of the next message cannot
                // be found.
                size_t fixed = 0;
                switch (type) {
                    case 6:
                        fixed = 25;
                        break;
                    case 41:
                        fixed = 37;
                        break;
                    case 42:
                        fixed = 48;
                        break;
                    case 43:
                    case 45:
                        fixed = 12;
                        break;
                    // Read and recorded in `types`, but it changes nothing else and gets no
                    // answer.
                    case 46:
                        fixed = 8;
                        break;
                    default:
                        return;
                }
                std::vector<uint8_t> body(fixed);
                asio::read(*c->socket, asio::buffer(body));
                // Types 41 and 42 carry a variable part whose size stands in the fixed one: a byte
                // count for upload data, and for downloads a number of ranges at 4 bytes each.
                size_t tail = 0;
                if (type == 41)
                    tail = get32(body, 20);
                if (type == 42)
                    tail = static_cast<size_t>(get16(body, 34)) * 4;
                // The size comes from the client, so it is limited to 1 MiB before memory is
                // reserved for it.
                if (tail > (1u << 20))
                    return;
                body.resize(fixed + tail);
                if (tail)
                    asio::read(*c->socket, asio::buffer(body.data() + fixed, tail));

                // Taken only once the whole message is in, so waiting for a client's bytes never
                // blocks the other connections or the public methods.
                std::unique_lock lock(mutex);
                types.push_back(type);
                const ResourceServerFault f = fault;
                if (type == 6) {
                    ++auths;
                    bool ok = get32(body, 8) == token;
                    // A pending rejection overrides the token check and is used up even by a wrong
                    // token. With a count of 2, the first two attempts fail and the third is
                    // judged by its token.
                    if (rejections > 0) {
                        --rejections;
                        ok = false;
                    }
                    auto out = header(f == ResourceServerFault::WrongType ? 0x8007 : 0x8006);
                    out.resize(36 + 26, 0);
                    put64(out, 36, session);
                    put32(out, 36 + 8, 30);
                    out[36 + 13] = ok ? 0 : 1;
                    lock.unlock();
                    write(*c, out);
                    if (f == ResourceServerFault::Stall) {
                        // Never read again (until the server stops): the client's writes back up.
                        std::unique_lock wait(mutex);
                        stopped.wait(wait, [&] { return !running; });
                        return;
                    }
                } else if (type == 41) {
                    const uint32_t seq = get32(body, 8);
                    const int segN = get16(body, 12);
                    segments.push_back(segN);
                    // The segment is already recorded but not stored, and the setting clears
                    // itself, so the same segment is kept when the client sends it again.
                    if (segN == dropSegment) {
                        dropSegment = -1;
                        continue;
                    }
                    Upload& upload = uploads[seq];
                    // A segment sent twice replaces the earlier copy, so repeats do not lengthen
                    // the file.
                    upload.segments[segN].assign(body.begin() + 37, body.end());
                    if (body[24])
                        upload.last = segN;
                } else if (type == 43) {
                    auto out = queryAnswer(get32(body, 8));
                    lock.unlock();
                    write(*c, out);
                } else if (type == 45) {
                    uploads.erase(get32(body, 8));
                } else if (type == 42) {
                    std::vector<uint8_t> md5(body.begin() + 8, body.begin() + 24);
                    const uint64_t fid = get64(body, 24);
                    std::vector<uint16_t> asked;
                    for (size_t i = 0; i < tail / 2; ++i)
                        asked.push_back(get16(body, 48 + 2 * i));
                    ranges.push_back(asked);
                    if (f == ResourceServerFault::Drop)
                        return;
                    // Both faults send one answer that breaks the format and then stop reading:
                    // HugeLength claims 0x7fffffff data bytes and sends none, ShortAnswer cuts the
                    // fixed part from 60 bytes to 30.
                    if (f == ResourceServerFault::ShortAnswer ||
                        f == ResourceServerFault::HugeLength) {
                        auto out = downloadAnswer(md5, fid, 0, 0, nullptr);
                        if (f == ResourceServerFault::HugeLength) {
                            put32(out, 36 + 40, 0x7fffffff);
                        } else {
                            out.resize(36 + 30);
                        }
                        lock.unlock();
                        write(*c, out);
                        return;
                    }
                    // The request stays in `ranges`, but the client hears nothing and the
                    // connection goes on. The md5 is compared in the form putFile() returns.
                    if (hexOf(md5.data(), 16, true) == ignored)
                        continue;
                    auto it = files.find(hexOf(md5.data(), 16, true));
                    std::vector<std::vector<uint8_t>> answers;
                    if (it == files.end()) {
                        answers.push_back(downloadAnswer(md5, fid, 2, 0, nullptr));
                    } else {
                        // Rounded up, so a partly filled last segment counts: 4000 bytes make 3
                        // segments.
                        const int count =
                            static_cast<int>((it->second.bytes.size() + kSegment - 1) / kSegment);
                        std::vector<int> wanted;
                        if (asked.empty()) {
                            for (int i = 0; i < count; ++i)
                                wanted.push_back(i);
                        }
                        // Ranges include both ends and are cut at the file's last segment: asking
                        // for 1 to 9 of a file with 3 segments gives 1 and 2.
                        for (size_t r = 0; r + 1 < asked.size(); r += 2) {
                            for (int i = asked[r]; i <= asked[r + 1] && i < count; ++i)
                                wanted.push_back(i);
                        }
                        if (shuffle && !wanted.empty()) {
                            // Segments 0, 1, 2 go out as 2, 2, 1, 0, so the client has to place
                            // data by its segment number or offset and cope with a repeat.
                            std::reverse(wanted.begin(), wanted.end());
                            wanted.insert(wanted.begin() + 1, wanted.front());  // a duplicate
                        }
                        for (int i : wanted)
                            answers.push_back(downloadAnswer(md5, fid, 0, i, &it->second));
                        if (corrupt)
                            answers.back().back() ^= 0xff;
                    }
                    // The answers hold their own copies of the data, so the file may be replaced
                    // while they are being written.
                    lock.unlock();
                    for (auto& out : answers)
                        write(*c, out);
                }
            }
        } catch (const std::exception&) {
            // the client went away
        }
    }

    void accept(const PeerTcpListener::Socket& socket) {
        auto c = std::make_shared<Connection>();
        c->socket = socket;
        {
            std::lock_guard lock(mutex);
            connections.push_back(c);
            ++accepted;
        }
        // Wakes waitForAccepted(). This has to come before serve(), which returns only when the
        // connection is done.
        stopped.notify_all();
        serve(c);
    }
};

PeerResourceServer::PeerResourceServer() : impl_(std::make_shared<Impl>()) {}
PeerResourceServer::~PeerResourceServer() {
    stop();
}

bool PeerResourceServer::start(uint16_t port) {
    impl_->running = true;
    // The callback holds a plain pointer, as a shared one would make Impl own itself through its
    // listener. Impl must therefore outlive the callbacks, which is why the destructor calls
    // stop().
    return impl_->listener.start(port, [impl = impl_.get()](const PeerTcpListener::Socket& socket) {
        impl->accept(socket);
    });
}

void PeerResourceServer::stop() {
    {
        // Changing the flag under the mutex keeps a stalled connection from missing it between its
        // check and its wait. That connection must be woken before the listener is stopped, since
        // it no longer reads its socket.
        std::lock_guard lock(impl_->mutex);
        impl_->running = false;
    }
    impl_->stopped.notify_all();
    impl_->listener.stop();
}

uint16_t PeerResourceServer::port() const {
    return impl_->listener.port();
}

void PeerResourceServer::setToken(uint32_t token) {
    std::lock_guard lock(impl_->mutex);
    impl_->token = token;
}
void PeerResourceServer::setSession(uint64_t session) {
    std::lock_guard lock(impl_->mutex);
    impl_->session = session;
}
void PeerResourceServer::rejectAuthentications(int count) {
    std::lock_guard lock(impl_->mutex);
    impl_->rejections = count;
}
void PeerResourceServer::setFault(ResourceServerFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->fault = fault;
}
void PeerResourceServer::dropUploadSegmentOnce(int segN) {
    std::lock_guard lock(impl_->mutex);
    impl_->dropSegment = segN;
}
void PeerResourceServer::setCorruptDownloads(bool corrupt) {
    std::lock_guard lock(impl_->mutex);
    impl_->corrupt = corrupt;
}
void PeerResourceServer::ignoreDownloadsOf(const std::string& md5) {
    std::lock_guard lock(impl_->mutex);
    impl_->ignored = md5;
}
void PeerResourceServer::setShuffleDownloads(bool shuffle) {
    std::lock_guard lock(impl_->mutex);
    impl_->shuffle = shuffle;
}
std::string PeerResourceServer::putFile(std::vector<uint8_t> bytes, uint64_t fid) {
    const auto md5 = md5Of(bytes);
    const auto key = hexOf(md5.data(), 16, true);
    std::lock_guard lock(impl_->mutex);
    impl_->store(key, std::move(bytes), fid);
    return key;
}
// Loads the files kept in the folder and has later ones written there; files already in memory are
// not written out by this call.
void PeerResourceServer::keepIn(const std::string& folder) {
    auto kept = keptFiles(folder);
    std::lock_guard lock(impl_->mutex);
    impl_->folder = folder;
    for (auto& [name, bytes] : kept) {
        const size_t dot = name.find('.');
        if (dot == std::string::npos)
            continue;
        // Kept names are the md5, a dot and the fid. A name ending in ".7000" gives fid 7000 and
        // raises nextFid to at least 7001, so new uploads do not reuse a kept number.
        const uint64_t fid = std::strtoull(name.c_str() + dot + 1, nullptr, 10);
        // A file already in memory under the same md5 wins over the kept one and keeps its fid.
        impl_->files.try_emplace(name.substr(0, dot), Impl::File{std::move(bytes), fid});
        impl_->nextFid = std::max(impl_->nextFid, fid + 1);
    }
}
std::vector<uint8_t> PeerResourceServer::file(const std::string& md5) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->files.find(md5);
    return it == impl_->files.end() ? std::vector<uint8_t>{} : it->second.bytes;
}
// Counts the connections accepted since construction, closed ones included, and gives false when
// the count is not reached within 10 seconds.
bool PeerResourceServer::waitForAccepted(int count) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->stopped.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return impl_->accepted >= count; });
}

bool PeerResourceServer::sendRaw(const std::vector<uint8_t>& bytes) {
    std::shared_ptr<Impl::Connection> c;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->connections.empty())
            return false;
        // The most recently accepted connection. The shared pointer keeps it alive if
        // dropConnections() empties the list during the write.
        c = impl_->connections.back();
    }
    try {
        impl_->write(*c, bytes);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}
void PeerResourceServer::dropConnections() {
    std::lock_guard lock(impl_->mutex);
    for (auto& c : impl_->connections) {
        boost::system::error_code ignored;
        // Shutting down makes a read blocked in serve() end, and that loop still holds its own
        // reference to the connection. The error code overload keeps a socket the client has
        // already closed from throwing.
        c->socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
    impl_->connections.clear();
}
int PeerResourceServer::authentications() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->auths;
}
std::vector<uint16_t> PeerResourceServer::receivedTypes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->types;
}
std::vector<int> PeerResourceServer::receivedSegments() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->segments;
}
std::vector<std::vector<uint16_t>> PeerResourceServer::downloadRanges() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->ranges;
}

}  // namespace quenda::peer
