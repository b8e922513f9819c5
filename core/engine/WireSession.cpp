/*
 * Turns received bytes into handshake steps and payloads, and outgoing payloads into frames. A
 * login sends S1, takes S2, sends S3 and takes S4; a fast login ends at S2. feed collects bytes
 * until a frame is complete, then lets state_ choose its handler: S2, S4 or data. Data frames are
 * encrypted, large ones also compressed before encryption, so the receiving side decrypts first
 * and inflates second. Results leave through the listener, while session ids and intervals go to
 * DataCenter for later logins and keep-alives.
 */
#include "core/engine/WireSession.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/engine/DataCenter.h"
#include "core/engine/IMRSA.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuCoreConfig.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

namespace {

// Fixed byte counts in front of the variable part of a body or block. Absolute offsets below
// include the 40-byte frame header: S2's variable part starts at 40 + 18 = 58, S4's at 40 + 32 =
// 72.
constexpr uint32_t kS1BodyFixed = 17;
constexpr uint32_t kSessionBlockSize = 77;
constexpr uint32_t kS2Fixed = 18;
constexpr uint32_t kS4Fixed = 32;

std::string localTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

void logHeader(const FrameHeader& h) {
    PrintLog("\nversion=0x%x tag=0x%x flags=0x%x plain=%u zipped=%u body=%u", h.version, h.tag,
             h.flags, h.plainLength, h.zippedLength, h.bodyLength);
}

// Writes no terminator and leaves the rest of the field untouched, so the caller must pass
// zero-filled memory. A text of the full width has no closing zero.
void putText(uint8_t* out, const std::string& text, size_t width) {
    std::memcpy(out, text.data(), std::min(text.size(), width));
}

}  // namespace

// The work buffers are sized once and reused for every frame. The two receive buffers match the
// body limit that feed enforces, so raising that limit in one place only would break the other.
WireSession::WireSession(WireSessionListener& listener, IMRSA& rsa, DataCenter& dataCenter,
                         ZuCoreConfig& config)
    : listener_(listener),
      rsa_(rsa),
      dataCenter_(dataCenter),
      config_(config),
      rx_(2048),
      decryptBuffer_(kMaxFrameBody),
      inflateBuffer_(kMaxFrameBody),
      zipBuffer_(kSendBufferSize),
      encryptBuffer_(kSendBufferSize) {}

WireSession::~WireSession() {
    clearKeySeed();
}

// The mutex is not recursive, so a caller that already holds stateMutex() must not come here.
// state_ is atomic as well, which lets feed read it without the lock.
void WireSession::setState(int32_t state) {
    std::lock_guard lock(stateMutex_);
    state_ = state;
}

void WireSession::reset() {
    {
        // Takes the state lock before the public-account lock, the same order as a sender in
        // encodeData; the reverse order could deadlock.
        std::lock_guard lock(stateMutex_);
        state_ = kStateDisconnected;
        std::lock_guard paLock(publicAccountMutex_);
        publicAccountState_ = 0;
    }
    // Emptying the buffer from inside a listener callback is expected: feed checks for the
    // disconnected state before it touches the buffer again.
    rx_.Clear();
    // A count left over from the old connection would swallow the first bytes of the next one.
    discard_ = 0;
}

std::array<uint8_t, 16> WireSession::keySeed() const {
    std::lock_guard lock(seedMutex_);
    return keySeed_;
}

void WireSession::clearKeySeed() {
    std::lock_guard lock(seedMutex_);
    // Unlike a plain memset, this wipe is not optimised away when the memory is not read
    // afterwards.
    OPENSSL_cleanse(keySeed_.data(), keySeed_.size());
}

// --- building frames --------------------------------------------------------------------

