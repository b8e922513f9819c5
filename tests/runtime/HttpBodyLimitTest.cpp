// Bodies into memory grow as their bytes arrive, within the limit of their kind of request,
// against a loopback server that announces any length and then stalls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/ExceptionHelper.h"
#include "runtime/http/HttpBodyLimit.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/http/URLResponseWrapper.h"
#include "tests/runtime/HttpTestSupport.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;
using test::raised;

// Answers every request with a head announcing `length` bytes and the first `sent` bytes of the
// body, then sends nothing more until it stops (when it closes every connection).
class AnnouncingServer {
  public:
    explicit AnnouncingServer(uint64_t length, size_t sent = 1) : length_(length), sent_(sent) {}
    ~AnnouncingServer() { stop(); }

    bool start() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return false;
        }
        port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] { serve(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        if (worker_.joinable()) {
            worker_.join();
        }
        std::lock_guard lock(mutex_);
        for (int fd : held_) {
            ::close(fd);
        }
        held_.clear();
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/body"; }
    int headsSent() const { return heads_.load(); }

  private:
    void serve() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(n));
            }
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Content-Length: " +
                std::to_string(length_) + "\r\n\r\n{" + std::string(sent_ - 1, ' ');
            (void)::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            std::lock_guard lock(mutex_);
            held_.push_back(fd);
            ++heads_;
        }
    }

    uint64_t length_;
    size_t sent_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> heads_{0};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread worker_;
};

// Bytes of memory the process holds (resident). The room of an announced body is address space
// that the kernel gives memory only as bytes are written, so the allocator's own count of it
// would say nothing of what a stalled answer costs.
size_t residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Stalled requests whose answers announce 200 MiB (within the limit of a body of any kind)
// hold no more than the bytes that came.
TEST(HttpBodyLimitTest, AnAnnouncedLengthReservesNothingBeforeTheBytesArrive) {
    constexpr uint64_t kAnnounced = 200ull * 1024 * 1024;
    constexpr int kRequests = 3;
    AnnouncingServer server(kAnnounced);
    ASSERT_TRUE(server.start());
    const size_t before = residentBytes();
    std::vector<std::future<void>> requests;
    for (int i = 0; i < kRequests; ++i) {
        requests.push_back(std::async(std::launch::async, [&] {
            try {
                HttpHelper::sendRequest(server.url(), "GET", {}, nullptr);
            } catch (const Exception&) {
                // the server closes the stalled answer in the end
            }
        }));
    }
    for (int i = 0; i < 500 && server.headsSent() < kRequests; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(server.headsSent(), kRequests);
    std::this_thread::sleep_for(300ms);  // the head and the first byte are taken in
    const size_t during = residentBytes();
    server.stop();
    for (auto& request : requests) {
        request.get();
    }
    EXPECT_LT(during, before + 16 * 1024 * 1024)
        << "held " << (during - before) / (1024 * 1024) << " MiB while stalled";
}

// A large announced body that stalls after some megabytes holds its bytes and at most a bounded
// window of memory mapped ahead of them, never the announced length.
TEST(HttpBodyLimitTest, AStalledLargeBodyHoldsItsBytesAndABoundedWindow) {
    constexpr uint64_t kAnnounced = 200ull * 1024 * 1024;
    constexpr size_t kSent = 6 * 1024 * 1024;
    constexpr size_t kBound = kSent + 32 * 1024 * 1024;
    AnnouncingServer server(kAnnounced, kSent);
    ASSERT_TRUE(server.start());
    const size_t before = residentBytes();
    auto request = std::async(std::launch::async, [&] {
        try {
            HttpHelper::sendRequest(server.url(), "GET", {}, nullptr);
        } catch (const Exception&) {
            // the server closes the stalled answer in the end
        }
    });
    size_t most = 0;
    const auto sampled = [&] {
        most = std::max(most, residentBytes() - std::min(before, residentBytes()));
        return most;
    };
    // The bytes that came are held; from then on the memory stays within the bound.
    for (int i = 0; i < 1000 && sampled() < kSent; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(most, kSent) << "the sent bytes never arrived";
    for (int i = 0; i < 50; ++i) {
        sampled();
        std::this_thread::sleep_for(10ms);
    }
    server.stop();
    request.get();
    EXPECT_LT(most, kBound) << "held " << most / (1024 * 1024) << " MiB for "
                            << kSent / (1024 * 1024) << " MiB of bytes";
}

// A body over the limit of its kind, announced or streaming in, ends the request with the
// limit's error, at once, whatever the server goes on doing.
TEST(HttpBodyLimitTest, EachKindOfRequestHoldsItsOwnLimit) {
    struct Case {
        const char* name;
        uint64_t announced;
        std::function<ErrorPtr(const std::string& url)> send;
    };
    auto errorOf = [](const Exception& e) {
        ErrorPtr error = ExceptionHelper::rawError(e);
        return error ? error : makeError(e.name(), 0, e.reason());
    };
    const Case cases[] = {
        {"a JSON answer over its limit", HttpBodyLimit::kJson + 1,
         [&](const std::string& url) {
             return errorOf(
                 raised([&] { HttpHelper::sendRequestForJSONResult(url, "GET", {}, nullptr); }));
         }},
        {"a picture over its limit", HttpBodyLimit::kPicture + 1,
         [](const std::string& url) -> ErrorPtr {
             auto wrapper =
                 URLRequestOperation::create(std::make_shared<URLRequest>(url),
                                             memoryParserWithLimit(HttpBodyLimit::kPicture))
                     ->sendRequest(nullptr);
             return wrapper ? wrapper->error() : nullptr;
         }},
        {"any body over the common limit", HttpBodyLimit::kAny + 1,
         [&](const std::string& url) {
             return errorOf(raised([&] { HttpHelper::sendRequest(url, "GET", {}, nullptr); }));
         }},
        {"a length no memory holds", 1ull << 40,
         [&](const std::string& url) {
             return errorOf(raised([&] { HttpHelper::sendRequest(url, "GET", {}, nullptr); }));
         }},
    };
    for (const Case& c : cases) {
        AnnouncingServer server(c.announced);
        ASSERT_TRUE(server.start());
        const auto started = std::chrono::steady_clock::now();
        const ErrorPtr error = c.send(server.url());
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain, HttpBodyLimit::kErrorDomain) << c.name << ": " << error->domain;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name;
    }
}

class HttpBodyGrowthTest : public test::HttpPeerTest {};

// Without an announced length the body still stops at its limit; within it, it arrives whole.
TEST_F(HttpBodyGrowthTest, AnUnannouncedBodyStopsAtTheLimit) {
    const std::string over =
        peer.url("/bytes/" + std::to_string(HttpBodyLimit::kJson + 1) + "?chunked=1");
    Exception e = raised([&] { HttpHelper::sendRequestForJSONResult(over, "GET", {}, nullptr); });
    ErrorPtr error = ExceptionHelper::rawError(e);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, HttpBodyLimit::kErrorDomain);

    auto parser = memoryParserWithLimit(1000);
    auto wrapper =
        URLRequestOperation::create(
            std::make_shared<URLRequest>(peer.url("/bytes/1000?chunked=1&chunk=7")), parser)
            ->sendRequest(nullptr);
    ASSERT_TRUE(wrapper);
    EXPECT_FALSE(wrapper->error());
    const auto body = std::any_cast<BytesPtr>(wrapper->resultData());
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 1000u);
}

}  // namespace
}  // namespace quenda
