/*
 * Plays the server end of the wire protocol on a loopback port: it shakes hands, decrypts and
 * records what clients send, and hands text requests to the registered answers. One I/O thread
 * runs the connections. A frame goes from read through process to the handler of its kind; answers
 * go through frameData, send and queue to writeNext. State outlives its handlers through shared
 * ownership, and its mutex guards the settings and recordings that other threads touch. With an
 * answered hook set, what a request sends is held back until the hook's holder releases or drops
 * it.
 */
#include "peer/WirePeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/engine/BaseResponse.h"
#include "core/engine/RsaKey.h"
#include "core/engine/SessionCipher.h"
#include "core/engine/WireFrame.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "peer/PeerFamily.h"

namespace quenda::peer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using engine::AesEcbKey;
using engine::FrameHeader;
using engine::getLE32;
using engine::kFrameHeaderSize;
using engine::putLE32;
using engine::RsaKey;

namespace {

// process refuses a body length from this value on, so the longest accepted body is one byte
// shorter. OversizeLength and sendBadFrame announce exactly this value.
constexpr uint32_t kMaxBody = 0x106000;

// Puts a header before the body. A length left at UINT32_MAX stands for the body's own length,
// which is right for a body neither compressed nor encrypted; frameData passes both, since there
// the three lengths differ.
std::vector<uint8_t> frame(uint32_t flags, const std::vector<uint8_t>& body,
                           uint32_t plain = UINT32_MAX, uint32_t zipped = UINT32_MAX) {
    std::vector<uint8_t> out(kFrameHeaderSize + body.size());
    FrameHeader header;
    header.flags = flags;
    header.bodyLength = static_cast<uint32_t>(body.size());
    header.plainLength = plain == UINT32_MAX ? header.bodyLength : plain;
    header.zippedLength = zipped == UINT32_MAX ? header.bodyLength : zipped;
    header.encode(out.data());
    std::copy(body.begin(), body.end(), out.begin() + kFrameHeaderSize);
    return out;
}

// The buffer is sized for the padded length first and then cut to the number of bytes the cipher
// reports as written.
std::vector<uint8_t> ecb(AesEcbKey& key, const uint8_t* data, size_t n, bool encrypt) {
    std::vector<uint8_t> out(engine::paddedLength(static_cast<uint32_t>(n)));
    const size_t written =
        encrypt ? key.encrypt(data, n, out.data()) : key.decrypt(data, n, out.data());
    out.resize(written);
    return out;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

class Connection;

// What the peer and its connections share. It is held by shared_ptr because pending asynchronous
// operations keep it in use after the call that began them has returned.
struct WirePeer::State : std::enable_shared_from_this<WirePeer::State> {
    asio::io_context io;
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;
    uint16_t port = 0;

    RsaKey root = RsaKey::generate(1024);
    RsaKey server = RsaKey::generate(1024);

    mutable std::mutex mutex;
    // Notified by record after each edit; waitFor sleeps on it.
    mutable std::condition_variable changed;
    int rootNumber = 0;
    int32_t interval = 60;
    int32_t signInterval = 60;
    int32_t echoTimeout = 30;
    std::optional<std::string> document;
    bool acceptFastLogin = true;
    bool echo = true;
    bool keepPayloads = true;
    int payloadCount = 0;
    WireMisbehaviour misbehaviour = WireMisbehaviour::None;
    // A fast login adds an entry for its new id and leaves the old one, so a client may offer the
    // earlier id again.
    std::map<std::string, std::vector<uint8_t>> sessions;  // issued session id -> AES key
    // The user signed in on an issued session, so that a fast login resumes as that user.
    std::map<std::string, int64_t> sessionUsers;

    std::vector<WirePeerPayload> received;
    std::vector<std::vector<uint8_t>> s1Frames;
    std::vector<uint8_t> lastCookie;
    int connections = 0;
    int fullHandshakes = 0;
    int fastLogins = 0;
    int keepAlives = 0;
    int publicAccountLogins = 0;

    uint32_t pushSeq = 1;
    WirePeer* owner = nullptr;
    // Called after each answered request with two functions: the first releases what the request
    // sent, the second drops it and puts an error answer in its place. Empty means that nothing is
    // held.
    std::function<void(std::function<void()>, std::function<void()>)> answered;
    // I/O thread only: the held request being answered now (0: none), the last one handed out
    // and the last one released; what a connection sends while one is answered waits until it
    // is released.
    uint64_t answering = 0;
    uint64_t lastHeld = 0;
    uint64_t released = 0;
    std::mutex familyMutex;
    std::map<std::type_index, std::shared_ptr<void>> families;

    // Weak, so the list keeps no connection alive: a connection lives as long as its pending
    // reads, writes or other holders of it. Expired entries are removed in release.
    std::vector<std::weak_ptr<Connection>> live;  // I/O thread only

    // Makes a change under the lock and wakes waiters after letting go of it. The edit must not
    // call anything that takes the same mutex, which is not recursive.
    template <typename F>
    void record(F&& edit) {
        {
            std::lock_guard lock(mutex);
            edit();
        }
        changed.notify_all();
    }
    void accept();
    std::shared_ptr<Connection> newest();
    // Lets go what answering held request `held` (and those before it) sent.
    void release(uint64_t held);
    // Drops what answering held request `held` sent, on every connection, and puts `error` in
    // the place of its answer on the connection it came on (`asker`).
    void dropHeld(uint64_t held, Connection& asker, const std::string& error, uint32_t channel,
                  bool protobuf);
    // A connection the client closed: when it was its user's last one, the user left.
    void connectionLost(int64_t user, const Connection* gone);
};

// One client connection with its keys, receive buffer and two outgoing queues: out_ for what is
// being written and held_ for what waits for a release. Its callbacks hold a shared pointer to it,
// so it goes away once none is pending.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    Connection(WirePeer::State& peer, tcp::socket socket)
        : peer_(peer), socket_(std::move(socket)) {}

    void start() { read(); }
    // closed_ is set before the socket is shut, so the read that fails as a result sees a close by
    // the peer itself and does not report the user as gone.
    void close() {
        closed_ = true;
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    // Families may push from their own threads; the queue and the socket belong to the I/O
    // thread, so a send from elsewhere is handed to it (from the I/O thread it runs at once).
    void send(std::vector<uint8_t> bytes) {
        // The bytes are moved into the callback because the caller may be on another thread and
        // gone before it runs. Which held request they belong to is decided when the callback
        // runs, not when send was called.
        auto self = shared_from_this();
        asio::dispatch(socket_.get_executor(), [self, bytes = std::move(bytes)]() mutable {
            // Sent while a held request is answered, or behind what was: waits for its release.
            const uint64_t held = self->peer_.answering;
            if (held > self->peer_.released || !self->held_.empty()) {
                // With released at 4, a frame sent while request 5 is answered is stored under 5.
                // A later push outside any request is stored under 0 behind it, so it cannot
                // overtake the answer.
                self->held_.emplace_back(held, std::move(bytes));
                return;
            }
            self->queue(std::move(bytes));
        });
    }

    // Drops what held request `held` sent here; with `replacement`, it goes where the first of
    // it was (or last, when it sent nothing here).
    void dropHeld(uint64_t held, std::optional<std::vector<uint8_t>> replacement) {
        // With entries 5, 5, 0 and a replacement for 5, the first becomes the replacement, the
        // second is erased and 0 stays. The replacement keeps number 5, so it too waits until a
        // release reaches 5.
        auto at = held_.end();
        for (auto it = held_.begin(); it != held_.end();) {
            if (it->first != held) {
                ++it;
            } else if (replacement && at == held_.end()) {
                it->second = std::move(*replacement);
                replacement.reset();
                at = it++;
            } else {
                it = held_.erase(it);
            }
        }
        if (replacement && !closed_) {
            held_.emplace_back(held, std::move(*replacement));
        }
    }

    // Queues what the release of held requests let go, in the order it was sent.
    void sendReleased() {
        // Stops at the first entry still waiting, which preserves the order. With entries 5, 0, 6
        // and released at 5, the first two go out and 6 stays; 0 is never above released.
        while (!held_.empty() && held_.front().first <= peer_.released) {
            queue(std::move(held_.front().second));
            held_.pop_front();
        }
    }

    void sendData(const std::vector<uint8_t>& payload, uint32_t channel, uint32_t payloadType,
                  const DeflatedPart* deflated = nullptr) {
        send(frameData(payload, channel, payloadType, deflated));
    }

    // Sends a text answer, as a protobuf envelope where the client asked in protobuf.
    void sendReply(const std::string& reply, uint32_t channel, bool protobuf,
                   const DeflatedPart* deflated = nullptr) {
        // If the conversion fails, the answer still goes out, as text with payload type 0.
        std::string envelope;
        if (protobuf &&
            engine::xml2pb(reply.data(), static_cast<uint32_t>(reply.size()), envelope, true) == 0) {
            sendData(bytesOf(envelope), channel, 1, deflated);
            return;
        }
        sendData(bytesOf(reply), channel, 0, deflated);
    }

    // One data frame: compressed from 1025 bytes on, encrypted with the channel's key. The
    // fastest zlib level: an answer is compressed on the I/O thread while its client waits for
    // it (an offline page of 200 messages spent about a millisecond here at the default level),
    // and the stream is the same zlib stream whatever the level. A part of the payload deflated
    // ahead (`deflated`) is spliced in, and only the rest is deflated here.
    std::vector<uint8_t> frameData(const std::vector<uint8_t>& payload, uint32_t channel,
                                   uint32_t payloadType, const DeflatedPart* deflated = nullptr) {
        // Compression comes first and encryption second, and the header carries all three lengths.
        // A payload of 2000 bytes deflated to 100 is encrypted into 112 bytes of 16-byte blocks:
        // body length 112, zipped length 100, plain length 2000. The receiver needs the 100 to cut
        // off the padding.
        AesEcbKey& key = channel == engine::kChannelPublicData ? publicAccountKey_ : sessionKey_;
        std::vector<uint8_t> body;
        uint32_t flags = (channel << engine::kChannelShift) | engine::kFlagAes | engine::kKindData;
        if (payload.size() >= engine::kCompressThreshold && deflated != nullptr &&
            deflateAround(payload, *deflated, body)) {
            // Reached only when the ready part could be spliced in; if deflateAround returns
            // false, the next branch compresses the whole payload instead.
            flags |= engine::kFlagZlib;
        } else if (payload.size() >= engine::kCompressThreshold) {
            uLongf zipped = compressBound(payload.size());
            // compressBound gives the largest size the result can have. compress2 then sets zipped
            // to the size actually used, to which the buffer is cut.
            body.resize(zipped);
            compress2(body.data(), &zipped, payload.data(), payload.size(), Z_BEST_SPEED);
            body.resize(zipped);
            flags |= engine::kFlagZlib;
        } else {
            body = payload;
        }
        const auto zippedLength = static_cast<uint32_t>(body.size());
        std::vector<uint8_t> encrypted = ecb(key, body.data(), body.size(), true);
        std::vector<uint8_t> out =
            frame(flags, encrypted, static_cast<uint32_t>(payload.size()), zippedLength);
        // The payload type has a place in the header that frame does not fill, so it is written
        // over the finished bytes.
        putLE32(out.data() + 28, payloadType);
        return out;
    }

  private:
    // Only one write may be under way, since overlapping asynchronous writes could mix their
    // bytes. A non-empty queue means that one is running, and its completion will take up this
    // entry.
    void queue(std::vector<uint8_t> bytes) {
        const bool idle = out_.empty();
        out_.push_back(std::move(bytes));
        if (idle) {
            writeNext();
        }
    }

    void read() {
        // Holds the connection alive while the read is pending. The next read starts only after
        // process has dealt with the bytes, so there is at most one at a time.
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(chunk_), [self](const error_code& ec, size_t n) {
            if (ec) {
                // Closed from the other end (the client quit or its connection broke), not by
                // the peer itself.
                const bool lost = !self->closed_.exchange(true);
                // exchange tells who closed first: false means that the other end did, and only
                // then may the user count as having left.
                if (lost) {
                    self->peer_.connectionLost(self->user_, self.get());
                }
                return;
            }
            self->rx_.insert(self->rx_.end(), self->chunk_.begin(), self->chunk_.begin() + n);
            if (self->process()) {
                self->read();
            }
        });
    }

    // The written buffer is the front of the queue itself and must stay there until the write
    // completes. Entries may be added behind it meanwhile, because push_back on a deque leaves
    // references to its elements valid.
    void writeNext() {
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(out_.front()),
                          [self](const error_code& ec, size_t) {
                              if (ec) {
                                  // After a failed write the rest is given up; the pending read is
                                  // what notices a broken connection.
                                  self->out_.clear();
                                  return;
                              }
                              self->out_.pop_front();
                              if (!self->out_.empty()) {
                                  self->writeNext();
                              }
                          });
    }