std::vector<uint8_t> WireSession::buildS1() const {
    // Works on local copies, so the lengths computed here still fit the texts copied further down.
    const LoginREQ request = dataCenter_.loginReq();
    const LoginAckExtension extension = dataCenter_.extension();
    const bool fastLogin = config_.isEnableFastLogin() != 0;
    // The session block is sent only if fast login is enabled and a complete session id is held;
    // otherwise S1 is just its 17 fixed bytes.
    const bool withSession =
        fastLogin && extension.sessionid_length >= LoginAckExtension::kSessionIdSize;
    // Counts the closing zero, which the zero-filled frame supplies. Device "abc" gives 4, so the
    // block is 77 + 4 = 81 bytes and the body 17 + 81 = 98.
    const uint32_t deviceLength = static_cast<uint32_t>(request.device.size()) + 1;
    const uint32_t blockLength = withSession ? kSessionBlockSize + deviceLength : 0;
    const uint32_t bodyLength = kS1BodyFixed + blockLength;

    std::vector<uint8_t> frame(kFrameHeaderSize + bodyLength, 0);
    FrameHeader header;
    header.flags = kKindS1;
    // S1 is neither compressed nor encrypted, so all three lengths are the same.
    header.plainLength = header.zippedLength = header.bodyLength = bodyLength;
    header.encode(frame.data());
    uint8_t* body = frame.data() + kFrameHeaderSize;
    body[0] = fastLogin ? 2 : 1;
    body[1] = 2;
    // Becomes 1 only for the exact text "false" together with a session block; an empty or
    // differently written value gives 0.
    const uint32_t connectType = withSession && request.kickout == "false" ? 1 : 0;
    putLE32(body + 9, connectType);
    putLE32(body + 13, blockLength);
    if (withSession) {
        uint8_t* block = body + kS1BodyFixed;
        putText(block, request.imversion, 16);
        // Text without a leading number gives 0, and only the low 8 bits of the number are kept.
        block[16] = static_cast<uint8_t>(std::strtol(request.client_type.c_str(), nullptr, 10));
        putText(block + 17, request.platform, 10);
        // The field runs from offset 27 up to the device length byte at 64. These 37 bytes match
        // the 36 characters and closing zero that the S2 and S4 handlers store.
        std::memcpy(block + 27, extension.sessionid.data(), LoginAckExtension::kSessionIdSize);
        block[64] = static_cast<uint8_t>(deviceLength % 256);
        std::memcpy(block + kSessionBlockSize, request.device.data(), request.device.size());
        PrintLog("pkt.m_data.nConnectTpe =%u ", connectType);
        PrintLog("session.imversion      =%s ", request.imversion.substr(0, 16).c_str());
        PrintLog("session.clientType     =%d ", block[16]);
        PrintLog("session.platform       =%s ", request.platform.substr(0, 10).c_str());
        // The session id is a credential: only its length goes to the log.
        PrintLog("session.sessionid      =<%d bytes> ", LoginAckExtension::kSessionIdSize);
        PrintLog("session.devicedatalen  =%d ", block[64]);
        PrintLog("session.devicestring   =%s ", request.device.c_str());
    }
    return frame;
}

std::vector<uint8_t> WireSession::buildKeepAlive() const {
    const LoginAckExtension extension = dataCenter_.extension();
    // Without a complete session id the frame is a bare header with all lengths 0.
    const bool held = extension.sessionid_length >= LoginAckExtension::kSessionIdSize;
    const uint32_t length = held ? LoginAckExtension::kSessionIdSize : 0;
    std::vector<uint8_t> frame(kFrameHeaderSize + length, 0);
    FrameHeader header;
    header.version = config_.isEnableFastLogin() != 0 ? kFrameVersionFastLogin : kFrameVersion;
    // The channel bits are set only for target server 1; otherwise they stay 0. The echo flag is
    // set in both cases.
    header.flags = dataCenter_.loginReq().target_server == 1
                       ? (kChannelPublicData << kChannelShift) | kFlagEcho | kKindKeepAlive
                       : kFlagEcho | kKindKeepAlive;
    header.plainLength = header.zippedLength = header.bodyLength = length;
    header.encode(frame.data());
    if (held) {
        std::memcpy(frame.data() + kFrameHeaderSize, extension.sessionid.data(), length);
    }
    return frame;
}

