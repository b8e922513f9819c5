/*
 * Keeps one TCP connection to the resource server and cuts its byte stream into answers for the
 * delegate. Public calls hop to resourceQueue_ through onQueue, and the socket is created with the
 * same queue. A request goes out as header plus body in a single write, and a connection is opened
 * first when there is none. Incoming answers gather in socketbuffer_ through a chain of
 * exact-length reads, where the tag tells which part has just arrived; a finished answer is
 * parsed, delivered and followed by the next header read.
 */
#include "model/media/ResourceNetServer.h"

#include "model/media/WireBytes.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

std::atomic<int> ResourceNetServer::retryCount_{0};

std::shared_ptr<ResourceNetServer> ResourceNetServer::create(std::function<int64_t()> currentUserId,
                                                             AsyncTcpSocket::Scheduler scheduler) {
    std::shared_ptr<ResourceNetServer> server(new ResourceNetServer);
    server->currentUserId_ = std::move(currentUserId);
    server->scheduler_ = std::move(scheduler);
    server->resourceQueue_ = DispatchQueue::create("resourceStreamQueue");
    return server;
}

ResourceNetServer::~ResourceNetServer() = default;

void ResourceNetServer::setDelegate(std::weak_ptr<ResourceNetServerDelegate> delegate) {
    onQueue([this, delegate = std::move(delegate)] { delegate_ = delegate; });
}

// Runs the work at once when already on the queue, so nested calls such as sendData inside
// sendResouceProtocol keep their order. Otherwise the posted block holds a weak reference and
// locks it while running: the raw this captured by callers stays valid, and work for a destroyed
// server is skipped.
void ResourceNetServer::onQueue(std::function<void()> work) {
    if (resourceQueue_->isCurrent()) {
        work();
        return;
    }
    resourceQueue_->async([weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock())
            work();
    });
}

void ResourceNetServer::startWithHost(const std::string& host, uint16_t port) {
    onQueue([this, host, port] {
        host_ = host;
        port_ = port;
        startConnectOnQueue();
    });
}

void ResourceNetServer::startConnect() {
    onQueue([this] { startConnectOnQueue(); });
}

void ResourceNetServer::startConnectOnQueue() {
    // isConnected_ also covers the connecting phase, so a send issued before socketDidConnect uses
    // the pending socket instead of opening a second one. A new host given meanwhile is stored and
    // takes effect at the next connect.
    if (!host_ || host_->empty() || port_ == 0 || isConnected_)
        return;
    socket_ = AsyncTcpSocket::create(weak_from_this(), resourceQueue_);
    if (scheduler_)
        socket_->setScheduler(scheduler_);
    if (auto error = socket_->connect(*host_, port_)) {
        isConnected_ = false;
        LogHelper::logWithLevel(3, "CONNECT TO HOST ERROR " + error->description);
        socket_.reset();
        return;
    }
    isConnected_ = true;
}

void ResourceNetServer::sendResouceProtocol(std::shared_ptr<const ResourceProtocolReqBase> request,
                                            int64_t toUid) {
    onQueue([this, request = std::move(request), toUid] {
        // The user id is read at send time, so a changed sign-in shows in the next header; without
        // a provider it is 0.
        const int64_t me = currentUserId_ ? currentUserId_() : 0;
        auto bytes = resourceHeader(request->resourceServType, me, toUid);
        const auto body = request->createDataFromProtocol();
        bytes.insert(bytes.end(), body.begin(), body.end());
        sendData(std::move(bytes), kTagHeader);
    });
}

void ResourceNetServer::sendData(std::vector<uint8_t> data, long tag) {
    onQueue([this, data = std::move(data), tag]() mutable {
        if (!isConnected_)
            startConnectOnQueue();
        if (!socket_)
            return;  // no usable address: nothing to write to
        socket_->writeData(std::move(data), kWriteTimeout, tag);
    });
}

uint64_t ResourceNetServer::bytesWritten() const {
    uint64_t written = 0;
    auto read = [&] { written = socket_ ? socket_->bytesWritten() : 0; };
    if (resourceQueue_->isCurrent()) {
        read();
    } else {
        resourceQueue_->sync(read);
    }
    return written;
}

void ResourceNetServer::disconnect() {
    onQueue([this] {
        if (socket_)
            socket_->disconnect();
    });
}

void ResourceNetServer::readHeader() {
    // From here the buffer holds a single answer, header first, which the fixed offsets in
    // socketDidReadData rely on.
    socketbuffer_.clear();
    socket_->readDataToLength(kResourceHeaderLength, AsyncTcpSocket::kNoTimeout, kTagHeader);
}

void ResourceNetServer::socketDidConnect() {
    isConnected_ = true;
    // The first read is queued before the delegate hears of the connection, so the answer to
    // anything it sends at once is already awaited.
    readHeader();
    if (auto d = delegate_.lock())
        d->handleResouceConnect();
}

