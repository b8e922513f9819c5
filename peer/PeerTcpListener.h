#pragma once

#include <openssl/evp.h>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenda::peer {

// Accepts TCP connections on 127.0.0.1 and serves each with blocking I/O on a thread of its own,
// for the peer's binary media servers.
class PeerTcpListener {
  public:
    using Socket = std::shared_ptr<boost::asio::ip::tcp::socket>;
    using Serve = std::function<void(const Socket&)>;

    ~PeerTcpListener() { stop(); }

    // Listens (port 0: any free port); false when the port cannot be bound.
    bool start(uint16_t port, Serve serve);
    // Stops accepting, shuts every connection down and waits for their threads.
    void stop();
    uint16_t port() const;
    bool running() const { return running_; }
    // Shuts every open connection down (their threads end when their reads fail).
    void shutdownAll();
    int accepted() const { return accepted_; }

  private:
    void acceptLoop();

    boost::asio::io_context io_;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
    std::thread acceptThread_;
    std::atomic<bool> running_{false};
    std::atomic<int> accepted_{0};
    Serve serve_;
    std::mutex mutex_;
    std::vector<Socket> sockets_;
    std::vector<std::thread> workers_;
};

// Little-endian fields, MD5 and hexadecimal text, written here independently of the client's
// code so that a shared mistake cannot hide.
namespace bytes {
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}
inline uint64_t get64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(b[at + i]) << (8 * i);
    return v;
}
inline std::vector<uint8_t> md5Of(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> digest(16);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}
inline std::string hexOf(const uint8_t* p, size_t n, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}
}  // namespace bytes

}  // namespace quenda::peer
