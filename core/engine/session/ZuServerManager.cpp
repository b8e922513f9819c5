/*
 * Carries packets between ZuSocket and a list of delegates. Outgoing data enters at sendData,
 * which splits a batch into items, and sendOne picks protobuf or text for each before the socket
 * frames it. Incoming payloads enter at socketStreamRecvData, are brought to text and parsed
 * there, and leave through deliver, either whole or item by item from dispatchBatchNotify. The
 * shared state is the delegate list: each event walks a copy taken under the mutex, so callbacks
 * run without the lock. Setup has to run before socket events can arrive here, and Destory shuts
 * the socket down before it empties the list.
 */
#include "core/engine/session/ZuServerManager.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "core/engine/BaseResponse.h"
#include "core/engine/DataCenter.h"
#include "core/engine/EngineUtil.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/ZuCoreTypes.h"
#include "core/engine/session/ZuServerManagerDelegate.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

namespace {

constexpr int32_t kWriteTimeout = 30;
// Used in both directions: sendOne passes one of these as the last argument of the socket write,
// and socketStreamRecvData compares the received type with kPayloadProtobuf. A received type with
// any other value is handled as text.
constexpr uint32_t kPayloadText = 0;
constexpr uint32_t kPayloadProtobuf = 1;

// Reads four bytes, which the caller must have checked are there. The signed result matters to
// dispatchBatchNotify: bytes FF FF FF FF become -1 and fail its test for lengths below 1, instead
// of looking like a huge length.
int32_t readLE32(const uint8_t* bytes) {
    return static_cast<int32_t>(Get4ByteIntFromBuffer(bytes));
}

}  // namespace

ZuServerManager::ZuServerManager(DataCenter& dataCenter, ZuCoreConfig& config,
                                 ZuSocketTiming timing)
    : config_(config), socket_(dataCenter, config, timing) {}

ZuServerManager::~ZuServerManager() {
    // Members are destroyed in reverse order of declaration, so the delegate list and its mutex
    // would go before socket_. Shutting down here runs commonDeinit while both still exist for any
    // late event.
    Destory();
}

bool ZuServerManager::Setup() {
    socket_.commonInit();
    socket_.addDelegate(this);
    return true;
}

bool ZuServerManager::Destory() {
    // The socket is shut down before the lock is taken, so an event that is delivered meanwhile
    // can still take the mutex in delegates().
    socket_.commonDeinit();
    std::lock_guard lock(delegatesMutex_);
    delegates_.clear();
    return true;
}

void ZuServerManager::addDelegate(ZuServerManagerDelegate* delegate) {
    if (delegate == nullptr) {
        return;
    }
    std::lock_guard lock(delegatesMutex_);
    // The pointer is stored as is and not owned, so the delegate must stay alive until Destory has
    // cleared the list. There is no check for duplicates: a delegate added twice hears each event
    // twice.
    delegates_.push_back(delegate);
}

std::vector<ZuServerManagerDelegate*> ZuServerManager::delegates() const {
    std::lock_guard lock(delegatesMutex_);
    // Returns a copy so that the lock is released before any callback runs. A delegate can
    // therefore call addDelegate from inside an event without deadlocking on the non-recursive
    // mutex; the new entry is first seen by the next event.
    return delegates_;
}

bool ZuServerManager::connect() {
    return socket_.connect();
}

void ZuServerManager::disconnect() {
    socket_.disconnect();
}

void ZuServerManager::notifiedSendKeepAlive() {
    socket_.notifiedSendKeepAlive();
}

int32_t ZuServerManager::relocate_ip(const std::string& json) {
    return socket_.relocate_ip(json);
}

void ZuServerManager::login_to_public_account(RecordedBlock cookie, int32_t length) {
    socket_.login_to_public_account(std::move(cookie), length);
}

void ZuServerManager::login_to_x(RecordedBlock cookie, int32_t length) {
    socket_.startLogin2X(std::move(cookie), length);
}

void ZuServerManager::getKeySeed(uint8_t* out) {
    socket_.getKeySeed(out);
}

const char* ZuServerManager::get_connection_stat() {
    return socket_.get_connection_stat_info();
}