    // Acts on every complete frame; false ends the connection.
    bool process() {
        // TCP keeps no message borders: a chunk may hold part of a frame or several. With one and
        // a half frames buffered, the first is handled and the half stays in rx_ until more
        // arrives.
        while (rx_.size() >= kFrameHeaderSize) {
            const FrameHeader header = FrameHeader::decode(rx_.data());
            if (!header.hasTag() || header.bodyLength >= kMaxBody) {
                close();
                return false;
            }
            const size_t size = kFrameHeaderSize + header.bodyLength;
            if (rx_.size() < size) {
                return true;
            }
            // Copied out and removed from the buffer before the handler runs, so the handler's
            // frame does not depend on rx_.
            std::vector<uint8_t> whole(rx_.begin(), rx_.begin() + static_cast<long>(size));
            rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(size));
            bool keep = true;
            switch (header.kind()) {
                case engine::kKindS1:
                    keep = onS1(whole);
                    break;
                case engine::kKindS3:
                    keep = onS3(whole);
                    break;
                case engine::kKindKeepAlive:
                    onKeepAlive(header);
                    break;
                case engine::kKindData:
                    onData(header, whole.data() + kFrameHeaderSize);
                    break;
                default:
                    break;
            }
            if (!keep) {
                return false;
            }
        }
        return true;
    }

    // Answers the client's first handshake frame. If it offers a session the peer issued and fast
    // login is allowed, the old key is reused and the handshake ends here; otherwise the signed
    // server key is sent and onS3 continues. The chosen misbehaviour is applied on the way.
    bool onS1(const std::vector<uint8_t>& s1) {
        WireMisbehaviour misbehaviour;
        bool acceptFast = false;
        int rootNumber = 0;
        std::optional<std::vector<uint8_t>> previousKey;
        std::string offered;
        const uint32_t body = static_cast<uint32_t>(s1.size()) - kFrameHeaderSize;
        // The offsets are counted from the start of the frame, header included. The offer must be
        // at least 77 bytes long by its own length field and the body must have room for 17 + 77 =
        // 94; otherwise no session counts as offered.
        if (body >= 17 && getLE32(s1.data() + 53) >= 77 && body >= 17 + 77) {
            offered.assign(reinterpret_cast<const char*>(s1.data() + 57 + 27), 36);
        }
        // Recorded before any misbehaviour is applied, so a test sees the frame even when it gets
        // no answer.
        peer_.record([&] { peer_.s1Frames.push_back(s1); });
        {
            std::lock_guard lock(peer_.mutex);
            // All settings are read in one go under the lock, so a change made by a test during
            // the handshake applies from the next handshake step on.
            misbehaviour = peer_.misbehaviour;
            acceptFast = peer_.acceptFastLogin;
            rootNumber = peer_.rootNumber;
            if (auto it = peer_.sessions.find(offered); it != peer_.sessions.end()) {
                previousKey = it->second;
            }
        }
        switch (misbehaviour) {
            case WireMisbehaviour::StallHandshake:
                // The connection stays open and goes on reading; the client simply hears nothing.
                return true;
            case WireMisbehaviour::WrongTag: {
                std::vector<uint8_t> bad = frame(engine::kKindS2, std::vector<uint8_t>(18, 0));
                putLE32(bad.data() + 4, 0x31564D4A);
                send(std::move(bad));
                return true;
            }
            case WireMisbehaviour::OversizeLength: {
                // Only a header is sent, announcing a body that never follows, so the client has
                // to judge by the length alone.
                std::vector<uint8_t> header(kFrameHeaderSize);
                FrameHeader h;
                h.flags = engine::kKindS2;
                h.bodyLength = h.plainLength = h.zippedLength = kMaxBody;
                h.encode(header.data());
                send(std::move(header));
                return true;
            }
            default:
                break;
        }
        // The fixed part is 18 bytes: the length of the data that follows stands at 14, and the
        // field at 6 is set to 1 only for a fast login. The data itself is appended behind.
        std::vector<uint8_t> s2Body(18, 0);
        s2Body[0] = misbehaviour == WireMisbehaviour::BadS2 ? 1 : 2;
        s2Body[1] = static_cast<uint8_t>(rootNumber);
        putLE32(s2Body.data() + 2, 1024);
        uint32_t flags = engine::kKindS2;
        if (acceptFast && previousKey) {
            // Fast login: a new session id under the key of the session offered.
            const std::string id = newSessionId();
            // The key must be set before the new id is encrypted, since the client can read the id
            // only with the key it kept from the earlier session. The id is sent with a closing
            // zero byte.
            sessionKey_.setKey(previousKey->data(), previousKey->size());
            std::vector<uint8_t> plain(id.begin(), id.end());
            plain.push_back(0);
            const std::vector<uint8_t> data = ecb(sessionKey_, plain.data(), plain.size(), true);
            putLE32(s2Body.data() + 6, 1);
            putLE32(s2Body.data() + 14, static_cast<uint32_t>(data.size()));
            s2Body.insert(s2Body.end(), data.begin(), data.end());
            flags |= engine::kFlagAes;
            sessionId_ = id;
            peer_.record([&] {
                peer_.sessions[id] = *previousKey;
                // Carries the signed-in user over to the new id as well, so a chain of fast logins
                // keeps the user without another sign-in.
                if (auto it = peer_.sessionUsers.find(offered); it != peer_.sessionUsers.end()) {
                    user_ = it->second;
                    peer_.sessionUsers[id] = user_;
                }
                ++peer_.fastLogins;
            });
            send(frame(flags, s2Body));
            return true;
        }
        // The server key, signed with the root key in blocks of at most 117 bytes.
        const std::vector<uint8_t> der = peer_.server.publicDer();
        std::vector<uint8_t> data;
        // Each block is signed by itself and the results are joined in order. A key encoded in 162
        // bytes, for example, gives blocks of 117 and 45 bytes.
        for (size_t offset = 0; offset < der.size(); offset += 117) {
            std::vector<uint8_t> block;
            peer_.root.privateSign(der.data() + offset, std::min<size_t>(117, der.size() - offset),
                                   block);
            data.insert(data.end(), block.begin(), block.end());
        }
        putLE32(s2Body.data() + 14, static_cast<uint32_t>(data.size()));
        s2Body.insert(s2Body.end(), data.begin(), data.end());
        std::vector<uint8_t> s2 = frame(flags, s2Body);
        // Half of the frame goes out and the connection closes once it is written. Returning false
        // stops the reading, so nothing more from this client is handled.
        if (misbehaviour == WireMisbehaviour::CloseMidFrame) {
            s2.resize(s2.size() / 2);
            send(std::move(s2));
            auto self = shared_from_this();
            asio::post(socket_.get_executor(), [self] { self->closeAfterWrites(); });
            return false;
        }
        send(std::move(s2));
        return true;
    }

    // Closing at once would cancel the write under way and lose the half frame. It therefore posts
    // itself again until the queue is empty, which lets the write's completion run in between.
    void closeAfterWrites() {
        if (!out_.empty()) {
            auto self = shared_from_this();
            asio::post(socket_.get_executor(), [self] { self->closeAfterWrites(); });
            return;
        }
        close();
    }

    // Takes the client's public key, encrypted with the server key, and answers with a fresh
    // session key encrypted with that client key. Malformed input closes the connection without an
    // answer.
    bool onS3(const std::vector<uint8_t>& s3) {
        const uint32_t body = static_cast<uint32_t>(s3.size()) - kFrameHeaderSize;
        if (body < 12) {
            close();
            return false;
        }
        const uint32_t m = getLE32(s3.data() + 48);
        const size_t block = peer_.server.blockSize();
        // The client key must come as exactly two encrypted blocks. With the 1024-bit server key a
        // block is 128 bytes, so the announced length has to be 256 and the body at least 268
        // bytes.
        if (m != 2 * block || body < 12 + m) {
            close();
            return false;
        }
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        if (!peer_.server.privateDecrypt(s3.data() + 52, block, first) ||
            !peer_.server.privateDecrypt(s3.data() + 52 + block, block, second)) {
            close();
            return false;
        }
        // The encoded key was split over the two blocks, so the decrypted halves are joined before
        // it is parsed.
        first.insert(first.end(), second.begin(), second.end());
        RsaKey client = RsaKey::fromPublicDer(first.data(), first.size());
        if (!client.valid()) {
            close();
            return false;
        }
        WireMisbehaviour misbehaviour;
        int32_t interval = 0;
        std::string document;
        const std::string id = newSessionId();
        {
            std::lock_guard lock(peer_.mutex);
            misbehaviour = peer_.misbehaviour;
            interval = peer_.interval;
            // A document set by a test replaces the default as a whole, with its heartbeat
            // settings and the session id. The client then learns the id only if that document
            // names it.
            document = peer_.document.value_or(
                "<ts_config><heartbeat sign_interval=\"" + std::to_string(peer_.signInterval) +
                "\" echo_timeout=\"" + std::to_string(peer_.echoTimeout) +
                "\"/><sessionid value=\"" + id + "\"/></ts_config>");
        }
        // Returns before a key is made, so neither a session nor a full handshake is recorded.
        if (misbehaviour == WireMisbehaviour::ShortS4) {
            send(frame(engine::kKindS4, std::vector<uint8_t>(20, 0)));
            return true;
        }
        // The bad variant is a 5-byte key in an otherwise well-formed frame, so the client meets
        // the fault only after decrypting it.
        std::vector<uint8_t> key = randomBytes(misbehaviour == WireMisbehaviour::BadS4Key ? 5 : 16);
        std::vector<uint8_t> wrapped;
        client.publicEncrypt(key.data(), key.size(), wrapped);
        // Of the 32 fixed bytes the first 16 are random, the keep-alive interval stands at 16 and
        // the length of the encrypted key at 28. That key and the document follow; the document
        // needs no length of its own, as it runs to the end.
        std::vector<uint8_t> s4Body(32, 0);
        const std::vector<uint8_t> seed = randomBytes(16);
        std::copy(seed.begin(), seed.end(), s4Body.begin());
        putLE32(s4Body.data() + 16, static_cast<uint32_t>(interval));
        putLE32(s4Body.data() + 28, static_cast<uint32_t>(wrapped.size()));
        s4Body.insert(s4Body.end(), wrapped.begin(), wrapped.end());
        s4Body.insert(s4Body.end(), document.begin(), document.end());
        sessionKey_.setKey(key.data(), key.size());
        sessionId_ = id;
        // The session is stored before the frame is sent, so a client that has the id can already
        // use it for a fast login on another connection.
        peer_.record([&] {
            peer_.sessions[id] = key;
            ++peer_.fullHandshakes;
        });
        send(frame(engine::kKindS4, s4Body));
        return true;
    }

    // Counted even when the echo is switched off, so a test can see keep-alives that went
    // unanswered. The echo has an empty body and returns on the channel it came from.
    void onKeepAlive(const FrameHeader& header) {
        bool echo = false;
        peer_.record([&] {
            ++peer_.keepAlives;
            echo = peer_.echo;
        });
        if (echo) {
            const uint32_t channel = header.channel();
            send(frame((channel << engine::kChannelShift) | engine::kFlagEcho | engine::kKindData,
                       {}));
        }
    }

    // Undoes the steps of frameData in reverse: decrypt, cut the padding, inflate. The payload is
    // then recorded, and handed on if it is a request.
    void onData(const FrameHeader& header, const uint8_t* body) {
        const uint32_t channel = header.channel();
        if (channel == engine::kChannelPublicLogin) {
            onPublicAccountLogin(header, body);
            return;
        }
        std::vector<uint8_t> payload;
        if ((header.flags & engine::kFlagAes) != 0) {
            AesEcbKey& key =
                channel == engine::kChannelPublicData ? publicAccountKey_ : sessionKey_;
            payload = ecb(key, body, header.bodyLength, false);
            // Decryption yields whole blocks, so 100 compressed bytes arrive as 112 and are cut
            // back to the 100 the header names. A header naming more than was decrypted makes the
            // frame invalid, and it is dropped unrecorded.
            if (header.zippedLength > payload.size()) {
                return;
            }
            payload.resize(header.zippedLength);
        } else {
            payload.assign(body, body + header.bodyLength);
        }
        if ((header.flags & engine::kFlagZlib) != 0) {
            std::vector<uint8_t> plain(header.plainLength);
            uLongf length = header.plainLength;
            if (header.plainLength > kMaxBody ||
                uncompress(plain.data(), &length, payload.data(), payload.size()) != Z_OK) {
                return;
            }
            plain.resize(length);
            payload = std::move(plain);
        }
        // A separate copy for the answer, because the payload itself is moved into the recordings
        // below. It stays empty for anything that is not a request.
        std::vector<uint8_t> copy;
        bool protobuf = false;
        if ((channel == 0 || channel == engine::kChannelPublicData) && header.payloadType == 0 &&
            isRequestLine(payload)) {
            copy = payload;
        } else if (channel == 0 && header.payloadType == 1) {
            // A converted request: the families read it as the text it was made from, and
            // the answer goes back as an envelope too.
            std::string text;
            if (engine::pb2xml(payload.data(), static_cast<uint32_t>(payload.size()), text) == 0) {
                copy.assign(text.begin(), text.end());
                protobuf = true;
            }
            if (!isRequestLine(copy)) {
                copy.clear();
            }
        }
        // Recorded before it is answered, so a test that has seen the answer also finds the
        // request. With keeping switched off only the count grows.
        peer_.record([&] {
            ++peer_.payloadCount;
            if (peer_.keepPayloads) {
                peer_.received.push_back(
                    {channel, header.payloadType, header.destination, std::move(payload)});
            }
        });
        if (!copy.empty()) {
            answerText(copy, channel, protobuf);
        }
    }

    // Whether a text starts with a request line, "family version R seq": only those are
    // parsed further (a large payload is never read as a header).
    static bool isRequestLine(const std::vector<uint8_t>& text) {
        // Only the first 128 bytes are looked at. In "user 1.0 R 5" the second space is at index 8
        // and the three characters from there are " R ", so it passes; an answer has " A " there
        // and does not.
        const std::string_view head(reinterpret_cast<const char*>(text.data()),
                                    std::min<size_t>(text.size(), 128));
        const std::string_view line = head.substr(0, head.find('\n'));
        const size_t first = line.find(' ');
        const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        return second != std::string_view::npos && line.substr(second, 3) == " R ";
    }

    // Hands a text request to the answer of its family and method; the rest (a logout, a
    // family without answers) is only recorded.
    void answerText(const std::vector<uint8_t>& text, uint32_t channel = 0, bool protobuf = false) {
        const auto request = parsePacketHeader(text);
        if (!request || request->kind() != "R") {
            return;
        }
        // Without an answer for this family and method the client gets no reply at all, not an
        // error.
        const PeerAnswer* answer = findPeerAnswer(request->family(), request->method());
        if (answer == nullptr || peer_.owner == nullptr) {
            return;
        }
        std::function<void(std::function<void()>, std::function<void()>)> answered;
        // The hook is copied, so replacing it meanwhile affects later requests only. Held requests
        // are numbered from 1, which leaves 0 free to mean not held.
        peer_.record([&] { answered = peer_.answered; });
        const uint64_t held = answered ? ++peer_.lastHeld : 0;
        // While this is set, each send that runs on the I/O thread is stored under the request's
        // number, on whatever connection it goes out. That keeps pushes to other users back
        // together with the answer.
        peer_.answering = held;
        auto self = shared_from_this();
        (*answer)(
            *peer_.owner,
            PeerRequest{*request, text, std::to_string(static_cast<uint32_t>(request->sequence())),
                        [self, channel, protobuf](const std::string& reply) {
                            self->sendReply(reply, channel, protobuf);
                        },
                        [self](const std::vector<std::string>& replies) {
                            // The frames are joined into one buffer so that they leave in a single
                            // write, with nothing else between them. They go out as text on
                            // channel 0, whatever form the request had.
                            std::vector<uint8_t> together;
                            for (const std::string& reply : replies) {
                                const std::vector<uint8_t> one =
                                    self->frameData(bytesOf(reply), 0, 0);
                                together.insert(together.end(), one.begin(), one.end());
                            }
                            self->send(std::move(together));
                        },
                        user_,
                        [self](int64_t uid) {
                            // Stored under the session id too, so that a later fast login with
                            // this session knows its user. The request being answered keeps the
                            // user it was made with.
                            self->user_ = uid;
                            self->peer_.record(
                                [&] { self->peer_.sessionUsers[self->sessionId_] = uid; });
                        },
                        [self] { return !self->closed_; },
                        this,
                        [self, channel, protobuf](const std::string& reply,
                                                  const DeflatedPart& body) {
                            self->sendReply(reply, channel, protobuf, &body);
                        }});
        // Reset before the hook is called, so what is sent afterwards no longer counts as part of
        // this request.
        peer_.answering = 0;
        if (answered) {
            // The hook's holder may keep the two functions longer than the peer exists. They hold
            // the state weakly, and do nothing when it is gone.
            std::weak_ptr<WirePeer::State> weak = peer_.shared_from_this();
            // The error answer that stands in for the request's own when its change could not
            // be kept.
            const std::string error = textPacket(
                request->family() + " " + request->version() + " A " +
                    std::to_string(static_cast<uint32_t>(request->sequence())),
                {{"code", "500"}, {"method", request->method()}});
            answered(
                [weak, held] {
                    // Locked once to reach the I/O context and again when the posted work runs.
                    // The posted work holds only a weak pointer, because a strong one in the
                    // context's own queue could keep the state alive.
                    if (auto state = weak.lock()) {
                        asio::post(state->io, [weak, held] {
                            if (auto alive = weak.lock()) {
                                alive->release(held);
                            }
                        });
                    }
                },
                [weak, held, self, error, channel, protobuf] {
                    if (auto state = weak.lock()) {
                        asio::post(state->io, [weak, held, self, error, channel, protobuf] {
                            if (auto alive = weak.lock()) {
                                alive->dropHeld(held, *self, error, channel, protobuf);
                            }
                        });
                    }
                });
        }
    }

    // Signs in a public account within one exchange. The body starts with a one-time key encrypted
    // with the root key, followed by the cookie encrypted with that one-time key. The answer
    // brings the key for the account's data channel.
    void onPublicAccountLogin(const FrameHeader& header, const uint8_t* body) {
        const size_t block = peer_.root.blockSize();
        std::vector<uint8_t> rawKey;
        if (header.bodyLength < block || !peer_.root.privateDecrypt(body, block, rawKey) ||
            rawKey.size() != 16) {
            // An undecryptable key, or one that is not 16 bytes long, leaves nothing to encrypt
            // with, so the refusal is a single zero byte without the AES flag. Such an attempt is
            // not counted as a login.
            send(frame((engine::kChannelPublicAnswer << engine::kChannelShift) | engine::kKindData,
                       std::vector<uint8_t>(1, 0)));
            return;
        }
        AesEcbKey raw;
        raw.setKey(rawKey.data(), rawKey.size());
        std::vector<uint8_t> cookie = ecb(raw, body + block, header.bodyLength - block, false);
        bool refuse = false;
        peer_.record([&] {
            ++peer_.publicAccountLogins;
            peer_.lastCookie = cookie;
            refuse = peer_.misbehaviour == WireMisbehaviour::RefusePublicAccount;
        });
        const std::vector<uint8_t> next = randomBytes(16);
        std::vector<uint8_t> answer = ecb(raw, next.data(), next.size(), true);
        // A refusal differs in the answer's length, which is brought to 32 bytes, and the new key
        // is not taken over, so an earlier key of this connection stays in use.
        if (refuse) {
            answer.resize(32, 0);
        } else {
            publicAccountKey_.setKey(next.data(), next.size());
        }
        send(frame((engine::kChannelPublicAnswer << engine::kChannelShift) | engine::kFlagAes |
                       engine::kKindData,
                   answer));
    }

  public:
    // A connection that has closed no longer counts for its user, even while something still holds
    // the object.
    bool signedInAs(int64_t user) const { return !closed_ && user_ == user; }

  private:
    WirePeer::State& peer_;
    tcp::socket socket_;
    std::array<uint8_t, 4096> chunk_{};
    // Bytes received but not yet handled; between reads it holds at most an incomplete frame.
    std::vector<uint8_t> rx_;
    std::deque<std::vector<uint8_t>> out_;
    // I/O thread only: what waits for the release of a held request, by that request (0: sent
    // behind what waits).
    std::deque<std::pair<uint64_t, std::vector<uint8_t>>> held_;
    // The two keys are separate because a connection can carry the session's data and the public
    // account's data at once; the channel decides which one applies.
    AesEcbKey sessionKey_;
    AesEcbKey publicAccountKey_;
    // I/O thread only.
    std::string sessionId_;
    int64_t user_ = 0;  // the user signed in on this connection (0: nobody yet)
    std::atomic<bool> closed_ = false;
};

