#include "runtime/log/ProcessMsgPortCon.h"
#include "platform/foundation/Thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/base/JsonReader.h"

namespace fs = std::filesystem;

namespace quenda {

namespace {

std::mutex& callBackMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<const MsgPortCallBack>& callBackSlot() {
    static auto* slot = new std::shared_ptr<const MsgPortCallBack>;
    return *slot;
}

// A folder for our sockets must be a real folder of this user that nobody else may enter:
// lines of the log pass through it.
bool isPrivateFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

std::string notifyFolder(const std::string& socketFolder) {
    return socketFolder + "/" + ProcessMsgPortCon::kPortName + ".notify";
}

// Reads one packet from a non-blocking packet socket. Answers false at the end of the stream,
// on an error, or when nothing is waiting (then `wouldBlock` is set).
bool readPacket(int fd, std::string& packet, bool& wouldBlock) {
    wouldBlock = false;
    const ssize_t size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) {
        wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return false;
    }
    if (size == 0) {
        // The end of a connection, or an empty packet; either way nothing to deliver. Consume
        // an empty datagram so that it does not block the queue.
        char none;
        (void)::recv(fd, &none, 0, MSG_DONTWAIT);
        return false;
    }
    packet.resize(static_cast<size_t>(size));
    const ssize_t got = ::recv(fd, packet.data(), packet.size(), MSG_DONTWAIT);
    if (got < 0) {
        wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        return false;
    }
    packet.resize(static_cast<size_t>(got));
    return true;
}

void encodeId(int32_t msgId, std::string& out) {
    const auto v = static_cast<uint32_t>(msgId);
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

int32_t decodeId(std::string_view bytes) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[static_cast<size_t>(i)])) << (8 * i);
    }
    return static_cast<int32_t>(v);
}

}  // namespace

void setCallBackData(MsgPortCallBack callBack) {
    auto shared = callBack ? std::make_shared<const MsgPortCallBack>(std::move(callBack)) : nullptr;
    std::lock_guard lock(callBackMutex());
    callBackSlot() = std::move(shared);
}

MsgPortCallBack callBackData() {
    std::lock_guard lock(callBackMutex());
    return callBackSlot() ? *callBackSlot() : MsgPortCallBack{};
}

// One bound socket and the thread that reads it. The port kind listens for packet connections
// and reads every packet of every connection; the notify kind reads datagrams.
//
// stop() never waits: it makes the receiver invalid, removes the socket's name (new senders fail
// at once), frees the listener lock and wakes the thread, which closes its descriptors on its
// way out. join() then waits for the thread, outside any lock of the owner, so a handler may
// stop its own receiver. The thread keeps the receiver alive while it runs.
class ProcessMsgPortCon::Receiver : public std::enable_shared_from_this<Receiver> {
  public:
    enum class Kind { Port, Notify };
    using Handler = std::function<void(const std::string& packet)>;

    static std::shared_ptr<Receiver> open(Kind kind, Handler handler) {
        auto receiver = std::shared_ptr<Receiver>(new Receiver(kind, std::move(handler)));
        if (!receiver->bind()) {
            receiver->closeAll();
            return nullptr;
        }
        receiver->valid_.store(true);
        receiver->thread_ = startThread([self = receiver->shared_from_this()] { self->run(); });
        return receiver;
    }

    ~Receiver() {
        stop();
        join();
    }

    bool valid() const { return valid_.load(); }