int32_t WireSession::encodeData(const uint8_t* payload, uint32_t length, uint32_t channel,
                                int32_t destination, int32_t payloadType,
                                std::vector<uint8_t>& frame) {
    // The caller's state lock keeps setState from changing the state between this check and the
    // finished frame.
    if (state_.load() != kStateConnected) {
        PrintLog("\nsend data to server without login to it, discard data !!!\n");
        return kCodeSendRefused;
    }
    const bool publicAccount = destination == 1;
    if (publicAccount) {
        // Held only for the check. The state lock is already held here, which fixes the order of
        // the two locks.
        std::lock_guard lock(publicAccountMutex_);
        if (publicAccountState_.load() != 2) {
            PrintLog("\nsend data to xplatform without login to it, discard data !!!\n");
            return -1;
        }
    }
    if (payload == nullptr && length > 0) {
        return -1;
    }
    const bool compress = length >= kCompressThreshold;
    FrameHeader header;
    // For destination 1 the caller's channel is ignored and the public data channel is used.
    header.flags = (publicAccount ? kChannelPublicData : channel) << kChannelShift;
    header.flags |= (compress ? kFlagZlib : 0U) | kFlagAes | kKindData;
    // The three lengths start equal and part as the steps run. A 2000-byte payload that zips to
    // 700 ends with plainLength 2000, zippedLength 700 and bodyLength paddedLength(700).
    header.plainLength = header.zippedLength = header.bodyLength = length;
    header.destination = destination == 3 ? 2 : 0;
    header.payloadType = payloadType == 1 ? 1 : 0;

    const uint8_t* source = payload;
    uint32_t sourceLength = length;
    if (compress) {
        // In and out value: the buffer's capacity before the call, the compressed size after it.
        uLongf zipped = kSendBufferSize;
        const int rc =
            compress2(zipBuffer_.data(), &zipped, payload, length, Z_DEFAULT_COMPRESSION);
        // The limit applies to the compressed size, so a payload above it still goes out if it
        // shrinks enough.
        if (rc != Z_OK || zipped > kMaxZippedPayload) {
            PrintLog("\nsend data: data too long, srclen: %u, nZipDataLen: %lu", length,
                     rc == Z_OK ? zipped : 0UL);
            return -1;
        }
        source = zipBuffer_.data();
        sourceLength = static_cast<uint32_t>(zipped);
        header.zippedLength = sourceLength;
    } else if (length > kMaxZippedPayload) {
        // Never compressed only below 1025 bytes, so this cannot hold; keeps the buffer bound.
        return -1;
    }
    // Starts at 0, so a call that encrypts nothing fails the length comparison below instead of
    // sending a stale buffer.
    uint32_t encrypted = 0;
    rsa_.aesEncrptDatawithType(source, sourceLength, encryptBuffer_.data(), &encrypted,
                               publicAccount ? 1 : 0);
    if (encrypted != paddedLength(sourceLength)) {
        PrintLog("\nsend data: no session key");
        return -1;
    }
    // Known only after encryption, which is why the header is encoded last.
    header.bodyLength = encrypted;
    frame.assign(kFrameHeaderSize + encrypted, 0);
    header.encode(frame.data());
    std::memcpy(frame.data() + kFrameHeaderSize, encryptBuffer_.data(), encrypted);
    return 0;
}

// --- handshake --------------------------------------------------------------------------

void WireSession::startLoginToserver() {
    PrintLog("\n[%s] begin login to server...\r\n", localTime().c_str());
    std::vector<uint8_t> s1 = buildS1();
    // Read back from the finished body before the vector is moved away. It tells whether buildS1
    // really included a session block.
    const uint32_t blockLength = getLE32(s1.data() + kFrameHeaderSize + 13);
    PrintLog(blockLength > 0 ? "\nS1(with session)----->\r\n" : "\nS1----->\r\n");
    // Set before sending, because feed uses this state to treat the next frame as S2.
    setState(kStateS1Sent);
    listener_.wireSend(std::move(s1), kHandshakeTimeout);
    listener_.wireReadTimeout(kHandshakeTimeout);
}