int32_t ZuServerManager::aesEncrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                               uint32_t* outLength, int32_t type,
                                               int32_t compress) {
    return socket_.aesEncrptDatawithType(in, length, out, outLength, type, compress);
}

int32_t ZuServerManager::aesDecrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                               uint32_t* outLength, int32_t type,
                                               int32_t compress) {
    return socket_.aesDecrptDatawithType(in, length, out, outLength, type, compress);
}

void ZuServerManager::dumpSelf() {
    PrintLog("\nZuServerManager ");
    socket_.dumpSelf();
}

// --- sending -----------------------------------------------------------------------------------

bool ZuServerManager::sendData(const uint8_t* data, size_t length, int32_t destination) {
    // Runs before the batch is split, so a batch is printed once as a whole and not per item.
    if (config_.isPrintSendXml() != 0) {
        PrintSendXml(data, length, destination);
    }
    if (destination != DEST_BATCH) {
        return sendOne(data, length, destination);
    }
    if (data == nullptr || length < 4) {
        PrintLog("\nbatch: no count, nothing sent");
        return false;
    }
    // The count is only an upper limit for the loop; each item is still checked against the bytes
    // left. A count of 0 sends nothing and returns true.
    const uint32_t count = Get4ByteIntFromBuffer(data);
    size_t offset = 4;
    std::vector<uint8_t> scratch;
    // Offset never passes length: it starts at 4 with at least 4 bytes present and grows only
    // after a check. That keeps the unsigned subtraction length - offset from wrapping round.
    bool sent = true;
    for (uint32_t i = 0; i < count; ++i) {
        // An item that claims more than the batch holds is refused with everything after it.
        if (length - offset < 4) {
            PrintLog("\nbatch: item %u has no length, rest dropped", i);
            return false;
        }
        const uint32_t itemLength = Get4ByteIntFromBuffer(data + offset);
        offset += 4;
        if (itemLength > length - offset) {
            PrintLog("\nbatch: item %u of %u bytes does not fit, rest dropped", i, itemLength);
            return false;
        }
        // The item is copied so that a zero byte can follow it, which the batch itself does not
        // provide, while itemLength still leaves that byte out. Example: a 5-byte item fills 6
        // bytes of scratch and is sent with length 5.
        scratch.assign(data + offset, data + offset + itemLength);
        scratch.push_back(0);
        // sendOne stands before the && so that later items are still tried after one fails; the
        // result is true only if all succeeded. Items sent before a malformed one stay sent,
        // although the batch then returns false.
        sent = sendOne(scratch.data(), itemLength, DEST_SERVER) && sent;
        offset += itemLength;
    }
    return sent;
}

bool ZuServerManager::sendOne(const uint8_t* data, size_t length, int32_t destination) {
    // Public account packets and empty ones skip conversion and go out as text, whatever the
    // configuration says.
    if (config_.isEnablePB() != 0 && destination != DEST_PUBLIC_ACCOUNT && data != nullptr &&
        length > 0) {
        uint8_t* converted = nullptr;
        int32_t convertedLength = 0;
        // Three ways on from here: a refusal ends the send, a conversion sends the protobuf bytes,
        // and any other result falls through to the text write below with the original data.
        const OutboundConversion conversion =
            convertOutbound(reinterpret_cast<const char*>(data), static_cast<int32_t>(length),
                            converted, convertedLength);
        if (conversion == OutboundConversion::Refused) {
            // Not sent in any form: the sender hears the refusal.
            return false;
        }
        if (conversion == OutboundConversion::Converted) {
            // The result is kept in a local because the converted buffer has to be freed after the
            // write and before returning.
            const bool written =
                socket_.writeCompressionData(converted, static_cast<uint32_t>(convertedLength), 0,
                                             kWriteTimeout, 0, destination, kPayloadProtobuf);
            RecordFreeFunction(converted);
            return written;
        }
    }
    return socket_.writeCompressionData(data, static_cast<uint32_t>(length), 0, kWriteTimeout, 0,
                                        destination, kPayloadText);
}