    void stop() {
        std::lock_guard lock(stateMutex_);
        if (!valid_.exchange(false)) {
            return;
        }
        ::unlink(path_.c_str());
        closeFd(lockFd_);
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            (void)!::write(wakeFd_, &one, sizeof one);
        }
    }

    // The first caller waits for the thread (or, on the thread itself, lets it end on its own);
    // later callers return at once.
    void join() {
        if (joinClaimed_.exchange(true) || !thread_.joinable()) {
            return;
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

  private:
    Receiver(Kind kind, Handler handler) : kind_(kind), handler_(std::move(handler)) {}

    bool bind() {
        const std::string folder = socketFolder(true);
        if (folder.empty()) {
            return false;
        }
        std::string path;
        if (kind_ == Kind::Port) {
            path = folder + "/" + kPortName;
            // One listener at a time: the lock is held while the port is open, so a stale socket
            // file left by an ended process can be replaced safely.
            const std::string lockPath = path + ".lock";
            lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
                return false;
            }
        } else {
            const std::string dir = notifyFolder(folder);
            if ((::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) || !isPrivateFolder(dir)) {
                return false;
            }
            static std::atomic<uint64_t> counter{0};
            path = dir + "/" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        }
        sockaddr_un address{};
        if (!fillAddress(path, address)) {
            return false;
        }
        ::unlink(path.c_str());
        const int type = kind_ == Kind::Port ? SOCK_SEQPACKET : SOCK_DGRAM;
        fd_ = ::socket(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return false;
        }
        path_ = path;  // from here on the name is ours to remove
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if ((kind_ == Kind::Port && ::listen(fd_, 128) != 0) || wakeFd_ < 0) {
            ::unlink(path_.c_str());
            return false;
        }
        return true;
    }

    void closeAll() {
        std::lock_guard lock(stateMutex_);
        valid_.store(false);
        closeFd(fd_);
        closeFd(wakeFd_);
        closeFd(lockFd_);
    }

    void deliver(const std::string& packet) {
        try {
            handler_(packet);
        } catch (...) {
            // A receiver's failure must not end the port.
        }
    }

    // Delivers every packet waiting on the descriptor; false when the descriptor is done.
    bool drain(int fd) {
        std::string packet;
        bool wouldBlock = false;
        while (valid_.load() && readPacket(fd, packet, wouldBlock)) {
            deliver(packet);
        }
        return wouldBlock || !valid_.load();
    }

    void run() {
        std::vector<int> clients;
        while (valid_.load()) {
            std::vector<pollfd> fds;
            fds.push_back({wakeFd_, POLLIN, 0});
            fds.push_back({fd_, POLLIN, 0});
            for (int client : clients) {
                fds.push_back({client, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (fds[0].revents != 0) {
                break;
            }
            std::vector<int> open;
            for (size_t i = 2; i < fds.size(); ++i) {
                int client = fds[i].fd;
                if (fds[i].revents != 0 && !drain(client)) {
                    closeFd(client);
                    continue;
                }
                open.push_back(client);
            }
            if (fds[1].revents != 0) {
                if (kind_ == Kind::Port) {
                    int client;
                    while ((client = ::accept4(fd_, nullptr, nullptr,
                                               SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                        open.push_back(client);  // read when poll says so
                    }
                } else {
                    drain(fd_);
                }
            }
            clients.swap(open);
        }
        for (int& client : clients) {
            closeFd(client);
        }
        if (valid_.load()) {
            stop();  // the loop failed on its own: give up the name and the lock
        }
        closeAll();
    }

    const Kind kind_;
    const Handler handler_;
    std::atomic<bool> valid_{false};
    std::atomic<bool> joinClaimed_{false};
    std::mutex stateMutex_;  // orders stop() against the thread closing the descriptors
    std::string path_;
    int fd_ = -1;
    int wakeFd_ = -1;
    int lockFd_ = -1;
    std::thread thread_;
};

ProcessMsgPortCon& ProcessMsgPortCon::sharedInstance() {
    static auto* instance = new ProcessMsgPortCon;  // lives to the end of the process
    return *instance;
}

ProcessMsgPortCon::ProcessMsgPortCon() : lock_(std::make_shared<std::mutex>()) {}

ProcessMsgPortCon::~ProcessMsgPortCon() {
    endLisening();
    removeNotifyListening();
}

std::string ProcessMsgPortCon::socketFolder(bool create) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && isPrivateFolder(runtime)) {
        return runtime;
    }
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error || temp.empty()) {
        temp = "/tmp";
    }
    const std::string folder = (temp / ("quenda-" + std::to_string(::geteuid()))).string();
    if (create) {
        ::mkdir(folder.c_str(), 0700);
    }
    return isPrivateFolder(folder) ? folder : std::string();
}

std::string ProcessMsgPortCon::portPath() {
    const std::string folder = socketFolder(false);
    return folder.empty() ? std::string() : folder + "/" + kPortName;
}

bool ProcessMsgPortCon::sendMessage(std::string_view text, int32_t msgId) {
    sockaddr_un address{};
    if (!fillAddress(portPath(), address)) {
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        std::string packet;
        packet.reserve(text.size() + 4);
        encodeId(msgId, packet);
        packet.append(text);
        const ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        sent = n == static_cast<ssize_t>(packet.size());
    }
    ::close(fd);
    return sent;
}

void ProcessMsgPortCon::startListening() {
    std::shared_ptr<Receiver> stopped;
    {
        std::lock_guard guard(listenMutex_);
        if (listener_ && listener_->valid()) {
            listener_->stop();  // held, but no longer listening
            stopped = listener_;
        } else {
            auto receiver = Receiver::open(Receiver::Kind::Port, [](const std::string& packet) {
                if (packet.size() >= 4) {
                    onRecvMessageCallBack(decodeId(packet), std::string_view(packet).substr(4));
                }
            });
            if (receiver) {
                stopped = std::move(listener_);
                listener_ = std::move(receiver);
                std::fprintf(stderr, "start listenning\n");
            }
        }
    }
    if (stopped) {
        stopped->join();
    }
}

void ProcessMsgPortCon::endLisening() {
    std::shared_ptr<Receiver> receiver;
    {
        std::lock_guard guard(listenMutex_);
        if (!listener_) {
            return;
        }
        receiver = std::move(listener_);
        receiver->stop();
        std::fprintf(stderr, "end listenning\n");
    }
    receiver->join();
}

bool ProcessMsgPortCon::isListening() const {
    std::lock_guard guard(listenMutex_);
    return listener_ && listener_->valid();
}

std::string ProcessMsgPortCon::onRecvMessageCallBack(int32_t msgId, std::string_view data) {
    const std::string text(data);
    if (const MsgPortCallBack callBack = callBackData()) {
        callBack(text, msgId, nullptr);
    }
    return "i have receive:" + text;
}

void ProcessMsgPortCon::addNotifyListening() {
    std::lock_guard guard(notifyMutex_);
    if (notifyObserver_) {
        return;
    }
    notifyObserver_ = Receiver::open(Receiver::Kind::Notify, [this](const std::string& packet) {
        const auto json = JsonReader::read(packet);
        if (!json.is_object()) {
            return;
        }
        Dictionary userInfo;
        if (const auto id = json.find("msgId"); id != json.end() && id->is_number_integer()) {
            userInfo["msgId"] = id->get<int32_t>();
        }
        if (const auto msg = json.find("msg"); msg != json.end() && msg->is_string()) {
            userInfo["msg"] = msg->get<std::string>();
        }
        handleNotification(userInfo);
    });
}

void ProcessMsgPortCon::handleNotification(const Dictionary&) {}

void ProcessMsgPortCon::sentNotifyMessage(std::string_view text, int32_t msgId) {
    const std::string folder = socketFolder(false);
    if (folder.empty()) {
        return;
    }
    const std::string dir = notifyFolder(folder);
    if (!isPrivateFolder(dir)) {
        return;
    }
    const std::string payload = nlohmann::json{{"msgId", msgId}, {"msg", std::string(text)}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_socket(error)) {
            continue;
        }
        const std::string path = it->path().string();
        sockaddr_un address{};
        if (!fillAddress(path, address)) {
            continue;
        }
        const ssize_t n = ::sendto(fd, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&address), sizeof address);
        if (n < 0 && errno == ECONNREFUSED) {
            ::unlink(path.c_str());  // its observer has ended without removing it
        }
    }
    ::close(fd);
}

void ProcessMsgPortCon::removeNotifyListening() {
    std::shared_ptr<Receiver> observer;
    {
        std::lock_guard guard(notifyMutex_);
        observer = std::move(notifyObserver_);
    }
    if (observer) {
        observer->stop();
        observer->join();
    }
}

bool ProcessMsgPortCon::isNotifyListening() const {
    std::lock_guard guard(notifyMutex_);
    return notifyObserver_ && notifyObserver_->valid();
}

std::shared_ptr<std::mutex> ProcessMsgPortCon::lock() const {
    std::lock_guard guard(lockMutex_);
    return lock_;
}

void ProcessMsgPortCon::setLock(std::shared_ptr<std::mutex> lock) {
    std::lock_guard guard(lockMutex_);
    lock_ = std::move(lock);
}

}  // namespace quenda