bool WireSession::handleS2Data(const uint8_t* frame, uint32_t size) {
    PrintLog("\n[%s] S2 <-----\r\n", localTime().c_str());
    const FrameHeader header = FrameHeader::decode(frame);
    logHeader(header);
    const uint32_t body = header.bodyLength;
    // Read only when the fixed part is complete; otherwise 0, and the check below rejects the
    // frame.
    const uint32_t n = body >= kS2Fixed ? getLE32(frame + 54) : 0;
    // The test for the fixed size must come before the subtraction, which would wrap for a smaller
    // unsigned body. Body 20 with n 5 leaves 2 bytes for 5 and is refused.
    if (header.version != kFrameVersion || !header.hasTag() || header.kind() != kKindS2 ||
        body < kS2Fixed || body - kS2Fixed < n || size < kFrameHeaderSize + body ||
        frame[40] != 2) {
        PrintLog("zusocket, line %d ", 1413);
        return false;
    }
    // The value 1 selects the fast-login path. If no usable session id comes out of it, control
    // falls through to the full handshake with the same frame.
    if (getLE32(frame + 46) == 1) {
        PrintLog("zusocket, line %d ", 1425);
        uint32_t plain = 0;
        std::vector<uint8_t> sessionId(body - kS2Fixed);
        // Without the AES flag or without data, plain stays 0 and the fast path is not taken.
        if ((header.flags & kFlagAes) != 0 && !sessionId.empty()) {
            rsa_.aesDecrptDatawithType(frame + 58, body - kS2Fixed, sessionId.data(), &plain, 0);
        }
        // At least 37 decrypted bytes are required; the first 36 are kept and a zero is written
        // after them.
        if (plain > 36) {
            dataCenter_.updateExtension([&](LoginAckExtension& extension) {
                std::memcpy(extension.sessionid.data(), sessionId.data(), 36);
                extension.sessionid[36] = '\0';
                extension.sessionid_length = LoginAckExtension::kSessionIdSize;
            });
            OPENSSL_cleanse(sessionId.data(), sessionId.size());
            // Must precede wireConnected, since encodeData refuses payloads until the state is
            // connected.
            setState(kStateConnected);
            PrintLog("\nconnected to zu server(fast login)!");
            PrintLog("session.sessionid =<%d bytes> ", LoginAckExtension::kSessionIdSize);
            listener_.wireConnected(1);
            return true;
        }
        PrintLog("\ns2: illegal sesion id length=%u. Goto normal login", plain);
    }
    if (rsa_.saveS2Data(frame[41], getLE32(frame + 42), frame + 58, n) != 0) {
        PrintLog("\ns2: server key not obtained");
        return false;
    }
    // getS3Data hands over this buffer, and it is released with RecordFreeFunction after the copy.
    uint8_t* s3Data = nullptr;
    uint32_t m = 0;
    if (rsa_.getS3Data(&s3Data, &m) != 0) {
        PrintLog("\ns2: S3 not built");
        return false;
    }
    // The body is 12 fixed bytes followed by m bytes of data; the length m sits in the last 4
    // fixed bytes, at frame offset 48.
    std::vector<uint8_t> s3(kFrameHeaderSize + 12 + m, 0);
    FrameHeader out;
    out.flags = kKindS3;
    out.plainLength = out.zippedLength = out.bodyLength = 12 + m;
    out.encode(s3.data());
    putLE32(s3.data() + 48, m);
    std::memcpy(s3.data() + 52, s3Data, m);
    RecordFreeFunction(s3Data);
    PrintLog("\n[%s] S3----->\r\n", localTime().c_str());
    setState(kStateS3Sent);
    listener_.wireSend(std::move(s3), kHandshakeTimeout);
    return true;
}

