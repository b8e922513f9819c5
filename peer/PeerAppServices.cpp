/*
 * Runs a small HTTP or HTTPS server that records update queries and crash-dump uploads and gives
 * them preset answers. useTls, when wanted, comes first; start then makes the listener, registers
 * the routes, binds and serves on a thread of its own until stop joins it. The handlers run on the
 * server's threads, so the preset replies and the recorded requests they share with the public
 * setters and getters are reached under one mutex.
 */
#include "peer/PeerAppServices.h"

#include "peer/PeerCertificate.h"

#include <httplib.h>

#include <csignal>
#include <mutex>
#include <thread>

namespace quenda::peer {
namespace {

constexpr const char* kRawType = "X-Peer-Original-Content-Type";

// A key sent twice keeps one value, the one that comes last in the parsed parameters.
std::map<std::string, std::string> parseForm(const std::string& body) {
    std::map<std::string, std::string> form;
    httplib::Params params;
    httplib::detail::parse_query_text(body, params);
    for (const auto& [key, value] : params)
        form[key] = value;
    return form;
}

}  // namespace

struct PeerAppServices::Impl {
    std::unique_ptr<httplib::Server> listener;  // an httplib::SSLServer over TLS
    std::shared_ptr<const PeerCertificate> certificate;
    std::thread thread;
    std::string host;
    int port = 0;
    // Guards the members below; the ones above belong to useTls, start and stop.
    mutable std::mutex mutex;
    std::string updateReply = R"({"error_code":0,"content":{"needupdate":0}})";
    int uploadStatus = 200;
    std::vector<std::map<std::string, std::string>> queries;
    std::vector<Upload> uploads;
};

PeerAppServices::PeerAppServices() : impl_(std::make_unique<Impl>()) {}

void PeerAppServices::routes() {
    auto& server = *impl_->listener;
    // The upload is kept as the raw bytes the client sent: the type is renamed before the
    // library would split the multipart body itself.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
        if (req.path == "/dump.php" && req.is_multipart_form_data()) {
            auto& request = const_cast<httplib::Request&>(req);  // not yet read
            const std::string type = request.get_header_value("Content-Type");
            request.headers.erase("Content-Type");
            request.headers.emplace(kRawType, type);
            request.headers.emplace("Content-Type", "application/octet-stream");
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Post("/query.php", [this](const httplib::Request& req, httplib::Response& res) {
        std::string reply;
        {
            // The reply is copied under the lock, so setUpdateReply may run while the answer is
            // sent.
            std::lock_guard lock(impl_->mutex);
            impl_->queries.push_back(parseForm(req.body));
            reply = impl_->updateReply;
        }
        res.set_content(reply, "application/json");
    });
    server.Post("/dump.php", [this](const httplib::Request& req, httplib::Response& res) {
        int status;
        {
            std::lock_guard lock(impl_->mutex);
            impl_->uploads.push_back(
                {req.get_header_value(kRawType), req.get_header_value("User-Agent"), req.body});
            status = impl_->uploadStatus;
        }
        res.status = status;
        res.set_content(status == 200 ? "ok" : "error", "text/plain");
    });
}

PeerAppServices::~PeerAppServices() {
    stop();
}

bool PeerAppServices::useTls(std::shared_ptr<const PeerCertificate> certificate) {
    // The listener takes its certificate when start makes it, so the choice is closed while the
    // thread runs.
    if (impl_->thread.joinable())
        return false;
    impl_->certificate = certificate ? std::move(certificate) : PeerCertificate::make();
    return impl_->certificate != nullptr;
}

std::shared_ptr<const PeerCertificate> PeerAppServices::certificate() const {
    return impl_->certificate;
}

bool PeerAppServices::start(const std::string& host, int port) {
    // A second call while serving changes nothing, not even when it names another host or port.
    if (impl_->thread.joinable())
        return true;
    // A client that goes away mid-answer must not kill the process that hosts the peer.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->listener = makeHttpServer(impl_->certificate);
    if (!impl_->listener)
        return false;
    routes();
    impl_->host = host;
    // Binding comes before the thread starts, so the port picked for port 0 is known when start
    // returns. A fixed port that is refused becomes -1, and start gives up below.
    impl_->port = port == 0 ? impl_->listener->bind_to_any_port(host)
                            : (impl_->listener->bind_to_port(host, port) ? port : -1);
    if (impl_->port <= 0)
        return false;
    impl_->thread = std::thread([this] { impl_->listener->listen_after_bind(); });
    // This version of the library has no wait-until-ready.
    for (int i = 0; i < 2000 && !impl_->listener->is_running(); ++i) {
        // At most 2000 waits of a millisecond: about two seconds or a little more before start
        // reports failure.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return impl_->listener->is_running();
}

// The listen loop is ended first, since join would otherwise wait for good. After the join the
// thread is no longer joinable, so a second call does nothing and start may serve again.
void PeerAppServices::stop() {
    if (impl_->thread.joinable()) {
        impl_->listener->stop();
        impl_->thread.join();
    }
}

int PeerAppServices::port() const {
    return impl_->port;
}

std::string PeerAppServices::baseUrl() const {
    return (impl_->certificate ? "https://" : "http://") + impl_->host + ":" +
           std::to_string(impl_->port);
}

void PeerAppServices::setUpdateReply(std::string json) {
    std::lock_guard lock(impl_->mutex);
    impl_->updateReply = std::move(json);
}

void PeerAppServices::setUploadStatus(int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->uploadStatus = status;
}

// Returns a copy, as handlers may append while the caller reads.
std::vector<std::map<std::string, std::string>> PeerAppServices::queries() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->queries;
}

std::vector<PeerAppServices::Upload> PeerAppServices::uploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->uploads;
}

}  // namespace quenda::peer