// Takes one client and then waits for the next by calling itself again. An error, such as the one
// from stop closing the acceptor, ends the chain.
void WirePeer::State::accept() {
    auto self = shared_from_this();
    acceptor->async_accept([self](const error_code& ec, tcp::socket socket) {
        if (ec) {
            return;
        }
        auto connection = std::make_shared<Connection>(*self, std::move(socket));
        self->live.push_back(connection);
        self->record([&] { ++self->connections; });
        connection->start();
        self->accept();
    });
}

void WirePeer::State::connectionLost(int64_t user, const Connection* gone) {
    if (user == 0 || owner == nullptr) {
        return;
    }
    // The same user may be signed in on several connections. Only when no other open one is found
    // is the user reported as having left.
    for (const auto& weak : live) {
        auto connection = weak.lock();
        if (connection && connection.get() != gone && connection->signedInAs(user)) {
            return;
        }
    }
    userLeft(*owner, user);
}

void WirePeer::State::release(uint64_t held) {
    // Releases may arrive out of order, so the mark only rises. If 7 is released before 6,
    // everything up to 7 goes out, and the later call for 6 changes nothing.
    released = std::max(released, held);
    std::erase_if(live, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
    // Every connection is visited, since the held request may have pushed notices to others
    // besides the one it came on.
    for (const auto& weak : live) {
        if (auto connection = weak.lock()) {
            connection->sendReleased();
        }
    }
}

// The other connections just lose what the request sent them; the asker gets the error in place of
// its answer. released is not raised here, so the error waits until a release reaches this number.
void WirePeer::State::dropHeld(uint64_t held, Connection& asker, const std::string& error,
                               uint32_t channel, bool protobuf) {
    for (const auto& weak : live) {
        if (auto connection = weak.lock(); connection && connection.get() != &asker) {
            connection->dropHeld(held, std::nullopt);
        }
    }
    std::string envelope;
    // The error takes the form the request had, with text as the fallback when the conversion
    // fails, as in sendReply.
    if (protobuf &&
        engine::xml2pb(error.data(), static_cast<uint32_t>(error.size()), envelope, true) == 0) {
        asker.dropHeld(held, asker.frameData(bytesOf(envelope), channel, 1));
    } else {
        asker.dropHeld(held, asker.frameData(bytesOf(error), channel, 0));
    }
}

std::shared_ptr<Connection> WirePeer::State::newest() {
    // Connections are appended as they are accepted, so the search from the back finds the latest
    // one that still exists. It need not have finished its handshake.
    for (auto it = live.rbegin(); it != live.rend(); ++it) {
        if (auto connection = it->lock()) {
            return connection;
        }
    }
    return nullptr;
}

WirePeer::WirePeer() : state_(std::make_shared<State>()) {
    state_->owner = this;
}

WirePeer::~WirePeer() {
    stop();
}

// Binds on the loopback address, with 0 letting the system choose the port. A peer already running
// returns true and stays on its port; after a failure the acceptor is gone and start may be tried
// again.
bool WirePeer::start(uint16_t port) {
    State& s = *state_;
    if (s.thread.joinable()) {
        return true;
    }
    error_code ec;
    s.acceptor.emplace(s.io);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    s.acceptor->open(endpoint.protocol(), ec);
    if (!ec) {
        s.acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
        s.acceptor->bind(endpoint, ec);
    }
    if (!ec) {
        s.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        s.acceptor.reset();
        return false;
    }
    // Read back from the socket, because with port 0 the number is known only after the bind.
    s.port = s.acceptor->local_endpoint().port();
    // A peer started again after stop(): its context ran out of work and must be reset to run.
    s.io.restart();
    // The pending accept must exist before the thread runs the context: run returns as soon as
    // there is no work, and the peer would then serve nobody.
    s.accept();
    s.thread = std::thread([&s] { s.io.run(); });
    return true;
}

// Waits for the I/O thread, so it must not be called from it, nor from an answer that runs on it.
// When the peer is not running it does nothing.
void WirePeer::stop() {
    State& s = *state_;
    if (!s.thread.joinable()) {
        return;
    }
    // Posted, because the acceptor, the connections and the live list belong to the I/O thread.
    // The caller continues after the join, when no other thread runs these handlers.
    asio::post(s.io, [&s] {
        error_code ignored;
        s.acceptor->close(ignored);
        for (auto& weak : s.live) {
            if (auto connection = weak.lock()) {
                connection->close();
            }
        }
        s.live.clear();
        s.io.stop();
    });
    s.thread.join();
    // The cancelled operations still hold their handlers, and those hold the peer's state:
    // let them finish (with their errors) so nothing keeps the state alive.
    s.io.restart();
    s.io.poll();
    s.acceptor.reset();
}

uint16_t WirePeer::port() const {
    return state_->port;
}

std::vector<uint8_t> WirePeer::rootPrivateKeyDer() const {
    std::lock_guard lock(state_->mutex);
    return state_->root.privateDer();
}

// A key that cannot be parsed leaves the present one in place. The new key signs the server key in
// later handshakes and decrypts later public-account logins, so the client must hold its public
// half.
bool WirePeer::setRootPrivateKeyDer(const std::vector<uint8_t>& der) {
    RsaKey key = RsaKey::fromPrivateDer(der.data(), der.size());
    if (!key.valid()) {
        return false;
    }
    std::lock_guard lock(state_->mutex);
    state_->root = std::move(key);
    return true;
}

std::vector<uint8_t> WirePeer::rootPublicKeyDer() const {
    return state_->root.publicDer();
}

void WirePeer::setRootKeyNumber(int number) {
    std::lock_guard lock(state_->mutex);
    state_->rootNumber = number;
}

// The first value goes into the fixed part of the last handshake frame, the other two into the
// default document. They reach a client only with a full handshake, not with a fast login.
void WirePeer::setKeepAlive(int32_t interval, int32_t signInterval, int32_t echoTimeout) {
    std::lock_guard lock(state_->mutex);
    state_->interval = interval;
    state_->signInterval = signInterval;
    state_->echoTimeout = echoTimeout;
}

void WirePeer::setS4Document(std::string xml) {
    std::lock_guard lock(state_->mutex);
    state_->document = std::move(xml);
}

// With false, an offered session is ignored and the client gets the full handshake instead of an
// error.
void WirePeer::setAcceptFastLogin(bool accept) {
    std::lock_guard lock(state_->mutex);
    state_->acceptFastLogin = accept;
}

void WirePeer::setEchoKeepAlive(bool echo) {
    std::lock_guard lock(state_->mutex);
    state_->echo = echo;
}

void WirePeer::setMisbehaviour(WireMisbehaviour misbehaviour) {
    std::lock_guard lock(state_->mutex);
    state_->misbehaviour = misbehaviour;
}

// Hands the payload to the I/O thread and waits up to five seconds for it. True means that a
// connection existed and took it, not that it was written. It must not be called on the I/O
// thread, which would wait for itself.
bool WirePeer::sendData(const std::vector<uint8_t>& payload, uint32_t channel,
                        uint32_t payloadType) {
    auto s = state_;
    // Shared with the posted work, so that the promise still exists if the caller gives up waiting
    // and the work runs later.
    auto sent = std::make_shared<std::promise<bool>>();
    auto result = sent->get_future();
    asio::post(s->io, [s, payload, channel, payloadType, sent] {
        auto connection = s->newest();
        if (connection) {
            connection->sendData(payload, channel, payloadType);
        }
        sent->set_value(connection != nullptr);
    });
    return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
}

// Sends the bytes as they are, without a header, compression or encryption, and waits in the same
// way as sendData.
bool WirePeer::sendRaw(std::vector<uint8_t> bytes) {
    auto s = state_;
    auto sent = std::make_shared<std::promise<bool>>();
    auto result = sent->get_future();
    asio::post(s->io, [s, bytes = std::move(bytes), sent]() mutable {
        auto connection = s->newest();
        if (connection) {
            connection->send(std::move(bytes));
        }
        sent->set_value(connection != nullptr);
    });
    return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
}

bool WirePeer::sendBadFrame(BadFrame kind) {
    // The wrong-tag frame has an ordinary size, so only its tag can be the reason to refuse it.
    // The other kind has a correct tag and really carries a body of kMaxBody bytes.
    const uint32_t body = kind == BadFrame::WrongTag ? 3000 : kMaxBody;
    std::vector<uint8_t> bytes =
        frame(engine::kFlagAes | engine::kKindData, std::vector<uint8_t>(body, 0xEE));
    if (kind == BadFrame::WrongTag) {
        putLE32(bytes.data() + 4, 0x32564D49);
    }
    return sendRaw(std::move(bytes));
}

// Returns before the connections are closed. As the peer closes them itself, their users are not
// reported as having left.
void WirePeer::dropConnections() {
    auto s = state_;
    asio::post(s->io, [s] {
        for (auto& weak : s->live) {
            if (auto connection = weak.lock()) {
                connection->close();
            }
        }
    });
}

bool WirePeer::sendText(const std::string& text) {
    return sendData(bytesOf(text));
}

// The work runs on the I/O thread, after this call even when made from that thread, and not at all
// before start. It must not block, since all connections wait meanwhile.
void WirePeer::post(std::function<void()> work) {
    asio::post(state_->io, std::move(work));
}

void WirePeer::setAnsweredHook(
    std::function<void(std::function<void()>, std::function<void()>)> hook) {
    state_->record([&] { state_->answered = std::move(hook); });
}

uint32_t WirePeer::nextPushSequence() {
    std::lock_guard lock(state_->mutex);
    // The first number is 1 and each call gets the next, across all connections and users.
    return state_->pushSeq++;
}

std::mutex& WirePeer::familyMutex() {
    return state_->familyMutex;
}

// Creates an empty slot for a type not seen before, so the caller must fill it. No lock is taken
// here and the insertion changes the map, so callers have to hold familyMutex().
std::shared_ptr<void>& WirePeer::familySlot(std::type_index type) {
    return state_->families[type];
}

// Leaves out converted requests, which have payload type 1, and what came in while keeping
// payloads was switched off.
std::vector<std::string> WirePeer::texts() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    for (const auto& payload : state_->received) {
        if (payload.channel == 0 && payload.payloadType == 0) {
            out.emplace_back(payload.bytes.begin(), payload.bytes.end());
        }
    }
    return out;
}