bool WireSession::handleS4Data(const uint8_t* frame, uint32_t size) {
    PrintLog("\n[%s] S4 <-----\r\n", localTime().c_str());
    const FrameHeader header = FrameHeader::decode(frame);
    logHeader(header);
    const uint32_t body = header.bodyLength;
    // After the header come 16 seed bytes, the interval at 56, k at 68, k bytes of key data from
    // 72, then XML to the end. Body 200 with k 64 leaves 200 - 32 - 64 = 104 bytes of XML at
    // offset 136.
    const uint32_t k = body >= kS4Fixed ? getLE32(frame + 68) : 0;
    if (header.version != kFrameVersion || !header.hasTag() || header.kind() != kKindS4 ||
        body < kS4Fixed || body - kS4Fixed < k || size < kFrameHeaderSize + body) {
        PrintLog("zusocket, line %d ", 1566);
        return false;
    }
    {
        // keySeed() copies under the same lock, so a reader cannot get a half-written seed.
        std::lock_guard lock(seedMutex_);
        std::memcpy(keySeed_.data(), frame + 40, keySeed_.size());
    }
    if (rsa_.saveS4Data(frame + 72, k) != 0) {
        PrintLog("zusocket, line %d ", 1577);
        return false;
    }
    int32_t interval = static_cast<int32_t>(getLE32(frame + 56));
    PrintLog("s4 keepalive interval: %d", interval);
    // Has to run before the comparison below, because it may replace signInterval_.
    parserKeepAliveData(reinterpret_cast<const char*>(frame + 72 + k), body - kS4Fixed - k);
    // The shorter interval wins: 300 from the frame and 60 from the XML give 60. The initial
    // INT32_MAX leaves the frame's value as it is.
    if (signInterval_.load() < interval) {
        interval = signInterval_.load();
    }
    keepAliveInterval_ = interval;
    const int32_t sign = signInterval_.load();
    const int32_t echo = echoInterval_.load();
    dataCenter_.updateExtension([&](LoginAckExtension& extension) {
        extension.keep_alive = interval;
        extension.sign_time = sign;
        extension.echo_time = echo;
    });
    // The intervals are stored first, so wireConnected already finds the final values.
    setState(kStateConnected);
    PrintLog("\nconnected to zu server!\r\n");
    listener_.wireConnected(0);
    return true;
}

void WireSession::parserKeepAliveData(const char* xml, uint32_t length) {
    if (length == 0 || xml == nullptr) {
        return;
    }
    pugi::xml_document document;
    // Text that does not parse, or lacks the ts_config root, leaves intervals and session id
    // unchanged and does not fail the login.
    if (!document.load_buffer(xml, length)) {
        PrintLog("zusocket, line %d ", 2046);
        return;
    }
    const pugi::xml_node root = document.child("ts_config");
    if (!root) {
        PrintLog("zusocket, line %d ", 2054);
        return;
    }
    if (const pugi::xml_node heartbeat = root.child("heartbeat")) {
        signInterval_ = heartbeat.attribute("sign_interval").as_int(0);
        echoInterval_ = heartbeat.attribute("echo_timeout").as_int(0);
        PrintLog("s4 signtime interval: %d", signInterval_.load());
        PrintLog("s4 echotime interval: %d", echoInterval_.load());
    }
    if (const pugi::xml_node session = root.child("sessionid")) {
        const std::string value = session.attribute("value").as_string("");
        PrintLog("s4 session id: <%zu bytes>", value.size());
        // Only exactly 36 characters are accepted. A sessionid element with another length, or
        // without a value, clears the stored id, while a missing element keeps it.
        if (value.size() == 36) {
            dataCenter_.updateExtension([&](LoginAckExtension& extension) {
                std::memcpy(extension.sessionid.data(), value.data(), 36);
                extension.sessionid[36] = '\0';
                extension.sessionid_length = LoginAckExtension::kSessionIdSize;
            });
        } else {
            PrintLog("s4: illegal sesion id length=%zu, ignore session id", value.size());
            dataCenter_.updateExtension(
                [](LoginAckExtension& extension) { extension.ClearSession(); });
        }
    }
}

// --- public-account channel ---------------------------------------------------------------

