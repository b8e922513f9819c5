/*
 * Serves one small HTML page at any GET path on a loopback port and notes what each request
 * carried. The start builds the certificate if HTTPS is wanted, then the server, binds a port and
 * leaves the listening to a separate thread, which stopping ends and joins. Requests are handled
 * while the test's thread reads results, so the refusal countdown and the recorded list share one
 * mutex, and readers get a copy of the list.
 */
#include "peer/HistoryWindowAnswers.h"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "peer/PeerCertificate.h"

namespace quenda::peer {

struct PanelTlsPage::Impl {
    int refusals = 0;
    bool tls = true;
    std::shared_ptr<const PeerCertificate> certificate;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<Request> requests;
};

PanelTlsPage::PanelTlsPage(int refusals, bool tls) : impl_(std::make_unique<Impl>()) {
    impl_->refusals = refusals;
    impl_->tls = tls;
}

PanelTlsPage::~PanelTlsPage() {
    stop();
}

bool PanelTlsPage::start() {
    if (impl_->tls) {
        std::vector<std::string> names = PeerCertificate::loopbackNames();
        for (const auto& host : panelHosts())
            names.push_back("DNS:" + host);
        impl_->certificate = PeerCertificate::make(names);
        if (!impl_->certificate)
            return false;
    }
    impl_->server = makeHttpServer(impl_->certificate);
    if (!impl_->server)
        return false;
    impl_->server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Request recorded;
        recorded.host = req.get_header_value("Host");
        recorded.path = req.path;
        recorded.cookie = req.get_header_value("Cookie");
        bool refuse = false;
        {
            std::lock_guard lock(impl_->mutex);
            // A browser may ask for its icon unprompted, so that request uses up no refusal: with
            // one refusal left, /favicon.ico gets 200 and the next page request still gets 403.
            if (req.path != "/favicon.ico" && impl_->refusals > 0) {
                --impl_->refusals;
                refuse = true;
            }
            recorded.status = refuse ? 403 : 200;
            impl_->requests.push_back(recorded);
        }
        res.status = recorded.status;
        res.set_content(refuse ? "<html><body><h1>403 refused</h1></body></html>"
                               : "<html><body style=\"width:2000px\"><h1>Service panel</h1>"
                                 "<p>Today's menu</p></body></html>",
                        "text/html");
    });
    // Binding before the thread starts makes the chosen port known to the caller by the time the
    // start returns.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0)
        return false;
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    // Waits up to 500 times 2 ms, about a second, for the listening thread to come up.
    for (int i = 0; i < 500 && !impl_->server->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return impl_->server->is_running();
}

// Both checks let this run without a start or a second time, as when the destructor follows an
// explicit stop.
void PanelTlsPage::stop() {
    if (impl_->server)
        impl_->server->stop();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

int PanelTlsPage::port() const {
    return impl_->port;
}

std::shared_ptr<const PeerCertificate> PanelTlsPage::certificate() const {
    return impl_->certificate;
}

std::vector<PanelTlsPage::Request> PanelTlsPage::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace quenda::peer