std::vector<WirePeerPayload> WirePeer::commands(const std::string& family,
                                                const std::string& method) const {
    std::vector<WirePeerPayload> out;
    // Works on the copy that received() returns, so the lock is not held while the headers are
    // parsed.
    for (const auto& payload : received()) {
        if (payload.channel != 0 || payload.payloadType != 0) {
            continue;
        }
        const auto parsed = parsePacketHeader(payload.bytes);
        if (parsed && parsed->family() == family && parsed->method() == method) {
            out.push_back(payload);
        }
    }
    return out;
}

// Switching it off keeps what was recorded so far; later payloads are only counted.
void WirePeer::setKeepPayloads(bool keep) {
    std::lock_guard lock(state_->mutex);
    state_->keepPayloads = keep;
}
int WirePeer::payloadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->payloadCount;
}
std::vector<WirePeerPayload> WirePeer::received() const {
    std::lock_guard lock(state_->mutex);
    return state_->received;
}
std::vector<std::vector<uint8_t>> WirePeer::s1Frames() const {
    std::lock_guard lock(state_->mutex);
    return state_->s1Frames;
}
int WirePeer::connections() const {
    std::lock_guard lock(state_->mutex);
    return state_->connections;
}
int WirePeer::fullHandshakes() const {
    std::lock_guard lock(state_->mutex);
    return state_->fullHandshakes;
}
int WirePeer::fastLogins() const {
    std::lock_guard lock(state_->mutex);
    return state_->fastLogins;
}
int WirePeer::keepAlives() const {
    std::lock_guard lock(state_->mutex);
    return state_->keepAlives;
}
int WirePeer::publicAccountLogins() const {
    std::lock_guard lock(state_->mutex);
    return state_->publicAccountLogins;
}
std::vector<uint8_t> WirePeer::lastCookie() const {
    std::lock_guard lock(state_->mutex);
    return state_->lastCookie;
}

