/*
 * Serves images over TCP, with switches that make it hold or spoil its answers. A connection runs
 * through serve: a 40-byte authentication record comes first, then a 72-byte request whose type
 * leads to query and upload or to download. Handlers and control calls share the images, the logs
 * and the switches behind one mutex, and a condition variable parks held handlers until
 * holdAnswers(false) or stop. Images are looked up by the hexadecimal form of their MD5, whether
 * they came from an upload, from putImage or from the folder given to keepIn.
 */
#include "peer/PeerImageServer.h"

#include "peer/PeerStateFile.h"
#include "peer/PeerTcpListener.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <thread>

namespace quenda::peer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using namespace bytes;

struct PeerImageServer::Impl {
    PeerTcpListener listener;
    mutable std::mutex mutex;
    uint32_t token = 0;
    ImageServerFault fault = ImageServerFault::None;
    std::map<std::string, std::vector<uint8_t>> images;
    std::string folder;  // where images are kept too ("" for nowhere)
    // Stores an image (under the mutex); false, keeping nothing, when it could not be kept.
    bool store(const std::string& md5, std::vector<uint8_t> bytes) {
        // The file is written before the map changes, so a failed write leaves the map as it was.
        // With no folder the image lives in memory alone.
        if (!folder.empty() && !keepFile(folder, md5, bytes))
            return false;
        images[md5] = std::move(bytes);
        return true;
    }
    // Types in the order they were read, authentication included: a complete upload adds three
    // entries, one each for authentication, query and upload.
    std::vector<uint16_t> types;
    std::vector<uint8_t> lastDownload;
    // Counts connections ever served; it is not lowered when one ends.
    std::atomic<int> connections{0};
    std::atomic<bool> running{false};
    // Held handlers wait on this; whoever changes hold or running has to notify it, or they sleep
    // on.
    std::condition_variable changed;
    bool hold = false;
    std::vector<PeerImageServer::Download> downloads;

    // Builds a zeroed record with its first three 16-bit fields set, so callers write only the
    // fields that differ from zero.
    std::vector<uint8_t> answer(uint16_t type, size_t length) {
        std::vector<uint8_t> out(length, 0);
        put16(out, 0, 1);
        put16(out, 2, type);
        put16(out, 4, 0x1000);
        return out;
    }