// --- receiving ---------------------------------------------------------------------------------

void ZuServerManager::deliver(const uint8_t* data, size_t length,
                              const std::shared_ptr<BaseResponse>& parsed) {
    for (auto* delegate : delegates()) {
        delegate->handleNotifyPacket(data, length, parsed);
    }
}

void ZuServerManager::socketStreamRecvData(const uint8_t* data, uint32_t length,
                                           uint32_t payloadType) {
    PrintLog("\n[%s]ZuServerManager::socketStreamRecvData, %d ", GetNowTime1().c_str(),
             static_cast<int>(payloadType));
    // Declared outside the branch because text points into it after a conversion; it must live
    // until the packet has been delivered.
    std::string converted;
    const uint8_t* text = data;
    size_t textLength = length;
    if (payloadType == kPayloadProtobuf) {
        // A payload that does not convert is dropped here: it is logged, and the delegates hear
        // nothing of it.
        if (!ConvertPB2XMPP(data, static_cast<int32_t>(length), converted)) {
            PrintLog("(zucore)convert network data to xml error  %d", 285);
            return;
        }
        text = reinterpret_cast<const uint8_t*>(converted.data());
        textLength = converted.size();
    }
    {
        const std::string shown = PacketSummary(reinterpret_cast<const char*>(text), textLength);
        PrintLog("\n[%s](zucore) recv data: %s", GetNowTime1().c_str(), shown.c_str());
    }
    // The parse can be null, hence the test before the family is read. Text that does not parse is
    // still delivered, with the null passed along. A batch_notify is never delivered itself, only
    // its items are.
    const auto response = BaseResponse::parserResponse(text, textLength);
    if (response && response->family() == "user" && response->method() == "batch_notify" &&
        response->kind() == "N") {
        PrintLog("\ngot batch_notify, dispatch it");
        const auto& body = response->rawBody();
        dispatchBatchNotify(body.data(), body.size(), response->contentLength());
        return;
    }
    deliver(text, textLength, response);
}

void ZuServerManager::dispatchBatchNotify(const uint8_t* body, size_t available,
                                          int32_t contentLength) {
    // 64 bits wide, so the subtraction at the end of the loop cannot overflow. A length of 0 skips
    // the loop; a negative one enters it, fails the first check and is logged without a byte being
    // read.
    int64_t remain = contentLength;
    // The sign is tested first because a negative length cast to size_t would look larger than any
    // body. If the body holds more than contentLength, the surplus is ignored.
    if (contentLength > 0 && static_cast<size_t>(contentLength) > available) {
        PrintLog("--> data error: batch_notify %d", 323);
        // Only the bytes that arrived are walked.
        remain = static_cast<int64_t>(available);
    }
    const uint8_t* cursor = body;
    // Example: contentLength 20 with items of 5 and 7 bytes takes 4 + 5, leaving 11, then 4 + 7,
    // leaving 0, which ends the loop.
    while (remain != 0) {
        // An item needs its 4 length bytes and at least one byte of content, so 4 or fewer left
        // over cannot hold one.
        if (remain <= 4) {
            PrintLog("batch_notify illegal remainlen=%d, contentlen=%d, discard data!!!!",
                     static_cast<int>(remain), contentLength);
            return;
        }
        const int32_t itemLength = readLE32(cursor);
        if (itemLength < 1) {
            return;
        }
        if (itemLength > remain - 4) {
            PrintLog("batch_notify item of %d bytes exceeds remainlen=%d, discard data", itemLength,
                     static_cast<int>(remain));
            return;
        }
        std::string text;
        if (!ConvertPB2XMPP(cursor + 4, itemLength, text)) {
            PrintLog("(zucore)convert network data to xml error %d", 355);
            return;
        }
        PrintLog("\n[%s](zucore) got data: %s", GetNowTime1().c_str(),
                 PacketSummary(text.data(), text.size()).c_str());
        // Goes straight to the delegates and not back through socketStreamRecvData, so a
        // batch_notify nested inside an item would be delivered as it is, not unpacked. Items
        // delivered before a bad one are not taken back.
        deliver(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                BaseResponse::parserResponse(text));
        remain -= static_cast<int64_t>(itemLength) + 4;
        cursor += static_cast<size_t>(itemLength) + 4;
    }
}