// The condition is checked without the lock, so it may call the peer's getters, which take the
// same mutex.
bool WirePeer::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        std::unique_lock lock(state_->mutex);
        // Sleeps at most 5 ms at a time. A change between the check and the wait, or one outside
        // record, gives no wake-up here, and the short sleep finds it all the same.
        if (state_->changed.wait_until(
                lock, std::min(deadline,
                               std::chrono::steady_clock::now() + std::chrono::milliseconds(5))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            // Unlocked first, because done may lock the mutex itself. The last check catches a
            // change made during the final sleep.
            lock.unlock();
            return done();
        }
    }
    return true;
}

// Asks the system for a free port and gives it back; 0 when none could be had.
uint16_t WirePeer::closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    // The port field stays zero from the initialisation, which makes bind pick a free port;
    // getsockname then reads it.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);  // bound but never listening: connects are refused
    return port;
}

StalledListener::StalledListener() {
    // Each failure returns early and leaves port_ as it was, while the destructor still closes
    // whatever was opened.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    // Fill the accept queue (never accepted): further handshakes get no answer.
    for (int i = 0; i < 2; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise hold the
        // constructor up. Its result is ignored: such a connect is expected to remain unfinished.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            break;
        }
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Kept open for the listener's lifetime, since closing the descriptors would end the
        // connections that fill the queue.
        fillers_.push_back(fd);
    }
    usleep(20000);  // let the fillers settle in the queue
    port_ = ntohs(address.sin_port);
}

StalledListener::~StalledListener() {
    for (int fd : fillers_) {
        ::close(fd);
    }
    // The descriptor is negative when the socket could not be made, and then there is nothing to
    // close.
    if (listener_ >= 0) {
        ::close(listener_);
    }
}

}  // namespace quenda::peer