void WireSession::loginToPublicAccount(const uint8_t* cookie, uint32_t length) {
    PrintLog("\nlogin to public account, cookie length: %u", length);
    if (state() != kStateConnected) {
        // A request of an earlier connection can reach a new one still in its handshake: the
        // fresh raw key and the extra frame would break that handshake, so it is refused here.
        PrintLog("\nlogin public account refused: the connection is not established");
        listener_.wireNotify(kCodePublicAccountRefused);
        return;
    }
    {
        // One channel login per connection. A second one would replace the channel key under
        // the packets already framed with it, and the server could read none of them: a
        // logged-in channel is reported at once, a login on its way answers every caller.
        std::lock_guard lock(publicAccountMutex_);
        if (publicAccountState_.load() == 2) {
            PrintLog("\nlogin public account: already logged in on this connection");
            publicAccountFlag_ = true;
        } else if (publicAccountState_.load() == 1) {
            PrintLog("\nlogin public account: a login is on its way");
            return;
        } else {
            publicAccountState_ = 1;
        }
    }
    // Notified after the lock is released, so the listener may take that lock itself.
    if (publicAccountState_.load() == 2) {
        listener_.wireNotify(kCodePublicAccountConnected);
        return;
    }
    // The fresh key travels wrapped by RSA at the front of the body, and the cookie follows,
    // encrypted with type 1.
    rsa_.generateNRawKey(16);
    std::vector<uint8_t> wrappedKey;
    if (rsa_.RSAEncryptKey1(rsa_.rawKey().data(), 16, wrappedKey) != 0) {
        PrintLog("\nlogin public account failed: no root key");
        // Back to 0, so that a later call can try again instead of waiting for an answer that will
        // not come.
        publicAccountState_ = 0;
        listener_.wireNotify(kCodePublicAccountRefused);
        return;
    }
    const uint32_t padded = paddedLength(length);
    const uint32_t body = static_cast<uint32_t>(wrappedKey.size()) + padded;
    std::vector<uint8_t> frame(kFrameHeaderSize + body, 0);
    FrameHeader header;
    header.flags = (kChannelPublicLogin << kChannelShift) | kKindData;
    header.plainLength = header.zippedLength = header.bodyLength = body;
    header.encode(frame.data());
    std::memcpy(frame.data() + kFrameHeaderSize, wrappedKey.data(), wrappedKey.size());
    uint32_t written = 0;
    if (length > 0 && cookie != nullptr) {
        rsa_.aesEncrptDatawithType(
            cookie, length, frame.data() + kFrameHeaderSize + wrappedKey.size(), &written, 1);
    }
    listener_.wireSend(std::move(frame), kHandshakeTimeout);
    listener_.wireReadTimeout(kHandshakeTimeout);
}

void WireSession::receivePublicAccountLoginResponse(const FrameHeader& header,
                                                    const uint8_t* body) {
    // Success needs a body of exactly 16 bytes and a plainLength other than 1; everything else
    // counts as a refusal.
    if (header.plainLength == 1 || header.bodyLength != 16) {
        PrintLog("\nlogin public account failed, srclen : %u", header.bodyLength);
        {
            std::lock_guard lock(publicAccountMutex_);
            publicAccountState_ = 0;
        }
        listener_.wireNotify(kCodePublicAccountRefused);
        return;
    }
    // Done before the state becomes 2, because encodeData starts framing for this channel as soon
    // as it reads 2.
    rsa_.aesDecrptData_PA_Resp(body, 16);
    {
        std::lock_guard lock(publicAccountMutex_);
        publicAccountState_ = 2;
        // Kept apart from the state: reset() sets the state to 0 but leaves this flag for
        // clearPublicAccountFlag().
        publicAccountFlag_ = true;
    }
    listener_.wireNotify(kCodePublicAccountConnected);
}

// --- receiving ----------------------------------------------------------------------------

void WireSession::feed(const uint8_t* data, uint32_t length) {
    if (discard_ > 0) {
        // The rest of a dropped frame: thrown away as it arrives, never buffered.
        const uint32_t skipped = static_cast<uint32_t>(std::min<uint64_t>(discard_, length));
        discard_ -= skipped;
        data += skipped;
        length -= skipped;
        if (length == 0) {
            return;
        }
    }
    rx_.SaveInfo(data, length);
    // One read can hold several frames or part of one, so complete frames are consumed in turn and
    // a partial one stays for the next call.
    while (rx_.length() >= kFrameHeaderSize) {
        const FrameHeader header = FrameHeader::decode(rx_.data());
        // Checked as soon as a header is there, so that such a frame never waits in the buffer.
        if (!header.hasTag() || header.bodyLength >= kMaxFrameBody) {
            PrintLog("\ndiscard one packet, nTag=%u, ctFlag.nConFlag=%u, nDestDataLen=%u",
                     header.tag, header.flags, header.bodyLength);
            if (state_.load() != kStateConnected) {
                // The handshake cannot go on without its frame.
                listener_.wireClose(kCodeConnectFailure);
                return;
            }
            // Connected: drop the frame by its length and read on.
            const uint64_t frameSize = uint64_t{kFrameHeaderSize} + header.bodyLength;
            if (frameSize <= rx_.length()) {
                rx_.Remove(static_cast<uint32_t>(frameSize));
                continue;
            }
            // A dropped frame of 5000 bytes with 2048 buffered leaves 2952 to skip. The count is
            // 64 bits wide because header size plus a body length near the 32-bit limit would
            // wrap.
            discard_ = frameSize - rx_.length();
            rx_.Clear();
            return;
        }
        const uint32_t frameSize = kFrameHeaderSize + header.bodyLength;
        if (rx_.length() < frameSize) {
            return;
        }
        // Read once, because the handlers change the state: the result must be judged by the step
        // the frame was meant for.
        const int32_t state = state_.load();
        if (state == kStateConnected) {
            // The body points into the receive buffer, so the frame is removed only after its
            // handler returns.
            handleDataFrame(header, rx_.data() + kFrameHeaderSize);
        } else if (state == kStateS3Sent || state == kStateS1Sent) {
            const bool ok = state == kStateS1Sent ? handleS2Data(rx_.data(), frameSize)
                                                  : handleS4Data(rx_.data(), frameSize);
            if (!ok) {
                listener_.wireClose(kCodeConnectFailure);
                return;
            }
            // S3 has just gone out, so the wait for S4 gets its own time-out.
            if (state_.load() == kStateS3Sent) {
                listener_.wireReadTimeout(kHandshakeTimeout);
            }
        } else {
            PrintLog("\nzusocket, line %d ", 1200);
            return;
        }
        if (state_.load() == kStateDisconnected) {
            return;  // closed while delivering; the buffer was emptied
        }
        rx_.Remove(frameSize);
    }
}

