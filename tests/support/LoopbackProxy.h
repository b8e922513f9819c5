#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quenda::test {

// A TCP proxy on 127.0.0.1 in front of a server on the same host, for links that misbehave:
// each way (client to server, server to client) can be delayed, trickled, stalled and cut, also
// in the middle of a frame. What the proxy holds back it has already read, so the sender sees a
// link that took its bytes. Every connection a client makes to port() gets a connection of its
// own to the server; settings apply to all of them, present and future.
class LoopbackProxy {
  public:
    enum class Way { Up = 0, Down = 1 };  // Up: client to server; Down: server to client

    explicit LoopbackProxy(uint16_t target) : target_(target) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        if (::pipe2(wake_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
            port_ = 0;
            return;
        }
        thread_ = std::thread([this] { run(); });
    }

    ~LoopbackProxy() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) {
            thread_.join();
        }
        for (auto& link : links_) {
            closeLink(link);
        }
        for (int fd : {listen_, wake_[0], wake_[1]}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    LoopbackProxy(const LoopbackProxy&) = delete;
    LoopbackProxy& operator=(const LoopbackProxy&) = delete;

    // 0 when the proxy could not start.
    uint16_t port() const { return port_; }

    // Each byte that way is passed on no sooner than `delay` after it came.
    void setDelay(Way way, std::chrono::milliseconds delay) {
        change([&] { ways_[index(way)].delay = delay; });
    }
    // At most `bytesPerSecond` that way (0: as fast as it comes), in small pieces.
    void setTrickle(Way way, size_t bytesPerSecond) {
        change([&] {
            ways_[index(way)].rate = bytesPerSecond;
            ways_[index(way)].budget = 0;
        });
    }
    // Holds every byte that way until resume().
    void stall(Way way) {
        change([&] { ways_[index(way)].stalled = true; });
    }
    void resume(Way way) {
        change([&] { ways_[index(way)].stalled = false; });
    }
    // Both ways at once.
    void stall() {
        change([&] { ways_[0].stalled = ways_[1].stalled = true; });
    }
    void resume() {
        change([&] { ways_[0].stalled = ways_[1].stalled = false; });
    }
    // Closes every connection now, dropping what it held; later connections go through.
    void cut() {
        change([&] { cutNow_ = true; });
    }
    // Closes every connection once `bytes` more bytes went that way: a cut in mid-frame.
    void cutAfter(Way way, size_t bytes) {
        change([&] { ways_[index(way)].cutAfter = bytes; });
    }

    // Bytes passed on that way, and bytes read and not passed on yet.
    size_t forwarded(Way way) const {
        std::lock_guard lock(mutex_);
        return ways_[index(way)].forwarded;
    }
    size_t held(Way way) const {
        std::lock_guard lock(mutex_);
        size_t total = 0;
        for (const auto& link : links_) {
            for (const auto& chunk : link.pending[index(way)]) {
                total += chunk.bytes.size() - chunk.sent;
            }
        }
        return total;
    }
    // Connections taken so far, and those open now.
    int accepted() const {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    int open() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(links_.size());
    }
    // Waits until `done` holds (it is asked under no lock of the proxy's).
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct Chunk {
        std::string bytes;
        size_t sent = 0;
        Clock::time_point came;
    };
    struct Link {
        std::array<int, 2> from{-1, -1};  // by way: the socket that way reads from
        std::array<std::deque<Chunk>, 2> pending;
    };
    struct WaySettings {
        std::chrono::milliseconds delay{0};
        size_t rate = 0;
        double budget = 0;
        bool stalled = false;
        size_t cutAfter = SIZE_MAX;
        size_t forwarded = 0;
    };

    static size_t index(Way way) { return static_cast<size_t>(way); }

    template <typename F>
    void change(F&& f) {
        {
            std::lock_guard lock(mutex_);
            f();
        }
        wake();
    }

    void wake() {
        const char byte = 1;
        if (wake_[1] >= 0) {
            [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
        }
    }

    static void closeLink(Link& link) {
        for (int& fd : link.from) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
    }

    int connectTarget() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target_);
        if (fd >= 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }

    void run() {
        auto last = Clock::now();
        while (true) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            bool waiting = false;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    return;
                }
                for (const auto& link : links_) {
                    fds.push_back({link.from[0], POLLIN, 0});
                    fds.push_back({link.from[1], POLLIN, 0});
                    for (size_t w = 0; w < 2; ++w) {
                        waiting = waiting || (!ways_[w].stalled && !link.pending[w].empty());
                    }
                }
            }
            ::poll(fds.data(), fds.size(), waiting ? 2 : 50);
            if (fds[0].revents & POLLIN) {
                char drain[64];
                while (::read(wake_[0], drain, sizeof drain) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) {
                const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                const int server = client >= 0 ? connectTarget() : -1;
                if (server >= 0) {
                    for (int fd : {client, server}) {
                        const int one = 1;
                        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                    }
                    std::lock_guard lock(mutex_);
                    Link link;
                    link.from = {client, server};
                    links_.push_back(std::move(link));
                    ++accepted_;
                } else if (client >= 0) {
                    ::close(client);
                }
            }
            std::lock_guard lock(mutex_);
            const auto now = Clock::now();
            const double seconds = std::chrono::duration<double>(now - last).count();
            last = now;
            for (auto& way : ways_) {
                if (way.rate > 0) {
                    // A small burst at most: the bytes go in pieces.
                    way.budget = std::min(way.budget + seconds * static_cast<double>(way.rate),
                                          std::max(1.0, static_cast<double>(way.rate) / 50));
                }
            }
            for (auto& link : links_) {
                readLink(link, now);
            }
            bool cut = std::exchange(cutNow_, false);
            for (auto& link : links_) {
                for (size_t w = 0; w < 2 && !cut; ++w) {
                    cut = pass(link, w, now);
                }
            }
            if (cut) {
                for (auto& link : links_) {
                    closeLink(link);
                }
            }
            std::erase_if(links_, [](const Link& link) { return link.from[0] < 0; });
        }
    }

    // Reads what came on either socket; a link whose side closed is closed whole.
    void readLink(Link& link, Clock::time_point now) {
        for (size_t w = 0; w < 2 && link.from[0] >= 0; ++w) {
            while (true) {
                char buffer[65536];
                const ssize_t n = ::recv(link.from[w], buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    link.pending[w].push_back({std::string(buffer, static_cast<size_t>(n)), 0, now});
                    continue;
                }
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    closeLink(link);
                }
                break;
            }
        }
    }

    // Passes on what way `w` may pass now; true when a cut is due.
    bool pass(Link& link, size_t w, Clock::time_point now) {
        WaySettings& way = ways_[w];
        auto& pending = link.pending[w];
        const int to = link.from[1 - w];
        while (!way.stalled && !pending.empty() && to >= 0) {
            Chunk& chunk = pending.front();
            if (chunk.came + way.delay > now) {
                break;
            }
            size_t allowed = chunk.bytes.size() - chunk.sent;
            if (way.rate > 0) {
                allowed = std::min(allowed, static_cast<size_t>(way.budget));
            }
            allowed = std::min(allowed, way.cutAfter);
            if (allowed == 0) {
                return way.cutAfter == 0;
            }
            const ssize_t n =
                ::send(to, chunk.bytes.data() + chunk.sent, allowed, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    closeLink(link);
                }
                break;
            }
            const auto sent = static_cast<size_t>(n);
            chunk.sent += sent;
            way.forwarded += sent;
            if (way.rate > 0) {
                way.budget -= static_cast<double>(sent);
            }
            if (way.cutAfter != SIZE_MAX) {
                way.cutAfter -= sent;
                if (way.cutAfter == 0) {
                    way.cutAfter = SIZE_MAX;
                    return true;
                }
            }
            if (chunk.sent == chunk.bytes.size()) {
                pending.pop_front();
            }
        }
        return false;
    }

    uint16_t target_;
    uint16_t port_ = 0;
    int listen_ = -1;
    std::array<int, 2> wake_{-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    bool stopping_ = false;
    bool cutNow_ = false;
    int accepted_ = 0;
    std::array<WaySettings, 2> ways_;
    std::vector<Link> links_;
};

}  // namespace quenda::test
