#include "peer/PeerImageServer.h"

#include <openssl/evp.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <thread>

namespace quenda::peer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

std::string hexOf(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

std::vector<uint8_t> md5Of(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> digest(16);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

}  // namespace

struct PeerImageServer::Impl {
    asio::io_context io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    std::vector<std::thread> workers;
    uint32_t token = 0;
    ImageServerFault fault = ImageServerFault::None;
    std::map<std::string, std::vector<uint8_t>> images;
    std::vector<uint16_t> types;
    std::vector<uint8_t> lastDownload;
    std::atomic<int> connections{0};
    std::atomic<bool> running{false};
    std::condition_variable changed;
    bool hold = false;
    int downloads = 0;

    std::vector<uint8_t> answer(uint16_t type, size_t length) {
        std::vector<uint8_t> out(length, 0);
        put16(out, 0, 1);
        put16(out, 2, type);
        put16(out, 4, 0x1000);
        return out;
    }

    void serve(const std::shared_ptr<tcp::socket>& socket) {
        try {
            std::vector<uint8_t> auth(40);
            asio::read(*socket, asio::buffer(auth));
            ImageServerFault f;
            {
                std::lock_guard lock(mutex);
                types.push_back(get16(auth, 2));
                f = fault;
            }
            if (f == ImageServerFault::Drop)
                return;
            if (f == ImageServerFault::Stall) {
                std::vector<uint8_t> more(1);
                boost::system::error_code ec;
                asio::read(*socket, asio::buffer(more), ec);  // until the client gives up
                return;
            }
            const uint16_t authType = get16(auth, 2);
            auto authAnswer =
                answer(static_cast<uint16_t>(f == ImageServerFault::WrongType ? authType + 1
                                                                              : authType | 0x8000),
                       40);
            const bool accepted = get32(auth, 36) == token && f != ImageServerFault::RejectAuth;
            put32(authAnswer, 36, accepted ? 0 : 1);
            asio::write(*socket, asio::buffer(authAnswer));
            if (!accepted || f == ImageServerFault::WrongType)
                return;

            std::vector<uint8_t> request(72);
            asio::read(*socket, asio::buffer(request));
            uint16_t type = get16(request, 2);
            {
                std::lock_guard lock(mutex);
                types.push_back(type);
            }
            if (type >= 32 && type <= 34) {  // query, then upload
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return !hold || !running; });
                }
                auto queryAnswer = answer(type | 0x8000, 76);
                std::copy(request.begin() + 36, request.begin() + 52, queryAnswer.begin() + 36);
                put32(queryAnswer, 52, f == ImageServerFault::RejectQuery ? 1 : 0);
                asio::write(*socket, asio::buffer(queryAnswer));
                if (f == ImageServerFault::RejectQuery)
                    return;
                asio::read(*socket, asio::buffer(request));
                type = get16(request, 2);
                const uint32_t length = get32(request, 56);
                if (length > (64u << 20))
                    return;
                std::vector<uint8_t> image(length);
                asio::read(*socket, asio::buffer(image));
                auto md5 = md5Of(image);
                if (f == ImageServerFault::OtherMd5)
                    md5[0] ^= 0xff;
                auto uploadAnswer = answer(type | 0x8000, 76);
                std::copy(md5.begin(), md5.end(), uploadAnswer.begin() + 36);
                {
                    std::lock_guard lock(mutex);
                    types.push_back(type);
                    if (f != ImageServerFault::RejectUpload) {
                        images[hexOf(md5.data(), 16)] = std::move(image);
                    }
                }
                put32(uploadAnswer, 52, f == ImageServerFault::RejectUpload ? 1 : 0);
                asio::write(*socket, asio::buffer(uploadAnswer));
            } else if (type >= 38 && type <= 40) {
                std::vector<uint8_t> image;
                bool found = false;
                {
                    std::unique_lock lock(mutex);
                    ++downloads;
                    changed.notify_all();
                    changed.wait(lock, [&] { return !hold || !running; });
                    lastDownload = request;
                    auto it = images.find(hexOf(request.data() + 36, 16));
                    if (it != images.end()) {
                        image = it->second;
                        found = true;
                    }
                }
                auto downloadAnswer = answer(type | 0x8000, 76);
                std::copy(request.begin() + 36, request.begin() + 52, downloadAnswer.begin() + 36);
                if (f == ImageServerFault::ShortAnswer) {
                    asio::write(*socket, asio::buffer(downloadAnswer.data(), 38));
                    return;
                }
                if (f == ImageServerFault::HugeLength) {
                    put32(downloadAnswer, 60, 0x7fffffff);
                    asio::write(*socket, asio::buffer(downloadAnswer));
                    return;
                }
                put32(downloadAnswer, 52, found ? 0 : 1);
                put32(downloadAnswer, 60, static_cast<uint32_t>(image.size()));
                downloadAnswer.insert(downloadAnswer.end(), image.begin(), image.end());
                asio::write(*socket, asio::buffer(downloadAnswer));
            }
            // The client closes after its answer; wait for it so nothing is cut short.
            std::vector<uint8_t> rest(1);
            boost::system::error_code ec;
            asio::read(*socket, asio::buffer(rest), ec);
        } catch (const std::exception&) {
            // the client went away
        }
    }

    void acceptLoop() {
        while (running) {
            auto socket = std::make_shared<tcp::socket>(io);
            boost::system::error_code ec;
            acceptor->accept(*socket, ec);
            if (ec || !running)
                return;
            ++connections;
            std::lock_guard lock(mutex);
            sockets.push_back(socket);
            workers.emplace_back([this, socket] {
                serve(socket);
                boost::system::error_code ignored;
                socket->shutdown(tcp::socket::shutdown_both, ignored);
                socket->close(ignored);
            });
        }
    }
};