    void serve(const std::shared_ptr<tcp::socket>& socket) {
        ++connections;
        try {
            std::vector<uint8_t> auth(40);
            asio::read(*socket, asio::buffer(auth));
            ImageServerFault f;
            {
                std::lock_guard lock(mutex);
                types.push_back(get16(auth, 2));
                // The fault is copied once, so setFault during a connection takes effect only from
                // the next authentication on.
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
            // An answer carries the request's type with the top bit set: 0x0020 is answered as
            // 0x8020. WrongType sends the type plus one without that bit.
            const uint16_t authType = get16(auth, 2);
            auto authAnswer =
                answer(static_cast<uint16_t>(f == ImageServerFault::WrongType ? authType + 1
                                                                              : authType | 0x8000),
                       40);
            // The token sits in the last four bytes of the record. In the answer the same place
            // holds the result, 0 for accepted and 1 for refused.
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
                    // Waiting gives up the mutex, so other connections and control calls go on
                    // meanwhile. The running test lets stop end the wait while hold is still set.
                    changed.wait(lock, [&] { return !hold || !running; });
                }
                auto queryAnswer = answer(type | 0x8000, 76);
                // Bytes 36 to 51 hold the 16-byte MD5, echoed so the client can match the answer
                // to its query; the result follows at 52.
                std::copy(request.begin() + 36, request.begin() + 52, queryAnswer.begin() + 36);
                put32(queryAnswer, 52, f == ImageServerFault::RejectQuery ? 1 : 0);
                asio::write(*socket, asio::buffer(queryAnswer));
                if (f == ImageServerFault::RejectQuery)
                    return;
                // The upload request reuses the 72-byte buffer, so the query's fields are gone
                // from here on.
                asio::read(*socket, asio::buffer(request));
                type = get16(request, 2);
                const uint32_t length = get32(request, 56);
                // The announced length is checked before memory is taken for it: exactly 64 MiB
                // still passes, one byte more ends the connection unanswered.
                if (length > (64u << 20))
                    return;
                std::vector<uint8_t> image(length);
                asio::read(*socket, asio::buffer(image));
                // The key comes from the bytes received, not from the MD5 in the request. OtherMd5
                // flips the first byte, which changes both the answer and the key the image is
                // stored under.
                auto md5 = md5Of(image);
                if (f == ImageServerFault::OtherMd5)
                    md5[0] ^= 0xff;
                auto uploadAnswer = answer(type | 0x8000, 76);
                std::copy(md5.begin(), md5.end(), uploadAnswer.begin() + 36);
                bool stored = false;
                {
                    // The upload's type is logged only after the whole body has arrived, and under
                    // the same lock as the store, so whoever sees the type in receivedTypes can
                    // already ask hasImage for the outcome.
                    std::lock_guard lock(mutex);
                    types.push_back(type);
                    if (f != ImageServerFault::RejectUpload)
                        stored = store(hexOf(md5.data(), 16, false), std::move(image));
                }
                put32(uploadAnswer, 52, stored ? 0 : 1);  // not stored: the upload failed
                asio::write(*socket, asio::buffer(uploadAnswer));
            } else if (type >= 38 && type <= 40) {
                std::vector<uint8_t> image;
                bool found = false;
                {
                    std::unique_lock lock(mutex);
                    const std::string md5 = hexOf(request.data() + 36, 16, false);
                    // Logged before the wait, so downloadRequests counts a request that is still
                    // held. lastDownload is set only after the wait.
                    downloads.push_back({md5, std::chrono::steady_clock::now()});
                    changed.notify_all();
                    changed.wait(lock, [&] { return !hold || !running; });
                    lastDownload = request;
                    // The look-up comes after the wait, so an image put in while the request was
                    // held is still found.
                    auto it = images.find(md5);
                    if (it != images.end()) {
                        // Copied under the lock, so the slow network write below needs no lock and
                        // a later store cannot disturb it.
                        image = it->second;
                        found = true;
                    }
                }
                auto downloadAnswer = answer(type | 0x8000, 76);
                std::copy(request.begin() + 36, request.begin() + 52, downloadAnswer.begin() + 36);
                if (f == ImageServerFault::ShortAnswer) {
                    // 38 of the record's 76 bytes, then the connection ends.
                    asio::write(*socket, asio::buffer(downloadAnswer.data(), 38));
                    return;
                }
                if (f == ImageServerFault::HugeLength) {
                    put32(downloadAnswer, 60, 0x7fffffff);
                    asio::write(*socket, asio::buffer(downloadAnswer));
                    return;
                }
                // An unknown MD5 gets result 1 and length 0, with no bytes after the record.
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
};

PeerImageServer::PeerImageServer() : impl_(std::make_shared<Impl>()) {}
// Handlers must be released while impl_ still exists, hence the stop here.
PeerImageServer::~PeerImageServer() {
    stop();
}

bool PeerImageServer::start(uint16_t port) {
    // Set before listening: a handler that found running false would pass straight through a hold.
    impl_->running = true;
    // The handler borrows Impl by raw pointer, so Impl has to outlive the connections being
    // served.
    return impl_->listener.start(
        port, [impl = impl_.get()](const PeerTcpListener::Socket& socket) { impl->serve(socket); });
}

void PeerImageServer::stop() {
    {
        // Changing running under the mutex closes the gap between a handler's test and its sleep,
        // in which the notification would be lost.
        std::lock_guard lock(impl_->mutex);
        impl_->running = false;
    }
    impl_->changed.notify_all();
    impl_->listener.stop();
}

uint16_t PeerImageServer::port() const {
    return impl_->listener.port();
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
    // Hashed before the bytes are moved away, and outside the lock.
    const auto md5 = md5Of(bytes);
    const auto key = hexOf(md5.data(), 16, false);
    std::lock_guard lock(impl_->mutex);
    impl_->store(key, std::move(bytes));
    return key;
}
void PeerImageServer::keepIn(const std::string& folder) {
    // The folder is read before the lock is taken, so connections are not held up by the disk. An
    // image already in memory under the same MD5 stays as it is.
    auto kept = keptFiles(folder);
    std::lock_guard lock(impl_->mutex);
    impl_->folder = folder;
    for (auto& [md5, bytes] : kept)
        impl_->images.try_emplace(md5, std::move(bytes));
}
bool PeerImageServer::hasImage(const std::string& md5) const {
    // Keys are compared exactly, so an MD5 in upper-case hexadecimal is not found.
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
    return static_cast<int>(impl_->downloads.size());
}
std::vector<PeerImageServer::Download> PeerImageServer::downloads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->downloads;
}
int PeerImageServer::connections() const {
    return impl_->connections;
}

}  // namespace quenda::peer
