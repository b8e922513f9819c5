/*
 * Runs an HTTPS server on a loopback port the system picks, on a thread of its own, and answers
 * every GET with the same small page. start() makes the certificate first, since the server is
 * built from it, and binds before the thread begins, so the port is known by the time it returns.
 * The request handler runs on the server's threads and shares the recorded requests and the queued
 * statuses with callers under the mutex.
 */
#include "peer/PeerTlsPage.h"

#include <httplib.h>

#include <deque>
#include <mutex>
#include <thread>

#include "peer/PeerCertificate.h"

namespace quenda::peer {

struct PeerTlsPage::Impl {
    std::shared_ptr<const PeerCertificate> certificate;
    std::unique_ptr<httplib::Server> server;  // an httplib::SSLServer
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<Request> requests;
    std::deque<int> statuses;
};

PeerTlsPage::PeerTlsPage() : impl_(std::make_unique<Impl>()) {}

PeerTlsPage::~PeerTlsPage() {
    stop();
}

bool PeerTlsPage::start() {
    impl_->certificate = PeerCertificate::make();
    if (!impl_->certificate) {
        return false;
    }
    impl_->server = makeHttpServer(impl_->certificate);
    if (!impl_->server) {
        return false;
    }
    // The handler keeps a bare pointer to this object, which is why the destructor stops the
    // server and joins its thread first.
    impl_->server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Request recorded{req.path, {}};
        for (const auto& [name, value] : req.headers) {
            recorded.headers.emplace(name, value);
        }
        int status = 200;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->requests.push_back(std::move(recorded));
            // One queued status is used up per request: with 302 and 500 queued, the third request
            // gets 200.
            if (!impl_->statuses.empty()) {
                status = impl_->statuses.front();
                impl_->statuses.pop_front();
            }
        }
        res.status = status;
        res.set_content("<html><body><h1>authorise</h1></body></html>", "text/html");
    });
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) {
        return false;
    }
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // The listening thread needs a moment to come up; this waits at most 500 times 2 ms, about a
    // second.
    for (int i = 0; i < 500 && !impl_->server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return impl_->server->is_running();
}

void PeerTlsPage::stop() {
    if (impl_->server) {
        impl_->server->stop();
    }
    // The join waits for listen_after_bind() to return; a thread never started or already joined
    // is skipped.
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

int PeerTlsPage::port() const {
    return impl_->port;
}

std::shared_ptr<const PeerCertificate> PeerTlsPage::certificate() const {
    return impl_->certificate;
}

std::string PeerTlsPage::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(impl_->port) + path;
}

void PeerTlsPage::answerNext(std::vector<int> statuses) {
    std::lock_guard lock(impl_->mutex);
    // Replaces whatever is left of an earlier queue instead of adding to it.
    impl_->statuses.assign(statuses.begin(), statuses.end());
}

std::vector<PeerTlsPage::Request> PeerTlsPage::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace quenda::peer
