/*
 * Answers HTTP or HTTPS requests on the loopback address from per-path scripts and keeps each
 * request for later inspection. start builds the server, binds it and runs it on a thread of its
 * own; serve then records a request, looks up its script and runs it, and stop ends the loop and
 * joins the thread. Scripts, recordings and counters are shared between the server's workers and
 * the caller under one mutex. useTls must come before start, which fixes the kind of server.
 */
#include "peer/StaffHttpPeer.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "peer/PeerCertificate.h"

namespace quenda::peer {

// Names match without regard to case and only at equal length. An absent header gives the same
// empty string as one sent without a value.
std::string StaffHttpPeer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
            return value;
        }
    }
    return {};
}

struct StaffHttpPeer::Impl {
    std::unique_ptr<httplib::Server> server;             // an httplib::SSLServer over TLS
    std::shared_ptr<const PeerCertificate> certificate;  // null: plain HTTP
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::map<std::string, Script> scripts;
    std::vector<Request> recorded;
    int inFlight = 0;
    int maxInFlight = 0;

    void serve(const httplib::Request& req, httplib::Response& res) {
        Request request{req.method, req.path, req.target, {}, req.body};
        for (const auto& [key, value] : req.headers) {
            request.headers.emplace(key, value);
        }
        Script answer;
        {
            // The request is recorded and its script copied under the lock, but the script runs
            // and the delay passes outside it, so requests can overlap and a script may itself
            // call requests or script.
            std::lock_guard lock(mutex);
            recorded.push_back(request);
            ++inFlight;
            maxInFlight = std::max(maxInFlight, inFlight);
            const auto it = scripts.find(req.path);
            if (it != scripts.end()) {
                answer = it->second;
            }
        }
        Reply reply{404, "", 0, "text/plain"};
        if (answer) {
            reply = answer(request);
        }
        if (reply.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        }
        res.status = reply.status;
        res.set_content(reply.body, reply.contentType.c_str());
        std::lock_guard lock(mutex);
        --inFlight;
    }
};

StaffHttpPeer::StaffHttpPeer() : impl_(std::make_unique<Impl>()) {}

StaffHttpPeer::~StaffHttpPeer() {
    stop();
}

bool StaffHttpPeer::useTls(std::shared_ptr<const PeerCertificate> certificate) {
    if (impl_->server) {
        return false;
    }
    // When no certificate can be made the field stays null, and start would then serve plain HTTP.
    impl_->certificate = certificate ? std::move(certificate) : PeerCertificate::make();
    return impl_->certificate != nullptr;
}

std::shared_ptr<const PeerCertificate> StaffHttpPeer::certificate() const {
    return impl_->certificate;
}

bool StaffHttpPeer::start(int port) {
    if (impl_->server) {
        return false;
    }
    impl_->server = makeHttpServer(impl_->certificate);
    if (!impl_->server) {
        return false;
    }
    // A delayed answer keeps its worker asleep, so overlapping requests, which maxInFlight counts,
    // need several workers.
    impl_->server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->serve(req, res);
    };
    impl_->server->Get(R"(/.*)", handler);
    impl_->server->Post(R"(/.*)", handler);
    impl_->port = port == 0 ? impl_->server->bind_to_any_port("127.0.0.1")
                            : (impl_->server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (impl_->port <= 0) {
        impl_->server.reset();  // another port may be tried
        return false;
    }
    // The port is bound already, so this thread only has to serve. The loop below gives it 2000
    // naps of 1 ms, about two seconds, to report that it is running.
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    for (int i = 0; i < 2000 && !impl_->server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return impl_->server->is_running();
}

// The server object is kept, so start and useTls go on returning false after a stop. A second call
// finds no thread to join.
void StaffHttpPeer::stop() {
    if (impl_->server) {
        impl_->server->stop();
    }
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

int StaffHttpPeer::port() const {
    return impl_->port;
}

std::string StaffHttpPeer::url(const std::string& path) const {
    return std::string(impl_->certificate ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(impl_->port) + path;
}

void StaffHttpPeer::script(const std::string& path, Script answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->scripts[path] = std::move(answer);
}

std::vector<StaffHttpPeer::Request> StaffHttpPeer::requests(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Request> out;
    for (const auto& request : impl_->recorded) {
        if (request.path == path) {
            out.push_back(request);
        }
    }
    return out;
}

int StaffHttpPeer::maxInFlight() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->maxInFlight;
}

}  // namespace quenda::peer