void ZuServerManager::socketStreamWillConnect(ZuSocket*, int32_t code) {
    for (auto* delegate : delegates()) {
        // The cast keeps the bits, so a negative socket code reaches delegates as a large unsigned
        // value: -1 arrives as 4294967295. The other events with a code do the same.
        delegate->imEngineWillConnect(this, static_cast<uint32_t>(code));
    }
}

void ZuServerManager::socketStreamDidConnect(ZuSocket*, int32_t code, int32_t fast) {
    for (auto* delegate : delegates()) {
        delegate->imEngineDidConnectWithError(this, static_cast<uint32_t>(code), fast);
    }
}

void ZuServerManager::socketStreamDidDisconnect(ZuSocket*, int32_t code) {
    for (auto* delegate : delegates()) {
        delegate->imEngineDidDisconnect(this, static_cast<uint32_t>(code));
    }
}

void ZuServerManager::socketHeartbeatTimeOut() {
    PrintLog("\n[%s]ZuServerManager::socketHeartbeatTimeOut()", GetNowTime1().c_str());
    for (auto* delegate : delegates()) {
        delegate->socketHeartbeatTimeOut();
    }
}

// Received heartbeats end here and are not passed to the delegates.
void ZuServerManager::socketReceiveHeartbeat() {}

void ZuServerManager::socketReceiveNotifycation(int32_t code) {
    PrintLog("\n[%s]ZuServerManager::socketReceiveNotifycation()", GetNowTime1().c_str());
    for (auto* delegate : delegates()) {
        delegate->socketReceiveNotifycation(static_cast<uint32_t>(code), 0, nullptr, 0);
    }
}

// --- name lookup -------------------------------------------------------------------------------

void ZuServerManager::dnsLookup(const char* name, int32_t, int32_t) {
    // getaddrinfo blocks the calling thread until the resolver answers or gives up. The service
    // "0" makes the port in the result 0, so only the address carries information.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(name != nullptr ? name : "", "0", &hints, &found);
    if (error != 0 || found == nullptr) {
        // A lookup can report success and still give no entry; EAI_NONAME then supplies the log
        // text. On failure the delegates get no event, so a caller waiting for an answer needs its
        // own limit.
        PrintLog("\ndnsLookup error code = %s", gai_strerror(error != 0 ? error : EAI_NONAME));
        if (found != nullptr) {
            freeaddrinfo(found);
        }
        return;
    }
    // Room for an address, a percent sign, an interface name and the terminator. It starts zeroed,
    // so a family other than the two below leaves it empty and the length check ends the call.
    char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    int32_t port = 0;
    if (found->ai_family == AF_INET) {
        const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        port = ntohs(address->sin_port);
    } else if (found->ai_family == AF_INET6) {
        const auto* address = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
        port = ntohs(address->sin6_port);
        // A link-local IPv6 address is only usable together with its interface, so the scope is
        // appended, as in fe80::1%eth0. If the index has no name, the number itself is used.
        if (address->sin6_scope_id != 0) {
            char interface[IF_NAMESIZE] = {};
            std::string scope = if_indextoname(address->sin6_scope_id, interface) != nullptr
                                    ? std::string(interface)
                                    : std::to_string(address->sin6_scope_id);
            std::strncat(text, "%", sizeof text - std::strlen(text) - 1);
            std::strncat(text, scope.c_str(), sizeof text - std::strlen(text) - 1);
        }
    }
    // address points into this list, so text and port are filled in before it is freed.
    freeaddrinfo(found);
    const size_t length = std::strlen(text);
    if (length == 0) {
        return;
    }
    PrintLog("\nservername=%s, ip=%s,port=%d", name, text, port);
    for (auto* delegate : delegates()) {
        delegate->socketReceiveNotifycation(kCodeDnsAnswer, port,
                                            reinterpret_cast<const uint8_t*>(text),
                                            static_cast<int32_t>(length));
    }
}

}  // namespace quenda::engine