void WireSession::handleDataFrame(const FrameHeader& header, const uint8_t* body) {
    if (header.kind() != kKindData) {
        PrintLog("\ndiscard one packet, nTag=%u, ctFlag.nConFlag=%u, nDestDataLen=%u", header.tag,
                 header.flags, header.bodyLength);
        return;
    }
    // Taken out before the general decryption, since the login answer has its own decrypt routine.
    if (header.channel() == kChannelPublicAnswer) {
        PrintLog("\ngot public account login response!");
        receivePublicAccountLoginResponse(header, body);
        return;
    }
    const uint8_t* payload = body;
    uint32_t payloadLength = header.bodyLength;
    if ((header.flags & kFlagAes) != 0) {
        uint32_t decrypted = 0;
        rsa_.aesDecrptDatawithType(body, header.bodyLength, decryptBuffer_.data(), &decrypted,
                                   header.channel() == kChannelPublicData ? 1 : 0);
        payloadLength = decrypted;
        // Decryption gives the padded length. If it matches the padding of zippedLength, the
        // padding is cut off; otherwise the comparison below normally drops the frame.
        if (decrypted == paddedLength(header.zippedLength)) {
            payloadLength = header.zippedLength;
        }
        payload = decryptBuffer_.data();
    }
    if (payloadLength != header.zippedLength) {
        PrintLog("\ndiscard one packet, check fail after decrypt");
        return;
    }
    if ((header.flags & kFlagZlib) != 0) {
        // plainLength comes from the peer and is passed to uncompress as the output capacity, so
        // it must first be held to the real buffer size.
        if (header.plainLength > inflateBuffer_.size()) {
            PrintLog("\ndiscard one packet, check fail after uncompress");
            return;
        }
        uLongf inflated = header.plainLength;
        const int rc = uncompress(inflateBuffer_.data(), &inflated, payload, payloadLength);
        if (rc != Z_OK || inflated != header.plainLength) {
            PrintLog("\ndiscard one packet, check fail after uncompress");
            return;
        }
        payload = inflateBuffer_.data();
        payloadLength = static_cast<uint32_t>(inflated);
    } else if (payloadLength != header.plainLength) {
        PrintLog("\ndiscard one packet, check fail after uncompress");
        return;
    }
    // Tested after the length checks, so a damaged heartbeat is dropped and not reported as an
    // echo.
    if ((header.flags & kFlagEcho) != 0) {
        PrintLog("\nreceive heartbeat packet");
        listener_.wireEcho();
        return;
    }
    // The pointer refers to the receive, decrypt or inflate buffer, depending on the flags. The
    // next frame reuses them, so a listener that needs the bytes after this call must copy them.
    listener_.wirePayload(payload, payloadLength, header.payloadType);
}

}  // namespace quenda::engine
