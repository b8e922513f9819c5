#include "runtime/http/HttpResponseMemoryParser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "runtime/http/HttpBodyLimit.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Thread.h"

namespace quenda {

// Named (not anonymous): the stream below keeps a Prefault.
namespace memorybody {

// A body from this size up asks the kernel for huge pages: a 100 MB body then faults its memory
// in fifty times instead of twenty-five thousand. Below it a body keeps small pages, so that a
// stalled answer holds no more than a small page.
constexpr size_t kHugeFrom = 8 * 1024 * 1024;

void adviseHugePages(uint8_t* data, size_t size) {
#ifdef MADV_HUGEPAGE
    if (size < kHugeFrom) {
        return;
    }
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) {
        // Only advice: where the kernel has no huge pages the body faults in small ones.
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

// Maps the pages of a large body a little ahead of its bytes, on a thread of its own, so that the
// kernel's work of giving the body its memory runs beside the transfer instead of inside every
// write. It maps at most kAhead past the written end, and starts only once kStep bytes have come:
// a stalled answer never has memory mapped for bytes it did not send. Only the kernel touches the
// memory (no byte is written from here), and stop() waits for the thread, so the room is never
// released under it.
class Prefault {
  public:
    static constexpr size_t kStep = 2 * 1024 * 1024;
    static constexpr size_t kAhead = 16 * 1024 * 1024;

    // The room [data, data + size) of which `written` bytes hold the body.
    void follow(uint8_t* data, size_t size, size_t written) {
#ifdef MADV_POPULATE_WRITE
        if (size < kHugeFrom || written < kStep) {
            return;
        }
        if (!worker_.joinable() && !unavailable_) {
            const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
            at_ = (reinterpret_cast<uintptr_t>(data) + written + page - 1) & ~(page - 1);
            end_ = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
            base_ = reinterpret_cast<uintptr_t>(data);
            stop_ = false;
            written_ = written;
            try {
                worker_ = startThread([this] { run(); });
            } catch (const std::system_error&) {
                unavailable_ = true;  // no thread to spare: the writes fault the pages in
            }
            return;
        }
        if (written / kStep != told_ / kStep) {
            told_ = written;
            {
                std::lock_guard lock(mutex_);
                written_ = written;
            }
            wake_.notify_one();
        }
#else
        (void)data;
        (void)size;
        (void)written;
#endif
    }

    void stop() {
        if (worker_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            wake_.notify_one();
            worker_.join();
        }
        told_ = 0;
    }

    ~Prefault() { stop(); }

  private:
    void run() {
#ifdef MADV_POPULATE_WRITE
        std::unique_lock lock(mutex_);
        while (at_ < end_) {
            wake_.wait(lock, [this] { return stop_ || at_ < base_ + written_ + kAhead; });
            if (stop_) {
                return;
            }
            const uintptr_t until = std::min({end_, base_ + written_ + kAhead, at_ + kStep});
            const uintptr_t from = at_;
            lock.unlock();
            const bool mapped =
                ::madvise(reinterpret_cast<void*>(from), until - from, MADV_POPULATE_WRITE) == 0;
            lock.lock();
            if (!mapped) {
                return;  // an older kernel, or no memory: the writes fault pages in
            }
            at_ = until;
        }
#endif
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread worker_;
    uintptr_t base_ = 0, at_ = 0, end_ = 0;
    size_t written_ = 0;  // guarded by mutex_
    size_t told_ = 0;     // the writer's own: the written end it last told
    bool stop_ = false;
    bool unavailable_ = false;
};

}  // namespace memorybody

using memorybody::adviseHugePages;
using memorybody::kHugeFrom;
using memorybody::Prefault;

// The body is written once where it stays. An announced length within the limit is taken as the
// body's room at the first bytes: the room is address space only, and the kernel gives it memory
// page by page as the bytes are written, so a server that announces any length and then stalls
// holds no more than what it sent. Without an announced length (or past it) the room doubles.
class HttpResponseMemoryParser::MemoryStream : public HttpOutputStream {
  public:
    static constexpr size_t kFirstRoom = 64 * 1024;

    void setLimit(size_t maxBytes) {
        std::lock_guard lock(mutex_);
        limit_ = maxBytes;
    }
    void open() override {
        std::lock_guard lock(mutex_);
        if (!data_ && !closed_) {
            data_.emplace();
        }
    }
    void expectLength(int64_t length) override {
        std::lock_guard lock(mutex_);
        if (length <= 0) {
            return;
        }
        if (static_cast<uint64_t>(length) > limit_) {
            error_ = overLimit("announced");
            return;
        }
        announced_ = static_cast<size_t>(length);
    }
    bool hasSpaceAvailable() const override {
        std::lock_guard lock(mutex_);
        return !error_;
    }
    ssize_t write(const uint8_t* data, size_t length) override {
        std::lock_guard lock(mutex_);
        if (!data_ || closed_ || error_) {
            return -1;
        }
        if (length > limit_ - std::min(limit_, data_->size())) {
            error_ = overLimit("received");
            return -1;
        }
        const size_t needed = data_->size() + length;
        if (needed > data_->capacity()) {
            grow(needed);
        }
        data_->insert(data_->end(), data, data + length);
        prefault_.follow(data_->data(), data_->capacity(), data_->size());
        return static_cast<ssize_t>(length);
    }
    ErrorPtr streamError() const override {
        std::lock_guard lock(mutex_);
        return error_;
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ~MemoryStream() override { prefault_.stop(); }
    // The written bytes, or nothing when the stream was never opened.
    std::optional<Bytes> takeData() {
        std::lock_guard lock(mutex_);
        prefault_.stop();  // its thread takes no lock of the stream: waiting for it here is safe
        closed_ = true;
        std::optional<Bytes> out = std::move(data_);
        data_.reset();
        // A body far shorter than its room gives the room back.
        if (out && out->capacity() >= kHugeFrom && out->size() < out->capacity() / 2) {
            out->shrink_to_fit();
        }
        return out;
    }

  private:
    // The announced length while the body keeps to it, else twice the room (at least what is
    // needed); never past the limit.
    void grow(size_t needed) {
        size_t room = announced_ >= needed ? announced_
                                           : std::max({needed, data_->capacity() * 2, kFirstRoom});
        room = std::min(room, limit_);
        prefault_.stop();  // its thread must not touch the room the reserve releases
        data_->reserve(room);
        adviseHugePages(data_->data() + data_->size(), data_->capacity() - data_->size());
    }

    ErrorPtr overLimit(const char* what) const {
        return makeError(HttpBodyLimit::kErrorDomain, EFBIG,
                         std::string("the ") + what + " body is over the " +
                             std::to_string(limit_) + " bytes this request may hold");
    }

    mutable std::mutex mutex_;
    std::optional<Bytes> data_;
    size_t limit_ = HttpBodyLimit::kAny;
    size_t announced_ = 0;
    ErrorPtr error_;
    bool closed_ = false;
    Prefault prefault_;
};

void setBodyLimit(HttpResponseMemoryParser& parser, size_t maxBytes) {
    std::static_pointer_cast<HttpResponseMemoryParser::MemoryStream>(parser.outputStream())
        ->setLimit(maxBytes);
}

std::shared_ptr<HttpResponseMemoryParser> memoryParserWithLimit(size_t maxBytes) {
    auto parser = std::make_shared<HttpResponseMemoryParser>();
    setBodyLimit(*parser, maxBytes);
    return parser;
}

HttpResponseMemoryParser::HttpResponseMemoryParser() : stream_(std::make_shared<MemoryStream>()) {}

HttpResponseMemoryParser::~HttpResponseMemoryParser() {
    stream_->close();
}

std::shared_ptr<HttpOutputStream> HttpResponseMemoryParser::outputStream() {
    return stream_;
}

std::any HttpResponseMemoryParser::parseHttpResponse(const URLResponsePtr&, const ErrorPtr&) {
    std::optional<Bytes> data = stream_->takeData();
    if (!data) {
        return {};
    }
    if (data->size() < 200) {
        const std::string text = HttpFields::redactedBody(std::string(data->begin(), data->end()));
        QUENDA_LOG(1, "dohttp: body= %s", text.c_str());
    }
    return BytesPtr(std::make_shared<const Bytes>(std::move(*data)));
}

}  // namespace quenda