PeerImageServer::PeerImageServer() : impl_(std::make_shared<Impl>()) {}
PeerImageServer::~PeerImageServer() {
    stop();
}

bool PeerImageServer::start(uint16_t port) {
    try {
        impl_->acceptor = std::make_unique<tcp::acceptor>(
            impl_->io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    } catch (const std::exception&) {
        return false;
    }
    impl_->running = true;
    impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
    return true;
}

void PeerImageServer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->running.exchange(false))
            return;
    }
    impl_->changed.notify_all();
    boost::system::error_code ignored;
    // The accept loop sits in accept(): a connection of our own wakes it.
    {
        tcp::socket wake(impl_->io);
        wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ignored);
    }
    if (impl_->acceptThread.joinable())
        impl_->acceptThread.join();
    impl_->acceptor->close(ignored);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& socket : impl_->sockets) {
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        }
        workers = std::move(impl_->workers);
    }
    for (auto& worker : workers)
        worker.join();
}

uint16_t PeerImageServer::port() const {
    boost::system::error_code ec;
    return impl_->acceptor ? impl_->acceptor->local_endpoint(ec).port() : 0;
}

void PeerImageServer::setToken(uint32_t token) {
    std::lock_guard lock(impl_->mutex);
    impl_->token = token;
}
void PeerImageServer::setFault(ImageServerFault fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->fault = fault;
}
std::string PeerImageServer::putImage(std::vector<uint8_t> bytes) {
    const auto md5 = md5Of(bytes);
    const auto key = hexOf(md5.data(), 16);
    std::lock_guard lock(impl_->mutex);
    impl_->images[key] = std::move(bytes);
    return key;
}
bool PeerImageServer::hasImage(const std::string& md5) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->images.count(md5) > 0;
}
std::vector<uint16_t> PeerImageServer::receivedTypes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->types;
}
std::vector<uint8_t> PeerImageServer::lastDownloadRequest() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lastDownload;
}
void PeerImageServer::holdAnswers(bool hold) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->hold = hold;
    }
    impl_->changed.notify_all();
}
int PeerImageServer::downloadRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->downloads;
}
int PeerImageServer::connections() const {
    return impl_->connections;
}

}  // namespace quenda::peer