std::vector<uint8_t> ResourceNetServer::body() const {
    return std::vector<uint8_t>(socketbuffer_.begin() + kResourceHeaderLength, socketbuffer_.end());
}

void ResourceNetServer::dropConnection(const std::string& why) {
    LogHelper::logWithLevel(3, "resource connection closed: " + why);
    socket_->disconnect();
}

void ResourceNetServer::socketDidReadData(std::vector<uint8_t> data, long tag) {
    socketbuffer_.insert(socketbuffer_.end(), data.begin(), data.end());
    auto delegate = delegate_.lock();
    switch (tag) {
        case kTagHeader: {
            const uint16_t type = wire::get16(socketbuffer_, 2);
            if (type == RESOURCE_PROTOCOL_SERVTYPE_QUERY_RESP) {
                socket_->readDataToLength(kResourceUploadQueryRespLength,
                                          AsyncTcpSocket::kNoTimeout, kTagQuery);
            } else if (type == RESOURCE_PROTOCOL_SERVTYPE_DOWNLOAD_RESP) {
                socket_->readDataToLength(kResourceDownloadRespLength, AsyncTcpSocket::kNoTimeout,
                                          kTagDownload);
            } else if (type == RESOURCE_PROTOCOL_SERVTYPE_AUTH_RESP) {
                socket_->readDataToLength(kResourceAuthRespLength, AsyncTcpSocket::kNoTimeout,
                                          kTagAuth);
            } else {
                // Its body size cannot be known, so the stream cannot be read on.
                dropConnection("unknown answer type " + std::to_string(type));
            }
            return;
        }
        case kTagAuth:
            if (auto r = ResourceAuthRespProtocol::initProtocolFromData(body()); r && delegate) {
                delegate->handleResourceAuthResp(*r);
            }
            break;
        case kTagQuery: {
            // The range count sits 38 bytes into the body. A range takes two 16-bit values, so a
            // count of 3 asks for 12 more bytes; with 0 the answer is already whole and falls
            // through to delivery.
            const auto count =
                static_cast<int16_t>(wire::get16(socketbuffer_, kResourceHeaderLength + 38));
            if (count < 0 || count > kMaxRanges) {
                dropConnection("range count " + std::to_string(count));
                return;
            }
            if (count != 0) {
                socket_->readDataToLength(static_cast<size_t>(count) * 4,
                                          AsyncTcpSocket::kNoTimeout, kTagRanges);
                return;
            }
            [[fallthrough]];
        }
        case kTagRanges:
            if (auto r = ResourceUploadQueryRespProtocol::initProtocolFromData(body());
                r && delegate) {
                delegate->handleResourceUploadQueryResp(*r);
            }
            break;
        case kTagDownload: {
            // The segment length is at body offset 40. With 0 or less no further read is made, and
            // the parser likewise takes a negative length as no data.
            const auto length =
                static_cast<int32_t>(wire::get32(socketbuffer_, kResourceHeaderLength + 40));
            if (length > kMaxSegmentLength) {
                dropConnection("segment length " + std::to_string(length));
                return;
            }
            if (length > 0) {
                socket_->readDataToLength(static_cast<size_t>(length), AsyncTcpSocket::kNoTimeout,
                                          kTagSegment);
                return;
            }
            [[fallthrough]];
        }
        case kTagSegment:
            if (auto r = ResourceDownloadRespProtocol::initProtocolFromData(body());
                r && delegate) {
                delegate->handleResourceDownloadResp(*r);
            }
            break;
        default:
            return;
    }
    // The delegate may have closed the connection during its call, hence the check before the next
    // header read.
    if (socket_ && socket_->isConnected())
        readHeader();
}

// Adds 2 to the shared counter when no byte was written, 1 for up to 200 bytes and nothing for
// more, then grants another five seconds. Starting from 0, three time-outs without a byte bring it
// to 6; the fourth resets it and returns zero.
AsyncTcpSocket::Duration ResourceNetServer::shouldTimeoutWrite(long, AsyncTcpSocket::Duration,
                                                               size_t bytesDone) {
    LogHelper::logWithLevel(0, "NOW IS SOCKET WRITE TIME OUT");
    if (retryCount_ > 4) {
        retryCount_ = 0;
        return AsyncTcpSocket::Duration::zero();
    }
    if (bytesDone <= 200)
        retryCount_ += bytesDone == 0 ? 2 : 1;
    return kWriteTimeout;
}

void ResourceNetServer::socketDidDisconnect(ErrorPtr error) {
    LogHelper::logWithLevel(0, "ResourceNetServer::socketDidDisconnect " +
                                   (error ? error->description : std::string()));
    // State is cleared before the delegate is told, so a startConnect() made from inside the
    // callback is not turned away by isConnected_.
    isConnected_ = false;
    socketbuffer_.clear();
    socket_.reset();
    if (auto d = delegate_.lock())
        d->handleResouceDisConnect();
}

}  // namespace quenda
