/*
 * Runs a blocking TCP server on the loopback address: one thread accepts, and each accepted socket
 * gets a worker thread that runs the serve callback and then shuts the socket down. The socket
 * list, guarded by mutex_, lets another thread shut down connections whose workers are blocked in
 * reads. Stopping keeps a fixed order: wake and join the accept thread, close the acceptor, shut
 * the sockets down, join the workers.
 */
#include "peer/PeerTcpListener.h"

namespace quenda::peer {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool PeerTcpListener::start(uint16_t port, Serve serve) {
    try {
        acceptor_ = std::make_unique<tcp::acceptor>(
            io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    } catch (const std::exception&) {
        return false;
    }
    // Both are set before the thread starts, because the accept loop reads them at once.
    serve_ = std::move(serve);
    running_ = true;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return true;
}

void PeerTcpListener::acceptLoop() {
    while (running_) {
        auto socket = std::make_shared<tcp::socket>(io_);
        boost::system::error_code ec;
        acceptor_->accept(*socket, ec);
        // The second test drops the connection stop() makes to itself, so it is neither counted
        // nor served.
        if (ec || !running_)
            return;
        ++accepted_;
        std::lock_guard lock(mutex_);
        sockets_.push_back(socket);
        workers_.emplace_back([this, socket] {
            serve_(socket);
            boost::system::error_code ignored;
            socket->shutdown(tcp::socket::shutdown_both, ignored);
        });
    }
}

void PeerTcpListener::shutdownAll() {
    std::lock_guard lock(mutex_);
    for (auto& socket : sockets_) {
        boost::system::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
}

void PeerTcpListener::stop() {
    // Only the first caller gets past the exchange; a later stop(), the destructor's included,
    // returns here.
    if (!running_.exchange(false))
        return;
    boost::system::error_code ignored;
    // The accept loop sits in accept(): a connection of our own wakes it.
    {
        tcp::socket wake(io_);
        wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ignored);
    }
    // Once this thread has ended no socket can be added, so shutdownAll() below reaches every one.
    if (acceptThread_.joinable())
        acceptThread_.join();
    acceptor_->close(ignored);
    shutdownAll();
    std::vector<std::thread> workers;
    {
        // The threads are moved out and joined without the lock, so a worker that needs mutex_,
        // say through shutdownAll(), can still finish.
        std::lock_guard lock(mutex_);
        workers = std::move(workers_);
    }
    for (auto& worker : workers)
        worker.join();
}

uint16_t PeerTcpListener::port() const {
    boost::system::error_code ec;
    return acceptor_ ? acceptor_->local_endpoint(ec).port() : 0;
}

}  // namespace quenda::peer
